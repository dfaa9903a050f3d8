// The interpreter's run policy (interp/interp_run.cpp) as the dispatch fallback and the exported
// entry points use it, and the decode cache that the one-instruction path and the runs share.
// Private to src/interp.
#pragma once
#include <cstdint>

#include "core/memory.h"
#include "interp/dirty_ram_interp.h"
#include "interp/interp_core.h"

namespace vx_interp {

// Decoded instructions, one per RAM word; an entry is used only while its word matches RAM. Zero
// fill is a valid start: the word 0 decodes to all zeros.
extern DecodedOp decode_cache[PSX_RAM_SIZE / 4];

VX_ALWAYS_INLINE const DecodedOp& decoded_op(uint32_t w, uint32_t pc) {
    DecodedOp& slot = decode_cache[(pc >> 2) & (PSX_RAM_SIZE / 4 - 1)];
    if (__builtin_expect(slot.word != w, 0)) slot = decode(w);
    return slot;
}

// A slot of g_dirty_ram_pc_table was claimed since the table was last cleared (an untouched table
// is still zero, and clearing it would only make its 8 MiB resident).
extern bool pc_table_used;

// More interpreted instructions than this without an interrupt poll, and the interpreter polls
// before it gives control back.
constexpr uint32_t POLL_GAP_INSNS = 4095;

// Interprets from pc, an entry the dispatch fallback accepted, until control can go back to the
// dispatcher or to translated code; leaves the next PC in ctx->pc. ret is the dispatcher's return
// address (0: none); slot the entry's PC-table slot (may be null); in_text whether the entry lies
// in the translated game text. Returns the number of instructions run, UINT32_MAX when the first
// one is not one the interpreter runs (nothing was changed then).
uint32_t run(CPUState* ctx, uint32_t pc, uint32_t ret, dirty_ram_pc_slot* slot, bool in_text);

// The interrupt polls' bookkeeping: a poll made now; instructions interpreted since the last poll.
void note_poll();
uint64_t insns_since_poll();
// A poll at the context's PC, the exact resume PC, that commits the pending delayed load first and
// keeps the PC when the handler leaves none to go to.
void poll_keeping_pc(CPUState* ctx, int site);

}  // namespace vx_interp
