// The bus's word store to RAM in its common case, inline: a CPU store that nothing observes. The
// bus's write entry (psx_write_word) takes it first, and the interpreter calls it directly when a
// context's word-write slot holds psx_write_word, so both make the same store.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "debug/debug_hooks.h"
#include "debug/parity_trace.h"
#include "interp/ls_shadow.h"
#include "overlay/overlay_loader.h"
#include "sound_input/card_data_writes.h"

extern "C" {
// The status register the bus reads for cache isolation (memory_set_sr_ptr); may be null.
extern uint32_t* g_memory_sr_ptr;
}

// Stores the word v at a (its low two bits ignored, as the bus does) when that store has no effect
// beyond the RAM word and the store count: a KUSEG/KSEG0/KSEG1 RAM address, the cache not isolated,
// no overlay cycle flush, shadow check or shard recording in the way, no store guard or record for
// the word, no armed observer, and a page code tracking does not watch. False: nothing was done,
// the full path must make the store.
inline bool psx_ram_store_word_unobserved(uint32_t a, uint32_t v) {
    const uint32_t off = a & 0x1FFFFCu, page = off >> 12;
    const uint32_t watched = (g_dirty_ram_store_watch[page >> 5] | g_dirty_ram_exec_page_bitmap[page >> 5]) >> (page & 31);
    const uint32_t* const sr = g_memory_sr_ptr;
    if (__builtin_expect((a & PSX_NOT_RAM_BITS) != 0 || a >= PSX_KSEG2_BASE || (watched & 1) || off <= 15 ||
                             v == 0x2000 || off == PSX_D44_WATCH_OFFSET,
                         0))
        return false;
    if (__builtin_expect((g_ls_mode | g_ds_recording | g_debug_write_watch_active | g_parity_trace_armed |
                          g_card_data_writes_armed) != 0 ||
                             g_overlay_flush_pending_cycles != nullptr || (sr && (*sr & PSX_SR_ISOLATE_CACHE)),
                         0))
        return false;
    ++g_guest_store_count;
    std::memcpy(g_psx_ram + off, &v, 4);
    return true;
}
