// Precise slices: translated game code asks before each basic block whether an interrupt could
// land inside it; if so the block runs in the interpreter one instruction at a time, so that the
// interrupt is delivered at the exact instruction where it becomes deliverable.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {

// Tested by translated code before every block; set once at start-up from PSX_PRECISE_SLICE.
extern int g_psx_precise_slice;

// Why the last slice ended (g_slice_exit_reason).
enum slice_exit_reason : uint32_t {
    SLICE_EXIT_NONE = 0,
    SLICE_EXIT_HANDOFF = 1,      // reached a point where translated code can take over
    SLICE_EXIT_UNSUPPORTED = 2,  // an instruction the interpreter does not run
    SLICE_EXIT_CALL_BAIL = 3,
    SLICE_EXIT_CAP = 4,          // 200,000 instructions
};

// Statistics (the frontend's report and the freeze check read them).
extern uint64_t g_slice_fired, g_slice_irq_taken;
extern uint32_t g_slice_entry_deliverable, g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn,
    g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
// The exit record of the last slice.
extern uint32_t g_slice_exit_reason, g_slice_exit_pc, g_slice_exit_iter, g_slice_exit_want, g_slice_exit_in_text,
    g_slice_exit_dirty, g_slice_exit_dispatchable;

// Reads PSX_PRECISE_SLICE once at start-up.
void psx_precise_slice_init_from_env(void);
// 0: run the block natively. 1: the slice ran; ctx->pc holds where execution continues.
int psx_slice_block_impl(CPUState* ctx, uint32_t block_pc, uint32_t n, int force);
// An interrupt the CPU would take now (enabled, unmasked, no handler running).
int psx_slice_interrupt_deliverable(const CPUState* ctx);
}
