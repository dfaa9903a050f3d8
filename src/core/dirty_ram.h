// Code-change tracking of guest RAM and blessing of the BIOS kernel copy.
//
// RAM is 512 pages of 4 KiB; a page bitmap is 16 u32 words, bit (page % 32) of word (page / 32).
// The dispatcher and the interpreter's dispatch fallback ask here whether the code at a RAM
// address may run translated or must be interpreted.
//
// Running a program wholly in the interpreter: every RAM address above the kernel area (0x10000)
// counts as changed code when PSX_FORCE_INTERP is set (not starting with "0") or when no game code
// is translated (the game dispatch table is empty, as in this build); a program loaded anywhere
// there then runs interpreted from its first instruction. The same holds without either for RAM at
// or above g_overlay_region_floor (a floor of 0x10000 covers everything) and for
// [0x10000, g_text_image_lo). The kernel area itself is interpreted page by page once stores,
// DMA or dirty_ram_mark_executable_range have marked it.
#pragma once
#include <cstdint>

#include "core/psx_tables.h"

extern "C" {

constexpr uint32_t DIRTY_RAM_PAGES = 512;
constexpr uint32_t DIRTY_RAM_BITMAP_WORDS = 16;

// Executed-code bitmaps over the 2 MiB of RAM, one bit per word and per 4 KiB page: the
// interpreter marks the code it runs and where it dispatched; the store path reads them.
extern uint32_t g_dirty_ram_exec_pc_bitmap[16384];
extern uint32_t g_dirty_ram_exec_page_bitmap[DIRTY_RAM_BITMAP_WORDS];
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[16384];

// Bumped whenever dirty pages may have changed; caches of decoded or analysed code compare it.
extern uint32_t g_dirty_ram_code_gen;
extern uint64_t g_text_exact_mismatches;
extern uint32_t g_text_exact_last_range_lo, g_text_exact_last_range_len, g_text_exact_last_mismatch,
    g_text_exact_last_live, g_text_exact_last_ref;

// Called by the RAM store path before `size` bytes holding `value` are stored at RAM offset `off`.
void dirty_ram_note_store(uint32_t off, uint32_t size, uint32_t value);
// Pages whose stores tracking must see besides those holding interpreted code: the kernel area,
// the reference image of the game's code and the pages the overlay pipeline watches.
extern uint32_t g_dirty_ram_store_watch[DIRTY_RAM_BITMAP_WORDS];
// Bumped whenever a store clears the interpreter's executed-code bits of a page (and at boot).
extern uint32_t g_dirty_ram_exec_clears;
// The RAM store path's test: dirty_ram_note_store only for pages where it can do anything.
inline void dirty_ram_track_store(uint32_t off, uint32_t size, uint32_t value) {
    const uint32_t page = (off & 0x1FFFFFu) >> 12;
    const uint32_t i = page >> 5;
    if (((g_dirty_ram_store_watch[i] | g_dirty_ram_exec_page_bitmap[i]) >> (page & 31)) & 1)
        dirty_ram_note_store(off, size, value);
}
// A store into RAM page `page` (its number in the 2 MiB RAM), whose executed-code bit is set: the
// page's executed-code and dispatch bits are cleared and g_dirty_ram_exec_clears moves on. The part
// of dirty_ram_note_store a page that nothing else watches needs.
void dirty_ram_clear_executed_page(uint32_t page);
// Marks the pages of a RAM range as holding changed code (DMA, interpreter, mods, tests that write
// code through memory_get_ram_ptr).
void dirty_ram_mark_executable_range(uint32_t start, uint32_t length);
// 1 when the code at this RAM offset must be interpreted.
int dirty_ram_is_dirty(uint32_t addr);
// 1 when translated code starting at this RAM offset may run, judged by the reference image.
int dirty_ram_text_native_ok(uint32_t addr);
// May a translated function whose code covers these ranges run? (`addr` is not used.)
int dirty_ram_text_native_ok_ranges(const psx_code_range* ranges, int count);
int dirty_ram_text_native_ok_ranges_from(const psx_code_range* ranges, int count, uint32_t addr);

// The reference image of the game's code, held by pointer for the rest of the process.
void dirty_ram_register_text_image(uint32_t start, const uint8_t* bytes, uint32_t size);
int dirty_ram_text_image_registered(void);
void dirty_ram_text_bless(uint32_t start, const uint8_t* bytes, uint32_t length);
void dirty_ram_clear_image_baseline(void);

void dirty_ram_reset_for_boot(void);
void dirty_ram_text_guard_resync_after_restore(void);
// Snapshot section 14: the dirty-page bitmap.
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count);
uint32_t dirty_ram_get_bitmap(void);
uint32_t dirty_ram_get_bitmap_word(uint32_t index);
uint32_t dirty_ram_get_bitmap_word_count(void);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index);
uint64_t dirty_ram_text_native_blocked(void);
uint32_t dirty_ram_text_diverged_pages(void);

struct dirty_ram_text_mismatch_rec {
    uint32_t range_lo;
    uint32_t range_len;
    uint32_t mismatch;
    uint32_t live;
    uint32_t ref;
};
uint64_t dirty_ram_text_exact_mismatch_stats(uint64_t* count, dirty_ram_text_mismatch_rec* last);

// Overlay pipeline watch: write generations of watched pages.
void overlay_watch_set_range(uint32_t start, uint32_t length);
void overlay_watch_clear_range(uint32_t start, uint32_t length);
int overlay_watch_pagegen_sum(uint32_t start, uint32_t length);
void overlay_watch_invalidate_after_ram_restore(void);

// Kernel blessing: a translated kernel function may run while its RAM bytes equal the ROM copy.
int psx_kernel_bless_dispatchable(uint32_t addr);
void psx_kernel_bless_note_range(uint32_t start, uint32_t length);
void psx_kernel_bless_reset_for_boot(void);
void psx_kernel_bless_resync_after_restore(void);
struct psx_kernel_bless_stats_rec {
    uint64_t entries;
    uint64_t clean;
    uint64_t mismatch;
    uint64_t native_hits;
    uint64_t verifies;
    uint64_t invalidations;
};
void psx_kernel_bless_stats(psx_kernel_bless_stats_rec* out);
// Re-reads PSX_FORCE_INTERP and PSX_SHELLWIN_INTERP, and whether translated code exists, on next
// use (tests; installing other tables).
void dirty_ram_reset_switches(void);
}
