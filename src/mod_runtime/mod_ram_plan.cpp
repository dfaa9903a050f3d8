// The plan's writes into guest RAM. Writes of target main_exe patch the game's executable image
// after the BIOS has loaded it and before any of it runs: at the first dispatch of the game's
// entry point, and only when every byte the plan expects to replace is really there (otherwise
// the game boots unmodified). A savestate restore may bring back RAM from before the writes, so
// they are put back afterwards: without a check when they are known to be in this run's RAM,
// through the guard otherwise.
//
// Two flags tell those cases apart: `plan_handled` (the trigger has decided, so it never fires
// twice) and `plan_applied` (the writes were really made). A restore after the trigger rejected
// the plan therefore goes through the guard like a restore before the trigger, rather than
// writing a plan the game was told it boots without.
//
// Addresses go to the memory bus as the plan writes them (any segment); only the trigger compare
// and the changed-code marking use the 29-bit physical address.
#include <cstdio>
#include <map>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "mod_runtime/mod_runtime.h"
#include "mod_runtime/mod_runtime_state.h"

namespace VantrelixV4 {
namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

bool is_main(const ModResolution::Write& w) { return w.target == ModPatchTarget::main_exe; }

// Checks every expected byte of every main_exe write in plan order. A byte passes when RAM holds
// it or `accept(address, byte)` says so. False with the address of the first that does not.
template <class Accept>
bool guard_holds(const ModResolution& plan, Accept accept, uint32_t& failed_at) {
    for (const ModResolution::Write& w : plan.writes) {
        if (!is_main(w)) continue;
        for (size_t i = 0; i < w.expected.size(); ++i) {
            const uint32_t address = uint32_t(w.offset + i);  // modulo 2^32
            const uint8_t live = uint8_t(psx_read_byte(address));
            if (live != w.expected[i] && !accept(address, live)) {
                failed_at = address;
                return false;
            }
        }
    }
    return true;
}

// Applies every main_exe write in plan order; returns how many there were.
size_t apply_main_writes(const ModResolution& plan) {
    size_t applied = 0;
    for (const ModResolution::Write& w : plan.writes) {
        if (!is_main(w)) continue;
        apply_main_write(w);
        ++applied;
    }
    return applied;
}

// Every byte the main_exe writes store, by guest address; a later write wins.
std::map<uint32_t, uint8_t> planned_image(const ModResolution& plan) {
    std::map<uint32_t, uint8_t> image;
    for (const ModResolution::Write& w : plan.writes) {
        if (!is_main(w)) continue;
        for_each_owned_span(w, [&](uint64_t start, uint64_t length, const uint8_t* bytes) {
            for (uint64_t i = 0; i < length; ++i) image[uint32_t(start + i)] = bytes[i];
        });
    }
    return image;
}

void report_reapplied(const RuntimeMods& s, size_t applied) {
    if (applied) std::printf("vantrelix: reapplied mod plan %s after savestate restore\n", s.active.fingerprint.c_str());
}

}  // namespace

void apply_main_write(const ModResolution::Write& write) {
    for_each_owned_span(write, [](uint64_t start, uint64_t length, const uint8_t* bytes) {
        for (uint64_t i = 0; i < length; ++i) psx_write_byte(uint32_t(start + i), bytes[i]);
        dirty_ram_mark_executable_range(uint32_t(start) & kPhysMask, uint32_t(length));
    });
}

}  // namespace VantrelixV4

using VantrelixV4::RuntimeMods;

extern "C" void mod_runtime_on_dispatch(uint32_t pc) {
    RuntimeMods& s = VantrelixV4::mod_runtime_state();
    if (!s.initialized || s.plan_handled) return;
    if ((pc & VantrelixV4::kPhysMask) != s.trigger_address) return;
    s.plan_handled = true;  // the trigger decides once, whatever it decides
    if (s.active.writes.empty()) return;
    uint32_t failed_at = 0;
    if (!VantrelixV4::guard_holds(s.active, [](uint32_t, uint8_t) { return false; }, failed_at)) {
        std::fprintf(stderr, "vantrelix: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                     s.active.fingerprint.c_str(), failed_at);
        return;
    }
    VantrelixV4::apply_main_writes(s.active);
    s.plan_applied = true;
    // Printed for every plan with writes, also when all of them target the disc.
    std::printf("vantrelix: applied mod plan %s\n", s.active.fingerprint.c_str());
}

extern "C" void mod_runtime_on_savestate_loaded(void) {
    RuntimeMods& s = VantrelixV4::mod_runtime_state();
    if (!s.initialized || !s.active.ok) return;
    if (s.plan_applied) {
        // This run's RAM had the writes; the restored RAM may be from before them.
        VantrelixV4::report_reapplied(s, VantrelixV4::apply_main_writes(s.active));
        return;
    }
    if (s.active.writes.empty()) {
        s.plan_handled = true;
        return;
    }
    // Not applied yet (restored before the trigger, or the trigger rejected the plan): RAM may
    // hold the stock bytes or, from a state saved with the mod in place, the planned ones.
    const std::map<uint32_t, uint8_t> planned = VantrelixV4::planned_image(s.active);
    const auto carries_mod = [&planned](uint32_t address, uint8_t live) {
        const auto it = planned.find(address);
        return it != planned.end() && it->second == live;
    };
    uint32_t failed_at = 0;
    if (!VantrelixV4::guard_holds(s.active, carries_mod, failed_at)) {
        std::fprintf(stderr, "vantrelix: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                     s.active.fingerprint.c_str(), failed_at);
        return;
    }
    const size_t applied = VantrelixV4::apply_main_writes(s.active);
    s.plan_handled = s.plan_applied = true;
    VantrelixV4::report_reapplied(s, applied);
}
