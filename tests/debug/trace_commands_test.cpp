// The trace and device command families: each handler answers JSON that parses for every row of the
// command table, "not initialized" before the server's stores exist, and the edge cases of its
// rules as tables. The last test drives every row over a real socket while a test-BIOS program
// runs. Handlers are called as the server calls them (debug_request.h's reply buffer), in a
// scratch working directory, since some commands write files there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/guest_context.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "debug/debug_commands.h"
#include "diagnostics/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/trace_stores.h"
#include "debug_client.h"
#include "handler_reply.h"
#include "spin_guest.h"
#include "fixture_machine.h"
#include "platform/crc32.h"
#include "sound_input/memcard.h"
#include "sound_input/sio_fixture.h"
#include "test_util.h"

using nlohmann::json;
using namespace vx::debug;

namespace {

// The reply of one request line, run on this thread as the server's poll runs it.
using dbgtest::handled;

// Exceptions are switched off in the parse, so a malformed reply comes back as a discarded value
// whose is_object() is false, and the tests can report it with the row's name.
json ask(const std::string& line) { return json::parse(handled(line), nullptr, false); }

// The working directory of the whole test: "work" inside a scratch directory, so what a command
// must not write beside the working directory is looked for in a folder the test owns.
struct ScratchCwd : ::testing::Environment {
    // The scratch directory is the parent of the working directory. A command that writes to
    // "../out" would therefore leave it at dir.file("out"), where PathsStayInTheWorkingDirectory
    // looks.
    vxtest::ScratchDir dir;
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        std::filesystem::create_directory(dir.file("work"));
        // The working directory belongs to the whole process, so this runs once, before the first
        // test, and relative file names in later tests resolve inside "work".
        ASSERT_EQ(chdir(dir.file("work").c_str()), 0);
    }
};
// Set in main, which hands the object to googletest; the test program must not delete it. Tests
// read it only to find the folder beside the working directory.
ScratchCwd* s_scratch = nullptr;

// ---- before the server starts ----

TEST(TraceCommandsBeforeStart, StoresAnswerNotInitialized) {
    // These answers exist only until TraceCommands allocates the stores. Googletest runs suites in
    // the order they are defined unless told to shuffle, so this suite has to stay first in the
    // file.
    const struct {
        const char* line;
        const char* error;
    } k_cases[] = {
        {R"({"cmd":"mmio_dump"})", "mmio trace not initialized"},
        {R"({"cmd":"rtrace_dump"})", "rtrace not initialized"},
        {R"({"cmd":"gp1_dump"})", "gp1 trace not initialized"},
        {R"({"cmd":"wtrace_dump"})", "trace not initialized"},
        {R"({"cmd":"wtrace_boot_dump"})", "boot trace not initialized"},
        {R"({"cmd":"wtrace_boot_summary"})", "boot trace not initialized"},
        {R"({"cmd":"wtrace_all_dump"})", "wtrace_all not initialized"},
        {R"({"cmd":"wtrace_trans_dump"})", "wtrace_trans not initialized"},
        {R"({"cmd":"call_focus_dump"})", "call_focus not initialized"},
        {R"({"cmd":"fn_entry_dump"})", "not initialized"},
        {R"({"cmd":"fn_entry_tail"})", "not initialized"},
        {R"({"cmd":"fn_exit_dump"})", "not initialized"},
        {R"({"cmd":"evcb_walk_dump"})", "evcb ring not allocated"},
        {R"({"cmd":"evcb_snapshot"})", "no cpu ptr"},
    };
    for (const auto& c : k_cases) {
        const json j = ask(c.line);
        EXPECT_EQ(j.value("error", ""), c.error) << c.line;
        // The default is the opposite of the expected value, so a reply that lacks "ok" altogether
        // fails here too.
        EXPECT_EQ(j.value("ok", true), false) << c.line;
    }
    // Clears work without a ring; the freeze check scans nothing.
    EXPECT_EQ(ask(R"({"cmd":"mmio_clear","id":3})"), json::parse(R"({"id":3,"ok":true})"));
    // A window of 0 is raised to 1. With no records to look at, the histogram is an empty array,
    // and the minimum function reads 0 rather than an untouched starting value.
    const json fc = ask(R"({"cmd":"freeze_check","window":0})");
    EXPECT_EQ(fc["window"], 1);
    EXPECT_EQ(fc["hist"], json::array());
    EXPECT_EQ(fc["recent_func_min"], "0x00000000");
    EXPECT_EQ(fc["step_count"], 0);
    EXPECT_EQ(fc["run_to"], 0);
}

// ---- with the stores allocated ----

class TraceCommands : public ::testing::Test {
protected:
    // Runs once, ahead of the first test of the suite. The stores then stay allocated and keep
    // their contents from test to test, which is why the tests below clear a ring before they
    // count in it.
    static void SetUpTestSuite() { trace_stores_start(); }
};

TEST_F(TraceCommands, EveryRowParsesAndEchoesItsId) {
    for (int i = 0; i < debug_command_count(); ++i) {
        const std::string name = debug_command_name(i);
        if (name == "quit") continue;
        // Each row gets its own id from 100 up. A request without an id is answered with id 0, so
        // neither that default nor the answer of another row can pass for an echo.
        const std::string reply = handled(R"({"cmd":")" + name + R"(","id":)" + std::to_string(100 + i) + "}");
        // This row sends no reply at all, so there is nothing to parse; the live test makes the
        // same exception.
        if (name == "synth_recurse") {
            EXPECT_EQ(reply, "");
            continue;
        }
        const json j = json::parse(reply, nullptr, false);
        ASSERT_TRUE(j.is_object()) << name << ": " << reply.substr(0, 300);
        EXPECT_EQ(j["id"], 100 + i) << name;
    }
}

// The scripted client's list of rows (tools/debug_command_rows.py) is the table, in table order.
TEST_F(TraceCommands, TheClientKnowsEveryRow) {
    std::ifstream in(std::string(VX_TOOLS_DIR) + "/debug_command_rows.py");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The search starts at the tuple itself, so a command name quoted earlier in the script does
    // not count as a row.
    const size_t rows = text.find("ROWS = (");
    ASSERT_NE(rows, std::string::npos);
    size_t at = rows;
    for (int i = 0; i < debug_command_count(); ++i) {
        // Both quotes and the comma are part of the text searched for, so a name that is only the
        // beginning of a longer one does not match the longer row.
        const std::string quoted = std::string("\"") + debug_command_name(i) + "\",";
        const size_t next = text.find(quoted, at);
        ASSERT_NE(next, std::string::npos) << debug_command_name(i) << " missing or out of order";
        // The next search begins after this match. A row listed earlier than its predecessor is
        // then not found, which is how the loop checks order as well as presence.
        at = next + quoted.size();
    }
}

// The parser returns the number of ranges, -1 for text it refuses and -2 when there are more
// ranges than room. Blank text is a valid empty list, but a separator with nothing after it is
// refused. Bounds take C prefixes, so "010,020" is 8 to 16, and segment bits are dropped, so
// 0xA0001000 becomes 0x1000.
TEST_F(TraceCommands, RangeListGrammar) {
    const struct {
        const char* text;
        int capacity;
        int result;
        std::vector<AddrRange> ranges;
    } k_cases[] = {
        {"0x100,0x200", 4, 1, {{0x100, 0x200}}},
        {" \t0x100 , 0x200 ;\n 0xA0001000,0xA0002000 \r", 4, 2, {{0x100, 0x200}, {0x1000, 0x2000}}},
        {"0x100,0x200;", 4, -1, {}},
        {"0x200,0x100", 4, -1, {}},
        {"-1,0x100", 4, -1, {}},
        {"0x100,0x100000000", 4, -1, {}},
        {"0x100;0x200", 4, -1, {}},
        {"0x100,0x200 x", 4, -1, {}},
        {"", 4, 0, {}},
        {"  ", 4, 0, {}},
        {"010,020", 4, 1, {{8, 16}}},
        {"0x100,0x200;0x300,0x400", 1, -2, {{0x100, 0x200}}},
    };
    for (const auto& c : k_cases) {
        AddrRange out[4] = {};
        EXPECT_EQ(psx_debug_parse_trace_ranges(c.text, out, c.capacity), c.result) << c.text;
        // Only the ranges a row lists are compared. Refused texts list none, so nothing is
        // required of the output after -1, while the -2 row requires the one range that fitted to
        // have been stored.
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(out[i].lo, c.ranges[i].lo) << c.text;
            EXPECT_EQ(out[i].hi, c.ranges[i].hi) << c.text;
        }
    }
    AddrRange out[1];
    // A null text, a null output and a negative capacity are each answered with -1, even when the
    // text itself is well formed.
    EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, out, 1), -1);
    EXPECT_EQ(psx_debug_parse_trace_ranges("0x1,0x2", nullptr, 1), -1);
    EXPECT_EQ(psx_debug_parse_trace_ranges("0x1,0x2", out, -1), -1);
}

TEST_F(TraceCommands, WriteTraceRangeTable) {
    // Started a second time because the count below needs the default ranges, and
    // EveryRowParsesAndEchoesItsId has already sent the commands that change the table.
    trace_stores_start();
    EXPECT_EQ(ask(R"({"cmd":"wtrace_ranges"})")["count"], 22) << "the default ranges";
    json j = ask(R"({"cmd":"wtrace_arm","lo":"0xA0010000","hi":"0x80010010"})");
    EXPECT_EQ(j["slot"], 22);
    EXPECT_EQ(j["lo"], "0x00010000") << "masked to physical";
    EXPECT_EQ(ask(R"({"cmd":"wtrace_arm","lo":"0x1"})")["error"], "missing hi");
    // With 22 defaults and the range just armed, 23 slots are taken; these 41 additions fill the
    // table to 64. They are all the same range, which shows that duplicates are not merged and
    // each takes a slot.
    for (int i = 23; i < 64; ++i) ask(R"({"cmd":"wtrace_add","lo":"0x10","hi":"0x20"})");
    EXPECT_EQ(ask(R"({"cmd":"wtrace_ranges"})")["ranges"].size(), 64u);
    j = ask(R"({"cmd":"wtrace_arm"})");
    EXPECT_EQ(j["ok"], false) << "a full table refuses before reading the fields";
    EXPECT_EQ(ask(R"({"cmd":"wtrace_stats"})")["ranges"], 64);

    ask(R"({"cmd":"wtrace_disarm_all"})");
    // After a disarm of everything, numbering begins again at slot 0.
    EXPECT_EQ(ask(R"({"cmd":"wtrace_arm","lo":"0x1","hi":"0x2"})")["slot"], 0);
    ask(R"({"cmd":"wtrace_add","lo":"0x3","hi":"0x4"})");
    ask(R"({"cmd":"wtrace_add","lo":"0x5","hi":"0x6"})");
    // Deleting a slot closes the gap: the ranges in slots 1 and 2 move down to 0 and 1. A slot
    // number held from before a delete may therefore name another range, or none, as slot 2 does
    // below.
    EXPECT_EQ(ask(R"({"cmd":"wtrace_del","slot":0})")["ok"], true);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_ranges"})")["ranges"],
              json::parse(R"([{"slot":0,"lo":"0x00000003","hi":"0x00000004"},{"slot":1,"lo":"0x00000005","hi":"0x00000006"}])"));
    EXPECT_EQ(ask(R"({"cmd":"wtrace_disarm","slot":2})")["error"], "invalid slot");
    // A request without a slot is refused as well, instead of being taken for slot 0.
    EXPECT_EQ(ask(R"({"cmd":"wtrace_disarm"})")["error"], "invalid slot");
    // This command replaces the whole table rather than adding to it: two ranges were armed before
    // it, and none is left afterwards because its own bounds enclose nothing.
    j = ask(R"({"cmd":"wtrace_range","lo":"0x7514","hi":"0x7514"})");
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_ranges"})")["count"], 0) << "equal bounds arm nothing";

    // The dump's frame filter: frame_lo alone passes every frame from there up.
    for (uint32_t f : {5u, 10u, 20u}) {
        wtrace_entry e = {};
        e.addr = 0x7514;
        e.frame = f;
        record_wtrace(e);
    }
    // A frame_hi of -1 sets no upper limit. Of frames 5, 10 and 20 the last two pass, so the lower
    // bound is inclusive.
    j = ask(R"({"cmd":"wtrace_dump","frame_lo":10,"frame_hi":-1})");
    EXPECT_EQ(j["emitted"], 2);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_dump","newest":1,"count":0})")["entries"][0]["frame"], 20) << "count 0 lists one";
    ask(R"({"cmd":"wtrace_clear"})");
    EXPECT_EQ(ask(R"({"cmd":"wtrace_stats"})")["total"], 0);
}

TEST_F(TraceCommands, BootSummaryFoldsEachAddress) {
    ask(R"({"cmd":"wtrace_boot_reset"})");
    const json empty = ask(R"({"cmd":"wtrace_boot_stats"})");
    // The whole object is compared, so a member added to or dropped from this reply has to be
    // changed here too.
    EXPECT_EQ(empty, json::parse(R"({"id":0,"ok":true,"total":0,"stored":0,"capacity":262144,"newest_seq":0,"ranges":1,"full":false})"));
    const auto store = [](uint32_t addr, uint32_t value) {
        wtrace_entry e = {};
        e.addr = addr;
        e.new_value = value;
        e.frame = 7;
        record_wtrace_boot(e);
    };
    // Five writes give three transitions: the first value counts as one, and a repeated value adds
    // none, leaving 0, 5, 0xFF. Three writes are non-zero (5, 5, 0xFF), and the OR of all the
    // values is 0xFF.
    for (uint32_t v : {0u, 0u, 5u, 5u, 0xFFu}) store(0x100, v);
    // The value alternates between 0 and 1, so each of the 20 writes is a transition. The reply
    // lists the first eight at most, while transition_count goes on to 20.
    for (int i = 0; i < 20; ++i) store(0x200, uint32_t(i & 1));
    store(0x300, 0);
    json j = ask(R"({"cmd":"wtrace_boot_summary","max_addrs":8})");
    ASSERT_EQ(j["distinct"], 3);
    // This refers to an element inside j, as b does below. Neither may be used once j is assigned
    // the next reply.
    const json& a = j["entries"][0];
    EXPECT_EQ(a["writes"], 5);
    EXPECT_EQ(a["transitions"], json::parse(R"(["0x00000000","0x00000005","0x000000FF"])"));
    EXPECT_EQ(a["transition_count"], 3);
    EXPECT_EQ(a["nonzero_writes"], 3);
    EXPECT_EQ(a["first_nonzero_new"], "0x00000005");
    EXPECT_EQ(a["min_new"], "0x00000000");
    EXPECT_EQ(a["max_new"], "0x000000FF");
    EXPECT_EQ(a["or_new"], "0x000000FF");
    EXPECT_EQ(a["has_ff"], true);
    EXPECT_EQ(a["has_ffff"], false);
    const json& b = j["entries"][1];
    EXPECT_EQ(b["transitions"].size(), 8u);
    EXPECT_EQ(b["transition_count"], 20);
    // With room for one address, distinct stays at 1 although three were written; overflow tells
    // the reader that addresses were left out.
    j = ask(R"({"cmd":"wtrace_boot_summary","max_addrs":1})");
    EXPECT_EQ(j["distinct"], 1);
    EXPECT_EQ(j["overflow"], true);
    EXPECT_FALSE(ask(R"({"cmd":"wtrace_boot_summary","addr_lo":"0x300"})")["entries"][0].contains("first_nonzero_seq"))
        << "an address never written non-zero has no first_nonzero members";
    ask(R"({"cmd":"wtrace_boot_reset"})");
    EXPECT_EQ(ask(R"({"cmd":"wtrace_boot_stats"})")["ranges"], 1) << "a reset keeps the range count";
}

TEST_F(TraceCommands, UnknownDispatchTailSummaryAndRebuild) {
    // Earlier tests may already have recorded dispatches, and this ring is not cleared, so the
    // expected tail is worked out from the count before the three records below.
    const uint64_t before = crash_trace_unknown_seq_get();
    ask(R"({"cmd":"unknown_dispatch_log"})");  // rebuilds the table from what is in the ring
    psx_unknown_dispatch_record(0x80030000, 0x30000, 1, 2, 3);
    psx_unknown_dispatch_record(0x00030000, 0x30000, 1, 2, 3);  // same target through KUSEG
    psx_unknown_dispatch_record(0x80040000, 0x40000, 1, 2, 3);
    json j = ask(R"({"cmd":"unknown_dispatch_log","tail":5})");
    // The tail is limited to what has been recorded: with nothing before, 3 entries answer a
    // request for 5; with two or more before, all 5 are there.
    EXPECT_EQ(j["tail"], before + 3 < 5 ? before + 3 : 5);
    EXPECT_EQ(j["entries"].back()["phys"], "0x00040000");
    j = ask(R"({"cmd":"unknown_dispatch_log"})");
    ASSERT_FALSE(j["summary"].empty());
    // The summary is keyed by the physical address, so 0x80030000 and 0x00030000 fall together
    // into one row with a count of 2.
    EXPECT_EQ(j["summary"][0], json::parse(R"({"phys":"0x00030000","count":2})")) << "largest count first";
    // Asking again must not add to the earlier counts: each rebuild starts over from the ring, so
    // the second summary equals the first.
    EXPECT_EQ(ask(R"({"cmd":"unknown_dispatch_log"})")["summary"], j["summary"])
        << "the rebuilt table counts what the ring holds";
}

TEST_F(TraceCommands, FreezeCheckHistogramOrder) {
    // Clearing first makes the ring hold exactly the given functions, in that order, so the totals
    // in the reply can be compared with the length of the list.
    const auto entries = [](std::vector<uint32_t> funcs) {
        clear_fn_rings();
        for (uint32_t f : funcs) {
            fn_entry_record e = {};
            e.func = f;
            record_fn_entry(e);
        }
    };
    // 0xA is entered twice and leads the histogram; 0xB and 0xC tie at one each and keep the order
    // in which they were entered.
    entries({0xA, 0xB, 0xA, 0xC});
    json j = ask(R"({"cmd":"freeze_check","window":4})");
    EXPECT_EQ(j["hist"], json::parse(R"([{"func":"0x0000000A","count":2},{"func":"0x0000000B","count":1},
                                        {"func":"0x0000000C","count":1}])"));
    EXPECT_EQ(j["recent_total"], 4);
    EXPECT_EQ(j["recent_func_min"], "0x0000000A");
    EXPECT_EQ(j["recent_func_max"], "0x0000000C");
    EXPECT_EQ(j["fn_entry_total"], 4);

    std::vector<uint32_t> funcs;
    // Sixteen functions with two entries each fill the 16 histogram slots, and function 99 (0x63)
    // comes last as the 33rd entry. The window of 1000 is larger than the ring's contents, so all
    // of them are looked at.
    for (uint32_t f = 1; f <= 16; ++f) funcs.insert(funcs.end(), {f, f});
    funcs.push_back(99);
    entries(funcs);
    j = ask(R"({"cmd":"freeze_check","window":1000})");
    EXPECT_EQ(j["hist"].size(), 16u);
    EXPECT_EQ(j["hist"].dump().find("0x00000063"), std::string::npos) << "a 17th function is dropped while all count 2";
    funcs.back() = 16;  // function 16 seen three times, then 15 only once
    // Recorded order is now 1 to 14 twice each, 15, 98, 16 three times, then 97. Taken in that
    // order, 15 and 98 hold the last two slots with one entry each; 16 takes over one of them and
    // ends at three, and 97 (0x61) takes the other.
    funcs[28] = 15;
    funcs[29] = 98;
    funcs.push_back(97);
    entries(funcs);
    j = ask(R"({"cmd":"freeze_check","window":1000})");
    EXPECT_NE(j["hist"].dump().find("0x00000061"), std::string::npos) << "a 17th replaces the slot seen once";
    EXPECT_EQ(j["hist"][0]["func"], "0x00000010");
    clear_fn_rings();
}

TEST_F(TraceCommands, WindowsAndClamps) {
    clear_restore_trace();
    for (uint32_t s = 0; s < 30; ++s) {
        restore_trace_entry e = {};
        e.byte_seq = s;
        record_restore(e);
    }
    // Without "after" the window reaches 16 entries past the centre, 5 + 16 = 21, and the lower
    // end stops at 0, which makes 22 entries. An "after" of -1 counts as 0 and leaves 0 to 5.
    EXPECT_EQ(ask(R"({"cmd":"restore_trace_window","byte_seq":5})")["emitted"], 22) << "0..21";
    EXPECT_EQ(ask(R"({"cmd":"restore_trace_window","byte_seq":5,"after":-1})")["emitted"], 6) << "0..5";
    EXPECT_EQ(ask(R"({"cmd":"restore_trace_window"})")["error"], "missing byte_seq");
    clear_restore_trace();

    clear_thread_trace();
    const uint32_t tcbs[][2] = {{1, 2}, {2, 3}, {3, 4}};
    for (const auto& t : tcbs) {
        thread_trace_entry e = {};
        e.current_tcb = t[0];
        e.target_tcb = t[1];
        record_thread(e);
    }
    // "tcb" matches either side of a switch, so both 1 to 2 and 2 to 3 are listed. Adding
    // target_tcb requires both conditions, and only 2 to 3 remains.
    EXPECT_EQ(ask(R"({"cmd":"thread_trace","tcb":"2"})")["emitted"], 2);
    EXPECT_EQ(ask(R"({"cmd":"thread_trace","tcb":"2","target_tcb":"3"})")["emitted"], 1);
    EXPECT_EQ(ask(R"({"cmd":"thread_trace","count":1,"frame_hi":"0xFFFFFFFF"})")["entries"][0]["seq"], 2)
        << "frame_hi at its default does not filter";
    clear_thread_trace();
    EXPECT_EQ(ask(R"({"cmd":"thread_trace"})"),
              json::parse(R"({"id":0,"ok":true,"total":0,"available":0,"entries":[],"emitted":0,"oldest_seq":0})"));

    clear_sreg_trace();
    const uint32_t sreg[][2] = {{0x80010000, 100}, {0x8000FFFF, 101}, {0x800223E0, 100}};
    for (const auto& r : sreg) {
        sreg_trace_entry e = {};
        e.func = r[0];
        e.frame = r[1];
        record_sreg(e);
    }
    // Only 0x8000FFFF lies below the bound. The two upper bounds of this command differ: func_hi
    // is exclusive, while frame_hi in the next check is inclusive.
    EXPECT_EQ(ask(R"({"cmd":"sreg_trace_dump","func_hi":"0x80010000"})")["emitted"], 1) << "func_hi excluded";
    EXPECT_EQ(ask(R"({"cmd":"sreg_trace_dump","frame_hi":"100"})")["emitted"], 2) << "frame_hi included";
    EXPECT_EQ(ask(R"({"cmd":"sreg_trace_dump","count":0})")["emitted"], 1);
    json j = ask(R"({"cmd":"sreg_trace_find","window":0})");
    EXPECT_EQ(j["match_seq"], 2) << "the yield function with s0 = s1 = 0";
    EXPECT_EQ(j["entries"].size(), 1u);
    // With the zero and yield tests off, every record qualifies, and "newest" makes the search
    // settle on the last one, seq 2.
    EXPECT_EQ(ask(R"({"cmd":"sreg_trace_find","zero":0,"yield_only":0,"newest":1,"window":500})")["match_seq"], 2);
    ask(R"({"cmd":"sreg_trace_clear"})");
    EXPECT_EQ(ask(R"({"cmd":"sreg_trace_stats"})"),
              json::parse(R"({"id":0,"ok":true,"total":0,"available":0,"capacity":262144})"));

    clear_fn_rings();
    for (int i = 0; i < 20; ++i) record_fn_entry(fn_entry_record{});
    // Crossed bounds are echoed as they were given and select nothing; they are neither swapped
    // nor refused.
    j = ask(R"({"cmd":"fn_entry_dump","seq_lo":"10","seq_hi":"5","count":5000})");
    EXPECT_EQ(j["entries"], json::array());
    EXPECT_EQ(j["seq_lo"], 10);
    EXPECT_EQ(j["seq_hi"], 5);
    EXPECT_EQ(ask(R"({"cmd":"fn_filter","hi":"0x80100000"})")["lo"], "0x00000000");
    clear_fn_rings();

    clear_call_focus();
    // The dump reads the function from v[0] and the frame from v[3]. A single function is looked
    // up as the range from f up to f + 1, so for 0xFFFFFFFF the upper bound becomes 0 and even the
    // matching record is left out.
    for (uint32_t f : {0xFFFFFFFFu, 0x80010000u}) {
        call_focus_entry e = {};
        e.v[0] = f;
        e.v[3] = 100;
        record_call_focus(e);
    }
    EXPECT_EQ(ask(R"({"cmd":"call_focus_dump","func":"0xFFFFFFFF"})")["emitted"], 0) << "the bound wraps";
    EXPECT_EQ(ask(R"({"cmd":"call_focus_dump","func":"0x80010000"})")["emitted"], 1);
    EXPECT_EQ(ask(R"({"cmd":"call_focus_dump","frame_hi":"100"})")["emitted"], 0) << "frame_hi excluded";
    clear_call_focus();

    clear_card_mgr_trace();
    for (int i = 0; i < 10; ++i) record_card_mgr(card_mgr_entry{});
    const auto seqs = [](const json& r) {
        std::vector<int> out;
        for (const json& e : r["entries"]) out.push_back(e["seq"]);
        return out;
    };
    // "before" is exclusive, and count keeps the three entries nearest to it: 2, 3 and 4. "newest"
    // picks the same three and only turns their order round.
    EXPECT_EQ(seqs(ask(R"({"cmd":"card_mgr_trace","before":5,"count":3})")), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(seqs(ask(R"({"cmd":"card_mgr_trace","before":5,"count":3,"newest":1})")), (std::vector<int>{4, 3, 2}));
    clear_card_mgr_trace();

    // Fixed answers of rows without a producer.
    EXPECT_EQ(ask(R"({"cmd":"card_trace_dump","addr_lo":"0x100","count":100000})"),
              json::parse(R"({"id":0,"ok":true,"total":0,"count":65536,"filtered":1,"entries":[]})"));
    EXPECT_EQ(ask(R"({"cmd":"dispatch_check","addr":"0x80010000"})")["found"], false);
    EXPECT_EQ(ask(R"({"cmd":"sio_ctrl_reg_window","byte_seq":3})")["emitted"], 0);
    // Two ranges are already in this table, so six more take slots 2 to 7 and fill it. The next
    // arm is refused for lack of room before its missing bounds are noticed.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ask(R"({"cmd":"rtrace_arm","lo":"0xBF801040","hi":"0x1F801050"})")["slot"], 2 + i);
    EXPECT_EQ(ask(R"({"cmd":"rtrace_arm"})")["error"], "max ranges reached");
    EXPECT_EQ(ask(R"({"cmd":"rtrace_ranges"})")["ranges"][2]["lo"], "0x1F801040");

    // Interpreter instruments.
    EXPECT_EQ(ask(R"({"cmd":"insn_freeze","addr":"0x80010000","nth":3})")["freeze_addr"], "0x00010000");
    EXPECT_EQ(ask(R"({"cmd":"insn_freeze"})")["freeze_addr"], "0x00010000") << "no addr keeps the address";
    // The address outlives the request that set it, as the previous check shows, so it goes back
    // to 0 before the live test runs a guest in the same process.
    ask(R"({"cmd":"insn_freeze","addr":"0"})");
    j = ask(R"({"cmd":"callret_watch","lo":"0x80010000","hi":"0x80010000"})");
    EXPECT_EQ(j["armed"], false);
    EXPECT_TRUE(j.contains("note"));
    j = ask(R"({"cmd":"callret_watch","lo":"0x80010000"})");
    EXPECT_EQ(j["error"], "lo without hi");
    EXPECT_EQ(j["lo"], "0x80010000") << "the window in force";
    EXPECT_EQ(ask(R"({"cmd":"callret_watch","disarm":1})")["lo"], "0x00000000");
    // Unlike callret_watch, this watch accepts lo without hi. The missing bound becomes 0, the
    // window is empty, and nothing is armed.
    j = ask(R"({"cmd":"s3_smear_watch","lo":"0x10"})");
    EXPECT_EQ(j["hi"], "0x00000000");
    EXPECT_EQ(j["armed"], false);
    EXPECT_EQ(ask(R"({"cmd":"fntrace_arm","target":"0"})"), json::parse(R"({"id":0,"ok":true})"));
    EXPECT_EQ(ask(R"({"cmd":"fntrace_arm"})")["error"], "missing target");
    EXPECT_EQ(ask(R"({"cmd":"overlay_native_event_granularity","mode":"Conservative"})")["event_granularity"], "normal");
    EXPECT_EQ(ask(R"({"cmd":"overlay_irq_ratelimit","n":0})")["ratelimit"], 1);
    ask(R"({"cmd":"overlay_irq_suppress_off"})");
    EXPECT_EQ(ask(R"({"cmd":"cdrom_instant_rate","n":100000})")["instant_max_per_frame"], 4096);
    EXPECT_EQ(ask(R"({"cmd":"turbo_loads","n":2})")["ok"], true);
    j = ask(R"({"cmd":"autocompile_run"})");
    EXPECT_EQ(j["backend"], "gcc");
    EXPECT_EQ(j["started"], 0) << "no compile command is configured";
    EXPECT_TRUE(ask(R"({"cmd":"autocompile_status"})")["compile"].is_object());
}

TEST_F(TraceCommands, PathsStayInTheWorkingDirectory) {
    // Each line tries another way out: a parent folder, absolute paths, a path that enters a
    // folder and then climbs two levels, and a drive prefix.
    for (const char* line : {R"({"cmd":"overlay_dump","dir":"../out"})", R"({"cmd":"audio_wav","path":"/tmp/x.wav"})",
                             R"({"cmd":"dirty_insn_dump_file","path":"a/../../x.json"})",
                             R"({"cmd":"event_ring_dump","path":"/etc/x"})", R"({"cmd":"overlay_fp_dump","path":"C:x"})"}) {
        const json j = ask(line);
        EXPECT_EQ(j["ok"], false) << line;
    }
    EXPECT_FALSE(std::filesystem::exists(s_scratch->dir.file("out")));
    // Without a path the command writes a default file into the working directory. An empty log
    // still yields a valid JSON array, not an empty file.
    json j = ask(R"({"cmd":"dirty_insn_dump_file"})");
    EXPECT_EQ(j["entries"], 0);
    std::ifstream in("dirty_insn_log.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "[]\n");
    // This path stays inside the working directory, so it passes the path rule and fails only at
    // opening, because the folders do not exist.
    EXPECT_EQ(ask(R"({"cmd":"dirty_block_dump_file","path":"missing/dir/x.json"})")["error"], "open failed");
}

TEST_F(TraceCommands, OverlayDumpNamesFilesByCrc) {
    uint8_t* ram = memory_get_ram_ptr();
    ASSERT_NE(ram, nullptr);
    // The two patterns differ, so the two regions have different contents to name their files by.
    // The second one starts one page above 0x9C000, at page 0x9D.
    for (uint32_t i = 0; i < 3 * 4096; ++i) ram[0x98000 + i] = uint8_t(i * 7);
    for (uint32_t i = 0; i < 4096; ++i) ram[0x9C000 + 4096 + i] = uint8_t(i ^ 0x5A);
    uint32_t words[16] = {};
    // One bit stands for one 4 KiB page. 0x98 / 32 is word 4 and 0x98 % 32 is bit 24, so the run
    // sets bits 24 to 26 and page 0x9D sets bit 29 of the same word. The clear bits 27 and 28
    // split the pages into two regions.
    words[0x98 / 32] = (7u << (0x98 % 32)) | (1u << (0x9D % 32));  // pages 0x98..0x9A and 0x9D
    dirty_ram_set_bitmap_words(words, 16);
    const json j = ask(R"({"cmd":"overlay_dump","dir":"ovl"})");
    ASSERT_EQ(j["regions"].size(), 2u);
    const uint32_t crc0 = crc32_compute(ram + 0x98000, 3 * 4096);
    char name[16];
    std::snprintf(name, sizeof name, "%08X.bin", crc0);
    EXPECT_EQ(j["regions"][0]["file"], name);
    EXPECT_EQ(j["regions"][0]["addr"], "0x00098000");
    EXPECT_EQ(j["regions"][0]["size"], 3 * 4096);
    EXPECT_EQ(std::filesystem::file_size(std::string("ovl/") + name), 3u * 4096u);
    EXPECT_EQ(j["regions"][1]["addr"], "0x0009D000");
    EXPECT_EQ(ask(R"({"cmd":"overlay_dump","dir":"ovl"})"), j) << "unchanged pages, same names";
    EXPECT_EQ(ask(R"({"cmd":"overlay_dump","lo":"0x80010000"})")["regions"], json::array()) << "KSEG0 is past the bitmap";
    const uint32_t none[16] = {};
    // The bitmap is shared by the whole process, so it is emptied again for the tests that follow.
    dirty_ram_set_bitmap_words(none, 16);
}

TEST_F(TraceCommands, TextsInRepliesAreEscaped) {
    // The descriptor is global; the copy is put back below so later tests see the real image's
    // texts.
    psx_bios_image_desc saved = psx_bios_image;
    psx_bios_image.image_id = "quote\" back\\ tab\t";
    psx_bios_image.sha256 = "\x01";
    const std::string reply = handled(R"({"cmd":"bios_info"})");
    EXPECT_NE(reply.find(R"("image_id":"quote\" back\\ tab\u0009")"), std::string::npos) << reply;
    EXPECT_TRUE(json::parse(reply, nullptr, false).is_object());
    psx_bios_image = saved;

    vxtest::ScratchDir dir;
    std::vector<char> image(131072, 0);
    image[0] = '"';
    image[1] = 0;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before memcard_init reads the folder.
    std::ofstream(dir.file("card1.mcd"), std::ios::binary).write(image.data(), std::streamsize(image.size()));
    memcard_init(dir.path().c_str());
    const json j = ask(R"({"cmd":"mc_status"})");
    ASSERT_TRUE(j.is_object());
    // The zero byte cannot be shown as text and appears as a question mark; magic_hex keeps the
    // true bytes, 22 and 00.
    EXPECT_EQ(j["slot0"]["magic"], "\"?");
    EXPECT_EQ(j["slot0"]["magic_hex"], "2200");
    EXPECT_EQ(ask(R"({"cmd":"card_buffer_dump","offset":131072})")["error"], "slot empty or read failed");
    // The length is cut at the end of the card: from 131070 only two of the 131072 bytes remain,
    // so 99 becomes 2. An offset of exactly 131072 leaves nothing to read and is an error.
    EXPECT_EQ(ask(R"({"cmd":"card_buffer_dump","slot":0,"offset":131070,"len":99})")["hex"], "0000");
    EXPECT_EQ(ask(R"({"cmd":"card_buffer_dump","slot":2})")["error"], "bad slot");
    EXPECT_EQ(ask(R"({"cmd":"card_buffer_dump","len":0})")["error"], "bad len");
}

// ---- card transactions, driven through the port ----

class CardTraces : public vxtest::SioTest {};

TEST_F(CardTraces, ClosedAndLiveTransactions) {
    vxtest::ScratchDir dir;
    memcard_init(dir.path().c_str());
    json j = ask(R"({"cmd":"card_txn_dump"})");
    // Other tests may have closed transactions already, so the check below is made against this
    // starting count.
    const int closed_before = j["total_closed"];
    talk(0, {0x81, 0x52, 0x00, 0x00, 0x00, 0x00});  // a read cut short by the deselect
    select(0);
    xfer(0x81);
    xfer(0x52);  // left open
    // The count limits the closed transactions only. The open one is added after them and marked
    // live, which gives two entries for a count of 1.
    j = ask(R"({"cmd":"card_txn_dump","count":1})");
    EXPECT_EQ(j["total_closed"], closed_before + 1);
    EXPECT_EQ(j["open"], true);
    ASSERT_EQ(j["emitted"], 2);
    EXPECT_EQ(j["entries"][0]["live"], false);
    EXPECT_EQ(j["entries"][0]["cmd"], "0x52");
    EXPECT_EQ(j["entries"][0]["tx"].size(), j["entries"][0]["bytes"].get<size_t>());
    EXPECT_EQ(j["entries"][1]["live"], true);
    EXPECT_EQ(ask(R"({"cmd":"card_txn_dump","slot":1})")["emitted"], 0);
    deselect();
    j = ask(R"({"cmd":"sio_irq_dump","src":1,"count":4})");
    EXPECT_EQ(j["src_filter"], 1);
    for (const json& e : j["entries"]) EXPECT_EQ(e["src"], "card");
}

// ---- every row over a real socket while a test-BIOS program runs ----

TEST(TraceCommandsLive, EveryRowAnswersWhileTheTestBiosRuns) {
    const int port = debug_server_init_any_port();
    ASSERT_GT(port, 0);
    std::vector<std::string> names;
    for (int i = 0; i < debug_command_count(); ++i)
        if (std::strcmp(debug_command_name(i), "quit") != 0) names.push_back(debug_command_name(i));
    bool booted = false;
    std::string error;
    // The lambda captures locals by reference although it runs on another thread. That holds
    // because run_with_spin_guest waits for the client's result before it returns.
    const std::vector<std::string> replies = dbgtest::run_with_spin_guest(
        [&] {
            std::vector<std::string> out;
            // The wait is bounded at 2000 tries with 5 ms between them, about ten seconds of
            // sleep, so a guest that never reaches frame 2 does not hang the test here.
            for (int i = 0; i < 2000; ++i) {  // until the guest has run frames
                const json j = dbgtest::parsed(dbgtest::request(port, "ping\n"));
                if (j.is_object() && j["frame"].get<uint64_t>() >= 2) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            for (const std::string& n : names) out.push_back(dbgtest::request(port, "{\"cmd\":\"" + n + "\",\"id\":9}\n"));
            return out;
        },
        &booted, &error);
    ASSERT_TRUE(booted) << error;
    // The stop word is written only after the client has all its replies, so this also shows that
    // the guest was still able to run to its end after every command.
    EXPECT_EQ(vxtest::mailbox(0), 0xD0E5u) << "the program did not finish";
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "synth_recurse") {
            EXPECT_EQ(replies[i], "");
            continue;
        }
        const json j = dbgtest::parsed(replies[i]);
        EXPECT_TRUE(j.is_object()) << names[i] << ": " << replies[i].substr(0, 200);
    }
    debug_server_shutdown();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Googletest takes ownership of the environment and deletes it after the run. It must be
    // registered before RUN_ALL_TESTS, or the tests would write into the directory the program was
    // started from.
    s_scratch = new ScratchCwd;
    ::testing::AddGlobalTestEnvironment(s_scratch);
    return RUN_ALL_TESTS();
}
