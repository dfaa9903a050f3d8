// Lookups over the generated game and BIOS tables. The generated game unit's tables are the board's
// to attach: until it does, the tables are empty and every game address is interpreted.
#include "core/psx_tables.h"

#include "core/dirty_ram.h"
#include "core/exceptions.h"

namespace {
constexpr psx_game_tables k_no_game_tables = {nullptr, 0, nullptr, 0, 0, 0};
const psx_game_tables* s_built_in = &k_no_game_tables;
const psx_game_tables* s_tables = &k_no_game_tables;
// A translated function runs unless the stand-in ran in its place.
int no_stand_in(CPUState*, uint32_t) { return 0; }
psx_game_call_stand_in s_stand_in = no_stand_in;
}  // namespace

extern "C" {

void psx_game_tables_attach(const psx_game_tables* tables) {
    s_built_in = tables ? tables : &k_no_game_tables;
    psx_game_tables_install(nullptr);
}

void psx_game_calls_attach_stand_in(psx_game_call_stand_in stand_in) { s_stand_in = stand_in ? stand_in : no_stand_in; }

void psx_game_tables_install(const psx_game_tables* tables) {
    s_tables = tables ? tables : s_built_in;
    dirty_ram_reset_switches();  // whether any translated code exists is part of its answer
}
const psx_game_tables* psx_game_tables_current(void) { return s_tables; }

int32_t psx_game_dispatch_find(uint32_t addr) {
    const psx_game_tables* t = s_tables;
    const uint32_t p = addr & 0x1FFFFFFFu;
    // Unsigned half-open bounds: an empty table makes no probe.
    uint32_t lo = 0, hi = t->dispatch_count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const uint32_t key = t->dispatch[mid].guest_pc & 0x1FFFFFFFu;
        if (p < key) hi = mid;
        else if (p > key) lo = mid + 1;
        else return int32_t(mid);
    }
    return -1;
}

int psx_game_address_in_text(uint32_t addr) {
    const uint32_t p = addr & 0x1FFFFFFFu;
    return p >= s_tables->text_lo && p < s_tables->text_hi;
}

int psx_game_is_function_entry(uint32_t addr) { return psx_game_dispatch_find(addr) >= 0; }

namespace {
// The function's code ranges, or null when the row has none or names rows outside the table.
const psx_code_range* row_ranges(const psx_game_dispatch_entry& row) {
    const psx_game_tables* t = s_tables;
    if (row.range_count == 0 || row.first_range >= t->range_count ||
        row.range_count > t->range_count - row.first_range)
        return nullptr;
    return &t->ranges[row.first_range];
}
}  // namespace

int psx_game_text_native_ok(uint32_t addr) {
    const int32_t i = psx_game_dispatch_find(addr);
    if (i < 0) return 0;
    const psx_game_dispatch_entry& row = s_tables->dispatch[i];
    const psx_code_range* r = row_ranges(row);
    if (!r) return 0;
    return dirty_ram_text_native_ok_ranges_from(r, int(row.range_count), addr);
}

int psx_game_text_native_ok_full(uint32_t addr) {
    const int32_t i = psx_game_dispatch_find(addr);
    if (i < 0) return 0;
    const psx_game_dispatch_entry& row = s_tables->dispatch[i];
    const psx_code_range* r = row_ranges(row);
    if (!r) return 0;
    return dirty_ram_text_native_ok_ranges(r, int(row.range_count));
}

int psx_dispatch_game_compiled(CPUState* ctx, uint32_t addr) {
    const int32_t i = psx_game_dispatch_find(addr);
    if (i < 0) return 0;
    const psx_game_dispatch_entry& row = s_tables->dispatch[i];
    const psx_code_range* r = row_ranges(row);
    if (!r) return 0;
    if (!dirty_ram_text_native_ok_ranges_from(r, int(row.range_count), addr))
        return 0;
    psx_check_interrupts_dispatch_entry(ctx, addr);
    ctx->pc = row.resume_pc;
    if (!s_stand_in(ctx, addr)) row.fn(ctx);
    return 1;
}

const psx_dispatch_entry* psx_bios_dispatch_find(const psx_dispatch_entry* table, uint32_t count, uint32_t key) {
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (table[mid].addr < key) lo = mid + 1;
        else if (table[mid].addr > key) hi = mid;
        else return &table[mid];
    }
    return nullptr;
}
}
