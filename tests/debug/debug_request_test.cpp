// Request field readers, the reply buffer and its limits, output-path confinement, the command
// table, and the phase sampler's counting and replies (fed by hand, without its thread).
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "debug/debug_commands.h"
#include "debug/debug_paths.h"
#include "debug/debug_request.h"
#include "debug/phase_sampler.h"
#include "handler_reply.h"
#include "test_util.h"

using nlohmann::json;

namespace {

using dbgtest::reply_of;

// The default passed is -5, a number no row contains, so a result of -5 can only mean that the
// reader fell back to it. The rows pin down a reader that searches the text for the quoted key
// instead of parsing the whole object.
TEST(DebugFields, IntegerValues) {
    struct Case {
        const char* line;
        int want;
    } cases[] = {
        {"{\"cmd\":\"x\"}", -5},                       // absent: the default
        {"{\"id\":7}", 7},
        {"{\"id\":\"7\"}", 7},
        {"{\"id\" : 0x10}", 16},
        {"{\"id\":010}", 8},                           // a leading 0 is octal
        {"{\"id\":-3}", -3},
        {"{\"id\":true}", -5},                         // not a number: the default
        {"{\"id\":{\"id\":4}}", -5},                   // no nesting: the first occurrence holds
        {"{\"id\":4294967297}", INT_MAX},              // never wraps into a small value
        {"{\"id\":-4294967297}", INT_MIN},
        {"{\"cmd\":\"id\",\"id\":3}", -5},             // the key is found where it first appears quoted
    };
    // Out-of-range numbers stop at the int limits: 4294967297 is 2^32 + 1 and would become 1 if it
    // were cut to 32 bits, which a switch command would take for "on".
    for (const Case& c : cases) EXPECT_EQ(json_get_int(c.line, "id", -5), c.want) << c.line;
}

TEST(DebugFields, StringAndHexadecimalValues) {
    // Room for 15 characters and the terminator, which is why the last row, 19 characters long,
    // comes back as the 15 characters "0123456789abcde".
    char out[16];
    // Null means that the key is absent. A key with an empty or missing value returns non-null and
    // an empty text, so callers can tell "not given" from "given as nothing".
    EXPECT_EQ(json_get_str("{\"cmd\":\"x\"}", "name", out, sizeof out), nullptr);
    struct Case {
        const char* line;
        const char* want;
    } cases[] = {
        {"{\"name\":\"\"}", ""},  // present and empty differs from absent
        {"{\"name\":,\"x\":1}", ""},
        {"{\"name\":", ""},
        {"{\"name\":}", ""},
        {"{\"name\":4096}", "0x1000"},       // a bare decimal number becomes hexadecimal
        {"{\"name\":\"4096\"}", "4096"},     // a quoted one is taken as written
        {"{\"name\":abc def}", "abc"},
        {"{\"name\":\"a,b c}\"}", "a,b c}"},
        {"{\"name\":\"0123456789abcdefXYZ\"}", "0123456789abcde"},  // cut to the buffer, not refused
    };
    for (const Case& c : cases) {
        // Must stop the test on null: the buffer could still hold the text of the row before, and
        // the comparison would then judge stale characters.
        ASSERT_NE(json_get_str(c.line, "name", out, sizeof out), nullptr) << c.line;
        EXPECT_STREQ(out, c.want) << c.line;
    }
    // Three spellings of one address. Quoted digits are hexadecimal with or without 0x, while the
    // bare 528482304 is decimal and equals 0x1F800000.
    for (const char* line : {"{\"addr\":\"1F800000\"}", "{\"addr\":\"0x1F800000\"}", "{\"addr\":528482304}"})
        EXPECT_EQ(json_get_hex(line, "addr", 0), 0x1F800000u) << line;
    // Quotes change the meaning: "4096" is read as hexadecimal digits, 0x4096 or 16,534, whereas a
    // bare 4096 would be 0x1000.
    EXPECT_EQ(json_get_hex("{\"addr\":\"4096\"}", "addr", 0), 0x4096u);
    EXPECT_EQ(json_get_hex("{}", "addr", 0xABCu), 0xABCu);
}

TEST(DebugFields, TraceWindowFields) {
    uint64_t lo = 0, hi = 0;
    // Both start at values other than the expected defaults 0 and 0xFFFFFFFF, so the checks show
    // that the call really wrote them.
    uint32_t alo = 1, ahi = 0;
    int count = 0;
    // The return value is the number of entries to dump, 256 when the request gives none. The
    // second argument is the newest sequence number, where the default window ends.
    EXPECT_EQ(fn_dump_parse("{}", 5000000, &lo, &hi, &alo, &ahi, &count), 256);
    // The default window reaches back 1,048,576 entries: 5,000,000 - 1,048,576 = 3,951,424.
    EXPECT_EQ(lo, 5000000u - 1048576u);
    EXPECT_EQ(hi, 5000000u);
    EXPECT_EQ(alo, 0u);
    EXPECT_EQ(ahi, 0xFFFFFFFFu);
    // With only 1,000 entries the window start stops at 0; an unsigned subtraction of 1,048,576
    // would wrap to a huge number. The call also shows that outputs the caller does not want may
    // be null.
    fn_dump_parse("{}", 1000, &lo, &hi, nullptr, nullptr, nullptr);
    EXPECT_EQ(lo, 0u);
    // A count of 0 is raised to 1. The bounds arrive in three spellings: "0x10" is 16, the bare 99
    // is decimal, and "80010000" is hexadecimal without a prefix.
    EXPECT_EQ(fn_dump_parse("{\"seq_lo\":\"0x10\",\"seq_hi\":99,\"addr_lo\":\"80010000\",\"count\":0}", 1000, &lo, &hi,
                            &alo, &ahi, &count),
              1);
    EXPECT_EQ(lo, 16u);
    EXPECT_EQ(hi, 99u) << "a bare number passes through hexadecimal text with its value";
    EXPECT_EQ(alo, 0x80010000u);
    // The upper limit of the count is 2,048, so together with the case above the result lies in
    // 1..2048 whatever the request says.
    EXPECT_EQ(fn_dump_parse("{\"count\":99999}", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 2048);
}

TEST(DebugFields, EscapedText) {
    // Room for 1,023 characters and the terminator; the fill cases below are measured against this
    // size.
    char out[1024];
    json_escape_string(out, "C:\\dumps\\a \"b\"\x1f\n");
    EXPECT_STREQ(out, "C:\\\\dumps\\\\a \\\"b\\\"\\u001F\\u000A");
    // Null is accepted and clears the buffer, which still held the text of the call before.
    json_escape_string(out, nullptr);
    EXPECT_STREQ(out, "");
    // Filling up: escapes are never cut in half, the text stays within 1,023 characters.
    const std::pair<std::string, size_t> fills[] = {{std::string(1022, 'a') + "\\", 1022},
                                                    {std::string(1020, 'a') + "\x01", 1020}};
    for (const auto& [fill, length] : fills) {
        json_escape_string(out, fill.c_str());
        EXPECT_EQ(std::strlen(out), length);
        EXPECT_TRUE(json::parse("\"" + std::string(out) + "\"", nullptr, false).is_string());
    }
}

TEST(DebugReply, PiecesLinesAndLimits) {
    debug_server_send_line("outside any command");  // dropped
    // Each send ends its piece with a line feed. One JSON reply can therefore be sent in parts,
    // provided that the breaks fall between tokens: a raw line feed inside a string would make the
    // reply invalid.
    EXPECT_EQ(reply_of([] {
                  debug_server_send_line("{\"a\":[");
                  debug_server_send_fmt("%d,%s", 1, "2");
                  debug_server_send_line("]}");
              }),
              "{\"a\":[\n1,2\n]}\n");
    // Compared as parsed values, so member order and spacing are free. What counts is that the
    // quotes inside the message are escaped; otherwise the reply would not parse at all.
    EXPECT_TRUE(json::parse(reply_of([] { debug_server_send_error(3, "bad \"path\""); })) ==
                json::parse("{\"id\":3,\"ok\":false,\"error\":\"bad \\\"path\\\"\"}"));

    const std::string wide(70000, 'w');  // past the formatting buffer: appended whole
    EXPECT_EQ(reply_of([&] { debug_server_send_fmt("%s", wide.c_str()); }), wide + "\n");

    // 64 MiB of buffer at most: the piece that does not fit is lost, earlier pieces stay.
    const std::string piece(40u << 20, 'p');
    // The first piece takes 40 MiB and a line feed; the second would bring the total past 80 MiB
    // and is dropped whole. The short piece after it still fits, so one lost piece does not close
    // the buffer to later ones.
    const std::string big = reply_of([&] {
        debug_server_send_line(piece.c_str());
        debug_server_send_line(piece.c_str());
        debug_server_send_line("end");
    });
    // One large piece with its line feed, plus the four characters of "end" and its own:
    // 41,943,040 + 1 + 4.
    EXPECT_EQ(big.size(), piece.size() + 1 + 4);
    EXPECT_EQ(big.substr(big.size() - 4), "end\n");
}

TEST(DebugReply, WordArrayStopsShortOfTheBufferEnd) {
    const uint32_t words[] = {0x80010000u, 0x1F801070u, 0xDEADBEEFu};
    char buf[64];
    size_t pos = 0;
    append_word_array(buf, sizeof buf, &pos, words, 3);
    EXPECT_STREQ(buf, "[\"0x80010000\",\"0x1F801070\",\"0xDEADBEEF\"]");
    // The position is left on the terminator, here 40: three quoted words of 12 characters, two
    // commas and two brackets. The next append can go on from there.
    EXPECT_EQ(pos, std::strlen(buf));
    char small[32];
    // Appending starts at the position passed in, so it has to go back to 0 before another buffer
    // is filled.
    pos = 0;
    // Two words need 27 characters with the brackets and the comma; a third would need 40, more
    // than the 32 bytes hold. The array is closed after the last word that fits, so a shortened
    // list still parses.
    append_word_array(small, sizeof small, &pos, words, 3);
    EXPECT_STREQ(small, "[\"0x80010000\",\"0x1F801070\"]");
    EXPECT_TRUE(json::parse(small, nullptr, false).is_array());
}

TEST(DebugPaths, OutputPathsStayInTheWorkingDirectory) {
    struct Case {
        const char* requested;
        const char* out;  // null: refused
    } cases[] = {
        {"shot.png", "shot.png"},
        {"dumps/./vram.bin", "dumps/vram.bin"},
        {"dumps\\a\\..\\b.wav", "dumps/b.wav"},
        {"a/../b/", "b"},
        {"a/..", "."},
        {"", nullptr},
        {"/etc/passwd", nullptr},
        {"\\\\server\\share\\x", nullptr},
        {"C:\\shot.png", nullptr},
        {"../shot.png", nullptr},
        {"a/../../shot.png", nullptr},
        {"a\\..\\..\\shot.png", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        // Fresh strings for each row: a message left over from an earlier refusal could otherwise
        // make the check for a non-empty error pass.
        std::string out, error;
        // Backslashes count as separators, "." and a trailing slash vanish, and ".." removes the
        // folder before it. Refused are the empty path, absolute paths, drive letters and any path
        // that climbs above its start: in "a/../../shot.png" the first ".." cancels "a" and the
        // second leaves.
        const bool ok = vx::debug::confine_output_path(c.requested, out, error);
        EXPECT_EQ(ok, c.out != nullptr) << error;
        if (c.out) EXPECT_EQ(out, c.out);
        else EXPECT_FALSE(error.empty());
    }
}

// Folders are judged where their links lead: inside the working directory is fine, outside is
// refused, and a missing folder is no refusal (nothing can be written into it). A link with an
// absolute target leads out, whether or not its target exists yet.
TEST(DebugPaths, FoldersAreJudgedWhereTheirLinksLead) {
    namespace fs = std::filesystem;
    // Real folders and links are needed here, because the text of a path such as "esc/x.png" does
    // not show that it leads outside.
    vxtest::ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    fs::create_directories(scratch.file("work/inner"));
    fs::create_directories(scratch.file("outside"));
    fs::create_directory_symlink("inner", scratch.file("work/alias"));
    fs::create_directory_symlink("../outside", scratch.file("work/esc"));
    fs::create_directory_symlink(scratch.file("outside/none"), scratch.file("work/dangling"));
    // Leads from work/inner back to work itself, so "inner/up/x.png" is work/x.png and accepted,
    // while "inner/up/esc/x.png" goes on through esc to the outside folder and is refused.
    fs::create_directory_symlink("..", scratch.file("work/inner/up"));
    // The current folder belongs to the whole process and is restored at the end of the test. The
    // checks in between are EXPECTs, which do not return early on failure, so that last step is
    // still reached.
    const fs::path old = fs::current_path();
    fs::current_path(scratch.file("work"));
    const struct {
        const char* requested;
        bool ok;
    } cases[] = {
        {"alias/x.png", true},          {"alias/missing/deeper/x.png", true},
        {"inner/up/x.png", true},       {"dangling/x.png", false},  // an absolute link
        {"esc/x.png", false},           {"esc/missing/x.png", false},
        {"inner/up/esc/x.png", false},  {"alias/../esc/x.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        std::string out, error;
        EXPECT_EQ(vx::debug::confine_output_path(c.requested, out, error), c.ok) << error;
        if (!c.ok) {
            // The message has to name the working directory; the tests that send dump commands
            // through the server look for the same words in the reply's error.
            EXPECT_NE(error.find("working directory"), std::string::npos) << error;
        }
    }
    fs::current_path(old);
}

// ---- the command table ----

const char* const k_table[] = {
    "phase_profile", "starv_ring", "data_shards", "vsync_query_hle", "warm_cd_route", "phase_hot", "idle_skip",
    "lockstep", "lockstep_func", "ping", "xlate", "parity_dump", "parity_ctl", "devtrace_dump", "devtrace_ctl",
    "latency", "vk_perf", "game_options", "stack_profile", "xprobe", "xprobe_arm", "xprobe_watch", "ce_profile",
    "frame", "frame_fingerprint", "record_frame", "record_frame_dump", "record_reads_dump", "get_registers",
    "read_ram", "dump_ram", "write_ram", "gpu_state", "geom_correction", "pgxp", "ws_aspect_cone_site",
    "ws_margin", "ws_hud_mode", "kernel_bless", "ws_aspect", "ws_nw", "scanline", "ws_backdrop_ring",
    "ws_ui_groups", "ws_backdrop_margin", "ws_backdrop_stretch", "ws_dbg_stretch", "ws_far_threshold",
    "ws_dome", "ws_dome_probe", "ws_census", "tolv_freshfix", "mem_words", "vram_peek", "gl_coh_ring",
    "gl_present_ring", "present_ring", "frame_perf", "gl_ws_ablate", "gl_interp", "gl_wide_fast",
    "synth_recurse", "gl_fbo_peek", "gl_vram_diff", "irq_state", "vblank_rate", "cycles_to_next_event",
    "timers_state", "cdrom_state", "cdrom_sector_dump", "cdrom_sector_history", "cdrom_sector_history_clear",
    "cdrom_command_history", "cdrom_command_history_clear", "cdrom_trace_dump", "cdrom_trace_clear",
    "dma_state", "dma_trace_dump", "dma_trace_clear", "dma_cdrom_history", "sio_state", "mc_status",
    "spu_status", "spu_voices", "spu_ram", "spu_events", "spu_events_reset", "audio_stats", "audio_wav",
    "audio_events", "card_buffer_dump", "sio_arm_audit", "sio_burst_stats", "pace_state", "chain_trace",
    "sio_trace", "sio_trace_window", "sio_pc_trace", "sio_pc_window", "sio_ctrl_reg_trace",
    "sio_ctrl_reg_window", "sio_ctrl_reg_clear", "restore_trace", "restore_trace_window", "restore_trace_clear",
    "thread_trace", "thread_trace_clear", "thread_ctx_ring", "sreg_trace_dump", "sreg_trace_find",
    "sreg_trace_stats", "sreg_trace_clear", "probe_trace", "probe_clear", "dirty_ram_stats",
    "dirty_ram_unsupported", "dirty_block_log", "dirty_flow_log", "dirty_insn_log", "dirty_insn_dump_file",
    "dirty_block_dump_file", "fntrace_arm", "fntrace_arm_clear", "fntrace_armed", "fntrace_clear",
    "fntrace_dump", "unknown_dispatch_log", "bioscall_dump", "bios_info", "hle_dump", "card_trace_dump",
    "card_txn_dump", "card_read_summary", "card_read_summary_reset", "card_data_writes",
    "card_data_writes_reset", "sio_irq_dump", "sio_irq_window", "evcb_snapshot", "evcb_walk_dump",
    "evcb_walk_stats", "imask_trace", "card_handoff", "watch", "unwatch", "wtrace_arm", "wtrace_disarm",
    "wtrace_disarm_all", "wtrace_reset", "wtrace_ranges", "wtrace_dump", "cdrom_timing_dump", "wtrace_stats",
    "wtrace_boot_dump", "wtrace_boot_summary", "wtrace_boot_stats", "wtrace_boot_reset", "wtrace_all_dump",
    "wtrace_all_stats", "wtrace_all_reset", "wtrace_trans_dump", "wtrace_trans_stats", "wtrace_trans_reset",
    "call_focus_dump", "call_focus_stats", "call_focus_reset", "wtrace_range", "wtrace_add", "wtrace_del",
    "wtrace_clear", "freeze_check", "d44_ring", "irqctx_ring", "sp_ring", "disp_ring", "cyc_watch",
    "cyc_watch_dump", "cyc_watch_clear", "pc_probe_arm", "pc_probe_dump", "pc_probe_clear", "mmio_dump",
    "mmio_clear", "capture_freeze", "rtrace_dump", "rtrace_clear", "rtrace_arm", "rtrace_ranges",
    "rtrace_stats", "gp1_dump", "mdec_state", "mdec_trace", "fmv_state", "mdec_trace_clear", "set_input",
    "press", "pad_status", "clear_input", "input_route_clear", "input_route_append", "input_route_start",
    "input_route_stop", "input_route_status", "savestate", "savestate_status", "turbo", "turbo_state", "pause",
    "continue", "step", "run_to_frame", "dirty_break_range", "dirty_break_clear", "dirty_break_state",
    "history", "get_frame", "frame_range", "frame_timeseries", "first_failure", "read_frame_ram",
    "set_snapshot", "get_snapshots", "screenshot", "screenshot_file", "screenshot_hires", "present_shot",
    "present_shot_seq", "display_ring_get", "display_ring_aux", "display_ring_stats", "dump_buffer",
    "wide_full", "wide_shot", "gpu_opcodes", "gpu_ring_stats", "gpu_frame_dump", "a0_history", "c0_history",
    "capture_quads", "get_quads", "gte_state", "gte_ring_dump", "gte_intpl_dump", "gte_frame_stats",
    "gte_latch_dump", "quit", "dispatch_stats", "dispatch_check", "dispatch_tail", "card_mgr_trace",
    "card_mgr_clear", "fn_filter", "fn_disable", "fn_clear", "fn_stats", "fn_entry_dump", "fn_entry_tail",
    "fn_exit_dump", "overlay_dump", "cd_read_log", "overlay_loader_status", "overlay_candidates",
    "overlay_native_ring", "overlay_irq_suppress_on", "overlay_irq_suppress_off", "overlay_irq_ratelimit",
    "overlay_native_event_granularity", "event_ring_dump", "event_ring_tail", "event_ring_clear",
    "overlay_diff_on", "overlay_diff_off", "overlay_shadow_dump", "overlay_shadow_detail", "overlay_fp_dump",
    "dirty_insn_gate", "insn_freeze", "insn_freeze_status", "insn_freeze_target", "s3_smear_watch",
    "callret_watch", "insn_freeze_snapshot", "ra_load_watch", "overlay_native_on", "overlay_native_off",
    "overlay_native_block", "overlay_cps_probe", "overlay_capture_dump", "cdrom_instant_rate", "cd_overwrite",
    "cdrom_bursts", "cdrom_timing", "turbo_loads", "turbo_audio_sink", "load_transitions", "autocompile_status",
    "autocompile_run", "overlay_rescan"
};

// Holds the command table to the names and order listed above. Adding, removing or moving a
// command means changing k_table, and for a new length the 298 as well.
TEST(DebugCommandTable, RowsInOrder) {
    constexpr int k_rows = int(sizeof k_table / sizeof k_table[0]);
    ASSERT_EQ(k_rows, 298);
    // Stops before the loop when the lengths differ, since a single missing row would shift the
    // others and report a failure for each of them.
    ASSERT_EQ(debug_command_count(), k_rows);
    std::set<std::string> names;
    for (int i = 0; i < k_rows; ++i) {
        EXPECT_STREQ(debug_command_name(i), k_table[i]) << "row " << i;
        EXPECT_NE(debug_command_handler(i), nullptr) << k_table[i];
        // Looking a name up must lead back to the handler of its own row. A name listed twice with
        // different handlers fails here; one listed twice with the same handler is caught by the
        // set below.
        EXPECT_EQ(debug_command_find(k_table[i]), debug_command_handler(i)) << k_table[i];
        names.insert(k_table[i]);
    }
    EXPECT_EQ(names.size(), size_t(k_rows)) << "names are distinct";
    // An index one past the end or below 0 gives null instead of reading outside the table, so a
    // caller may walk the names until null.
    EXPECT_EQ(debug_command_name(k_rows), nullptr);
    EXPECT_EQ(debug_command_handler(-1), nullptr);
}

TEST(DebugCommandTable, LookupIsExact) {
    // Pairs of names that share one handler; both must stay in the table, as the test above
    // expects each of them in a row of its own.
    const std::pair<const char*, const char*> same[] = {
        {"read_ram", "dump_ram"}, {"wtrace_arm", "wtrace_add"}, {"wtrace_disarm", "wtrace_del"},
        {"wtrace_reset", "wtrace_clear"}};
    for (const auto& [a, b] : same) EXPECT_EQ(debug_command_find(a), debug_command_find(b)) << a;
    EXPECT_NE(debug_command_find("ping"), nullptr);
    // Another case, a trailing blank, the empty name and a mere prefix must all miss: lookup
    // neither trims nor completes what it is given.
    for (const char* unknown : {"Ping", "ping ", "", "pin"}) EXPECT_EQ(debug_command_find(unknown), nullptr) << unknown;
    EXPECT_EQ(debug_command_find(nullptr), nullptr);
    // Rows of families not built yet answer alike.
    const json j = json::parse(reply_of([] { vx::debug::cmd_not_built(5, "{}"); }));
    EXPECT_EQ(j, json::parse("{\"id\":5,\"ok\":false,\"error\":\"not available in this build\"}"));
}

// ---- phase sampler ----

using vx::debug::HotTable;
using vx::debug::PhaseSampler;

// The caller supplies the clock, so the tests choose which seconds the window covers and need
// neither sleeps nor the sampling thread. A malformed reply throws in the parse and fails the
// test.
json profile(const PhaseSampler& s, const char* line, uint64_t now_ms) {
    return json::parse(reply_of([&] { vx::debug::phase_profile_reply(1, line, s, now_ms); }));
}

// Takes no time, unlike the profile: the hot tables are ranked over the samples they hold and not
// over a window of seconds.
json hot(const PhaseSampler& s, const char* line) {
    return json::parse(reply_of([&] { vx::debug::phase_hot_reply(1, line, s); }));
}

TEST(PhaseSampler, ProfileWindowCountsWholeSecondsOnly) {
    static PhaseSampler s;
    // Second 2: 4 samples (interp, native, static, gpu); second 3: 2 samples, one in an exception.
    s.sample(2000, 1, false, 0, 0);
    // The counts expected below fix the phase numbers: 1 interp, 2 native, 3 static, 4 gpu, 0
    // other. The fourth argument is the native function's address and the fifth the static one's,
    // with 0 for unknown.
    s.sample(2100, 2, false, 0x80030000, 0);
    s.sample(2200, 3, false, 0, 0x80040000);
    s.sample(2300, 4, false, 0, 0);
    // A sample taken in an exception is counted twice over, once in its phase, here "other", and
    // once in exc_samples; the latter is therefore no part of the sum of phases.
    s.sample(3000, 0, true, 0, 0);
    // The last millisecond of second 3: times are grouped by whole seconds, 3999 / 1000 = 3.
    s.sample(3999, 1, false, 0, 0);
    s.sample(4500, 1, false, 0, 0);  // the running second never counts

    // 4600 lies in second 4, so a window of 2 covers seconds 2 and 3 and finds 4 + 2 samples. The
    // interp ones are those at 2000 and 3999.
    json j = profile(s, "{\"window\":2}", 4600);
    EXPECT_EQ(j["window_s"], 2);
    EXPECT_EQ(j["samples"], 6);
    EXPECT_EQ(j["interp_samples"], 2);
    EXPECT_EQ(j["native_samples"], 1);
    EXPECT_EQ(j["static_samples"], 1);
    EXPECT_EQ(j["gpu_samples"], 1);
    EXPECT_EQ(j["other_samples"], 1);
    EXPECT_EQ(j["exc_samples"], 1);
    // 2 of 6 samples, written with four decimals.
    EXPECT_DOUBLE_EQ(j["interp_share"].get<double>(), 0.3333);
    // The totals ignore the window: they include the sample at 4500 in the running second, which
    // makes 7 in all and 3 for interp.
    EXPECT_EQ(j["samples_total"], 7);
    EXPECT_EQ(j["interp_total"], 3);
    EXPECT_EQ(profile(s, "{\"window\":1}", 4600)["samples"], 2);

    // Window clamps: 1..62, 10 by default.
    EXPECT_EQ(profile(s, "{}", 4600)["window_s"], 10);
    EXPECT_EQ(profile(s, "{\"window\":0}", 4600)["window_s"], 1);
    EXPECT_EQ(profile(s, "{\"window\":-4}", 4600)["window_s"], 1);
    EXPECT_EQ(profile(s, "{\"window\":100}", 4600)["window_s"], 62);

    // 64 s later the slot of second 2 is asked for second 66; it still holds second 2: nothing.
    j = profile(s, "{\"window\":1}", 67000);
    EXPECT_EQ(j["samples"], 0);
    // Checked as text because parsing would lose the four decimals. With no samples the share has
    // no divisor, and the reply must still hold a plain number, as JSON has no way to write "not a
    // number".
    std::string text = reply_of([&] { vx::debug::phase_profile_reply(1, "{}", s, 67000); });
    EXPECT_NE(text.find("\"interp_share\":0.0000,"), std::string::npos) << "no samples: every share is 0";
}

TEST(PhaseSampler, HotTablesRankAndCountDrops) {
    static PhaseSampler s;
    // Three static entries: 0x80040000 three times, 0x80050000 and 0x80060000 once each.
    for (uint32_t a : {0x80050000u, 0x80040000u, 0x80040000u, 0x80060000u, 0x80040000u}) s.sample(0, 3, false, 0, a);
    // The address 0 enters no table entry, yet the sample raises the phase total from 5 to 6.
    s.sample(0, 3, false, 0, 0);  // unknown function: counted in the phase total only
    json j = hot(s, "{\"set\":\"static\",\"top\":2}");
    EXPECT_EQ(j["set"], "static");
    EXPECT_EQ(j["phase_samples_total"], 6);
    ASSERT_EQ(j["top"].size(), 2u);
    EXPECT_EQ(j["top"][0]["addr"], "0x80040000");
    EXPECT_EQ(j["top"][0]["samples"], 3);
    // The share is taken of the whole phase, unknown functions included: 3 / 6, not 3 / 5.
    EXPECT_DOUBLE_EQ(j["top"][0]["share"].get<double>(), 0.5);
    // The single letter "s" also selects the static set, and without a "top" field all three
    // entries fit in the answer.
    EXPECT_EQ(hot(s, "{\"set\":\"s\"}")["top"].size(), 3u);
    // A missing or unknown set falls back to native. No native sample was fed, so its total is 0
    // and the list is an empty array.
    for (const char* line : {"{}", "{\"set\":\"native\"}", "{\"set\":\"xyz\"}"}) {
        const json n = hot(s, line);
        EXPECT_EQ(n["set"], "native") << line;
        EXPECT_EQ(n["phase_samples_total"], 0) << line;
        EXPECT_TRUE(n["top"].empty()) << line;
    }

    // Addresses whose word numbers agree modulo 4,096 start at one slot: 16 probes hold 16 of
    // them; the 17th is a drop, while the held ones keep counting.
    HotTable t;
    // The word number is the address divided by 4, here k * 4096 + 5, which leaves 5 modulo 4,096
    // for every k. All 17 addresses thus compete for the same 16 places, and k = 17 finds none
    // free.
    for (uint32_t k = 1; k <= 17; ++k) t.note(4u * (k * 4096u + 5u));
    // Notes k = 1 again after the drop, to show that a full run of places still finds and counts
    // an address it holds.
    t.note(4u * (1u * 4096u + 5u));
    EXPECT_EQ(t.drops(), 1u);
    // A dropped sample still counts in the phase total: 17 first notes and one repeat.
    EXPECT_EQ(t.phase_total(), 18u);
    HotTable::Entry top[64];
    // Returns how many entries were filled in, 16 here, although the array has room for 64;
    // entries past that number must not be read.
    ASSERT_EQ(t.top(top, 64), 16);
    EXPECT_EQ(top[0].count, 2u);
    EXPECT_EQ(top[0].addr, 4u * (4096u + 5u));
    // Equal counts keep slot order (slot = probe position here).
    EXPECT_EQ(top[1].addr, 4u * (2u * 4096u + 5u));
    EXPECT_EQ(top[15].addr, 4u * (16u * 4096u + 5u));

    // top clamps to 1..64.
    static PhaseSampler many;
    // 70 distinct native addresses, more than the limit of 64, so the replies below are shortened
    // by the clamp and not by a lack of entries.
    for (uint32_t a = 1; a <= 70; ++a) many.sample(0, 2, false, 0x80000000u + a * 4u, 0);
    EXPECT_EQ(hot(many, "{\"top\":0}")["top"].size(), 1u);
    EXPECT_EQ(hot(many, "{\"top\":1000}")["top"].size(), 64u);
    // Without a "top" field the list holds 20 entries.
    EXPECT_EQ(hot(many, "{}")["top"].size(), 20u);
}

}  // namespace
