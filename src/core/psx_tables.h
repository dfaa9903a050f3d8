// Lookup tables generated with the translated game and BIOS code, and the lookups over them.
#pragma once
#include <cstdint>

#include "core/cpu_state.h"

extern "C" {

struct psx_game_dispatch_entry {
    uint32_t guest_pc;     // KSEG0 address of a function entry or resume point
    uint32_t resume_pc;    // 0 for an entry; guest_pc for a resume point (stored into ctx->pc)
    uint32_t first_range;  // first row of the function in the code range table
    uint32_t range_count;  // 0 = never run natively
    psx_translated_fn fn;
};

struct psx_code_range {
    uint32_t start;   // guest virtual address
    uint32_t length;  // bytes, a multiple of 4
};

struct psx_dispatch_entry {
    uint32_t addr;  // RAM kernel address or physical ROM address
    psx_translated_fn fn;
};

struct psx_bios_kernel_body {
    uint32_t pc;       // RAM kernel dispatch key
    uint32_t body_lo;  // RAM range of the translated function containing it
    uint32_t body_hi;
};

// The game translation's tables. Empty tables (count 0) are valid and answer "not found".
struct psx_game_tables {
    const psx_game_dispatch_entry* dispatch;  // sorted by guest_pc & 0x1FFFFFFF
    uint32_t dispatch_count;
    const psx_code_range* ranges;
    uint32_t range_count;
    uint32_t text_lo;  // physical game text window [text_lo, text_hi)
    uint32_t text_hi;
};

// Provided by the generated game unit (the board attaches them: psx_game_tables_attach).
extern const psx_game_tables k_psx_game_tables;
// Identity of the translated game and BIOS code: every translation has its own value, so machine
// snapshots and overlay caches made with other code are refused.
extern const uint32_t k_psx_codegen_hash;

// Makes `tables` the built-in tables (the board attaches the generated ones at start-up) and the
// current ones; null detaches them. Until then the tables are empty.
void psx_game_tables_attach(const psx_game_tables* tables);
// Replaces the tables the lookups use (tests install small hand-written tables); null restores
// the built-in ones.
void psx_game_tables_install(const psx_game_tables* tables);
// A native stand-in for translated game functions: psx_dispatch_game_compiled asks it first, and
// it returns 1 when it ran in the function's place (ctx->pc left as the function would), 0 to let
// the function run. The board attaches the game's own (null: none).
typedef int (*psx_game_call_stand_in)(CPUState* ctx, uint32_t addr);
void psx_game_calls_attach_stand_in(psx_game_call_stand_in stand_in);
const psx_game_tables* psx_game_tables_current(void);

int psx_game_address_in_text(uint32_t addr);
int psx_game_text_native_ok(uint32_t addr);
int psx_game_text_native_ok_full(uint32_t addr);
int psx_dispatch_game_compiled(CPUState* ctx, uint32_t addr);
int psx_game_is_function_entry(uint32_t addr);
// Index of the row for the address, or -1; the search of every lookup above.
int32_t psx_game_dispatch_find(uint32_t addr);

// Binary search of a BIOS dispatch table sorted by addr; null when absent.
const psx_dispatch_entry* psx_bios_dispatch_find(const psx_dispatch_entry* table, uint32_t count, uint32_t key);
}
