// The bus's store to RAM in its common case, inline: a CPU store that nothing observes. The bus's
// write entries (psx_write_word, _half, _byte) take it first, and the interpreter makes the same
// store directly when the context's write slot holds the bus's entry, so both store alike.
//
// Whether a store is observed depends on two things: switches that hold for every store while
// they are set (psx_ram_stores_unobserved), and the address and value of the store itself
// (psx_ram_store_at_unobserved). A caller that knows the first cannot have changed may test it
// once for many stores.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/store_observers.h"

extern "C" {
// The status register the bus reads for cache isolation (memory_set_sr_ptr); may be null.
extern uint32_t* g_memory_sr_ptr;
}

// No switch makes a CPU store of N bytes observed: no armed observer (core/store_observers.h: shadow
// check, shard recording of words and halves, write watch, parity trace, card-data watch, saved game
// option waiting for its first store), no overlay cycle flush, and the cache is not isolated.
// Nothing but those observers' owners and a write of the status register changes it.
template <int N>
inline bool psx_ram_stores_unobserved() {
    const uint32_t* const sr = g_memory_sr_ptr;
    return (g_psx_store_observers & k_psx_store_observers_of<N>) == 0 && g_overlay_flush_pending_cycles == nullptr &&
           !(sr && (*sr & PSX_SR_ISOLATE_CACHE));
}

// The part of psx_ram_store_at_unobserved that depends on the page alone, for a caller that keeps
// the answer while nothing can change the watched pages: every store of N bytes to the RAM page
// (its number in the 2 MiB RAM) is unobserved by its address, and a word store also by its value
// unless that is the guarded one (psx_ram_store_word_value_unobserved). Pages holding a guarded or
// recorded word are left to the full test.
inline bool psx_ram_page_stores_unobserved(uint32_t page) {
    const uint32_t watched = (g_dirty_ram_store_watch[page >> 5] | g_dirty_ram_exec_page_bitmap[page >> 5]) >> (page & 31);
    return !(watched & 1) && page != 0 && page != (PSX_D44_WATCH_OFFSET >> 12);
}
constexpr uint32_t PSX_RAM_GUARDED_WORD = 0x2000;  // the one word value a store guard watches for
inline bool psx_ram_store_word_value_unobserved(uint32_t v) { return v != PSX_RAM_GUARDED_WORD; }

// psx_ram_store_at_unobserved with the page's watch bit given (bit 0 of `watched`), for a caller
// that tests the page's watchers apart.
template <int N>
inline bool psx_ram_store_at_unwatched(uint32_t a, uint32_t v, uint32_t watched) {
    const uint32_t off = a & 0x1FFFFFu;
    if ((a & PSX_NOT_RAM_BITS) != 0 || a >= PSX_KSEG2_BASE || (watched & 1)) return false;
    if constexpr (N == 4)
        return (off & ~3u) > 15 && psx_ram_store_word_value_unobserved(v) && (off & ~3u) != PSX_D44_WATCH_OFFSET;
    (void)v;
    return true;
}

// The store of N bytes (the low N bytes of v) at a, its low bits below N ignored as the bus does,
// has no effect beyond the RAM bytes and the store count, by its address and value: a
// KUSEG/KSEG0/KSEG1 RAM address on a page code tracking does not watch, and for words no store
// guard or record for the word.
template <int N>
inline bool psx_ram_store_at_unobserved(uint32_t a, uint32_t v) {
    const uint32_t page = (a & 0x1FFFFFu) >> 12;
    return psx_ram_store_at_unwatched<N>(
        a, v, (g_dirty_ram_store_watch[page >> 5] | g_dirty_ram_exec_page_bitmap[page >> 5]) >> (page & 31));
}

// The store itself, once both tests passed.
template <int N>
inline void psx_ram_store_plain(uint32_t a, uint32_t v) {
    ++g_guest_store_count;
    uint8_t* const at = g_psx_ram + (a & 0x1FFFFFu & ~uint32_t(N - 1));
    if constexpr (N == 4) std::memcpy(at, &v, 4);
    else if constexpr (N == 2) {
        const uint16_t h = uint16_t(v);
        std::memcpy(at, &h, 2);
    } else {
        *at = uint8_t(v);
    }
}

// A store of N bytes whose one observer is the executed-code tracking of its page (data beside
// code): the page holds executed code and nothing else watches it, by address, value or switch.
// The store with the bus's tracking reduced to what it does there, the page's bits cleared
// (dirty_ram_note_store). False: nothing was done, the full path must make the store.
template <int N>
inline bool psx_ram_store_beside_code(uint32_t a, uint32_t v) {
    const uint32_t page = (a & 0x1FFFFFu) >> 12;
    if (!((g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1) ||
        !psx_ram_store_at_unwatched<N>(a, v, g_dirty_ram_store_watch[page >> 5] >> (page & 31)) ||
        !psx_ram_stores_unobserved<N>())
        return false;
    dirty_ram_clear_executed_page(page);
    psx_ram_store_plain<N>(a, v);
    return true;
}

// Both tests and the store; false: nothing was done, the full path must make the store.
template <int N>
inline bool psx_ram_store_unobserved(uint32_t a, uint32_t v) {
    if (__builtin_expect(!psx_ram_store_at_unobserved<N>(a, v) || !psx_ram_stores_unobserved<N>(), 0)) return false;
    psx_ram_store_plain<N>(a, v);
    return true;
}
