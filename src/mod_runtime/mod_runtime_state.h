// The mod runtime's one process-wide record and what its units share. The record holds the
// package store, the committed plan and everything derived from it at commit (the per-sector
// indexes of the disc patches, the derived disc), the fingerprints it was resolved against and the
// flags of what has happened to the plan since. Every unit of the mod runtime reads and writes it
// through `mod_runtime_state()`; nothing outside the mod runtime (and its tests) includes this.
//
// Invariants: the four indexes always describe `active` (rebuilt whenever `active` changes);
// `derived_disc_path` is set only while `active` holds a derived disc; the flags are only ever set
// while `initialized` is true. All of it is used on the main thread only.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "mods/mod_resolution.h"

namespace VantrelixV4 {

// LBA -> positions in one of the plan's lists, in plan order.
using ModSectorIndex = std::map<uint32_t, std::vector<uint64_t>>;

struct RuntimeMods {
    ModPackageManager manager;          // installed packages and the user's selections
    ModResolution active;               // the committed plan; empty (ok false) until a commit
    ModSectorIndex raw_write_index;     // disc_raw writes by the sector of their first byte
    ModSectorIndex cooked_write_index;  // disc_user writes, likewise
    ModSectorIndex raw_overlay_index;   // disc_raw overlays under every sector they touch
    ModSectorIndex cooked_overlay_index;
    std::string game_id;
    std::string error;                  // last failure of initialise or commit
    std::string exe_sha256;             // of `exe_path`: lowercase hex, empty when not computed
    std::string disc_sha256;            // of `disc_path`, empty when not computed
    std::filesystem::path exe_path;     // the game executable given at initialise
    std::filesystem::path disc_path;    // the stock disc the plan was resolved against
    std::filesystem::path derived_disc_path;  // cache file to mount instead; empty: none
    uint32_t trigger_address = 0;       // physical address (29 bits) of the game's entry
    bool initialized = false;           // the store is open; otherwise everything is a no-op
    bool exe_hashed = false;            // `exe_sha256` was computed (hashed once, when first needed)
    bool disc_hashed = false;           // `disc_sha256` was computed for `disc_path`
    bool plan_handled = false;          // the RAM writes were applied or rejected at the trigger
    bool plan_applied = false;          // the RAM writes are in RAM (trigger or guarded restore)
    bool disc_patches_enabled = false;  // sector patching is armed
    bool disc_plan_rejected = false;    // a disc guard failed: no sector patching for this run
    const ModResolution::Plugin* current_plugin = nullptr;  // into `active` while a callback runs
};

// The record, created on first use and kept until the process ends.
RuntimeMods& mod_runtime_state();

// Replaces `active` with `plan` and rebuilds the four indexes from it (an empty plan clears them).
void mod_runtime_install_plan(RuntimeMods& s, ModResolution plan);

// Stores the bytes a main_exe write owns through the guest memory bus (the whole replacement, or
// each sparse field) and marks them as changed code, so the dispatcher interprets them.
void apply_main_write(const ModResolution::Write& write);

}  // namespace VantrelixV4
