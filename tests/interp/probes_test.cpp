// The interpreter's boundary instruments: the fixed-site counters fed by the dispatch fallback, the
// call/return ring on an interpreted JALR, the boundary probe's watch list, counting and trip, the
// single-record logs, and every JSON producer parsed back idle and after a busy run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/traps.h"
#include "core/host_state.h"
#include "guest_machine.h"
#include "interp/interp_probes.h"
#include "interp/ls_shadow.h"

namespace {

using namespace vxtest::mips;
using json = nlohmann::json;
using vxtest::GuestMachine;

// Drives the interpreter's probes through real dispatches on a small guest machine or by direct
// notes, then checks their global counters, rings and JSON text. The counters, windows, watch list
// and host frame number are process-wide, so tests compare sequence numbers against a snapshot and
// put back the switches and frame numbers they set. Tests that read JSON go through one helper,
// which parses the four producers' text, so malformed output fails there before a value is
// compared.
constexpr uint32_t T1 = 9, V0 = 2, SP = 29, RA = 31;
constexpr uint32_t CODE = 0x80100000u, TARGET = 0x80100100u, RET = 0x80100F00u;

// Operands follow assembler order, link register first, while the encoder takes rs first; function
// code 9 is JALR.
constexpr uint32_t jalr(uint32_t rd, uint32_t rs) { return R(rs, 0, rd, 0, 9); }

// Every producer's text as a JSON value (the site blocks are members: wrapped into an object).
struct Texts {
    json re954, xprobe, diverge, func;
};
// The four producers share one buffer, so each text is copied or parsed before the next call
// overwrites it. json::parse throws on malformed or cut-off text, which fails the calling test.
Texts produce(size_t size = 1 << 20) {
    std::vector<char> b(size);
    Texts t;
    int n = dirty_ram_re954_json(b.data(), b.size());
    std::string members(b.data(), size_t(n));
    // The site blocks end with a comma and newline, ready for more members after them; both
    // characters must go before the closing brace or the parse fails. EXPECT is used because
    // ASSERT needs a function returning void.
    EXPECT_EQ(members.substr(members.size() - 2), ",\n");
    t.re954 = json::parse("{" + members.substr(0, members.size() - 2) + "}");
    n = dirty_ram_xprobe_json(b.data(), b.size());
    t.xprobe = json::parse(std::string(b.data(), size_t(n)));
    n = ls_get_diverge_json(b.data(), b.size());
    t.diverge = json::parse(std::string(b.data(), size_t(n)));
    n = ls_get_func_json(b.data(), b.size());
    t.func = json::parse(std::string(b.data(), size_t(n)));
    return t;
}

// Nothing is reset here, so the idle values hold only if no earlier test in the same process has
// fed these probes.
TEST(Probes, JsonProducersIdle) {
    const Texts t = produce();
    EXPECT_EQ(t.re954["dispatch_8001A954"]["cur_frame"], 0xFFFFFFFFu);
    EXPECT_TRUE(t.re954["reentry_interp_8001A954"]["history"].empty());
    EXPECT_EQ(t.xprobe["tripped"], 0);
    EXPECT_TRUE(t.xprobe["watched"].empty());
    EXPECT_EQ(t.diverge["kind"], "none");
    EXPECT_EQ(t.func["kind"], "none");
    // A small buffer is never overrun and stays terminated.
    char small[40];
    // The producer is told 32 of the 40 bytes, so the filler at index 32 shows a write one past
    // its limit. A result of at most 31 leaves room for the terminator at small[n].
    std::memset(small, 'x', sizeof small);
    const int n = dirty_ram_xprobe_json(small, 32);
    EXPECT_LE(n, 31);
    EXPECT_EQ(small[n], '\0');
    EXPECT_EQ(small[32], 'x');
}

TEST(Probes, SiteCountersKeepTheLast32Frames) {
    GuestMachine m;
    m.ctx.gpr[SP] = 0x801FFF00u;
    // Both sites hold a bare return, so each dispatch enters the site once and comes straight back
    // to RET.
    m.poke(INTERP_SITE_A954, {jr(RA), nop});
    m.poke(INTERP_SITE_6264, {jr(RA), nop});
    for (uint32_t f = 1; f <= 40; ++f) {
        host_frame_count_set(1000 + f);
        // Hits per frame cycle through 1 to 5: frame 1004 gets 4 % 5 + 1 = 5, the maximum expected
        // below, and frame 1040 gets 1.
        for (uint32_t i = 0; i < f % 5 + 1; ++i) {
            m.ctx.gpr[RA] = RET;
            ASSERT_EQ(dirty_ram_dispatch(&m.ctx, INTERP_SITE_A954, RET), 1);
        }
        m.ctx.gpr[RA] = RET;
        ASSERT_EQ(dirty_ram_dispatch(&m.ctx, INTERP_SITE_6264, RET), 1);
    }
    host_frame_count_set(2000);  // a hit in a new frame closes frame 1040
    ASSERT_EQ(dirty_ram_dispatch(&m.ctx, INTERP_SITE_A954, RET), 1);
    const json j = produce().re954;
    const json& a = j["dispatch_8001A954"];
    EXPECT_EQ(a["cur_frame"], 2000);
    EXPECT_EQ(a["cur_count"], 1);
    EXPECT_EQ(a["max_per_frame"], 5);
    ASSERT_EQ(a["history"].size(), 32u);
    // Frames 1001 to 1040 have closed and 32 are kept, so the oldest left is 1040 - 31 = 1009.
    EXPECT_EQ(a["history"][0]["f"], 1009) << "oldest first, the last 32 frames";
    EXPECT_EQ(a["history"][31]["f"], 1040);
    EXPECT_EQ(a["history"][31]["n"], 1);  // 40 % 5 + 1
    // This site had no hit in frame 2000, so its current frame stays 1040: a frame closes on the
    // site's own next hit, not when the host's frame number changes.
    EXPECT_EQ(j["dispatch_80046264"]["cur_frame"], 1040);
    EXPECT_EQ(j["dispatch_80046264"]["max_per_frame"], 1);
    host_frame_count_set(0);
}

TEST(Probes, CallRingRecordsAnInterpretedJalrInItsWindow) {
    GuestMachine m;
    m.ctx.gpr[SP] = 0x801FFF00u;
    m.ctx.gpr[RA] = RET;
    // jalr t1 (the callee returns v0 = 42 on its own changed page), then return.
    m.poke(CODE, {lui(T1, 0x8010), ori(T1, T1, 0x0100), jalr(RA, T1), nop, jr(RA), nop});
    m.poke(TARGET, {addiu(V0, 0, 42), jr(RA), nop});
    const uint64_t seq = g_callret_seq;
    g_callret_lo = CODE;
    // The upper bound is exclusive: CODE + 8 shuts out the JALR at that address, and CODE + 12
    // further down lets it in.
    g_callret_hi = CODE + 8;  // the JALR at CODE + 8 lies outside
    EXPECT_EQ(callret_armed(), 1);
    m.ctx.gpr[RA] = RET;
    ASSERT_EQ(dirty_ram_dispatch(&m.ctx, CODE, RET), 1);
    EXPECT_EQ(g_callret_seq, seq) << "outside the window: nothing recorded";
    EXPECT_EQ(m.ctx.gpr[V0], 42u) << "the call still ran";
    g_callret_hi = CODE + 12;
    m.ctx.gpr[RA] = RET;
    m.ctx.gpr[V0] = 0;
    ASSERT_EQ(dirty_ram_dispatch(&m.ctx, CODE, RET), 1);
    ASSERT_EQ(g_callret_seq, seq + 1);
    // The record's slot comes from the sequence number before the increment; the mask works as a
    // modulo only while CALLRET_SLOTS is a power of two.
    const callret_record& r = g_callret_ring[seq & (CALLRET_SLOTS - 1)];
    EXPECT_EQ(r.pc, CODE + 8);
    EXPECT_EQ(r.target, TARGET);
    // The link skips the delay slot: JALR at CODE + 8, slot at CODE + 12, return at CODE + 16.
    EXPECT_EQ(r.ra, CODE + 16) << "r31 after the link";
    EXPECT_EQ(r.sp, 0x801FFF00u);
    EXPECT_EQ(r.code, 14u) << "the callee lies on a changed page: the same run interprets it";
    EXPECT_EQ(r.pc_after, TARGET);
    EXPECT_EQ(r.v0_after, 0u) << "the callee had not run yet when the call path ended";
    EXPECT_EQ(m.ctx.gpr[V0], 42u);
    // Equal bounds make an empty window, which disarms the ring for the tests that follow.
    g_callret_lo = g_callret_hi = 0;
    EXPECT_EQ(callret_armed(), 0);
}

TEST(Probes, WatchListParsing) {
    dirty_ram_xprobe_watch_set("0x8001A954, 80046264");
    ASSERT_EQ(dirty_ram_xprobe_watch_count(), 2);
    uint32_t a = 0;
    EXPECT_EQ(dirty_ram_xprobe_watch_get(0, &a), 1);
    // Addresses are kept without their segment bits, so 0x8001A954 reads back as 0x0001A954.
    EXPECT_EQ(a, 0x0001A954u);
    EXPECT_EQ(dirty_ram_xprobe_watch_get(1, &a), 1);
    // Decimal 80046264 is 0x04C568B8, already below the mask, so it is stored unchanged and is not
    // the guest address its digits resemble.
    EXPECT_EQ(a, 80046264u & 0x1FFFFFFFu) << "no 0x: decimal";
    EXPECT_EQ(dirty_ram_xprobe_watch_get(2, &a), 0);
    EXPECT_EQ(dirty_ram_xprobe_watch_get(-1, &a), 0);
    std::string many;
    // Semicolons and tabs alternate, so this also checks both as separators.
    for (int i = 1; i <= 33; ++i) many += std::to_string(i * 4) + (i % 2 ? ";" : "\t");
    dirty_ram_xprobe_watch_set(many.c_str());
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 32) << "a 33rd address is ignored";
    dirty_ram_xprobe_watch_set("16 junk 20");
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 1) << "parsing stops at the first non-number";
    dirty_ram_xprobe_watch_set(nullptr);
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 0);
}

TEST(Probes, BoundaryProbeCountsFramesAndReportsBusy) {
    CPUState ctx{};
    ctx.gpr[SP] = 0x801FFF00u;
    dirty_ram_xprobe_watch_set("0x8001A954");
    dirty_ram_xprobe_arm(0, 0, 0);
    const uint64_t sums = g_xsum_seq, dets = g_xdet_seq;
    for (uint32_t f = 0; f < 3; ++f) {
        host_frame_count_set(500 + f);
        for (int i = 0; i < 2; ++i) {
            dirty_ram_xprobe_call_note(&ctx, INTERP_SITE_A954, 0x80012340u, 0);
            dirty_ram_xprobe_call_note(&ctx, INTERP_SITE_A954, 0x80012340u, 1);
        }
        dirty_ram_xprobe_call_note(&ctx, 0x80050000u, 0x80012340u, 0);  // not watched
    }
    // Three frames of two call pairs give 3 * 2 * 2 = 12 details; the unwatched address adds none.
    EXPECT_EQ(g_xdet_seq - dets, 12u);
    // A summary is written when a crossing arrives in a later frame, so frame 502 is still open
    // and the newest summary is for 501, with its four crossings.
    EXPECT_EQ(g_xsum_seq - sums, 2u) << "two frames ended";
    const xprobe_summary& s = g_xsum[(g_xsum_seq - 1) & (XSUM_SLOTS - 1)];
    EXPECT_EQ(s.frame, 501u);
    EXPECT_EQ(s.crossings, 4u);
    EXPECT_EQ(s.a954, 4u);
    const xprobe_detail& d = g_xdet[(g_xdet_seq - 1) & (XDET_SLOTS - 1)];
    EXPECT_EQ(d.site, 21);
    EXPECT_EQ(d.op, 6);
    EXPECT_EQ(d.src, 0x80012340u);

    // Busy: every producer still gives valid JSON, also from the debug server's 56,000 bytes.
    for (size_t size : {size_t(56000), size_t(1) << 20}) {
        const Texts t = produce(size);
        EXPECT_EQ(t.xprobe["trip_frame"], 502);
        EXPECT_FALSE(t.xprobe["watched"].empty());
        EXPECT_EQ(t.xprobe["watched"].back()["op"], "RES");
        EXPECT_EQ(t.xprobe["detail"].back()["ist"].get<std::string>().size(), 10u);
        EXPECT_FALSE(t.xprobe["summary"].empty());
    }
    host_frame_count_set(0);
}

TEST(Probes, BoundaryProbeTripHaltsOnTheFourthCrossing) {
    // A fresh process, so that the probe reads its environment switches for the first time.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child sets the variables, so they never reach this process. The threshold of 3 must be
    // exceeded, not met: the marker printed after three crossings has to precede the trip message,
    // and a fourth that passed would exit with 0 and fail the test.
    EXPECT_EXIT(
        {
            setenv("PSX_XPROBE_WATCH", "0x8001A954", 1);
            setenv("PSX_XPROBE_FRAME_TRIP", "3", 1);
            CPUState ctx{};
            host_frame_count_set(7);
            for (int i = 0; i < 3; ++i) dirty_ram_xprobe_call_note(&ctx, INTERP_SITE_A954, 0, 0);
            std::fprintf(stderr, "three crossings passed\n");
            dirty_ram_xprobe_call_note(&ctx, INTERP_SITE_A954, 0, 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1),
        "three crossings passed\n.*xprobe: interp<->compiled boundary onset trip \\(per-frame crossings/host-stack over "
        "armed threshold \xE2\x80\x94 see xprobe rings\\)");
}

TEST(Probes, LogMarkerAndInstructionFreeze) {
    const uint64_t seq = g_dirty_ram_insn_log_seq;
    host_frame_count_set(12);
    dirty_ram_log_marker(0x1234, 0x5678, 0x3A);
    EXPECT_EQ(g_dirty_ram_insn_log_seq, seq + 1);
    // The record carries the sequence number from before the increment, so it is one behind the
    // global counter.
    EXPECT_EQ(g_dirty_ram_insn_log.seq, seq);
    EXPECT_EQ(g_dirty_ram_insn_log.pc, 0x1234u);
    EXPECT_EQ(g_dirty_ram_insn_log.insn, 0x5678u);
    EXPECT_EQ(g_dirty_ram_insn_log.frame, 12u);
    EXPECT_EQ(g_dirty_ram_insn_log.transferred, 2);
    // The freeze address is physical. 0x80100004 does not match, 0x80100000 is the first match,
    // and its uncached mirror 0xA0100000 is the second, which reaches the count of 2 and freezes
    // the log.
    g_insn_freeze_addr = 0x00100000u;
    g_insn_freeze_nth = 2;
    g_insn_freeze_count = 0;
    interp_probe_freeze(0x80100004u);
    interp_probe_freeze(0x80100000u);
    EXPECT_EQ(g_insn_log_frozen, 0);
    interp_probe_freeze(0xA0100000u);
    EXPECT_EQ(g_insn_log_frozen, 1);
    dirty_ram_log_marker(1, 2, 0x38);
    EXPECT_EQ(g_dirty_ram_insn_log_seq, seq + 1) << "a frozen log records nothing";
    // The freeze is global and would silence the log for later tests.
    g_insn_log_frozen = 0;
    g_insn_freeze_addr = 0;
    host_frame_count_set(0);
}

}  // namespace
