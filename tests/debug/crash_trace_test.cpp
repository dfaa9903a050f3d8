// The last-run report: every way the process ends leaves one that parses, with the right reason,
// exit origin and status; and what the report says about the guest and the host.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "diagnostics/crash_trace.h"
#include "diagnostics/debug_hooks.h"
#include "diag_test_util.h"
#include "mips_encode.h"

using nlohmann::json;

namespace {

// A relative name: the report lands in the working directory of the process that writes it, so
// every test here runs in a scratch directory.
constexpr const char* kReport = "psx_last_run_report.json";

// One way to end the helper and what it must leave behind. Exactly one of exit_status and signal
// is checked: a status of 0 or more means a normal exit, -1 means death by the signal.
struct Ending {
    const char* name;
    std::vector<std::string> args;
    int exit_status;  // -1: ended by `signal`
    int signal;
    const char* reason;
    const char* origin;
    int handlers_ran;  // 1 yes, 0 no, -1 not checked
    uint64_t frame;    // 777 when the report was written after the exit handlers
};

// The rows also pin the order of events. A fatal stop runs the exit handlers but writes its report
// first, so it expects the flush marker with frame 0. An "atexit" report comes after the handlers
// and shows 777. Endings by a raw signal run no handlers at all, so they expect neither.
const Ending kEndings[] = {
    {"fatal", {"fatal", "GPU GP0 unknown command 0xE7 (word 0xE7000000)"}, 1, 0,
     "GPU GP0 unknown command 0xE7 (word 0xE7000000)", "unknown", 1, 0},
    {"fatal_null_reason", {"fatal", "null"}, 1, 0, "(fatal)", "unknown", 1, 0},
    {"fatal_again_in_exit_handler", {"fatal-in-exit"}, 1, 0, "first fatal stop", "unknown", -1, 0},
    {"normal_exit", {"exit"}, 0, 0, "atexit", "unknown", 1, 777},
    {"window_close", {"window-close"}, 0, 0, "atexit", "sdl_window_close", 1, 777},
    {"sigint", {"signal", "2"}, 0, 0, "atexit", "sigint", 1, 777},
    {"sigterm", {"signal", "15"}, 0, 0, "atexit", "sigterm", 1, 777},
    {"sighup", {"signal", "1"}, 0, 0, "atexit", "sighup", 1, 777},
    // No frame follows the request: it ends the run after the grace, the same way.
    {"sigterm_without_a_frame", {"signal-no-frame", "15"}, 0, 0, "atexit", "sigterm", 1, 777},
    {"sigint_without_a_frame", {"signal-no-frame", "2"}, 0, 0, "atexit", "sigint", 1, 777},
    {"sigint_twice_forces", {"signal-twice", "2"}, -1, SIGINT, "signal_2", "unknown", 0, 0},
    {"abort", {"abort"}, -1, SIGABRT, "signal_6", "unknown", 0, 0},
    {"segv", {"segv"}, -1, SIGSEGV, "seh", "unknown", 0, 0},
    {"stack_overflow", {"overflow"}, -1, SIGSEGV, "seh", "unknown", 0, 0},
};

class ProcessEnding : public ::testing::TestWithParam<Ending> {};

// Runs the helper once per table row in a directory of its own, then checks how the process ended,
// the report, the flush marker and the freeze dumps, all from the files left there.
TEST_P(ProcessEnding, LeavesReportAndStatus) {
    const Ending& e = GetParam();
    diagtest::ScratchDir dir;
    std::vector<std::string> argv = {VX_CRASH_HELPER};
    argv.insert(argv.end(), e.args.begin(), e.args.end());
    const diagtest::ProcessEnd end = diagtest::run_in(dir.path(), argv);

    if (e.exit_status >= 0) {
        ASSERT_TRUE(end.exited) << "signal " << end.signal;
        EXPECT_EQ(end.status, e.exit_status);
    } else {
        ASSERT_FALSE(end.exited) << "status " << end.status;
        EXPECT_EQ(end.signal, e.signal);
    }
    json r = diagtest::read_json(dir.file(kReport));
    ASSERT_TRUE(r.is_object()) << diagtest::read_text(dir.file(kReport));
    EXPECT_EQ(r["reason"], e.reason);
    EXPECT_EQ(r["exit_origin"], e.origin);
    EXPECT_EQ(r["frame"], e.frame);
    // The row with a fatal stop inside an exit handler uses -1, so the marker is not looked at
    // there.
    if (e.handlers_ran >= 0) {
        EXPECT_EQ(std::filesystem::exists(dir.file("flushed")), e.handlers_ran == 1);
    }
    int freeze_dumps = 0;
    // Files are either the extensionless flush marker or .json; a leftover such as a .tmp fails
    // the extension check. Only names with the freeze dump prefix are counted and parsed, so the
    // report itself is skipped.
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) {  // no temporary left behind
        EXPECT_EQ(f.path().extension(), f.path().filename() == "flushed" ? "" : ".json") << f.path();
        if (f.path().filename().string().rfind("psx_freeze_dump_psx-runtime_", 0) != 0) continue;
        ++freeze_dumps;
        json d = diagtest::read_json(f.path().string());
        EXPECT_EQ(d["wedge_kind_name"], "fatal");
        EXPECT_EQ(d["cpu"]["pc"], "0x80010000");
    }
    // Every fatal ending, and only a fatal one, leaves one freeze dump.
    EXPECT_EQ(freeze_dumps, e.exit_status == 0 ? 0 : 1);
    // Every report is complete: the last key closes it, the native stack was scanned.
    EXPECT_TRUE(r.contains("dirty_block_tail"));
    EXPECT_TRUE(r["native_stack"].is_object());
    EXPECT_EQ(r["cpu"]["pc"], "0x80010000");
    // Only a segmentation fault adds the "seh" block. An abort is also a death by signal, but its
    // report carries just the reason "signal_6".
    EXPECT_EQ(r.contains("seh"), e.signal == SIGSEGV);
}

// The row's name becomes the suffix of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, ProcessEnding, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

// Links planted at the report's name and at the temporary name it once used are never written
// through, by the normal writer or by the one in a signal handler.
TEST(ProcessEndingDetail, PlantedLinksAtTheReportAreNotFollowed) {
    // "exit" reaches the normal writer and "segv" the one that runs inside the signal handler.
    for (const char* mode : {"exit", "segv"}) {
        SCOPED_TRACE(mode);
        diagtest::ScratchDir dir;
        vxtest::write_file(dir.file("victim"), {'k', 'e', 'e', 'p'});
        std::filesystem::create_symlink(dir.file("victim"), dir.file(kReport));
        std::filesystem::create_symlink(dir.file("victim"), dir.file(std::string(kReport) + ".tmp"));
        diagtest::run_in(dir.path(), {VX_CRASH_HELPER, mode});
        EXPECT_EQ(diagtest::read_text(dir.file("victim")), "keep");
        // symlink_status looks at the entry itself and not at its target, so this passes only if
        // the planted link was replaced by a real file. A plain status call would follow the link
        // and accept it.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.file(kReport))));
        EXPECT_TRUE(diagtest::read_json(dir.file(kReport)).is_object());
    }
}

// The helper's "segv" mode stores an int at address 0x10, which fixes the expected access kind and
// fault address. The code is the signal number in hex: SIGSEGV is 11, or 0x0000000B.
TEST(ProcessEndingDetail, SegfaultRecordsTheFault) {
    diagtest::ScratchDir dir;
    diagtest::run_in(dir.path(), {VX_CRASH_HELPER, "segv"});
    json r = diagtest::read_json(dir.file(kReport));
    ASSERT_TRUE(r.is_object());
    json& seh = r["seh"];
    EXPECT_EQ(seh["signal"], "SIGSEGV");
    EXPECT_EQ(seh["code"], "0x0000000B");
    EXPECT_EQ(seh["access"], "write");
    EXPECT_EQ(seh["fault_addr"], "0x0000000000000010");
    EXPECT_NE(seh["module"].get<std::string>().find("vx_crash_helper"), std::string::npos);
    EXPECT_NE(seh["stack_base"], "0x0");  // the main thread's stack
    // The scan starts at the faulting function, inside the helper.
    ASSERT_FALSE(seh["stack_scan"].empty());
    EXPECT_EQ(seh["stack_scan"][0]["module"], "vx_crash_helper");
    EXPECT_GT(r["native_stack"]["total_frames"].get<int>(), 0);
}

// Endless recursion returns to the same place in each frame, so the run-length coded stack holds
// one entry whose "n" is very large. The test takes the longest run because the frames around the
// recursion form short runs of their own.
TEST(ProcessEndingDetail, StackOverflowIsOneLongRun) {
    diagtest::ScratchDir dir;
    diagtest::run_in(dir.path(), {VX_CRASH_HELPER, "overflow"});
    json r = diagtest::read_json(dir.file(kReport));
    ASSERT_TRUE(r.is_object());
    int longest = 0;
    for (const auto& f : r["native_stack"]["frames"]) longest = std::max(longest, f["n"].get<int>());
    EXPECT_GT(longest, 1000);
}

// ---- report content, written in this process ----

class Report : public ::testing::Test {
protected:
    // RAM and scratchpad belong to the process, not to the fixture, so they are cleared before
    // each test. The peek tests rely on this: a leftover call word in RAM would give a jal_target
    // where none is expected.
    void SetUp() override {
        std::memset(&cpu_, 0, sizeof(cpu_));
        debug_server_set_cpu(&cpu_);
        std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
        std::memset(memory_get_scratchpad_ptr(), 0, PSX_SCRATCH_SIZE);
    }
    // cpu_ dies with the fixture, so the registered pointer is dropped first.
    void TearDown() override { debug_server_set_cpu(nullptr); }

    // Writes a report from this process into the scratch directory and parses it. The working
    // directory is switched for the call because the report name is relative. Parsing does not
    // throw: bad JSON gives a value that is not an object, which callers assert on. The raw text
    // stays in text_ for the layout test.
    json dump(const char* reason) {
        diagtest::InDir in(dir_.path());
        EXPECT_EQ(psx_crash_trace_dump(reason, nullptr), 1);
        text_ = diagtest::read_text(dir_.file(kReport));
        return json::parse(text_, nullptr, false);
    }

    diagtest::ScratchDir dir_;
    CPUState cpu_;
    std::string text_;
};

TEST_F(Report, ReasonIsEscapedSoTheReportParses) {
    struct Case {
        const char* reason;
        std::string expect;
    };
    // Control characters are dropped, not escaped, and a reason with nothing left becomes
    // "(unknown)", as do the empty and null ones. Bytes that are not valid UTF-8 turn into one
    // question mark each, while a complete multi-byte character passes unchanged.
    const Case cases[] = {
        {"say \"hi\" \\ now\nnext", "say \"hi\" \\ nownext"},
        {"\n\t\x01", "(unknown)"},
        {"", "(unknown)"},
        {nullptr, "(unknown)"},
        {"bad \xFF byte \xC3", "bad ? byte ?"},
        {"guard tripped \xE2\x80\x94 runaway", "guard tripped \xE2\x80\x94 runaway"},
    };
    for (const Case& c : cases) {
        json r = dump(c.reason);
        ASSERT_TRUE(r.is_object()) << (c.reason ? c.reason : "null");
        EXPECT_EQ(r["reason"], c.expect);
    }
    // The limit of 383 bytes applies to the escaped text. Plain letters take one byte each, so 383
    // of the 500 survive; 191 escaped quotes take 382, and one more would need 384.
    const std::string long_reason(500, 'x');
    EXPECT_EQ(dump(long_reason.c_str())["reason"], std::string(383, 'x'));
    const std::string quotes(300, '"');  // each takes two bytes: the limit stops at 191
    EXPECT_EQ(dump(quotes.c_str())["reason"], std::string(191, '"'));
}

TEST_F(Report, ExitOriginIsEscaped) {
    psx_crash_trace_set_exit_origin("odd\"origin");
    psx_crash_trace_set_exit_origin(nullptr);  // ignored
    json r = dump("x");
    // The origin is shared by the whole process, so the default is put back before the checks; a
    // failed assertion would return early and leave the odd value for later tests.
    psx_crash_trace_set_exit_origin("unknown");
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["exit_origin"], "odd\"origin");
}

// Follows the addresses derived from ra. 0x80010109 is aligned to 0x80010108, and its peek starts
// 32 bytes earlier at 0x800100E8. The call itself sits 8 bytes before ra, because a MIPS call
// returns past its delay slot; that word is decoded to find the peek at the jump target.
TEST_F(Report, CpuBlockAndPeeksFollowTheReturnAddress) {
    uint8_t* ram = memory_get_ram_ptr();
    cpu_.pc = 0x80012345;
    cpu_.gpr[PSX_REG_RA] = 0x80010109;  // low bits are cleared
    cpu_.gpr[16] = 0x1F800010;          // s0 in the scratchpad
    cpu_.cop0[PSX_COP0_SR] = 0x00000401;
    cpu_.cop0[PSX_COP0_EPC] = 0xBFC00180;
    const uint32_t jal = vxtest::mips::jal(0x80020000u);
    std::memcpy(ram + 0x10100, &jal, 4);  // the call before ra
    ram[0x20000] = 0xAB;
    memory_get_scratchpad_ptr()[0] = 0x5A;

    json r = dump("peeks");
    ASSERT_TRUE(r.is_object());
    json& cpu = r["cpu"];
    EXPECT_EQ(cpu["pc"], "0x80012345");
    EXPECT_EQ(cpu["epc"], "0xBFC00180");
    EXPECT_EQ(cpu["iec"], 1);
    EXPECT_EQ(cpu["im2"], 1);
    ASSERT_EQ(cpu["gpr"].size(), 32u);
    EXPECT_EQ(cpu["gpr"][31], "0x80010109");

    json& p = r["ram_peeks"];
    EXPECT_EQ(p["ra"]["addr"], "0x800100E8");
    EXPECT_EQ(p["ra"]["len"], 64);
    // The call word at 0x80010100 is 24 bytes into the peek, so its hex starts at digit 48. The
    // word 0x0C008000 appears in memory order, low byte first.
    EXPECT_EQ(p["ra"]["hex"].get<std::string>().substr(48, 8), "0080000c");
    EXPECT_EQ(p["jal_target"]["addr"], "0x80020000");
    EXPECT_EQ(p["jal_target"]["hex"].get<std::string>().substr(0, 2), "ab");
    // Here the peek starts 16 bytes before the register's address, so the marker at the start of
    // the scratchpad is its first byte.
    EXPECT_EQ(p["s0"]["addr"], "0x1F800000");
    EXPECT_EQ(p["s0"]["len"], 48);
    EXPECT_EQ(p["s0"]["hex"].get<std::string>().substr(0, 2), "5a");
    EXPECT_EQ(p["scratchpad"]["len"], 1024);
    EXPECT_EQ(p["overlay_80165000"]["len"], 64);
}

TEST_F(Report, PeeksOutsideMemoryAreEmpty) {
    struct Case {
        uint32_t ra;
        const char* ra_addr;
        int ra_len;
    };
    // The peek normally starts at ra - 32. For ra = 4 that would go below zero, so it starts at ra
    // itself. For 0x801FFFF0 it starts at 0x801FFFD0, which leaves 48 bytes of RAM. The word
    // before that ra is zero, not a call, so its jal_target is empty too.
    const Case cases[] = {
        {0x1F801008, "0x1F800FE8", 0},   // I/O registers: no bytes, no call word
        {0x00000004, "0x00000004", 64},  // below 8: no call word
        {0x801FFFF0, "0x801FFFD0", 48},  // clipped at the end of RAM
    };
    for (const Case& c : cases) {
        cpu_.gpr[PSX_REG_RA] = c.ra;
        json r = dump("edges");
        ASSERT_TRUE(r.is_object());
        EXPECT_EQ(r["ram_peeks"]["ra"]["addr"], c.ra_addr);
        EXPECT_EQ(r["ram_peeks"]["ra"]["len"], c.ra_len);
        EXPECT_EQ(r["ram_peeks"]["jal_target"], json::parse(R"({"addr":"0x00000000","len":0,"hex":""})"));
    }
    // Without a CPU the report is still written: the cpu block is null and the peek addresses fall
    // back to zero.
    debug_server_set_cpu(nullptr);
    json r = dump("no cpu");
    EXPECT_TRUE(r["cpu"].is_null());
    EXPECT_EQ(r["ram_peeks"]["ra"]["addr"], "0x00000000");
}

TEST_F(Report, UnknownDispatchTailKeepsTheLastFifty) {
    // Each record carries its index in all three values, so the kept window can be read off. Of
    // records 0 to 59 the last fifty start at 10, whose address is 0x80050000 + 40 = 0x80050028,
    // and end at 59, or 0x3B.
    for (uint32_t i = 0; i < 60; ++i) psx_unknown_dispatch_record(0x80050000 + 4 * i, 0x50000 + 4 * i, i, 0, 0);
    json r = dump("tail");
    ASSERT_TRUE(r.is_object());
    json& t = r["unknown_dispatch_tail"];
    EXPECT_EQ(t["total"], 60);
    EXPECT_EQ(t["count"], 50);
    ASSERT_EQ(t["entries"].size(), 50u);
    EXPECT_EQ(t["entries"][0]["seq"], 10);
    EXPECT_EQ(t["entries"][0]["addr"], "0x80050028");
    EXPECT_EQ(t["entries"][49]["ra"], "0x0000003B");
    EXPECT_EQ(r["dispatch_tail"]["total"], 0);
    EXPECT_TRUE(r["recent_fn"]["addrs"].empty());
}

// "total_frames" counts real frames, the sum of every run's "n", while "runs_emitted" counts the
// entries after equal neighbours are merged. The histogram holds at most 24 entries.
TEST_F(Report, NativeStackIsRunLengthCoded) {
    json r = dump("stack");
    ASSERT_TRUE(r.is_object());
    json& ns = r["native_stack"];
    int sum = 0;
    for (const auto& f : ns["frames"]) sum += f["n"].get<int>();
    EXPECT_GT(sum, 0);
    EXPECT_EQ(ns["total_frames"], sum);
    EXPECT_EQ(ns["runs_emitted"], ns["frames"].size());
    EXPECT_LE(ns["histogram"].size(), 24u);
}

TEST_F(Report, LayoutOneKeyPerLine) {
    dump("layout");
    const char* keys[] = {"reason", "exit_origin", "autocompile_degraded", "autocompile_degraded_reason", "build",
                          "timestamp", "frame", "dispatch_depth", "last_func_addr", "last_store_pc",
                          "interp_unsupported", "cpu", "ram_peeks", "overlay_loader", "recursion_func", "recent_fn",
                          "ce_profile", "native_stack", "dispatch_tail", "unknown_dispatch_tail", "dirty_block_tail"};
    size_t at = 0;
    for (const char* k : keys) {
        // The newline and exactly two spaces match only keys at the top level, so a nested
        // "reason" or "frame" cannot stand in. Each search starts after the previous hit, which
        // makes the list's order part of the test.
        const size_t p = text_.find(std::string("\n  \"") + k + "\": ", at);
        ASSERT_NE(p, std::string::npos) << k << " missing or out of order";
        at = p + 1;
    }
    EXPECT_EQ(text_.substr(text_.size() - 2), "}\n");
    json r = json::parse(text_);
    EXPECT_EQ(r["timestamp"].get<std::string>().size(), 20u);  // 2026-12-16T19:28:02Z
    EXPECT_EQ(r["interp_unsupported"]["reason"], "(none)");
    // This is 0xFFFFFFFF, all 32 bits set, printed as an unsigned number.
    EXPECT_EQ(r["ce_profile"]["cur_frame"], 4294967295u);
    EXPECT_FALSE(r["build"].get<std::string>().empty());
}

}  // namespace
