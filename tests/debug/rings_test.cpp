// The diagnostic rings: event ring, latency ring, parity and device traces.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "board/board.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/device_trace.h"
#include "diagnostics/event_ring.h"
#include "diagnostics/latency_ring.h"
#include "diagnostics/parity_trace.h"
#include "diag_test_util.h"
#include "test_util.h"

using nlohmann::json;

namespace {

// ---- event ring ----

TEST(EventRing, WrapsAndDumpsTheNewest) {
    event_ring_clear();
    // The ring holds 65536 entries, so 70000 records overwrite the first 70000 - 65536 = 4464.
    // Sequence numbers 0 to 4463 are gone and 4464 is the oldest left, which is why the checks
    // below sit on either side of that edge.
    for (int i = 0; i < 70000; ++i) event_ring_record(EVT_ENQ, i & 0xFF);
    EXPECT_EQ(event_ring_total(), 70000u);
    // A null output pointer turns the getter into a plain test of whether the entry is still held.
    EXPECT_EQ(event_ring_get(4463, nullptr), 0);  // overwritten
    EXPECT_EQ(event_ring_get(4464, nullptr), 1);

    diagtest::ScratchDir dir;
    const std::string path = dir.file("events.json");
    ASSERT_EQ(event_ring_dump_file(path.c_str()), 65536);
    json all = diagtest::read_json(path);
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), 65536u);
    EXPECT_EQ(all[0]["seq"], 4464);
    EXPECT_EQ(all[65535]["seq"], 69999);
    EXPECT_EQ(all[0]["kind"], "ENQ");

    std::vector<char> buf(64 * 1024);
    // The last argument limits the dump to the newest 10 entries, 69990 to 69999 in ascending
    // order, while "total" still counts everything recorded since the clear.
    event_ring_dump_json(buf.data(), int(buf.size()), 10);
    json tail = json::parse(buf.data());
    EXPECT_EQ(tail["total"], 70000);
    ASSERT_EQ(tail["events"].size(), 10u);
    EXPECT_EQ(tail["events"][0]["seq"], 69990);
    EXPECT_EQ(tail["events"][9]["seq"], 69999);

    // A small buffer holds fewer events but stays valid JSON.
    char small[800];
    // A count of 0 does not ask for zero events. Here the 800 bytes are the limit, so at least one
    // event must come out but not ten.
    event_ring_dump_json(small, sizeof(small), 0);
    json s = json::parse(small, nullptr, false);
    ASSERT_TRUE(s.is_object()) << small;
    EXPECT_GE(s["events"].size(), 1u);
    EXPECT_LT(s["events"].size(), 10u);

    event_ring_clear();
    event_ring_dump_json(buf.data(), int(buf.size()), 10);
    EXPECT_EQ(json::parse(buf.data()), json::parse(R"({"total":0,"events":[]})"));
    // A return of 0 means that no events were written, not that no file was. The same path held
    // 65536 entries a moment ago, so reading back an empty array shows that the old contents were
    // replaced.
    ASSERT_EQ(event_ring_dump_file(path.c_str()), 0);
    EXPECT_EQ(diagtest::read_json(path), json::array());
}

TEST(EventRing, RecordCarriesMachineState) {
    event_ring_clear();
    // The record call takes only kind, detail and aux. Cycle, pc, func, istat and imask are picked
    // up from these globals at the moment of the call, so they must be set first.
    psx_cycle_count = 123456;
    g_debug_last_store_pc = 0x80012340;
    g_debug_current_func_addr = 0x80012000;
    i_stat = 0x5;
    i_mask = 0x7FF;
    EXPECT_EQ(event_ring_record_aux(EVT_DMA_KICK, 0x102, 0x01000201), EVT_MODE_STATIC);
    event_ring_entry e;
    ASSERT_EQ(event_ring_get(0, &e), 1);
    EXPECT_EQ(e.cycle, 123456u);
    EXPECT_EQ(e.pc, 0x80012340u);
    EXPECT_EQ(e.func, 0x80012000u);
    EXPECT_EQ(e.istat, 0x5u);
    EXPECT_EQ(e.imask, 0x7FFu);
    EXPECT_EQ(e.aux, 0x01000201u);
    EXPECT_EQ(e.detail, 0x02);  // stored as a byte
    EXPECT_EQ(e.kind, EVT_DMA_KICK);
    EXPECT_EQ(e.mode, EVT_MODE_STATIC);
    EXPECT_STREQ(event_ring_kind_name(7), "MODE");
    EXPECT_STREQ(event_ring_kind_name(0), "NONE");
    // Numbers outside the named kinds fall back to the same "NONE" as kind 0, so a caller gets a
    // printable string either way.
    EXPECT_STREQ(event_ring_kind_name(11), "NONE");
    EXPECT_STREQ(event_ring_mode_name(0), "UNKNOWN");
    // These globals are shared by the whole test program, so they go back to zero for the tests
    // that follow.
    i_stat = i_mask = 0;
    psx_cycle_count = 0;
}

// ---- latency ring ----

// Host counter ticks for a time in microseconds.
uint64_t ticks(double us) { return uint64_t(us * double(SDL_GetPerformanceFrequency()) / 1e6 + 0.5); }

json summary(int window) {
    char buf[2048];
    latency_ring_summary_json(buf, sizeof(buf), window);
    // With exceptions turned off, malformed text gives a discarded value, so a caller's
    // is_object() check fails cleanly instead of the parse throwing.
    return json::parse(buf, nullptr, false);
}

TEST(LatencyRing, EmptyBeforeTheFirstFrame) {
    latency_ring_reset();
    latency_ring_mark(LATENCY_MARK_PACED);  // no frame yet: nothing
    json s = summary(0);
    ASSERT_TRUE(s.is_object());
    EXPECT_EQ(s["frames"], 0);
    for (const char* set : {"frame_period", "input_to_swap", "swap_block", "input_to_paced"}) {
        EXPECT_EQ(s[set]["n"], 0) << set;
        // With no samples the mean is reported as 0.0, so n is what tells an empty set from a real
        // zero.
        EXPECT_EQ(s[set]["mean_us"], 0.0) << set;
    }
    char buf[256];
    latency_ring_dump_json(buf, sizeof(buf), 0);
    EXPECT_STREQ(buf, "[]");
}

TEST(LatencyRing, StatisticsOfKnownSamples) {
    latency_ring_reset();
    // The nine gaps between ten frames add up to 150000 us, a mean of 16666.7. Sorted, they are
    // 15000, five times 16000, 17000, 18000 and 20000, so the middle one is 16000 and the 95th
    // percentile lands on the largest.
    const double periods[] = {16000, 17000, 16000, 15000, 20000, 16000, 16000, 18000, 16000};
    double input = 1000;
    for (int i = 0; i < 10; ++i) {
        if (i) input += periods[i - 1];
        latency_ring_frame_begin_at(ticks(input));
        // The delay from input to paced grows by 100 us a frame, from 2000 to 2900, so the mean is
        // 2450. With an even count the median is the upper of the two middle samples, 2500 rather
        // than 2450.
        const double paced = input + 2000 + 100 * i;
        latency_ring_mark_at(LATENCY_MARK_PACED, ticks(paced));
        if (i == 3) continue;  // this frame never reached the swap
        latency_ring_mark_at(LATENCY_MARK_SWAP_BEGIN, ticks(paced + 500));
        latency_ring_mark_at(LATENCY_MARK_SWAP_END, ticks(paced + 800));
    }
    json s = summary(0);
    ASSERT_TRUE(s.is_object());
    EXPECT_EQ(s["frames"], 10);
    const json& fp = s["frame_period"];
    EXPECT_EQ(fp["n"], 9);
    EXPECT_NEAR(fp["mean_us"].get<double>(), 16666.7, 0.05);
    EXPECT_NEAR(fp["min_us"].get<double>(), 15000, 0.05);
    EXPECT_NEAR(fp["max_us"].get<double>(), 20000, 0.05);
    EXPECT_NEAR(fp["p50_us"].get<double>(), 16000, 0.05);
    EXPECT_NEAR(fp["p95_us"].get<double>(), 20000, 0.05);
    const json& ip = s["input_to_paced"];
    EXPECT_EQ(ip["n"], 10);
    EXPECT_NEAR(ip["mean_us"].get<double>(), 2450, 0.05);
    EXPECT_NEAR(ip["p50_us"].get<double>(), 2500, 0.05);
    EXPECT_NEAR(ip["p95_us"].get<double>(), 2900, 0.05);
    // Frame 3 has no swap marks, so it drops out of both swap sets but still counts in the period
    // and paced sets.
    EXPECT_EQ(s["input_to_swap"]["n"], 9);
    EXPECT_EQ(s["swap_block"]["n"], 9);
    // Swap begin and end are 500 and 800 us after the paced mark, which leaves 300 us in every
    // frame that has both.
    EXPECT_NEAR(s["swap_block"]["p50_us"].get<double>(), 300, 0.05);
    // A window of 3 frames: two periods inside plus the one into its first frame.
    EXPECT_EQ(summary(3)["frame_period"]["n"], 3);

    char buf[4096];
    latency_ring_dump_json(buf, sizeof(buf), 0);
    json tl = json::parse(buf, nullptr, false);
    ASSERT_TRUE(tl.is_array()) << buf;
    ASSERT_EQ(tl.size(), 10u);
    EXPECT_EQ(tl[0]["f"], 0);
    // Timeline times are relative to the first frame's input: 1000 us becomes 0 and 17000 us
    // becomes 16000.
    EXPECT_NEAR(tl[0]["input"].get<double>(), 0.0, 0.05);
    EXPECT_NEAR(tl[1]["input"].get<double>(), 16000.0, 0.05);
    // A mark that was never made shows as -1, which cannot be confused with a time of 0 at the
    // start of the timeline.
    EXPECT_EQ(tl[3]["swap_begin"], -1.0);
    EXPECT_EQ(tl[3]["swap_end"], -1.0);
    // The timeline stops while it still has room to close.
    char small[300];
    latency_ring_dump_json(small, sizeof(small), 0);
    json st = json::parse(small, nullptr, false);
    ASSERT_TRUE(st.is_array()) << small;
    EXPECT_LT(st.size(), 10u);
    // Every buffer that holds "[]" gets an array of whole entries, however short it is.
    for (int size = 3; size <= 300; ++size) {
        std::vector<char> b(size_t(size), 'x');
        const int n = latency_ring_dump_json(b.data(), size, 0);
        ASSERT_EQ(size_t(n), std::strlen(b.data())) << "size " << size;
        ASSERT_TRUE(json::parse(b.data(), nullptr, false).is_array()) << "size " << size << ": " << b.data();
    }
    char tiny[2] = {'x', 'x'};
    // Two bytes cannot hold even an empty array, so the result is an empty string and a length of
    // 0.
    EXPECT_EQ(latency_ring_dump_json(tiny, sizeof(tiny), 0), 0);
    EXPECT_STREQ(tiny, "");
}

TEST(LatencyRing, OnlyHeldFramesCount) {
    latency_ring_reset();
    for (int i = 0; i < 10000; ++i) {
        latency_ring_frame_begin_at(ticks(1000 + 16000.0 * i));
        latency_ring_mark_at(LATENCY_MARK_PACED, ticks(1000 + 16000.0 * i + 1000));
    }
    json s = summary(5000);
    // "frames" counts every frame since the reset, while the statistics cover only the 4096 still
    // held, even when the window asks for 5000.
    EXPECT_EQ(s["frames"], 10000);
    EXPECT_EQ(s["input_to_paced"]["n"], 4096);
    EXPECT_EQ(s["frame_period"]["n"], 4095);  // the oldest held frame's predecessor is gone
}

TEST(LatencyRing, BackendNameIsShortenedAndEscaped) {
    // Twenty letters go in and the first fifteen come back.
    latency_ring_set_backend("abcdefghijklmnopqrst");
    EXPECT_EQ(summary(0)["backend"], "abcdefghijklmno");
    latency_ring_set_backend("gl\"3.3\"");
    latency_ring_set_present_mode(-1);
    json s = summary(0);
    // The quotes survive the round trip only because the dump escapes them; unescaped, they would
    // end the string early and the parse would fail.
    EXPECT_EQ(s["backend"], "gl\"3.3\"");
    EXPECT_EQ(s["present_mode"], -1);
    latency_ring_set_backend(nullptr);  // ignored
    EXPECT_EQ(summary(0)["backend"], "gl\"3.3\"");
}

// ---- parity trace ----

// Guest words the trace reads, by address (the context is not used).
struct FakeGuest {
    std::map<uint32_t, uint32_t> words;
    // The trace takes a plain function pointer, so read() has to be static and finds its words
    // through this pointer. It must be set before the first dispatch.
    static FakeGuest* active;
    static uint32_t read(CPUState*, uint32_t addr) {
        auto it = active->words.find(addr);
        // Addresses without an entry read as 0, so a test lists only the words it cares about.
        return it == active->words.end() ? 0 : it->second;
    }
};
FakeGuest* FakeGuest::active = nullptr;

constexpr uint32_t kTcbA = 0xA000E35C, kTcbB = 0xA000E41C;
// A word's position here is its index in a record's w, wwpc, wwcy and wwt arrays: w[5] is the
// value at 0x800200F4.
constexpr uint32_t kWatch[6] = {0x801FEB78, 0x8006D9AC, 0x800CD3F8, 0x800CD3FC, 0x800CD404, 0x800200F4};

class ParityTrace : public ::testing::Test {
protected:
    void SetUp() override {
        FakeGuest::active = &guest;
        // The current TCB is found in two steps: the word at 0x108 gives 0x1000, and the word
        // there gives the TCB. Changing only the word at 0x1000 therefore switches threads. The
        // entry at kTcbB + 0x88 is the saved epc, matching the 0x88 passed to the config call.
        guest.words = {{0x108, 0x1000}, {0x1000, kTcbA}, {kTcbB + 0x88, 0x80030000}, {kWatch[0], 11}, {kWatch[5], 66}};
        parity_trace_config(0, 0, 0x88, 0, kWatch, 6);
        parity_trace_reset();
        ASSERT_EQ(parity_trace_arm(1), 1);
    }
    // Disarming keeps guest stores made by later tests out of the trace.
    void TearDown() override { parity_trace_arm(0); }
    void dispatch(uint32_t target) {
        parity_trace_record(PARITY_DISPATCH, target, 0x80010000, 0x801FFF00, target, FakeGuest::read, &cpu);
    }
    std::vector<parity_rec> all() {
        // The extra element keeps the buffer non-empty when nothing has been recorded; the resize
        // then trims it to the count actually copied.
        std::vector<parity_rec> out(size_t(parity_trace_total()) + 1);
        out.resize(size_t(parity_trace_get(out.data(), int(out.size()))));
        return out;
    }
    FakeGuest guest;
    CPUState cpu{};
};

TEST_F(ParityTrace, WatchedThreadFiltersDispatches) {
    dispatch(0x80040000);
    ASSERT_EQ(parity_trace_total(), 1u);
    parity_rec r = all()[0];
    EXPECT_EQ(r.cur_tcb, kTcbA);
    EXPECT_EQ(r.w[0], 11u);
    EXPECT_EQ(r.w[5], 66u);
    EXPECT_EQ(r.epc, 0u);  // no watched TCB

    parity_trace_config(kTcbB, 0, 0x88, 0, kWatch, 6);
    dispatch(0x80040004);  // thread A runs: not recorded
    EXPECT_EQ(parity_trace_total(), 1u);
    // This makes B the running thread, so the next dispatch passes the filter and its epc is read
    // from B's saved state.
    guest.words[0x1000] = kTcbB;
    dispatch(0x80040008);
    ASSERT_EQ(parity_trace_total(), 2u);
    r = all()[1];
    EXPECT_EQ(r.cur_tcb, kTcbB);
    EXPECT_EQ(r.epc, 0x80030000u);

    parity_trace_arm(0);
    dispatch(0x8004000C);
    EXPECT_EQ(parity_trace_total(), 2u);
}

TEST_F(ParityTrace, TriggerFreezesUntilReset) {
    parity_trace_config(0, 0x800CD3F8, 0x88, 0, kWatch, 6);
    dispatch(0x80040000);
    // The dispatch that hits the trigger address is itself recorded, with its own kind, and only
    // then does the trace freeze. The third dispatch is dropped, which leaves a total of 2.
    dispatch(0x800CD3F8);
    dispatch(0x80040004);
    EXPECT_TRUE(parity_trace_is_frozen());
    ASSERT_EQ(parity_trace_total(), 2u);
    EXPECT_EQ(all()[1].kind, uint32_t(PARITY_TRIGGER));
    EXPECT_STREQ(parity_kind_str(all()[1].kind), "trigger");
    EXPECT_STREQ(parity_kind_str(7), "?");

    // The reset lifts the freeze and restarts the sequence at 0, but the trigger address stays
    // configured, so the dispatch below has to use another target.
    parity_trace_reset();
    parity_trace_arm(1);
    EXPECT_FALSE(parity_trace_is_frozen());
    dispatch(0x80040008);
    ASSERT_EQ(parity_trace_total(), 1u);
    EXPECT_EQ(all()[0].seq, 0u);
}

TEST_F(ParityTrace, GuestStoresReachItOnlyWhileArmed) {
    board_connect();
    memory_init(vxtest::fixture("testbios.rom").c_str());
    dispatch(0x80040000);
    g_debug_last_store_pc = 0x80001234;
    // This byte lies inside the first watched word, 0x801FEB78 to 0x801FEB7B. The pc noted for it
    // comes from g_debug_last_store_pc, so the two stores use different values to show which one
    // was kept.
    psx_write_byte(0x801FEB7A, 0x55);
    parity_trace_arm(0);
    g_debug_last_store_pc = 0x80005678;
    psx_write_byte(0x801FEB7A, 0x66);
    // Arming again keeps the earlier records and the last noted writer, so the next dispatch is
    // record 1 and still carries 0x80001234.
    parity_trace_arm(1);
    dispatch(0x80040004);
    EXPECT_EQ(all()[1].wwpc[0], 0x80001234u) << "the store made while disarmed is not noted";
}

TEST_F(ParityTrace, WritesThatOverlapAWatchedWordAreNoted) {
    dispatch(0x80040000);  // notes the current TCB for later writes
    psx_cycle_count = 5000;
    parity_trace_note_write(0x1FEB74, 4, 0x80001000);  // ends right before the word
    EXPECT_EQ(all()[0].wwpc[0], 0u);
    parity_trace_note_write(0x801FEB7A, 1, 0x80001234);  // its third byte, through KSEG0
    dispatch(0x80040004);
    // Records are snapshots: a noted write shows up in the next dispatch recorded after it, not in
    // those already held.
    parity_rec r = all()[1];
    EXPECT_EQ(r.wwpc[0], 0x80001234u);
    EXPECT_EQ(r.wwcy[0], 5000u);
    // The write call has no way to read guest memory, so the thread it is charged to is the one
    // seen by the last dispatch.
    EXPECT_EQ(r.wwt[0], kTcbA);
    EXPECT_EQ(r.wwpc[1], 0u);
    // 0x6D9AF is the last byte of the second watched word, 0x8006D9AC, so even a single byte there
    // must match.
    parity_trace_note_write(0x6D9AF, 0, 0x80002000);  // size 0 counts as one byte
    dispatch(0x80040008);
    EXPECT_EQ(all()[2].wwpc[1], 0x80002000u);
    psx_cycle_count = 0;

    parity_trace_note_read(0x8006D9AC, 0x80003000, 0x1234);
    parity_trace_note_read(0x80000000, 0x80003004, 0x1);  // not watched
    // Reads are counted and fetched apart from the dispatch records.
    ASSERT_EQ(parity_trace_reads_total(), 1u);
    parity_rec rd;
    ASSERT_EQ(parity_trace_reads_get(&rd, 1), 1);
    // A read record reuses the dispatch fields: pc is the reader, epc the address read and target
    // the value, which also appears in w at that word's index. wwpc still names the last writer of
    // the word.
    EXPECT_EQ(rd.pc, 0x1234u);
    EXPECT_EQ(rd.epc, 0x8006D9ACu);
    EXPECT_EQ(rd.target, 0x80003000u);
    EXPECT_EQ(rd.w[1], 0x80003000u);
    EXPECT_EQ(rd.wwpc[1], 0x80002000u);
}

TEST_F(ParityTrace, WatchCountIsClamped) {
    uint32_t nine[9] = {kWatch[0], kWatch[1], kWatch[2], kWatch[3], kWatch[4], kWatch[5], 0x80000100, 0x80000104,
                        0x80000108};
    parity_trace_config(0, 0, 0x88, 0, nine, 9);
    dispatch(0x80040000);
    // Asking for nine words must not disturb the ones that fit; the sixth still reads its guest
    // value.
    EXPECT_EQ(all()[0].w[5], 66u);

    // A negative count means no watched words. The guest still holds 11 at kWatch[0] and the write
    // below hits that address exactly, yet both record fields stay 0.
    parity_trace_config(0, 0, 0x88, 0, kWatch, -1);
    parity_trace_note_write(0x1FEB78, 4, 0x80001000);
    dispatch(0x80040004);
    parity_rec r = all()[1];
    EXPECT_EQ(r.w[0], 0u);
    EXPECT_EQ(r.wwpc[0], 0u);
}

TEST_F(ParityTrace, GetCopiesTheNewestOldestFirst) {
    for (uint32_t i = 0; i < 10; ++i) dispatch(0x80040000 + 4 * i);
    parity_rec out[3];
    ASSERT_EQ(parity_trace_get(out, 3), 3);
    // Ten records have sequence 0 to 9, so the newest three are 7, 8 and 9. The last target is
    // 0x80040000 + 4 * 9 = 0x80040024.
    EXPECT_EQ(out[0].seq, 7u);
    EXPECT_EQ(out[2].target, 0x80040024u);
}

// ---- device trace ----

TEST(DeviceTrace, WrapsAfterTheRingFills) {
    device_trace_reset();
    device_trace_note(2, 1);  // disarmed: nothing
    EXPECT_EQ(device_trace_total(), 0u);
    ASSERT_EQ(device_trace_arm(1), 1);
    psx_cycle_count = 42;
    // This is one more than the 1048576 entries the ring holds, so exactly one, sequence 0, is
    // overwritten. The sources cycle through 0 to 10, every number that has a name.
    for (uint32_t i = 0; i < 1048577; ++i) device_trace_note(int(i % 11), i);
    psx_cycle_count = 0;
    device_trace_arm(0);
    EXPECT_EQ(device_trace_total(), 1048577u);
    // The buffer is larger than the ring, so the count returned is limited by what is held and not
    // by the space offered.
    std::vector<device_trace_rec> out(2000000);
    ASSERT_EQ(device_trace_get(out.data(), int(out.size())), 1048576);
    EXPECT_EQ(out[0].seq, 1u);
    EXPECT_EQ(out[0].source, 1u);
    EXPECT_EQ(out[1048575].seq, 1048576u);
    EXPECT_EQ(out[1048575].detail, 1048576u);
    EXPECT_EQ(out[0].cycle, 42u);
    EXPECT_STREQ(device_source_str(10), "pio");
    EXPECT_STREQ(device_source_str(11), "?");
    device_trace_reset();
    EXPECT_EQ(device_trace_get(out.data(), 10), 0);
}

}  // namespace
