// Runs the machine with the freeze watchdog in one of three ways until the watchdog has beaten a
// given number of times, then exits with status 0 (2 for bad arguments):
//   healthy  interpreted guest code counts in RAM; frames advance
//   spin     a translated guest loop spins in place with interrupts masked; frames advance
//   stall    the emulation thread blocks in host code inside its vblank callback; frames stop
// The end is counted in beats, not seconds, so each run sees the same number of classifications
// however fast the machine is. Usage: vx_freeze_helper <mode> <bios rom> <beats>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/board.h"
#include "board/psx_dispatch.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/dma.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/timers.h"
#include "diagnostics/crash_trace.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/freeze_heartbeat.h"
#include "core/host_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "mips_encode.h"

namespace {

using namespace vxtest::mips;

constexpr uint32_t kSpinPc = 0x80030000u;     // the translated spin loop
constexpr uint32_t kCounterPc = 0x80040000u;  // the interpreted counting loop
constexpr uint32_t kCounterAddr = 0x80060000u;
constexpr uint32_t kStallAfterFrames = 3;

uint64_t s_beats_to_run = 0;
bool s_stall = false;

void finish_when_done() {
    if (freeze_heartbeat_beats() >= s_beats_to_run) std::exit(0);
}

void sleep_ms(long ms) {
    const struct timespec ts = {0, ms * 1000000};
    nanosleep(&ts, nullptr);
}

// The host-side stall: the emulation thread blocks until the run is over.
__attribute__((noinline)) void stall_in_host() {
    for (;;) {
        finish_when_done();
        sleep_ms(10);
    }
}

void vblank() {
    host_frame_count_advance();
    if (s_stall && host_frame_count() >= kStallAfterFrames) {
        // Started here, so that every sample sees the stopped counter: a window that still spans
        // the frames before the stall reads as slow frames first, and how that escalates is the
        // policy's business (tested on its own), not this run's.
        freeze_heartbeat_start("psx-runtime");
        stall_in_host();
    }
    finish_when_done();
}

// Translated form of "loop: addiu t0, t0, -1 ... bne t0, zero, loop" reloaded forever with
// interrupts masked: one block that burns 4,096 cycles and jumps to itself through the dispatcher.
void spin_loop(CPUState* ctx) {
    psx_advance_cycles(4096);
    psx_check_interrupts_at(ctx, kSpinPc);
    ctx->pc = kSpinPc;
    finish_when_done();
}

void helper_dispatch(CPUState* ctx, uint32_t pc) { psx_dispatch_impl(ctx, pc, 0); }
void helper_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t ret) { psx_dispatch_impl(ctx, pc, ret); }

const psx_dispatch_entry kRows[] = {{kSpinPc & 0x1FFFFFu, spin_loop}};
const psx_bios_constants kConstants = {kRows, 1, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string mode = argv[1];
    s_beats_to_run = std::strtoull(argv[3], nullptr, 10);
    if ((mode != "healthy" && mode != "spin" && mode != "stall") || s_beats_to_run == 0) return 2;
    s_stall = mode == "stall";

    psx_crash_trace_install_handlers();
    board_connect();
    const psx_bios_backend* bundled = psx_bios_bundled();
    if (!bundled) return 2;
    static const psx_bios_backend backend = {bundled->image, helper_dispatch, helper_dispatch_call, nullptr, 0,
                                             &kConstants};
    // The machine as start-up builds it, as far as these runs need: the bus, the vblank clock
    // with its callback, DMA, root counters, interrupts and one CPU context.
    if (!psx_bios_activate(&backend)) return 2;
    psx_cycles_reset_for_boot();
    memory_init(argv[2]);
    gr_set_backend(GPU_BACKEND_SOFTWARE);
    gpu_init();
    dma_init();
    timers_init();
    interrupts_init();
    gpu_set_vblank_callback(vblank);
    static CPUState ctx;
    psx_cpu_state_init(&ctx);
    ctx.cop0[PSX_COP0_SR] = 0;  // interrupts masked
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    debug_server_set_cpu(&ctx);
    uint32_t pc = kSpinPc;
    if (mode != "spin") {
        const uint32_t code[] = {lui(8, kCounterAddr >> 16), lw(9, 0, 8), nop, addiu(9, 9, 1), sw(9, 0, 8),
                                 beq(0, 0, -5), nop};
        std::memcpy(memory_get_ram_ptr() + (kCounterPc & 0x1FFFFFu), code, sizeof(code));
        dirty_ram_mark_executable_range(kCounterPc & 0x1FFFFFu, sizeof(code));
        pc = kCounterPc;
    }
    if (!s_stall) freeze_heartbeat_start("psx-runtime");
    for (;;) psx_dispatch(&ctx, pc);
}
