// Interpreter for guest code without a valid translation: dispatch fallback and precise slices.
#pragma once

extern "C" {
// 1 while a precise slice interprets.
extern int g_precise_mode;
// Execution phase: 1 interpreting, 3 inside a native call made from the interpreter, 4 while the
// GPU takes a GP0 word, otherwise what the caller had.
extern int g_exec_phase;
// Drops the interpreter's pending delayed load (state restore).
void dirty_ram_ld_delay_discard(void);
// Re-bases the interpreter's interrupt-poll counters on the restored cycle counter.
void dirty_ram_irq_ambient_resync_after_restore(void);
}
