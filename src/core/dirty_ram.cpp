// Code-change tracking of guest RAM and blessing of the BIOS kernel copy.
#include "core/dirty_ram.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/exec_state.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_switch.h"
#include "core/host_state.h"

extern "C" {
// Decides whether guest RAM still holds the code that native translations were made from. Stores
// arrive through dirty_ram_note_store, which updates per-page marks; before native code runs, the
// query functions consult those marks and compare bytes only where a mark calls for it. Game code
// is checked against a registered reference image, and kernel routines against the ROM they were
// copied from. Bulk writes and restores bypass the store path, so they have their own entry
// points, which must be called or old verdicts live on. The marks, counters and cached verdicts
// are shared file state.
uint32_t g_dirty_ram_code_gen = 1;
// Starts with pages 0-15 set, the kernel area that rebuild_store_watch also puts in each time.
uint32_t g_dirty_ram_store_watch[DIRTY_RAM_BITMAP_WORDS] = {0xFFFFu};
uint32_t g_dirty_ram_exec_clears = 0;
// One bit per 4-byte instruction word: 16384 * 32 bits cover 2 MB, and each 4 KB page owns 32
// consecutive words, so page 0x12 starts at word 0x240.
uint32_t g_dirty_ram_exec_pc_bitmap[16384];
uint32_t g_dirty_ram_exec_page_bitmap[DIRTY_RAM_BITMAP_WORDS];
uint32_t g_dirty_ram_dispatch_pc_bitmap[16384];
static uint64_t g_text_native_blocked = 0;
static uint32_t g_text_diverged_pages = 0;
uint64_t g_text_exact_mismatches = 0;
uint32_t g_text_exact_last_range_lo = 0, g_text_exact_last_range_len = 0, g_text_exact_last_mismatch = 0,
         g_text_exact_last_live = 0, g_text_exact_last_ref = 0;
}

namespace {

// Serves both as the address mask and as the highest RAM address.
constexpr uint32_t RAM_MASK = PSX_RAM_SIZE - 1;
// A BIOS table with more rows than this switches blessing off as a whole, see kbless_init.
constexpr uint32_t KBLESS_MAX_ROWS = 4096;

// Stores set these bits only for the first 64 KB; higher pages get them from
// dirty_ram_mark_executable_range or dirty_ram_set_bitmap_words.
uint32_t s_dirty_bitmap[DIRTY_RAM_BITMAP_WORDS];
// A set bit only means that a compare is needed: writing the old value back does not clear it, but
// the compare will then succeed.
uint32_t s_text_modified[DIRTY_RAM_BITMAP_WORDS];
// Set when a compare in dirty_ram_text_native_ok has failed. It blocks the whole page without
// further compares until a bless, a restore, a new image or a boot clears it.
uint32_t s_text_diverged[DIRTY_RAM_BITMAP_WORDS];
uint32_t s_overlay_watch[DIRTY_RAM_BITMAP_WORDS];
int32_t s_overlay_page_gen[DIRTY_RAM_PAGES];

uint8_t* s_text_ref = nullptr;  // the caller's buffer; updated in place by dirty_ram_text_bless
uint32_t s_text_lo = 0, s_text_hi = 0;

// For the switches below, -1 means not asked yet; the answer is then cached as 0 or 1.
int s_force_interp = -1;
int s_shellwin_interp = -1;

int s_kbless_enabled = -1;
uint32_t s_kb_lo = 0, s_kb_span = 0, s_kb_rom_off = 0;
uint8_t s_kbless_state[KBLESS_MAX_ROWS];  // 0 unverified, 1 clean, 2 mismatch
uint32_t s_kbless_nonzero = 0;            // rows whose state is not 0: stores skip the scan when none
uint64_t s_kbless_native_hits = 0, s_kbless_verifies = 0, s_kbless_mismatches = 0, s_kbless_invalidations = 0;

// Page 37 is bit 5 of word 1.
inline bool bit_test(const uint32_t* bm, uint32_t page) { return (bm[page >> 5] >> (page & 31)) & 1; }
inline void bit_set(uint32_t* bm, uint32_t page) { bm[page >> 5] |= 1u << (page & 31); }
inline void bit_clear(uint32_t* bm, uint32_t page) { bm[page >> 5] &= ~(1u << (page & 31)); }

// With no translated game code linked in, every RAM address above the kernel area is code to
// interpret, exactly as PSX_FORCE_INTERP asks: a program loaded anywhere in RAM then runs fully in
// the interpreter. Asked once (every RAM fetch asks); installing other tables asks again.
bool force_interp() {
    if (s_force_interp < 0)
        s_force_interp = psx_switch_on("PSX_FORCE_INTERP", 0) || psx_game_tables_current()->dispatch_count == 0;
    return s_force_interp == 1;
}

bool shellwin_interp() {
    if (s_shellwin_interp < 0) s_shellwin_interp = psx_switch_on("PSX_SHELLWIN_INTERP", 0);
    return s_shellwin_interp == 1;
}

// Pages [first, last] of a range; false for an empty range or a start outside RAM.
bool page_span(uint32_t start, uint32_t length, uint32_t& first, uint32_t& last) {
    if (length == 0 || start > RAM_MASK) return false;
    first = start >> 12;
    const uint32_t end = start + length - 1;
    // A range that runs past RAM or wraps around 32 bits is cut at the last page. Otherwise the
    // last byte decides: 8 bytes at 0x12FFC touch pages 0x12 and 0x13.
    last = (end > RAM_MASK || end < start) ? DIRTY_RAM_PAGES - 1 : end >> 12;
    return true;
}

// Runs its body once, at the first dispatch query after a boot. An image with an empty window
// turns blessing off, while a window reaching past the ROM ends the program, since later compares
// would read beyond the ROM buffer.
void kbless_init() {
    if (s_kbless_enabled >= 0) return;
    int on = psx_switch_on("PSX_KERNEL_BLESS", 1) && psx_bios_kernel_body_count <= KBLESS_MAX_ROWS;
    s_kb_lo = psx_bios_image.kbless_ram_lo;
    s_kb_span = psx_bios_image.kbless_ram_hi - psx_bios_image.kbless_ram_lo;
    s_kb_rom_off = psx_bios_image.kbless_rom_off;
    if (psx_bios_image.kbless_ram_lo == psx_bios_image.kbless_ram_hi) {
        on = 0;
    } else if (uint64_t(s_kb_rom_off) + s_kb_span > PSX_BIOS_SIZE) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
                     s_kb_rom_off, s_kb_span, unsigned(PSX_BIOS_SIZE));
        std::exit(1);
    }
    s_kbless_enabled = on;
}

uint32_t kbless_rows() {
    return psx_bios_kernel_body_count < KBLESS_MAX_ROWS ? psx_bios_kernel_body_count : KBLESS_MAX_ROWS;
}

void kbless_set_state(uint32_t row, uint8_t state) {
    // Unsigned wrap-around makes this a signed step: going from state 1 to 0 adds 0 - 1, which
    // lowers the count by one. Single-row changes must come through here, or stores would skip the
    // scan while verified rows exist.
    s_kbless_nonzero += uint32_t(state != 0) - uint32_t(s_kbless_state[row] != 0);
    s_kbless_state[row] = state;
}

// Every verified row goes back to "unverified"; `count` adds them to the invalidations.
void kbless_invalidate_all(bool count) {
    if (!s_kbless_nonzero) return;
    for (uint32_t i = 0; i < KBLESS_MAX_ROWS; ++i) {
        if (!s_kbless_state[i]) continue;
        s_kbless_state[i] = 0;
        if (count) ++s_kbless_invalidations;
    }
    s_kbless_nonzero = 0;
}

bool overlaps_kernel_window(uint32_t start, uint32_t length) {
    // Both ranges are half open, and the sum is made in 64 bits so that it cannot wrap. With a
    // window of 0x500..0x600, a range of 0x10 bytes at 0x4F0 ends at 0x500 and does not overlap.
    const uint64_t end = uint64_t(start) + length > 0xFFFFFFFFull ? 0xFFFFFFFFull : uint64_t(start) + length;
    return start < uint64_t(s_kb_lo) + s_kb_span && end > s_kb_lo;
}

// The kernel area (pages 0-15), the image's pages and the watched pages.
void rebuild_store_watch() {
    // Built from scratch each time, because a page can be watched for several reasons: dropping an
    // overlay watch must not lose a kernel or image page.
    std::memcpy(g_dirty_ram_store_watch, s_overlay_watch, sizeof s_overlay_watch);
    g_dirty_ram_store_watch[0] |= 0xFFFFu;
    if (s_text_ref && s_text_hi > s_text_lo)
        for (uint32_t p = s_text_lo >> 12; p <= (s_text_hi - 1) >> 12; ++p) bit_set(g_dirty_ram_store_watch, p);
}

// Pages inside the image that stores wrote with other values, or that dirty_ram_is_dirty names.
bool page_needs_compare(uint32_t page) { return bit_test(s_text_modified, page) || dirty_ram_is_dirty(page << 12); }

}  // namespace

extern "C" {

void dirty_ram_reset_switches(void) {
    s_force_interp = -1;
    s_shellwin_interp = -1;
}

// Takes a store of n bytes at b, with the value in little-endian order. n is at most 4, the bytes
// that value holds, and the store must lie within one page, as only the page of its first byte is
// marked.
void dirty_ram_note_store(uint32_t b, uint32_t n, uint32_t value) {
    b &= RAM_MASK;
    const uint32_t page = b >> 12;
    if (b <= 0xFFFF) {
        // The generation moves only when a page turns from clean to dirty, so repeated stores to
        // kernel data do not keep changing it.
        if (!bit_test(s_dirty_bitmap, page)) {
            bit_set(s_dirty_bitmap, page);
            ++g_dirty_ram_code_gen;
        }
        // The unsigned subtraction checks both ends of the window at once, as an address below
        // s_kb_lo wraps to a huge number. The scan does not stop at the first hit, so overlapping
        // bodies all lose their verdicts.
        if (s_kbless_enabled == 1 && s_kbless_nonzero && b - s_kb_lo < s_kb_span) {
            const uint32_t rows = kbless_rows();
            for (uint32_t i = 0; i < rows; ++i) {
                const psx_bios_kernel_body& r = psx_bios_kernel_bodies[i];
                if (s_kbless_state[i] && b >= r.body_lo && b < r.body_hi) {
                    kbless_set_state(i, 0);
                    ++s_kbless_invalidations;
                }
            }
        }
    }
    if (s_text_ref && b >= s_text_lo && b + n <= s_text_hi) {
        const uint8_t* ref = s_text_ref + (b - s_text_lo);
        for (uint32_t i = 0; i < n; ++i) {
            // Storing the bytes that the image already has leaves the page unmarked: 0x27BDFFE0
            // over E0 FF BD 27 changes nothing.
            if (ref[i] != uint8_t(value >> (8 * i))) {
                bit_set(s_text_modified, page);
                break;
            }
        }
    }
    if (bit_test(g_dirty_ram_exec_page_bitmap, page)) dirty_ram_clear_executed_page(page);
    // Unlike the image check, this reacts to each store, even one that writes the same value.
    if (bit_test(s_overlay_watch, page)) {
        ++s_overlay_page_gen[page];
        g_psx_overlay->code_write(b, n);
    }
}

// A page's 128 bytes of a word bitmap zeroed in eight 16-byte stores (a string store's start-up
// would cost more than the stores: a loop clearing data beside its code clears at every store).
__attribute__((optimize("no-tree-loop-distribute-patterns"))) static void zero_page_bits(uint32_t* bits) {
    // The element type is 16 bytes wide but declared with 4-byte alignment, as the bitmaps are
    // plain uint32_t arrays, and may_alias permits writing them through another type. The function
    // attribute keeps the compiler from turning the loop back into a memset.
    typedef uint64_t Pair __attribute__((vector_size(16), aligned(4), may_alias));
    Pair* const p = reinterpret_cast<Pair*>(bits);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) p[i] = Pair{0, 0};
}

// The page must be inside RAM and have its executed bit set; dirty_ram_note_store tests that bit
// before calling. Both per-word bitmaps are cleared for the page, so neither keeps addresses from
// the overwritten code.
void dirty_ram_clear_executed_page(uint32_t page) {
    assert(page < PSX_RAM_SIZE >> 12 && bit_test(g_dirty_ram_exec_page_bitmap, page));
    bit_clear(g_dirty_ram_exec_page_bitmap, page);
    zero_page_bits(&g_dirty_ram_exec_pc_bitmap[page * 32]);
    ++g_dirty_ram_exec_clears;
    zero_page_bits(&g_dirty_ram_dispatch_pc_bitmap[page * 32]);
}

// For code that arrives in bulk. Kernel verdicts are dropped all together rather than row by row;
// while blessing is still undecided there are none to drop.
void dirty_ram_mark_executable_range(uint32_t start, uint32_t length) {
    uint32_t first, last;
    if (!page_span(start, length, first, last)) return;
    if (s_kbless_enabled == 1 && overlaps_kernel_window(start, length)) kbless_invalidate_all(true);
    for (uint32_t p = first; p <= last; ++p) bit_set(s_dirty_bitmap, p);
    ++g_dirty_ram_code_gen;
}

int dirty_ram_is_dirty(uint32_t a) {
    if (a > RAM_MASK) return 0;
    // The kernel area is exempt from forced interpretation and is judged by its bitmap alone.
    if (a > 0xFFFF && force_interp()) return 1;
    if (a >= 0x30000 && a <= 0x5AFFF && shellwin_interp()) return 1;
    // Above 64 KB, only addresses from g_text_image_lo up to g_overlay_region_floor can be clean.
    // With bounds of 0x18000 and 0x90000, 0x17FFC and 0x90000 are dirty whatever the bitmap says.
    if (a >= g_overlay_region_floor || (a >= 0x10000 && a < g_text_image_lo)) return 1;
    return bit_test(s_dirty_bitmap, a >> 12);
}

int dirty_ram_text_native_ok(uint32_t a) {
    if (s_text_ref && a >= s_text_lo && a < s_text_hi) {
        const uint32_t page = a >> 12;
        if (bit_test(s_text_diverged, page)) {
            ++g_text_native_blocked;
            return 0;
        }
        // The cheap way out: no store changed the page and nothing calls it dirty, so RAM is taken
        // to match without a compare.
        if (!bit_test(s_text_modified, page) && !dirty_ram_is_dirty(a)) return 1;
        // Compares at most 256 bytes from the entry address, fewer near the end of the image: 16
        // bytes before s_text_hi only 16 are compared. A match is not remembered, so a modified
        // page is compared again at each query.
        const uint32_t len = s_text_hi - a < 256 ? s_text_hi - a : 256;
        if (std::memcmp(memory_get_ram_ptr() + a, s_text_ref + (a - s_text_lo), len) == 0) return 1;
        bit_set(s_text_diverged, page);
        ++g_text_diverged_pages;
        ++g_text_native_blocked;
        return 0;
    }
    // Addresses outside RAM are not tracked here and pass.
    if (a > RAM_MASK) return 1;
    return !dirty_ram_is_dirty(a);
}

// The exact form of the check: each range is compared in full, and one failure refuses the whole
// set. It does not mark the page diverged, so the code can pass again once its bytes are back.
// Without a registered image the answer is 0.
int dirty_ram_text_native_ok_ranges(const psx_code_range* ranges, int count) {
    if (!s_text_ref || !ranges || count <= 0) return 0;
    const uint8_t* ram = memory_get_ram_ptr();
    for (int i = 0; i < count; ++i) {
        // Segment bits are stripped first, so 0x80018000 becomes 0x18000. Comparing len with
        // s_text_hi - start avoids a sum that could overflow.
        const uint32_t start = ranges[i].start & 0x1FFFFFFFu, len = ranges[i].length;
        if (len == 0 || start < s_text_lo || start >= s_text_hi || len > s_text_hi - start) {
            ++g_text_native_blocked;
            return 0;
        }
        bool compare = false;
        for (uint32_t p = start >> 12; p <= (start + len - 1) >> 12 && !compare; ++p) compare = page_needs_compare(p);
        if (!compare) continue;
        const uint8_t* ref = s_text_ref + (start - s_text_lo);
        for (uint32_t j = 0; j < len; ++j) {
            // Goes byte by byte instead of using memcmp so that the address and both values of the
            // first mismatch can be kept.
            if (ram[start + j] == ref[j]) continue;
            ++g_text_exact_mismatches;
            g_text_exact_last_range_lo = start;
            g_text_exact_last_range_len = len;
            g_text_exact_last_mismatch = start + j;
            g_text_exact_last_live = ram[start + j];
            g_text_exact_last_ref = ref[j];
            ++g_text_native_blocked;
            return 0;
        }
    }
    return 1;
}

// The last argument has no effect on the answer.
int dirty_ram_text_native_ok_ranges_from(const psx_code_range* ranges, int count, uint32_t) {
    return dirty_ram_text_native_ok_ranges(ranges, count);
}

// Keeps the pointer rather than a copy, so the buffer must outlive its use here and be writable
// despite the const, as dirty_ram_text_bless writes into it. All marks are cleared, so RAM has to
// hold the image's bytes: unmarked pages pass without a compare.
void dirty_ram_register_text_image(uint32_t start, const uint8_t* bytes, uint32_t size) {
    if (size == 0 || start > RAM_MASK || !bytes) return;
    s_text_ref = const_cast<uint8_t*>(bytes);
    s_text_lo = start;
    s_text_hi = start + (size < PSX_RAM_SIZE - start ? size : PSX_RAM_SIZE - start);
    g_text_native_blocked = 0;
    g_text_diverged_pages = 0;
    g_text_exact_mismatches = 0;
    g_text_exact_last_range_lo = g_text_exact_last_range_len = g_text_exact_last_mismatch = 0;
    g_text_exact_last_live = g_text_exact_last_ref = 0;
    std::memset(s_text_modified, 0, sizeof s_text_modified);
    std::memset(s_text_diverged, 0, sizeof s_text_diverged);
    rebuild_store_watch();
}

int dirty_ram_text_image_registered(void) { return s_text_ref != nullptr; }

// Makes new bytes the accepted content of the image, for the part that overlaps it. With an image
// from 0x10000, 0x200 bytes at 0xFF00 update only 0x10000..0x10100, read from offset 0x100 of the
// source. The modified marks stay, so the next query compares RAM with the new reference.
void dirty_ram_text_bless(uint32_t start, const uint8_t* bytes, uint32_t length) {
    if (!s_text_ref || !bytes || length == 0) return;
    const uint64_t end = uint64_t(start) + length;
    const uint32_t lo = start > s_text_lo ? start : s_text_lo;
    const uint32_t hi = end < s_text_hi ? uint32_t(end) : s_text_hi;
    if (lo >= hi) return;
    uint8_t* ref = s_text_ref + (lo - s_text_lo);
    const uint8_t* src = bytes + (lo - start);
    if (std::memcmp(ref, src, hi - lo) == 0) return;
    std::memcpy(ref, src, hi - lo);
    for (uint32_t p = lo >> 12; p <= (hi - 1) >> 12; ++p) bit_clear(s_text_diverged, p);
}

void dirty_ram_clear_image_baseline(void) {
    if (g_overlay_region_floor <= 0x10000) return;
    // The lower bound of 0x10000 keeps the dirty bits of the kernel area, which record real
    // stores.
    const uint32_t lo = g_text_image_lo > 0x10000 ? g_text_image_lo : 0x10000;
    const uint32_t hi = g_overlay_region_floor < PSX_RAM_SIZE ? g_overlay_region_floor : PSX_RAM_SIZE;
    if (lo >= hi) return;
    for (uint32_t p = lo >> 12; p <= (hi - 1) >> 12; ++p) bit_clear(s_dirty_bitmap, p);
}

// Drops what stores and compares have found, but the registered image stays. The overlay watches
// must be cleared before rebuild_store_watch, which would otherwise copy them back in.
void dirty_ram_reset_for_boot(void) {
    std::memset(s_dirty_bitmap, 0, sizeof s_dirty_bitmap);
    std::memset(s_text_modified, 0, sizeof s_text_modified);
    std::memset(s_text_diverged, 0, sizeof s_text_diverged);
    std::memset(s_overlay_watch, 0, sizeof s_overlay_watch);
    std::memset(s_overlay_page_gen, 0, sizeof s_overlay_page_gen);
    g_text_diverged_pages = 0;
    g_psx_exec.interp_reset_for_boot();
    ++g_dirty_ram_exec_clears;
    ++g_dirty_ram_code_gen;
    rebuild_store_watch();
    psx_kernel_bless_reset_for_boot();
}

// Forgets verdicts about the RAM contents before the restore. Afterwards, image pages are compared
// only if they are dirty or a new store differs from the reference.
void dirty_ram_text_guard_resync_after_restore(void) {
    std::memset(s_text_modified, 0, sizeof s_text_modified);
    std::memset(s_text_diverged, 0, sizeof s_text_diverged);
    g_text_diverged_pages = 0;
}

// Extra words are ignored and a short list leaves the remaining words as they were. The generation
// moves even when nothing is copied.
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count) {
    const uint32_t n = count < DIRTY_RAM_BITMAP_WORDS ? count : DIRTY_RAM_BITMAP_WORDS;
    if (words && n) std::memcpy(s_dirty_bitmap, words, n * sizeof(uint32_t));
    ++g_dirty_ram_code_gen;
}

// Only word 0, which covers pages 0-31, the first 128 KB.
uint32_t dirty_ram_get_bitmap(void) { return s_dirty_bitmap[0]; }
uint32_t dirty_ram_get_bitmap_word(uint32_t i) { return i < DIRTY_RAM_BITMAP_WORDS ? s_dirty_bitmap[i] : 0; }
uint32_t dirty_ram_get_bitmap_word_count(void) { return DIRTY_RAM_BITMAP_WORDS; }
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i) { return i < DIRTY_RAM_BITMAP_WORDS ? s_text_modified[i] : 0; }
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i) { return i < DIRTY_RAM_BITMAP_WORDS ? s_text_diverged[i] : 0; }
uint64_t dirty_ram_text_native_blocked(void) { return g_text_native_blocked; }
uint32_t dirty_ram_text_diverged_pages(void) { return g_text_diverged_pages; }

// Either pointer may be null. The record stays all zero until the first mismatch after an image is
// registered.
uint64_t dirty_ram_text_exact_mismatch_stats(uint64_t* count, dirty_ram_text_mismatch_rec* last) {
    if (count) *count = g_text_exact_mismatches;
    if (last)
        *last = {g_text_exact_last_range_lo, g_text_exact_last_range_len, g_text_exact_last_mismatch,
                 g_text_exact_last_live, g_text_exact_last_ref};
    return g_text_exact_mismatches;
}

void overlay_watch_set_range(uint32_t start, uint32_t length) {
    uint32_t first, last;
    if (!page_span(start, length, first, last)) return;
    for (uint32_t p = first; p <= last; ++p) bit_set(s_overlay_watch, p);
    rebuild_store_watch();
}

// Watches are page bits without a count: clearing a range also ends the watch of another range
// that shares one of its pages.
void overlay_watch_clear_range(uint32_t start, uint32_t length) {
    uint32_t first, last;
    if (!page_span(start, length, first, last)) return;
    for (uint32_t p = first; p <= last; ++p) bit_clear(s_overlay_watch, p);
    rebuild_store_watch();
}

int overlay_watch_pagegen_sum(uint32_t start, uint32_t length) {
    uint32_t first, last;
    if (!page_span(start, length, first, last)) return 0;
    // Callers can keep the sum and compare it later: a store to a watched page of the range raises
    // it. It is added as unsigned so that it may wrap.
    uint32_t sum = 0;
    for (uint32_t p = first; p <= last; ++p) sum += uint32_t(s_overlay_page_gen[p]);
    return int(sum);
}

void overlay_watch_invalidate_after_ram_restore(void) {
    // A restore replaces RAM without going through dirty_ram_note_store, so each page counts as
    // written: the sum over a 3-page range grows by 3 and no longer equals the one kept.
    for (int32_t& g : s_overlay_page_gen) ++g;
    dirty_ram_text_guard_resync_after_restore();
    kbless_invalidate_all(false);
    g_psx_overlay->ram_restored();
}

// Answers whether the native version of the kernel routine starting exactly at a may run. The
// first query compares the body with the ROM and caches the verdict; a store into the body sends
// it back to unverified.
int psx_kernel_bless_dispatchable(uint32_t a) {
    kbless_init();
    if (s_kbless_enabled != 1 || a - s_kb_lo >= s_kb_span) return 0;
    // The binary search relies on psx_bios_kernel_bodies being sorted by ascending pc.
    uint32_t lo = 0, hi = kbless_rows();
    int32_t row = -1;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const uint32_t pc = psx_bios_kernel_bodies[mid].pc;
        if (pc < a) lo = mid + 1;
        else if (pc > a) hi = mid;
        else {
            row = int32_t(mid);
            break;
        }
    }
    if (row < 0) return 0;
    switch (s_kbless_state[row]) {
        case 1: ++s_kbless_native_hits; return 1;
        case 2: return 0;
        default: break;
    }
    ++s_kbless_verifies;
    const psx_bios_kernel_body& r = psx_bios_kernel_bodies[row];
    // A row reaching outside the window counts as a mismatch and is never compared. Testing
    // body_lo first keeps the later subtractions from wrapping.
    const bool in_window = r.body_lo >= s_kb_lo && r.body_hi >= r.body_lo && r.body_hi - s_kb_lo <= s_kb_span;
    const bool equal = in_window && std::memcmp(memory_get_ram_ptr() + r.body_lo,
                                                memory_get_bios_ptr() + s_kb_rom_off + (r.body_lo - s_kb_lo),
                                                r.body_hi - r.body_lo) == 0;
    if (equal) {
        kbless_set_state(uint32_t(row), 1);
        ++s_kbless_native_hits;
        return 1;
    }
    // A failed compare is cached too, so a patched routine is not compared again at each call.
    kbless_set_state(uint32_t(row), 2);
    ++s_kbless_mismatches;
    return 0;
}

// For bulk writes: drops all verdicts if the range touches the window, but leaves the dirty bits
// alone.
void psx_kernel_bless_note_range(uint32_t start, uint32_t length) {
    if (length == 0 || s_kbless_enabled != 1 || !overlaps_kernel_window(start, length)) return;
    kbless_invalidate_all(true);
}

void psx_kernel_bless_reset_for_boot(void) {
    // Back to undecided, so the next dispatch query reads the window from psx_bios_image again.
    // The hit and verify counters run on across boots.
    s_kbless_enabled = -1;
    s_kb_lo = s_kb_span = s_kb_rom_off = 0;
    std::memset(s_kbless_state, 0, sizeof s_kbless_state);
    s_kbless_nonzero = 0;
}

void psx_kernel_bless_resync_after_restore(void) { kbless_invalidate_all(false); }

void psx_kernel_bless_stats(psx_kernel_bless_stats_rec* out) {
    if (!out) return;
    const uint32_t rows = kbless_rows();
    uint64_t clean = 0, mismatch = 0;
    for (uint32_t i = 0; i < rows; ++i) {
        // Clean and mismatch are the rows in that state now, while the hits, verifies and
        // invalidations are running totals.
        clean += s_kbless_state[i] == 1;
        mismatch += s_kbless_state[i] == 2;
    }
    *out = {psx_bios_kernel_body_count, clean, mismatch, s_kbless_native_hits, s_kbless_verifies,
            s_kbless_invalidations};
}
}
