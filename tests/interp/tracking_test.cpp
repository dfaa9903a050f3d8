// Code-change tracking, kernel blessing and the per-dispatch hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "board/psx_dispatch.h"
#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "core/psx_tables.h"
#include "guest_machine.h"

namespace {

using namespace vxtest::mips;
using vxtest::GuestMachine;

// Each bitmap word holds 32 pages of 4 KiB: page 0x21 is 33, so its mark is bit 1 of word 1.
bool page_dirty(uint32_t page) { return (dirty_ram_get_bitmap_word(page / 32) >> (page % 32)) & 1; }

// A game translation with text [0x10000, 0x98000), so that the interpretation rules of translated
// builds apply instead of the all-interpreted default.
const psx_game_dispatch_entry k_rows[] = {{0x80010000u, 0, 0, 0, nullptr}};
// The text bounds are RAM offsets without segment bits, while the row holds the full address
// 0x80010000.
const psx_game_tables k_tables = {k_rows, 1, nullptr, 0, 0x10000, 0x98000};

// The tables, the environment and the dirty-RAM switches are process-wide, so they are put back
// after each test. The variable is removed before the switches are reset, otherwise the reset
// could pick up the forced setting again. Derived fixtures must call this TearDown from their own,
// because an override replaces it.
struct Tracking : ::testing::Test {
    GuestMachine m;
    void TearDown() override {
        psx_game_tables_install(nullptr);
        unsetenv("PSX_FORCE_INTERP");
        dirty_ram_reset_switches();
    }
};

TEST_F(Tracking, StoresIntoTheKernelAreaMarkTheirPageOnce) {
    // The generation is compared as a difference from this starting value. Addresses 0x1234 and
    // 0x1238 both lie in page 1, so the pair of stores may raise it by one only.
    const uint32_t gen = g_dirty_ram_code_gen;
    psx_write_byte(0x80001234u, 1);
    EXPECT_TRUE(page_dirty(1));
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    psx_write_word(0x80001238u, 2);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1) << "a page already marked bumps nothing";
    psx_write_word(0x80020000u, 3);
    EXPECT_FALSE(page_dirty(0x20)) << "plain stores above 64 KiB are not code changes";
}

TEST_F(Tracking, StoresReachTheOverlayWatchAndTheExecutedCodeBitmapsOfTheirPages) {
    overlay_watch_set_range(0x150000, 0x1000);
    // The watched range is exactly one page, 0x150, so one store into it has to raise the sum by
    // exactly one.
    const int gen = overlay_watch_pagegen_sum(0x150000, 0x1000);
    psx_write_word(0x80150010u, 1);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x150000, 0x1000), gen + 1);
    overlay_watch_clear_range(0x150000, 0x1000);
    psx_write_half(0x80150010u, 2);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x150000, 0x1000), gen + 1) << "no longer watched";

    // Code run on a page, then a store to another word of it: the page's bits go.
    m.poke(0x80160000u, {addiu(8, 0, 1), jr(31), nop});
    // The return address equals the one given to psx_dispatch_call, so the jump through r31 is
    // what ends the call.
    m.ctx.gpr[31] = 0x80170000u;
    psx_dispatch_call(&m.ctx, 0x80160000u, 0x80170000u);
    // One bitmap word covers 32 instructions, or 128 bytes, hence the shift by 7. The addiu, the
    // jr and its delay slot are the first three words of the page, which gives bits 0 to 2, or 7.
    ASSERT_EQ(g_dirty_ram_exec_pc_bitmap[0x160000 >> 7] & 7u, 7u);
    psx_write_word(0x80170000u, 0);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x160000 >> 7] & 7u, 7u) << "a store to another page";
    // Offset 0x800 belongs to a different bitmap word than the code at offset 0, so the check
    // below passes only if clearing works on the whole page.
    psx_write_byte(0x80160800u, 0);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x160000 >> 7], 0u);
    EXPECT_EQ((g_dirty_ram_exec_page_bitmap[0x160 / 32] >> (0x160 % 32)) & 1, 0u);
}

// A store clears every executed-code and dispatch bit of its page, up to its last word, and none
// of the pages beside it; a boot clears every bit of RAM.
TEST_F(Tracking, StoresClearEveryExecutedCodeBitOfTheirPageAndNoOther) {
    constexpr uint32_t page = 0x160;
    const auto page_bit = [](uint32_t p) { return (g_dirty_ram_exec_page_bitmap[p / 32] >> (p % 32)) & 1; };
    // A page has 1024 instruction words, hence 32 bitmap words starting at p * 32. The neighbours
    // on both sides are filled too, so that clearing one word too many at either end shows up.
    for (uint32_t p = page - 1; p <= page + 1; ++p) {  // every word of three pages executed and dispatched
        std::fill_n(&g_dirty_ram_exec_pc_bitmap[p * 32], 32, 0xFFFFFFFFu);
        std::fill_n(&g_dirty_ram_dispatch_pc_bitmap[p * 32], 32, 0xFFFFFFFFu);
        g_dirty_ram_exec_page_bitmap[p / 32] |= 1u << (p % 32);
    }
    // The shift binds tighter than the or, so the address is 0x80160123, an unaligned byte inside
    // the middle page.
    psx_write_byte(0x80000000u | page << 12 | 0x123, 0);
    for (uint32_t p = page - 1; p <= page + 1; ++p) {
        const uint32_t want = p == page ? 0 : 0xFFFFFFFFu;
        for (uint32_t i = 0; i < 32; ++i) {
            EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[p * 32 + i], want) << "page " << p << ", words from " << i * 32;
            EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[p * 32 + i], want) << "page " << p << ", words from " << i * 32;
        }
        EXPECT_EQ(page_bit(p), p != page) << "page " << p;
    }

    dirty_ram_reset_for_boot();
    // RAM of 2 MiB has 524288 instruction words, which fill 16384 bitmap words of 32 bits; its 512
    // pages fill 16.
    EXPECT_EQ(std::count(std::begin(g_dirty_ram_exec_pc_bitmap), std::end(g_dirty_ram_exec_pc_bitmap), 0u), 16384);
    EXPECT_EQ(std::count(std::begin(g_dirty_ram_dispatch_pc_bitmap), std::end(g_dirty_ram_dispatch_pc_bitmap), 0u), 16384);
    EXPECT_EQ(std::count(std::begin(g_dirty_ram_exec_page_bitmap), std::end(g_dirty_ram_exec_page_bitmap), 0u), 16);
}

TEST_F(Tracking, MarkedRangesCoverTheirPagesAndStayInsideRam) {
    const uint32_t gen = g_dirty_ram_code_gen;
    // An empty range and one that starts just past the end of RAM are both ignored, without even a
    // new generation.
    dirty_ram_mark_executable_range(0x1000, 0);
    dirty_ram_mark_executable_range(0x200000, 16);
    EXPECT_EQ(g_dirty_ram_code_gen, gen);
    // This range runs 0x1000 bytes past the end of RAM, so only its first page, 511, can be
    // marked.
    dirty_ram_mark_executable_range(0x1FF000, 0x2000);
    EXPECT_TRUE(page_dirty(511));
    EXPECT_FALSE(page_dirty(510));
    // Two bytes, at 0x20FFF and 0x21000, straddle a page boundary, so both pages count as changed.
    dirty_ram_mark_executable_range(0x20FFF, 2);
    EXPECT_TRUE(page_dirty(0x20));
    EXPECT_TRUE(page_dirty(0x21));
    // The generation rises once per effective call, not per page: three pages were marked by two
    // calls.
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 2);
}

TEST_F(Tracking, DirtyBitmapRoundTripsThroughItsSnapshotSection) {
    dirty_ram_mark_executable_range(0x3000, 0x1000);
    // Pages 0x150 to 0x152 land in bitmap word 10 and page 3 in word 0, so the round trip covers
    // more than one word.
    dirty_ram_mark_executable_range(0x150000, 0x3000);
    std::vector<uint32_t> saved(dirty_ram_get_bitmap_word_count());
    for (uint32_t i = 0; i < saved.size(); ++i) saved[i] = dirty_ram_get_bitmap_word(i);
    ASSERT_EQ(saved.size(), 16u);
    dirty_ram_reset_for_boot();
    EXPECT_FALSE(page_dirty(3));
    const uint32_t gen = g_dirty_ram_code_gen;
    dirty_ram_set_bitmap_words(saved.data(), uint32_t(saved.size()));
    for (uint32_t i = 0; i < saved.size(); ++i) EXPECT_EQ(dirty_ram_get_bitmap_word(i), saved[i]) << i;
    // Restoring the bitmap counts as a single code change, however many pages it marks.
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    // Valid indexes are 0 to 15; an index past the end reads as zero.
    EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u);
}

TEST_F(Tracking, WhatMustBeInterpreted) {
    // Built-in default: no translated game code, so all RAM above the kernel area is interpreted.
    EXPECT_TRUE(dirty_ram_is_dirty(0x20000));
    // Below 64 KiB the answer comes from the page's own mark, and page 8 has none. The next
    // address is the first one past RAM.
    EXPECT_FALSE(dirty_ram_is_dirty(0x8000));
    EXPECT_FALSE(dirty_ram_is_dirty(0x200000));

    psx_game_tables_install(&k_tables);
    EXPECT_FALSE(dirty_ram_is_dirty(0x20000)) << "unchanged game text runs translated";
    EXPECT_TRUE(dirty_ram_is_dirty(0xA0000)) << "above the overlay floor";
    EXPECT_FALSE(dirty_ram_is_dirty(0x200000));
    // Four bytes mark the whole page, so 0x20010 is interpreted as well although it lies outside
    // the range given.
    dirty_ram_mark_executable_range(0x20000, 4);
    EXPECT_TRUE(dirty_ram_is_dirty(0x20010));

    setenv("PSX_FORCE_INTERP", "1", 1);
    // The switches are reset so that the variable just set takes effect. Address 0x30000 is
    // unmarked game text, so only the forced mode can make it dirty.
    dirty_ram_reset_switches();
    EXPECT_TRUE(dirty_ram_is_dirty(0x30000));
    EXPECT_FALSE(dirty_ram_is_dirty(0x8000)) << "the kernel area still follows its pages";
}

TEST_F(Tracking, TextImageGuardsTranslatedCode) {
    // Static storage keeps the pointer handed to the registration valid after the test body
    // returns.
    static std::vector<uint8_t> image(0x80000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
    std::memcpy(m.ram() + 0x10000, image.data(), image.size());
    dirty_ram_register_text_image(0x10000, image.data(), uint32_t(image.size()));
    psx_game_tables_install(&k_tables);
    ASSERT_TRUE(dirty_ram_text_image_registered());

    uint32_t same;
    // The image starts at RAM offset 0x10000, so its own offset 0x10000 corresponds to address
    // 0x20000.
    std::memcpy(&same, image.data() + 0x10000, 4);
    psx_write_word(0x80020000u, same);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 0u) << "rewriting the reference value changes nothing";
    EXPECT_EQ(dirty_ram_text_native_ok(0x20000), 1);

    psx_write_word(0x80020000u, same ^ 1);
    // Word 1 covers pages 0x20 to 0x3F, so page 0x20 is its lowest bit.
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 1u) << "page 0x20";
    const uint64_t blocked = dirty_ram_text_native_blocked();
    EXPECT_EQ(dirty_ram_text_native_ok(0x20000), 0);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
    EXPECT_EQ(dirty_ram_text_native_ok(0x20100), 0) << "a diverged page is refused without comparing";
    // The counter was read before the two refused queries, at 0x20000 and 0x20100, and each of
    // them adds one.
    EXPECT_EQ(dirty_ram_text_native_blocked(), blocked + 2);

    // A range of length zero gives nothing to compare and is refused rather than accepted.
    const psx_code_range empty[] = {{0x80030000u, 0}};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(empty, 1), 0);
    const psx_code_range changed[] = {{0x80020000u, 8}};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(changed, 1), 0);
    dirty_ram_text_mismatch_rec last{};
    dirty_ram_text_exact_mismatch_stats(nullptr, &last);
    // Flipping bit 0 changed the first byte of the word, so the mismatch is reported at the start
    // of the range, as a RAM offset.
    EXPECT_EQ(last.mismatch, 0x20000u);
    // Ranges are judged by their own bytes: the divergence of page 0x20 does not affect code in
    // page 0x40.
    const psx_code_range intact[] = {{0x80040000u, 64}};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(intact, 1), 1);

    // Accepting the new bytes as reference lifts the refusal.
    dirty_ram_text_bless(0x20000, m.ram() + 0x20000, 4);
    EXPECT_EQ(dirty_ram_text_native_ok(0x20000), 1);
}

// A BIOS backend with a RAM kernel window, one kernel body and one translated row for it.
int s_kernel_fn_runs = 0;
// The body does no guest work. Its counter is how the tests tell whether a dispatch took the
// translated row or interpreted RAM.
void kernel_fn(CPUState* ctx) {
    ++s_kernel_fn_runs;
    ctx->pc = 0;
}
// The RAM window runs from 0x500 to 0x4BA0, which is 0x46A0 bytes, and its source starts at offset
// 0x1E4D4 of a ROM of 0x80000 bytes.
const psx_bios_image_desc k_image = {0x500, 0x4BA0, 0x1E4D4, 0, 0, 0x80000, 0, 0, "", "KTEST", 0};
const psx_bios_kernel_body k_bodies[] = {{0x500, 0x500, 0x700}};
const psx_dispatch_entry k_bios_rows[] = {{0x500, kernel_fn}};
psx_bios_constants k_constants() {
    psx_bios_constants c{};
    c.dispatch_table = k_bios_rows;
    c.dispatch_count = 1;
    c.rom_kernel_lo = 0x1FC1E4D4u;
    c.rom_kernel_hi = 0x1FC22B74u;
    // Subtracting this from a ROM kernel address gives the RAM address: 0x1FC1E4D4 - 0x1FC1DFD4 =
    // 0x500. The bounds above span the same 0x46A0 bytes as the window.
    c.rom_kernel_ram_delta = 0x1FC1DFD4u;
    return c;
}
const psx_bios_constants k_consts = k_constants();
const psx_bios_backend k_backend = {
    &k_image, [](CPUState* ctx, uint32_t pc) { psx_dispatch_impl(ctx, pc, 0); },
    [](CPUState* ctx, uint32_t pc, uint32_t ret) { psx_dispatch_impl(ctx, pc, ret); }, k_bodies, 1, &k_consts};

// Activates the test backend before resetting the blessing state, then fills RAM by a direct copy,
// which does not pass through the tracked store functions. TearDown puts the bundled backend back
// before the shared cleanup.
struct Blessing : Tracking {
    void SetUp() override {
        psx_bios_activate(&k_backend);
        psx_kernel_bless_reset_for_boot();
        // RAM holds the kernel body exactly as the ROM has it.
        std::memcpy(m.ram() + 0x500, memory_get_bios_ptr() + 0x1E4D4, 0x4BA0 - 0x500);
        s_kernel_fn_runs = 0;
    }
    void TearDown() override {
        psx_bios_activate(psx_bios_bundled());
        unsetenv("PSX_KERNEL_BLESS");
        Tracking::TearDown();
    }
};

TEST_F(Blessing, KernelBodyRunsTranslatedWhileItMatchesTheRom) {
    psx_kernel_bless_stats_rec st{};
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    psx_kernel_bless_stats(&st);
    EXPECT_EQ(st.verifies, 1u) << "verified once, then cached";
    EXPECT_EQ(st.native_hits, 2u);
    // The address is inside the body, but a translated function can be entered only at its start.
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x504), 0) << "not a body entry";

    const uint8_t rom_byte = m.ram()[0x600];
    // Inverting all bits guarantees a different value, and 0x600 lies inside the body, so the
    // cached verdict has to be dropped.
    psx_write_byte(0x80000600u, uint8_t(rom_byte ^ 0xFF));
    psx_kernel_bless_stats(&st);
    EXPECT_EQ(st.invalidations, 1u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0) << "changed body";
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
    psx_write_byte(0x80000600u, rom_byte);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1) << "written back";

    // The range ends at 0x600 and so overlaps the start of the kernel window at 0x500.
    dirty_ram_mark_executable_range(0x400, 0x200);
    psx_kernel_bless_stats(&st);
    EXPECT_EQ(st.clean, 0u) << "a DMA-style range over the window withdraws every verdict";
}

TEST_F(Blessing, DispatcherUsesTheKernelRowOnlyWhileBlessed) {
    CPUState& c = m.ctx;
    c.gpr[29] = 0x801FFF00u;
    psx_dispatch(&c, 0x80000500u);
    EXPECT_EQ(s_kernel_fn_runs, 1);
    // Overwrite the body with code: the row is no longer called, the interpreter runs the RAM.
    psx_write_word(0x80000500u, addiu(2, 0, 77));
    // Register r0 reads as zero, so this jumps to address 0; the nop that follows fills the delay
    // slot.
    psx_write_word(0x80000504u, jr(0));
    psx_write_word(0x80000508u, nop);
    psx_dispatch(&c, 0x80000500u);
    EXPECT_EQ(s_kernel_fn_runs, 1);
    EXPECT_EQ(c.gpr[2], 77u);
    // The ROM kernel copy's address reaches the same row.
    std::memcpy(m.ram() + 0x500, memory_get_bios_ptr() + 0x1E4D4, 0x200);
    // The copy above wrote host memory directly, so the tracking has not seen it. Storing the same
    // byte back changes no data but goes through the tracked path.
    psx_write_byte(0x80000500u, m.ram()[0x500]);  // a store re-arms verification
    // This is the uncached view of 0x1FC1E4D4, which the delta maps to 0x500.
    psx_dispatch(&c, 0xBFC1E4D4u);
    EXPECT_EQ(s_kernel_fn_runs, 2) << "the ROM kernel copy's address is keyed by its RAM address";
}

TEST_F(Blessing, SwitchOffAndWindowChecks) {
    setenv("PSX_KERNEL_BLESS", "0", 1);
    psx_kernel_bless_reset_for_boot();
    // RAM still matches the ROM here, so the refusal can come only from the switch.
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
}

TEST_F(Blessing, WindowPastTheRomStopsTheProgram) {
    // The window would end at 0x7F000 + 0x46A0 = 0x836A0, beyond the ROM's 0x80000 bytes.
    static const psx_bios_image_desc bad = {0x500, 0x4BA0, 0x7F000, 0, 0, 0x80000, 0, 0, "", "BAD", 0};
    static const psx_bios_backend bad_backend = {&bad, nullptr, nullptr, k_bodies, 1, &k_consts};
    psx_bios_activate(&bad_backend);
    psx_kernel_bless_reset_for_boot();
    // The statement runs in a child process, so the exit leaves this process alive and TearDown
    // can still restore the backend.
    EXPECT_EXIT(psx_kernel_bless_dispatchable(0x500), ::testing::ExitedWithCode(1),
                "FATAL: psx_bios_image kbless window \\[0x7F000,\\+0x46A0\\) exceeds the 524288-byte ROM");
}

// ---- Per-dispatch hook ----

struct Hook : Tracking {
    // The hook's range, armed addresses and freeze flag are globals that outlive the guest
    // machine, so a test that left them set would change what later ones record.
    void TearDown() override {
        fntrace_set_game_range(0, 0);
        fntrace_arm_clear();
        g_insn_log_frozen = 0;
        unsetenv("PSX_TEST_ARM");
        Tracking::TearDown();
    }
};

TEST_F(Hook, GameStartsOnceAtItsEntry) {
    fntrace_set_game_range(0x80010000u, 0);
    std::memset(m.ram(), 0xAB, 16);
    fntrace_record(&m.ctx, 0x80020000u);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    // 0xA0010000 is the uncached mirror of the entry 0x80010000, so segment bits do not matter for
    // the match.
    fntrace_record(&m.ctx, 0xA0010000u);
    EXPECT_EQ(fntrace_is_game_started(), 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.ram()[i], 0) << i;
    // Refilling the bytes that the start cleared makes a second clearing visible.
    std::memset(m.ram(), 0xAB, 16);
    fntrace_record(&m.ctx, 0x80010000u);
    EXPECT_EQ(m.ram()[0], 0xAB) << "the one-time actions ran once";

    fntrace_set_game_range(0, 0);
    fntrace_record(&m.ctx, 0);
    EXPECT_EQ(fntrace_is_game_started(), 0) << "no entry configured: never";
}

TEST_F(Hook, StackDomainChangesAreRecorded) {
    m.ctx.gpr[29] = 0x801FFF00u;
    // The first dispatch sets the baseline domain, so the sequence number is read only after it.
    fntrace_record(&m.ctx, 0x80020000u);
    const uint64_t seq = g_spdom_seq;
    m.ctx.gpr[29] = 0x801FF000u;
    fntrace_record(&m.ctx, 0x80020004u);
    EXPECT_EQ(g_spdom_seq, seq) << "only the low 16 bits changed";
    // The upper half changes from 0x801F to 0x1F80, which is what counts as a new domain.
    m.ctx.gpr[29] = 0x1F8003F0u;
    fntrace_record(&m.ctx, 0x80020008u);
    ASSERT_EQ(g_spdom_seq, seq + 1);
    // The sequence number read before the event is the index of the new record; the mask wraps it
    // to the ring size.
    const fntrace_spdom_rec& r = g_spdom_ring[seq & (FNTRACE_SPDOM_RING - 1)];
    EXPECT_EQ(r.prev_sp, 0x801FFF00u) << "the last stack pointer that changed domain";
    EXPECT_EQ(r.new_sp, 0x1F8003F0u);
    EXPECT_EQ(r.pc, 0x80020008u);
    // Here the counter has already moved past the newest record, hence the minus one.
    const fntrace_disp_rec& t = g_disp_tail[(g_disp_tail_seq - 1) & (FNTRACE_DISP_TAIL - 1)];
    EXPECT_EQ(t.pc, 0x80020008u);
}

TEST_F(Hook, ArmingFromTheEnvironment) {
    setenv("PSX_TEST_ARM", "0x80012345,0x80012345;ALL junk 0x80020000", 1);
    fntrace_arm_from_env("PSX_TEST_ARM");
    // The repeated address is stored once, and neither ALL nor the unreadable word takes a slot.
    EXPECT_EQ(fntrace_arm_count(), 2);
    EXPECT_EQ(fntrace_arm_get(0), 0x80012345u);
    EXPECT_EQ(fntrace_arm_get(1), 0x80020000u);
    EXPECT_EQ(fntrace_arm_get(2), 0u);
    const uint64_t seq = g_fntrace_seq;
    // This address is not among the armed ones, so only ALL can cause the record.
    fntrace_record(&m.ctx, 0x80030000u);
    EXPECT_EQ(g_fntrace_seq, seq + 1) << "ALL records every dispatch";
}

TEST_F(Hook, TraceFreezesAfterADispatchToTheFirst64Bytes) {
    // This value arms every dispatch, as neither recorded address is armed by itself.
    fntrace_arm(0xFFFFFFFFu);
    const uint64_t seq = g_fntrace_seq;
    fntrace_record(&m.ctx, 0x80030000u);
    fntrace_record(&m.ctx, 0x00000020u);  // still recorded: the freeze applies from the next one
    fntrace_record(&m.ctx, 0x80030004u);
    // Three dispatches give two records: the low address is the second, at seq + 1, and the third
    // is dropped.
    EXPECT_EQ(g_fntrace_seq, seq + 2);
    EXPECT_EQ(g_fntrace_ring[(seq + 1) & (FNTRACE_RING - 1)].pc, 0x20u);
}

}  // namespace
