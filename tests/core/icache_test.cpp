// Instruction-cache timing model and its snapshot section.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/psx_icache.h"
#include "timing_fixture.h"

namespace {

using vxtest::TimingTest;

class ICache : public TimingTest {
protected:
    void SetUp() override {
        // Has to precede the base SetUp: the switch is taken up at a cache reset, so a value
        // inherited from the shell could otherwise turn the model off.
        unsetenv("PSX_ICACHE");
        TimingTest::SetUp();
    }
    uint64_t fetch(uint32_t a) {
        const uint64_t before = psx_get_cycle_count();
        psx_icache_fetch(&ctx, a);
        return psx_get_cycle_count() - before;
    }
};

// A miss costs 3 cycles plus one for each word loaded, from the fetched word to the end of the
// four-word line: 7 at word 0, 6 at word 1, 5 at word 2. An uncached fetch costs 4. Addresses
// 0x1000 apart share a line.
TEST_F(ICache, HitsMissesAndRefills) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint64_t>> fetches;  // address, cycles charged
    };
    const Case cases[] = {
        {"miss at word 0 refills the line", {{0x80010000, 7}, {0x80010004, 0}, {0x8001000C, 0}, {0x80010000, 0}}},
        {"refill starts at the fetched word", {{0x80010008, 5}, {0x8001000C, 0}, {0x80010000, 7}, {0x80010004, 0}}},
        {"KUSEG is cached too", {{0x00010004, 6}, {0x00010008, 0}}},
        {"KSEG1 is never cached", {{0xBFC00000, 4}, {0xBFC00000, 4}, {0xA0010000, 4}}},
        {"same line index, other address evicts",
         {{0x80010000, 7}, {0x80011000, 7}, {0x80010000, 7}, {0x80010004, 0}}},
        {"segments are different tags", {{0x80010000, 7}, {0x00010000, 7}}},
    };
    for (const Case& c : cases) {
        // Empties the cache between cases; otherwise 0x80010000, loaded by the first case, would
        // hit in later ones.
        SetUp();
        for (const auto& [addr, cycles] : c.fetches)
            EXPECT_EQ(fetch(addr), cycles) << c.name << " @" << std::hex << addr;
    }
}

TEST_F(ICache, MissClosesTheOpenLoadWindow) {
    ctx.stall_slot = 8;
    ctx.load_stall[8] = 4;
    fetch(0x80010000);
    EXPECT_EQ(ctx.load_stall[8], 0);
    EXPECT_EQ(ctx.stall_slot, 0);
    // The miss cleared the window, so it is opened again to show that a hit leaves it alone.
    ctx.stall_slot = 8;
    ctx.load_stall[8] = 4;
    fetch(0x80010004);  // hit
    EXPECT_EQ(ctx.load_stall[8], 4);
}

TEST_F(ICache, InlineHitTestMatchesTheFetch) {
    psx_inl_icache_fetch(&ctx, 0x80020000);
    EXPECT_EQ(psx_get_cycle_count(), 7u);
    // Both the inline path and the function must hit in the line filled above, so the total stays
    // at 7.
    psx_inl_icache_fetch(&ctx, 0x80020004);
    psx_icache_fetch_fn(&ctx, 0x8002000C);
    EXPECT_EQ(psx_get_cycle_count(), 7u);
}

TEST_F(ICache, SwitchedOffChargesNothing) {
    setenv("PSX_ICACHE", "0", 1);
    // The environment is read at reset, so setenv alone changes nothing; the reset at the end
    // likewise turns the model back on.
    psx_icache_reset();
    EXPECT_EQ(fetch(0x80010000), 0u);
    EXPECT_EQ(fetch(0xBFC00000), 0u);
    unsetenv("PSX_ICACHE");
    psx_icache_reset();
}

TEST_F(ICache, ShadowReplaySeesTheCacheAsRecorded) {
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0) << "nothing recorded";
    fetch(0x80010000);
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
    fetch(0x80030000);  // the live cache moves on
    g_ls_replay_active = 1;
    EXPECT_EQ(fetch(0x80040000), 0u) << "untimed while a replay runs outside the shadow";
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    ASSERT_EQ(psx_cycle_replay_begin(psx_cycle_count), 1);  // so the replayed run's time shows
    EXPECT_EQ(fetch(0x80010000), 0u);
    EXPECT_EQ(fetch(0x80030000), 7u) << "not yet loaded when recording began";
    psx_cycle_replay_end();
    psx_icache_shadow_replay_end();
    g_ls_replay_active = 0;
    EXPECT_EQ(fetch(0x80030000), 0u) << "live tags are back";
    // Ending the replay keeps the recording; the abort drops it, and only then is a new recording
    // accepted.
    psx_icache_shadow_abort();
    EXPECT_EQ(psx_icache_shadow_record_begin(), 1);
    psx_icache_shadow_abort();
}

TEST_F(ICache, SnapshotSectionRoundTripsAndRefusesWrongSizes) {
    fetch(0x80010008);
    fetch(0x80012340);
    // One four-byte tag for each of the 1024 cached words.
    ASSERT_EQ(psx_icache_snapshot_bytes(), 4096u);
    std::vector<uint8_t> saved(4096);
    psx_icache_snapshot_write(saved.data());
    const uint8_t tag2[4] = {0x08, 0x00, 0x01, 0x80};  // word 2 holds 0x80010008, little-endian
    EXPECT_EQ(std::memcmp(&saved[8], tag2, 4), 0);
    psx_icache_reset();
    std::vector<uint8_t> bad(4095);
    EXPECT_EQ(psx_icache_snapshot_read(bad.data(), 4095), 0);
    EXPECT_EQ(fetch(0x80010008), 5u) << "a refused section leaves the tags alone";
    // The fetch above refilled the line, so the tags are emptied again to make the restore prove
    // itself.
    psx_icache_reset();
    ASSERT_EQ(psx_icache_snapshot_read(saved.data(), 4096), 1);
    std::vector<uint8_t> again(4096);
    psx_icache_snapshot_write(again.data());
    EXPECT_EQ(again, saved);
    EXPECT_EQ(fetch(0x80010008), 0u);
    EXPECT_EQ(fetch(0x80010000), 7u) << "words before the fetched one were not loaded";
}

TEST_F(ICache, RestoredLineThatNoFetchesCanLeaveIsDropped) {
    // A refill runs to the end of its line, so loaded words always form an unbroken tail. That is
    // the rule the restore checks line by line.
    fetch(0x80010000);  // line 0 holds four words
    fetch(0x80010014);  // line 1 holds words 1 to 3
    std::vector<uint8_t> section(4096);
    psx_icache_snapshot_write(section.data());
    // Line 0 claims word 1 without word 2; line 1 stays as the fetches left it.
    const uint32_t not_loaded = 0x80010008u | 2u;
    std::memcpy(&section[8], &not_loaded, 4);
    psx_icache_reset();
    ASSERT_EQ(psx_icache_snapshot_read(section.data(), 4096), 1);
    // 6 is a miss at word 1 that loads three words; had the line been kept, word 1 would have hit
    // for 0.
    EXPECT_EQ(fetch(0x80010004), 6u) << "the impossible line was dropped";
    EXPECT_EQ(fetch(0x80010018), 0u) << "a line fetches could leave is kept";
}

}  // namespace
