// A whole machine on a fixture ROM of the test BIOS (its reset code, kernel and one program of
// our own), built in this process for tests and benchmarks that drive the guest frame by frame:
// their own vblank callback, savestate requests, digests. The runtime's start-up (SDL_main) only
// accepts the image this build ships, while each fixture ROM carries another program; so here the
// devices are initialised as the start-up initialises them for a headless software run, on a
// backend the caller names, and the CPU context is filled as the start-up fills it.
#pragma once
#include <string>

#include "board/board.h"
#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_sched.h"
#include "core/timers.h"
#include "diagnostics/debug_hooks.h"
#include "disc/cdrom.h"
#include "core/host_state.h"
#include "frontend/frontend_notify.h"
#include "frontend/frontend_tick.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/mdec.h"
#include "interp/precise_slice.h"
#include "sound_input/psx_sdl_audio.h"
#include "sound_input/sio.h"
#include "sound_input/spu.h"
#include "state/psx_selfcheck.h"
#include "state/savestate.h"

namespace vxtest {

// Loads `rom` on `backend` (the test BIOS's by default), initialises the devices with `disc` in
// the drive (empty: none), registers the frontend's vblank callback and its steps after a restore,
// and fills the CPU context at the reset vector. False with a reason when the backend cannot be
// activated or the disc cannot be mounted.
inline bool boot_fixture_machine(CPUState& ctx, const std::string& rom, std::string& error,
                                 const psx_bios_backend* backend = psx_bios_find("TESTBIOS"),
                                 const std::string& disc = {}) {
    psx_cycles_reset_for_boot();
    g_psx_sched_check = 1;  // every counted-down next-event answer against the devices' own
    g_headless = 1;  // no window: the tick neither paces nor presents
    host_frame_count_set(0);
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
    g_psx_dispatch_depth = 0;
    if (!backend || !psx_bios_activate(backend)) {
        error = "the BIOS backend cannot be activated for " + rom;
        return false;
    }
    board_connect();
    memory_init(rom.c_str());
    gr_set_backend(GPU_BACKEND_SOFTWARE);
    gpu_init();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();
    spu_init();
    cdrom_init(disc.empty() ? nullptr : disc.c_str());
    if (!disc.empty() && !cdrom_has_disc()) {
        error = "the drive cannot mount " + disc;
        return false;
    }
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    gpu_set_vblank_callback(sdl_vblank_present);
    frontend_register_after_restore();
    board_connect();
    psx_cpu_state_init(&ctx);
    psx_bios_hle_configure(0, 0);
    ctx.pc = 0xBFC00000u;
    ctx.cop0[PSX_COP0_SR] = 0x00400000u;
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    psx_precise_slice_init_from_env();
    debug_server_set_cpu(&ctx);
    return true;
}

// The state modules as the start-up arms them for a game whose entry PC is known (nothing
// without one): the function-trace range, savestate slots under `state_dir` (none when empty)
// scoped to `disc_number`, a slot named by PSX_LOAD_SLOT, and the rollback self-check.
inline void configure_fixture_state(CPUState& ctx, const std::string& state_dir, uint32_t entry_pc, int disc_number) {
    if (entry_pc == 0) return;
    fntrace_set_game_range(entry_pc, 0);
    const psx_bios_backend* bundled = psx_bios_bundled();
    savestate_set_disc_scope(disc_number);
    savestate_configure(state_dir.c_str(), memory_get_bios_checksum(), entry_pc,
                        psx_bios_image.bundled ? "openbios" : "scph1001",
                        bundled && bundled->image ? bundled->image->image_wordsum : 0);
    savestate_stage_env_load();
    psx_selfcheck_init(&ctx, memory_get_bios_checksum(), entry_pc);
}

// Enters the guest; returns when it stops.
inline void run_fixture_guest(CPUState& ctx) { psx_scheduler_run(&ctx); }

}  // namespace vxtest
