// The one ordered list of the steps after a machine restore (see after_restore.h). Each row names
// its step, the restores it runs after and what it does; the frontend's rows point at the places
// the frontend fills at start-up.
#include "state/after_restore.h"

#include <cassert>

#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/psx_cycles.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "sound_input/spu_cd_input.h"

namespace {

constexpr uint8_t LOAD = AFTER_SAVESTATE_LOAD;
constexpr uint8_t RELOAD = AFTER_SELFCHECK_RELOAD;
constexpr uint8_t BOTH = LOAD | RELOAD;
constexpr int NOT_FRONTEND = -1;

AfterRestoreFn s_frontend[size_t(FrontendRestoreStep::Count)] = {};

struct Step {
    const char* name;
    uint8_t paths;     // the restores it runs after
    AfterRestoreFn run;  // the machine's own steps
    int frontend;      // else the frontend's place (FrontendRestoreStep)
};

constexpr int F(FrontendRestoreStep s) { return int(s); }

// In order. The machine's timing and interrupt state come first: everything after may look at them.
const Step k_steps[] = {
    {"cycle state", BOTH, [](const AfterRestore& r) { psx_cycles_resync_after_restore(r.ctx); }, NOT_FRONTEND},
    {"interrupt state", BOTH, [](const AfterRestore&) { interrupts_resync_after_restore(); }, NOT_FRONTEND},
    {"CD-ROM boost", LOAD, [](const AfterRestore&) { cdrom_accelerate_after_savestate(); }, NOT_FRONTEND},
    {"vblank phase", RELOAD,
     [](const AfterRestore& r) { interrupts_set_cycles_since_vblank(r.cycles_since_vblank); }, NOT_FRONTEND},
    {"frame count", RELOAD, nullptr, F(FrontendRestoreStep::FrameCount)},
    {"overlay lazy misses", RELOAD, [](const AfterRestore&) { g_psx_overlay->clear_lazy_miss(); }, NOT_FRONTEND},
    {"CD audio ring", RELOAD, [](const AfterRestore&) { spu_cd_audio_reset(); }, NOT_FRONTEND},
    // First of the frontend's: the restored RAM may lack the mods' writes.
    {"mods", LOAD, nullptr, F(FrontendRestoreStep::Mods)},
    {"presentation", LOAD, nullptr, F(FrontendRestoreStep::Presentation)},
    {"pacing", LOAD, nullptr, F(FrontendRestoreStep::Pacing)},
    {"audio", BOTH, nullptr, F(FrontendRestoreStep::Audio)},
    {"24-bit display", BOTH, nullptr, F(FrontendRestoreStep::Depth24)},
    {"renderer", BOTH, nullptr, F(FrontendRestoreStep::Renderer)},
    {"post-load probe", LOAD, nullptr, F(FrontendRestoreStep::PostLoadProbe)},
    {"present flush guard", RELOAD, [](const AfterRestore&) { gpu_vblank_release_present_flush_guard(); },
     NOT_FRONTEND},
    {"deferred present", RELOAD, [](const AfterRestore&) { gpu_vblank_clear_deferred_present(); }, NOT_FRONTEND},
};

}  // namespace

void after_restore_set_frontend_step(FrontendRestoreStep step, AfterRestoreFn fn) {
    assert(step < FrontendRestoreStep::Count);
    s_frontend[size_t(step)] = fn;
}

void after_restore_run(const AfterRestore& r, bool frontend_only) {
    assert(r.path == AFTER_SAVESTATE_LOAD || r.path == AFTER_SELFCHECK_RELOAD);
    for (const Step& s : k_steps) {
        // Every row is either the machine's (with its code) or the frontend's (a place).
        assert((s.run != nullptr) != (s.frontend != NOT_FRONTEND));
        if (!(s.paths & r.path)) continue;
        if (s.frontend == NOT_FRONTEND) {
            if (!frontend_only) s.run(r);
        } else if (AfterRestoreFn fn = s_frontend[s.frontend]) {
            fn(r);
        }
    }
}
