// The headless start-up: builds the console on the calling thread in the order the runtime
// requires (cycle reset, BIOS, renderer, devices, CPU context) and enters the guest through the
// scheduler. Tests and the headless frontend use it, so that both boot the machine one way.
#include "frontend/boot.h"

#include <cstdio>
#include <cstring>

#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_sched.h"
#include "core/timers.h"
#include "debug/crash_trace.h"
#include "debug/debug_hooks.h"
#include "disc/cdrom.h"
#include "frontend/bios_select.h"
#include "frontend/frontend_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/mdec.h"
#include "interp/precise_slice.h"
#include "sound_input/audio_trace.h"
#include "sound_input/psx_sdl_audio.h"
#include "sound_input/sio.h"
#include "sound_input/spu.h"
#include "state/psx_netplay.h"
#include "state/psx_selfcheck.h"
#include "state/savestate.h"

namespace vx {

namespace {

// Input step of a headless run: no host input, so both pads are released, unless the rollback
// self-check replays its recording or presses random buttons on pad 1.
void headless_input() {
    if (psx_selfcheck_replay_input()) return;
    PsxNetPad pad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1};
    if (psx_selfcheck_mash_override(&pad)) {
        sio_set_pad_state_slot(0, pad.buttons);
        sio_set_pad_sticks(0, 0x80, 0x80, 0x80, 0x80);
        psx_selfcheck_note_pad(0, pad.buttons, 0x80, 0x80, 0x80, 0x80, 0);
        return;
    }
    sio_set_pad_state_slot(0, 0xFFFF);
    sio_set_pad_state_slot(1, 0xFFFF);
}

}  // namespace

// Per-vblank work of the headless frontend: count the frame, stamp the audio trace with it, feed
// the pads and the self-check, step the CD-ROM post-load boost and act on a pending stop request.
// A self-check reload after the frame does not return.
void headless_vblank() {
    ++s_frame_count;
    audio_trace_note_frame(uint32_t(s_frame_count));
    headless_input();
    psx_selfcheck_finish_frame(0);
    if (!psx_netplay_is_resimulating() && !psx_selfcheck_resim_active()) cdrom_savestate_boost_vblank();
    psx_crash_trace_service_exit_request();
    psx_selfcheck_flush_load();
}

bool boot_machine(CPUState& ctx, const std::string& bios_path, std::string& error, const psx_bios_backend* backend) {
    std::printf("vantrelix runtime: loading BIOS from %s\n", bios_path.c_str());
    psx_cycles_reset_for_boot();
    s_frame_count = 0;
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
    g_psx_dispatch_depth = 0;
    const BiosFile bios = bios_read_file(bios_path);
    if (!backend) backend = bios.backend;
    if (!backend || !psx_bios_activate(backend)) {
        error = "BIOS activate failed for " + bios_path + ": " +
                (bios.error.empty() ? "its backend cannot be activated" : bios.error);
        return false;
    }
    // The bytes just matched, not a second read of a file that may have changed since; a fixture
    // ROM of a given backend is read as it stands.
    if (bios.backend) memory_init_image(bios_path.c_str(), bios.image.data(), bios.image.size());
    else memory_init(bios_path.c_str());
    // A stop asked for while the file was read ends start-up here, as it would end the run.
    psx_crash_trace_service_exit_request();

    gr_set_backend(0);  // software
    gpu_init();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();
    spu_init();
    cdrom_init(nullptr);
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    gpu_set_vblank_callback(headless_vblank);

    psx_cpu_state_init(&ctx);
    const psx_bios_hle_plan_out plan = psx_bios_hle_plan({0, 0, 0, psx_bios_image.deliver_event_ret != 0,
                                                          psx_bios_image.shell_entry_phys != 0, 0});
    psx_bios_hle_configure(plan.apply_call_tier, plan.apply_boot_skip);
    std::printf("vantrelix: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)",
                psx_bios_image.image_id ? psx_bios_image.image_id : "?");
    ctx.pc = 0xBFC00000u;
    ctx.cop0[PSX_COP0_SR] = 0x00400000u;
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    psx_precise_slice_init_from_env();
    debug_server_set_cpu(&ctx);
    return true;
}

void configure_state(CPUState& ctx, const std::string& state_dir, uint32_t entry_pc, int disc_number) {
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

void run_guest(CPUState& ctx) {
    // The guest's first safe point is its first vblank: a stop asked for since start-up is acted
    // on before any guest code runs.
    psx_crash_trace_service_exit_request();
    std::printf("vantrelix runtime: executing from PC=0x%08X\n", ctx.pc);
    std::printf("vantrelix: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    std::fflush(stdout);
    psx_scheduler_run(&ctx);
}

}  // namespace vx
