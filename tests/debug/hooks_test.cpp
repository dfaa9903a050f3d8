// Debug recorder hooks and their stores, and the heap-free report text helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "diagnostics/debug_hooks.h"
#include "diagnostics/report_text.h"

using nlohmann::json;
using vx::debug::CtlChars;
using vx::debug::FixedText;
using vx::debug::json_escape;

namespace {

// Each store is driven through its C recording functions and then read back, either by slot number
// or through its running sequence count, so the expected values depend on the exact number and
// order of records. The stores are process-wide: the dispatch and BIOS-call tests use absolute
// totals and need nothing recorded before them. The two text tests need no such state; they
// compare caller-owned buffers byte for byte, including where the text is cut off.
TEST(UnknownDispatch, RingWrapsAndTargetsAreCountedByPhysicalAddress) {
    const uint64_t base = crash_trace_unknown_seq_get();
    // Stops here if anything was recorded earlier, because the slots and totals below are
    // absolute, not relative to base.
    ASSERT_EQ(base, 0u) << "this test expects a fresh store";
    psx_unknown_dispatch_record(0x80064248, 0x64248, 0x80010008, 1, 2);  // KSEG0
    psx_unknown_dispatch_record(0x00064248, 0x64248, 0x80010010, 3, 4);  // KUSEG, same target
    psx_unknown_dispatch_record(0xBFC12340, 0x1FC12340, 0, 0, 0);
    EXPECT_EQ(crash_trace_unknown_unique_count(), 2);
    uint64_t hits = 0;
    // Walks the whole table because a target's slot isn't known in advance; the getter's result
    // tells used slots from empty ones.
    for (int slot = 0; slot < 1024; ++slot) {
        uint32_t phys = 0;
        uint64_t count = 0;
        if (crash_trace_unknown_unique_get(slot, &phys, &count) && phys == 0x64248) hits = count;
    }
    EXPECT_EQ(hits, 2u);

    psx_unknown_dispatch_rec r;
    crash_trace_unknown_get(1, &r);
    EXPECT_EQ(r.seq, 1u);
    EXPECT_EQ(r.addr, 0x00064248u);
    EXPECT_EQ(r.a0, 3u);

    // Three records exist already and this adds 65,534, so the total is 65,537 and the last one,
    // with sequence 65536, wraps to slot 65536 % 65536 = 0.
    for (uint32_t i = 3; i <= 65536; ++i) psx_unknown_dispatch_record(0x80070000, 0x70000, i, 0, 0);
    EXPECT_EQ(crash_trace_unknown_seq_get(), 65537u);
    crash_trace_unknown_get(0, &r);  // the 65,537th record took slot 0
    EXPECT_EQ(r.seq, 65536u);
    EXPECT_EQ(r.ra, 65536u);
    EXPECT_EQ(crash_trace_dispatch_seq_get(), 0u);
}

TEST(BiosCalls, HistogramCountsTableAndIndexPairs) {
    g_debug_current_func_addr = 0x80012000;
    // The first two calls share table 0xA0 and index 0x3F and count as one pair despite different
    // arguments; 0xB0 with the same index is a second pair. Hence three records, two pairs.
    psx_bioscall_record(0xA0, 0x3F, 0, 1, 2, 3, 4, 0x80010000);
    psx_bioscall_record(0xA0, 0x3F, 0, 0, 0, 0, 0, 0);
    psx_bioscall_record(0xB0, 0x3F, 0, 0, 0, 0, 0, 0);
    g_debug_current_func_addr = 0;
    EXPECT_EQ(debug_bioscall_seq_get(), 3u);
    EXPECT_EQ(debug_bioscall_unique_count(), 2);
    uint64_t a0_3f = 0;
    for (int slot = 0; slot < 2048; ++slot) {
        uint32_t table = 0, index = 0;
        uint64_t count = 0;
        if (debug_bioscall_unique_get(slot, &table, &index, &count) && table == 0xA0 && index == 0x3F) a0_3f = count;
    }
    EXPECT_EQ(a0_3f, 2u);
    psx_bioscall_rec r;
    debug_bioscall_get(0, &r);
    EXPECT_EQ(r.a3, 4u);
    EXPECT_EQ(r.current_func, 0x80012000u);
}

TEST(SharedNames, ThreadKindsAndFmvQuiet) {
    EXPECT_STREQ(thread_kind_name(1), "save");
    EXPECT_STREQ(thread_kind_name(33), "deferred_switch_stale");
    EXPECT_STREQ(thread_kind_name(14), "unknown");
    EXPECT_STREQ(thread_kind_name(-1), "unknown");

    setenv("PSX_DEBUG_FMV_QUIET", "0", 1);  // read on the first call only
    // The environment's 0 beats this request for 1, and still does after the variable is removed.
    // No earlier code in the process may have made the first call.
    debug_server_set_fmv_quiet(1);
    EXPECT_EQ(debug_server_fmv_quiet(), 0);
    unsetenv("PSX_DEBUG_FMV_QUIET");
    debug_server_set_fmv_quiet(1);
    EXPECT_EQ(debug_server_fmv_quiet(), 0);

    char buf[512];
    const int n = ce_profile_json(buf, sizeof(buf));
    ASSERT_GT(n, 0);
    json ce = json::parse(std::string(buf, size_t(n)));
    EXPECT_EQ(ce["cur_frame"], 4294967295u);
    EXPECT_EQ(ce["trip"]["base"], "0x0");
    EXPECT_TRUE(ce["frames"].empty());
    EXPECT_EQ(ce_profile_json(buf, 16), 0);  // does not fit: nothing
}

TEST(ReportText, EscapingKeepsJsonValid) {
    struct Case {
        const char* in;
        size_t max;
        CtlChars ctl;
        const char* out;
    };
    const Case cases[] = {
        {"plain", 100, CtlChars::drop, "plain"},
        {"a\"b\\c", 100, CtlChars::drop, "a\\\"b\\\\c"},
        {"line\nbreak\t", 100, CtlChars::drop, "linebreak"},
        {"line\nbreak\t", 100, CtlChars::blank, "line break "},
        {"\xFF\xFE ok", 100, CtlChars::drop, "?? ok"},
        {"\xE2\x82", 100, CtlChars::drop, "??"},            // truncated sequence
        {"\xED\xA0\x80", 100, CtlChars::drop, "???"},       // surrogate
        {"\xF0\x9F\x98\x80!", 100, CtlChars::drop, "\xF0\x9F\x98\x80!"},
        {"abc\"", 4, CtlChars::drop, "abc"},                // the escape would pass the limit
        {"\xE2\x80\x94xyz", 2, CtlChars::drop, ""},         // never half a character
        {nullptr, 10, CtlChars::drop, ""},
    };
    for (const Case& c : cases) {
        char out[128];
        const size_t n = json_escape(out, c.max, c.in, c.ctl);
        EXPECT_STREQ(out, c.out) << (c.in ? c.in : "null");
        // The returned length must match the terminated text, so a caller can append at out + n.
        EXPECT_EQ(n, std::strlen(c.out));
        EXPECT_LE(n, c.max);
    }
}

TEST(ReportText, NumbersAndOverflow) {
    char buf[128];
    FixedText t(buf, sizeof(buf));
    t.dec(18446744073709551615ull).ch(' ').sdec(-42).ch(' ').hex32(0xBEEF).ch(' ').hex(0).ch(' ').ptr(0x1234);
    // Raw bytes print as bare lowercase hex, whereas str adds the quotes and escapes the one
    // inside.
    t.ch(' ').bytes_hex(reinterpret_cast<const uint8_t*>("\x0A\xFF"), 2).ch(' ').str("q\"");
    EXPECT_STREQ(buf, "18446744073709551615 -42 0x0000BEEF 0x0 0x0000000000001234 0aff \"q\\\"\"");
    EXPECT_FALSE(t.overflowed());

    char small[8];
    FixedText s(small, sizeof(small));
    // Two four-character pieces and the terminator need 9 bytes of 8. The "9" alone would fit, but
    // after an overflow nothing more is accepted, so the text has no gap.
    s.put("1234").put("5678").put("9");  // the second piece does not fit: it and the rest are dropped
    EXPECT_TRUE(s.overflowed());
    EXPECT_STREQ(small, "1234");
}

}  // namespace
