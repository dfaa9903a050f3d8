// Precise slices: translated game code asks before each basic block whether an interrupt could
// land inside it; if so the block runs in the interpreter one instruction at a time, so that the
// interrupt is delivered at the exact instruction where it becomes deliverable.
//
// The call translated game code (and compiled overlay code) makes before every block:
//     if (g_psx_precise_slice && psx_slice_block_impl(ctx, block_pc, n, force)) { epilogue; return; }
// n counts the block's instructions including a trailing delay slot; force is 1 for a block that
// contains an MTC0. A result of 1 means the block ran interpreted and ctx->pc holds the next PC.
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
constexpr uint32_t SLICE_INSN_CAP = 200000;

// Statistics (the frontend's report, the freeze check and the debug server read them).
extern uint64_t g_slice_fired;      // slices run
extern uint64_t g_slice_irq_taken;  // interrupts delivered inside slices
extern uint32_t g_slice_entry_deliverable, g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn,
    g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
// The exit record of the last slice.
extern uint32_t g_slice_exit_reason, g_slice_exit_pc, g_slice_exit_iter, g_slice_exit_want, g_slice_exit_in_text,
    g_slice_exit_dirty, g_slice_exit_dispatchable;

// Reads PSX_PRECISE_SLICE ("1" as first character turns slices on); called once at start-up.
void psx_precise_slice_init_from_env(void);
// 0: run the block natively. 1: the slice ran; ctx->pc holds where execution continues.
int psx_slice_block_impl(CPUState* ctx, uint32_t block_pc, uint32_t n, int force);
// An interrupt the CPU would take now: pending and enabled (or a software interrupt), IEc set,
// and no exception handler running.
int psx_slice_interrupt_deliverable(const CPUState* ctx);
// The scheduler's escape unwound every host frame: no slice is running any more.
void psx_precise_slice_escape_reset(void);
// Re-reads PSX_PRECISE_ALWAYS and PSX_PRECISE_MARGIN on next use (tests).
void psx_precise_slice_reset_switches(void);
}
