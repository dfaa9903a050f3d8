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

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/exceptions.h"
#include "debug/crash_trace.h"
#include "debug/freeze_heartbeat.h"
#include "frontend/boot.h"
#include "frontend/frontend_state.h"
#include "gpu/gpu.h"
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
    ++s_frame_count;
    if (s_stall && s_frame_count >= kStallAfterFrames) {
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
    const psx_bios_backend* bundled = psx_bios_bundled();
    if (!bundled) return 2;
    static const psx_bios_backend backend = {bundled->image, helper_dispatch, helper_dispatch_call, nullptr, 0,
                                             &kConstants};
    static CPUState ctx;
    std::string error;
    if (!vx::boot_machine(ctx, argv[2], error, &backend)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    gpu_set_vblank_callback(vblank);
    ctx.cop0[PSX_COP0_SR] = 0;  // interrupts masked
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
