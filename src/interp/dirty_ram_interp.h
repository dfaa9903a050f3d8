// The MIPS R3000A interpreter and its dispatch fallback: guest code without a valid translation
// (changed or newly loaded RAM code, code outside the translated text) runs here one instruction
// at a time on the same CPU context, timing helpers and memory slots as translated code.
#pragma once
#include <cstdint>

#include "core/exec_state.h"

struct CPUState;

extern "C" {

// ---- Execution tags of the interpreter alone (core/exec_state.h holds those the machine reads) ----
extern int g_mixed_depth;              // native calls made from the interpreter, nested
extern uint32_t g_dirty_interp_chain_target;

// ---- Unsupported-instruction record (set by the core, tested by its drivers) ----
extern int g_unsupported_seen;
extern uint32_t g_unsupported_pc;
extern uint32_t g_unsupported_insn;
extern const char* g_unsupported_reason;

// ---- Interpreted entry points: open addressing over physical entry PCs ----
struct dirty_ram_pc_slot {
    uint32_t pc;  // physical entry PC, 0 = free
    uint64_t entries;
    uint64_t insns;
    uint64_t non_chained;
};
constexpr uint32_t DIRTY_RAM_PC_TABLE_SLOTS = 0x40000;
extern dirty_ram_pc_slot g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SLOTS];

// ---- Statistics ----
extern uint64_t g_dirty_ram_aborts, g_dirty_ram_insns_run, g_dirty_ram_blocks_run, g_dirty_ram_native_handoffs,
    g_dirty_ram_guard_yields, g_dirty_window_dispatches, g_dirty_pump_count, g_dirty_pump_max_gap_insns,
    g_dirty_ram_unsupported_midblock, g_pczero_count;
extern const char* g_dirty_ram_last_unsupported_reason;
extern uint32_t g_dirty_ram_last_unsupported_insn, g_dirty_ram_last_unsupported_pc,
    g_dirty_ram_last_unsupported_insns, g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
    g_dirty_ram_last_unsupported_entry_sp;
extern int g_pczero_latched;
extern uint32_t g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe;
extern int g_nl_exit_code;  // last non-local call: 11 call bail, 12 callee left a PC, 13 returned

// ---- Core (one instruction) ----
// Result 0: sequential, *next = pc + 4 (or the return address after a nested call that fell
// through). Nonzero: ctx->pc holds where execution continues, or the instruction was unsupported
// (g_unsupported_seen set, nothing changed).
int exec_one_fetched(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t* next);  // with the load delay
int exec_one_fetched_inner(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t* next);
void exec_delay_slot(CPUState* ctx, uint32_t slot_pc);
// The little-endian RAM word at a physical offset, masked into the 2 MiB RAM.
uint32_t fetch_word(uint32_t phys);
int dirty_ram_word_looks_decodable(uint32_t word);

// ---- Dispatch fallback ----
// 1: handled, ctx->pc holds the next PC to dispatch (0 = none). 0: not code the interpreter takes.
int dirty_ram_dispatch(CPUState* ctx, uint32_t pc, uint32_t ret);
int interp_enter_compiled(CPUState* ctx, uint32_t pc);
int psx_call_contract(CPUState* ctx, uint32_t expected_ra, uint32_t expected_sp);
int dirty_ram_pump_boundary(CPUState* ctx, uint32_t resume_pc, int site);
// An interrupt poll made by an interpreter site at the context's PC, which is the exact resume PC;
// commits the pending delayed load first, and keeps the PC when the handler leaves none.
void dirty_ram_poll_at_pc(CPUState* ctx, int site);
int dispatch_nonlocal_call(CPUState* ctx, uint32_t target, uint32_t ret, uint32_t* next);

// ---- Lifecycle ----
void dirty_ram_ld_delay_flush(CPUState* ctx);
void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);
// Clears the bitmaps and the entry table (called by dirty_ram_reset_for_boot).
void dirty_ram_interp_reset_for_boot(void);
// Re-reads the PSX_RECURSION_LIMIT / PSX_DIRTY_ENTRY_POLL / PSX_MIXED_* switches on next use and
// re-arms the recursion guard (tests).
void dirty_ram_interp_reset_switches(void);
// Straight-line runs (on by default) leave out per-instruction work that cannot change anything;
// off, every instruction takes the one-instruction path. Both give the same machine state, cycle
// for cycle (tests compare them).
void dirty_ram_interp_set_straight_runs(int on);
// Compiled blocks inside straight-line runs (on by default); off, the runs go instruction by
// instruction. The same machine state either way (tests compare them).
void dirty_ram_interp_set_blocks(int on);
// Host code generated for timed blocks (x86-64 hosts; on by default unless PSX_JIT is 0); off,
// they run threaded. The same machine state either way (tests compare them). -1: as PSX_JIT says.
void dirty_ram_interp_set_jit(int on);
// How compiled blocks ran: entries with their timing worked out ahead, transfers and branches
// falling through that went straight on to the next timed block or segment, instructions that
// left the timed way for the stepped one, and runs of generated code. Counts since the process
// started.
struct dirty_ram_block_stats {
    uint64_t timed_entries;
    uint64_t linked;
    uint64_t left_timed;
    uint64_t jit_runs;
};
void dirty_ram_interp_block_stats(dirty_ram_block_stats* out);
int dirty_ram_recursion_limit(void);
uint32_t dirty_ram_mixed_stack_kb(void);

// ---- Widescreen site analysis of interpreted code ----
int ws_cull_site(uint32_t pc);
int psx_ws_backdrop_kind_at(int count, uint32_t window_start, uint32_t phys_pc, int* margin);
}
