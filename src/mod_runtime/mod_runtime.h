// The mod runtime: the bridge between the mod package store and the running game. At start-up it
// opens the store for one game, resolves the user's selections against the launch disc into one
// plan and keeps it for the whole process; from then on its hooks apply the plan: guarded RAM
// writes when the game's entry point is first dispatched (again after a savestate restore), disc
// sector patches on every read (mod_disc_patch.h), a derived disc mounted in place of the stock
// one, and the plan's plugins (mod_plugin_api.h). Messages are single lines beginning
// "vantrelix: ", progress on standard output and rejections on standard error.
//
// Everything runs on the main thread. Before a successful initialise every operation is a no-op
// or gives its neutral answer, so a game whose mods cannot be used runs without them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace VantrelixV4 {

// Opens the package store at `mods_root` for `game_id` (every earlier state is forgotten) and loads
// the saved selections. The game executable (`exe`) is fingerprinted at the first commit that
// needs it (a failure leaves its hash empty). The plan's RAM writes will be applied when
// `entry_pc` is dispatched. False with the store's message in `error` (when given) when the
// packages cannot be scanned or the selections read; the runtime then stays uninitialised.
bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string& game_id, uint32_t entry_pc,
                            const std::filesystem::path& exe, std::string* error);

// Resolves the selections against `disc` and installs the plan: fingerprints the executable and
// the disc when an installed package's target names their hash or the plan holds a package (each
// once per path), checks the stock ranges under overlays, builds or reuses a derived disc, saves
// the selections when they differ from the saved file (a failed save is only a warning). True
// when installed, and when the runtime is not initialised; false with the reason in `error`
// (resolution errors joined by "\n"), the previous plan then staying in force.
bool mod_runtime_commit(const std::filesystem::path& disc, std::string* error);

// Drops the plan so that a netplay session runs without mods; always true.
bool mod_runtime_clear_for_netplay(std::string* error);

// The committed plan's fingerprint (empty without a plan).
const std::string& mod_runtime_fingerprint();
// The derived disc to mount instead of the chosen one; empty when the stock disc is used.
const std::filesystem::path& mod_runtime_effective_disc_path();

}  // namespace VantrelixV4

extern "C" {
// Installs the mod runtime's table in the machine (core/machine_hooks.h): the plan's dispatch
// trigger and vblank plugins, plugin function entries, the disc patches, the persistent game
// options' store filter and the text translation's dispatch and VRAM hooks. Start-up calls it
// once; every entry waits for its own feature to be armed.
void mod_runtime_install_machine_hooks(void);
// Per-dispatch hook (before every guest dispatch): applies the plan's RAM writes the first time
// the game's entry point is dispatched, when every expected byte is in place.
void mod_runtime_on_dispatch(uint32_t pc);
// After every savestate restore: puts the plan's RAM writes back (see mod_ram_plan.cpp).
void mod_runtime_on_savestate_loaded(void);
// Once after the commit: the activation callback of every plugin of the plan.
void mod_runtime_activate_plugins(void);
// Every vblank, before IRQ 0: the vblank callback of every plugin of the plan.
void mod_runtime_on_vblank(void);
}
