// The inspection commands through the server on an idle machine (the test BIOS loaded, the guest
// not running): every row of the command table answers one JSON object with its id, and the edge
// cases of each family are tables of requests: memory length clamps and bus writes, input override
// sequences, frame-range limits and the frame-RAM window rule, probes and the dirty-RAM break,
// ring windows, savestate refusals, pictures that decode to the GPU's display picture, and output
// paths that leave the working directory.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "debug/debug_inspect.h"
#include "diagnostics/device_trace.h"
#include "diagnostics/parity_trace.h"
#include "debug_client.h"
#include "fixture_machine.h"
#include "gpu/gpu.h"
#include "frontend/frontend_debug_ops.h"
#include "frontend/frontend_rings.h"
#include "frontend/mod_settings.h"
#include "platform/present_shot.h"
#include "sound_input/audio_trace.h"
#include "test_util.h"

using nlohmann::json;

namespace {

namespace fs = std::filesystem;

// Sends one-line JSON requests to the debug server and checks the replies, often against the
// module state behind them, which the tests also set up or read directly. The machine is booted
// once into this shared context, and main sets the environment that arms some recorders before the
// server starts. Frame history, rings, VRAM and switches carry over from test to test, so tests
// either measure from a starting count or put back what they changed. Some expectations, such as
// an empty frame history, hold only in the order the tests are written.
CPUState s_ctx;

int port() { return dbgtest::ServerEnvironment::port(); }
// Gives the raw reply, for checks on bytes that parsing would lose, such as the empty line that
// ends a parity_ctl reply.
std::string ask(const std::string& line) { return dbgtest::pumped(port(), line + "\n"); }
json ask_json(const std::string& line) { return dbgtest::parsed(ask(line)); }
// When the reply has no error member, the whole reply comes back inside a marker text. A
// comparison with the expected message then fails and shows what was answered, instead of throwing
// on a lookup.
std::string error_of(const std::string& line) {
    const json j = ask_json(line);
    return j.is_object() && j.contains("error") ? j["error"].get<std::string>() : "<no error: " + j.dump() + ">";
}

// The machine every test reads: the test BIOS in the bus, devices initialised, nothing running.
// Runs a test in `dir` and goes back to the old working directory however the test ends.
class InFolder {
public:
    // old_ is filled in by the initialiser list before the body changes folder. Should the change
    // throw, the destructor doesn't run, and the process is still where it was.
    explicit InFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    // Also runs when an ASSERT returns from the test early. The working directory belongs to the
    // whole process, so a test that skipped this would change the meaning of relative paths in
    // later tests.
    ~InFolder() { fs::current_path(old_); }
    // A copy would go back to the old folder a second time, possibly in the middle of another
    // test.
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path old_;
};

class Inspect : public ::testing::Test {
protected:
    // Runs once before the first Inspect test, not before each one, so a change to RAM, registers
    // or devices stays visible to the tests after it.
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(vxtest::boot_fixture_machine(s_ctx, vxtest::fixture("testbios.rom"), error)) << error;
        mod_settings_install_hooks();  // the presentation switches, as start-up hands them to the server
    }
};

// Armed at server start from PSX_PC_PROBE (see main), before any command cleared it. Runs first: the
// other tests re-arm and clear the table.
TEST(InspectStart, PcProbesArmedFromTheEnvironment) {
    // main passes four values. 0x80010000 and 0x00010000 are one physical address and 0 is
    // dropped, which leaves two probes; slot 1 therefore shows 0x80010004 in its physical form.
    const json j = ask_json("{\"cmd\":\"pc_probe_dump\"}");
    EXPECT_EQ(j["armed"], 1);
    EXPECT_EQ(j["n_pcs"], 2);
    EXPECT_EQ(j["sample_max"], 48);
    EXPECT_EQ(j["slots"][1]["pc"], "0x00010004");
}

// ---- guest memory ----

TEST_F(Inspect, MemoryReadsClampTheirLengthAndWritesGoThroughTheBus) {
    struct Case {
        const char* request;
        size_t bytes;  // bytes in "hex" (or words in "words")
    };
    // Lengths of zero or less become 1, and 3,000,000 is cut to 2,097,152, the 2 MiB of main RAM.
    // Word counts are kept within 1 to 256, and an absent count means 16.
    const Case reads[] = {
        {"{\"cmd\":\"read_ram\",\"addr\":\"80010000\",\"len\":0}", 1},
        {"{\"cmd\":\"read_ram\",\"addr\":\"80010000\",\"len\":-7}", 1},
        {"{\"cmd\":\"dump_ram\",\"addr\":\"0x80010000\",\"len\":5}", 5},
        {"{\"cmd\":\"read_ram\",\"addr\":\"80000000\",\"len\":3000000}", 2097152},
        {"{\"cmd\":\"mem_words\",\"addr\":\"80010000\",\"count\":0}", 1},
        {"{\"cmd\":\"mem_words\",\"addr\":\"80010000\",\"count\":300}", 256},
        {"{\"cmd\":\"mem_words\",\"addr\":\"80010000\"}", 16},
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(c.request);
        const json j = ask_json(c.request);
        ASSERT_TRUE(j.is_object());
        // Both kinds of request share the table; the member found in the reply decides whether the
        // expected number counts words or bytes.
        if (j.contains("words")) {
            EXPECT_EQ(j["words"].size(), c.bytes);
        } else {
            EXPECT_EQ(j["len"], c.bytes);
            // Two hex digits stand for each byte, so the reported length and the data sent must
            // agree.
            EXPECT_EQ(j["hex"].get<std::string>().size(), c.bytes * 2);
        }
    }

    // The low byte of val, through the bus, as the guest would store it; read back both ways.
    ASSERT_EQ(ask_json("{\"cmd\":\"write_ram\",\"addr\":\"801FFF00\",\"val\":\"1FF\"}")["ok"], true);
    // Addresses and values work with or without the 0x prefix; the request before this one used
    // neither. It stored 1FF at the byte below, where only FF may land, leaving this byte free to
    // become 5A.
    ask_json("{\"cmd\":\"write_ram\",\"addr\":\"0x801FFF01\",\"val\":\"0x5A\"}");
    // The RAM array is indexed by physical offset, so the segment bits of 0x801FFF00 are gone from
    // the index.
    EXPECT_EQ(g_psx_ram[0x1FFF00], 0xFF);
    EXPECT_EQ(ask_json("{\"cmd\":\"read_ram\",\"addr\":\"801FFF00\",\"len\":2}")["hex"], "ff5a");
    // The same two bytes, FF then 5A, read as a little-endian word: the lower address supplies the
    // low digits. The upper half must still be zero from the boot.
    EXPECT_EQ(ask_json("{\"cmd\":\"mem_words\",\"addr\":\"801FFF00\",\"count\":1}")["words"][0], "0x00005AFF");
    // The ROM must read the same through its uncached KSEG1 address and its physical address.
    EXPECT_EQ(ask_json("{\"cmd\":\"read_ram\",\"addr\":\"BFC00000\",\"len\":4}")["hex"],
              ask_json("{\"cmd\":\"read_ram\",\"addr\":\"1FC00000\",\"len\":4}")["hex"]);

    // The last of these requests carries a value but no address, and must still name the address
    // as the missing field.
    for (const char* line : {"{\"cmd\":\"read_ram\"}", "{\"cmd\":\"mem_words\"}", "{\"cmd\":\"write_ram\",\"val\":1}"})
        EXPECT_EQ(error_of(line), "missing addr") << line;
    EXPECT_EQ(error_of("{\"cmd\":\"write_ram\",\"addr\":\"801FFF00\"}"), "missing val");

    const json regs = ask_json("{\"cmd\":\"get_registers\"}");
    EXPECT_EQ(regs["gpr"].size(), 32u);
    // This is the processor's reset state: execution starts at the ROM's reset vector, and the
    // status register has only BEV (bit 22) set. It holds because no test here runs the guest.
    EXPECT_EQ(regs["pc"], "0xBFC00000");
    EXPECT_EQ(regs["cop0_sr"], "0x00400000");
}

// ---- input override ----

TEST_F(Inspect, InputOverrideSequences) {
    struct Case {
        std::vector<std::string> requests;
        std::vector<int32_t> samples;  // what the accessor yields, call after call
        int axis_valid;
        uint32_t axes;
    };
    // A value of -1 means no override. A press without frames lasts two samples, while frames 0
    // holds it for as long as it is sampled here. Axes pack lx in the low byte, then ly, rx and
    // ry, with 0x80 for those not given: lx 300 becomes FF, ly -5 becomes 80 and ry 7 stays,
    // giving 0x078080FF. In the route case the buttons value 40 never shows, neither during the
    // route nor after it.
    const Case cases[] = {
        {{"{\"cmd\":\"press\",\"buttons\":4096}"}, {4096, 4096, -1, -1}, 0, 0},
        {{"{\"cmd\":\"press\",\"buttons\":1,\"frames\":0}"}, {1, 1, 1, 1, 1}, 0, 0},
        {{"{\"cmd\":\"set_input\",\"buttons\":\"0xFFFF\",\"lx\":0}"}, {0xFFFF, 0xFFFF}, 1, 0x80808000u},
        {{"{\"cmd\":\"set_input\",\"buttons\":\"FFFFFFFF\"}"}, {-1}, 0, 0},
        {{"{\"cmd\":\"press\",\"buttons\":2,\"lx\":300,\"ly\":-5,\"ry\":7}"}, {2, 2, -1}, 1, 0x078080FFu},
        {{"{\"cmd\":\"input_route_append\",\"frames\":3,\"buttons\":1}",
          "{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":2}", "{\"cmd\":\"set_input\",\"buttons\":\"40\"}",
          "{\"cmd\":\"input_route_start\"}"},
         {1, 1, 1, 2, -1},
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requests.back());
        // Both are needed: a held override and the steps of a route are separate state, and either
        // would leak into the next case's samples.
        ask("{\"cmd\":\"clear_input\"}");
        ask("{\"cmd\":\"input_route_clear\"}");
        for (const std::string& r : c.requests) ASSERT_EQ(ask_json(r)["ok"], true) << r;
        uint32_t axes = 0;
        // Asking for the axes doesn't use up a frame of the press; the two-sample cases below
        // still yield both samples afterwards.
        EXPECT_EQ(debug_server_get_axis_override(&axes), c.axis_valid);
        if (c.axis_valid) {
            EXPECT_EQ(axes, c.axes);
        }
        // Each call consumes one frame of a press or a route step, so an extra call placed before
        // or inside this loop would shift every later sample.
        for (size_t i = 0; i < c.samples.size(); ++i) EXPECT_EQ(debug_server_get_input_override(), c.samples[i]) << i;
    }
    // After the route of the last case has played out.
    EXPECT_EQ(ask_json("{\"cmd\":\"input_route_status\"}"),
              json::parse("{\"id\":0,\"ok\":true,\"active\":false,\"steps\":2,\"index\":2,\"remaining\":0}"));
    const json pad = ask_json("{\"cmd\":\"pad_status\"}");
    for (const char* m : {"pad", "slot0", "slot1", "override", "override_frames", "override_axes", "override_axes_valid"})
        EXPECT_TRUE(pad.contains(m)) << m;

    // Refusals, in the order they are checked.
    ask("{\"cmd\":\"input_route_clear\"}");
    EXPECT_EQ(error_of("{\"cmd\":\"input_route_start\"}"), "input route is empty");
    // Frames are checked before buttons, and buttons must lie within 16 bits: 65536 is one too
    // many. A press with -1 is treated as if no buttons had been given.
    EXPECT_EQ(error_of("{\"cmd\":\"input_route_append\",\"frames\":0,\"buttons\":1}"), "frames must be positive");
    EXPECT_EQ(error_of("{\"cmd\":\"input_route_append\",\"frames\":1}"), "buttons must be a 16-bit pad word");
    EXPECT_EQ(error_of("{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":65536}"),
              "buttons must be a 16-bit pad word");
    EXPECT_EQ(error_of("{\"cmd\":\"set_input\"}"), "missing buttons");
    EXPECT_EQ(error_of("{\"cmd\":\"press\",\"buttons\":-1}"), "missing buttons");
    // The handler itself fills the table (outside a request it answers nothing); the last step
    // and the refusal go through the server.
    for (int i = 0; i < 4095; ++i) vx::debug::cmd_input_route_append(0, "{\"frames\":1,\"buttons\":3}");
    // The 4,095 direct calls and this one fill the table exactly; the next append is the first to
    // be refused.
    EXPECT_EQ(ask_json("{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":3}")["steps"], 4096);
    EXPECT_EQ(error_of("{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":3}"), "input route is full");
    ask("{\"cmd\":\"input_route_start\"}");
    // The table is still full at this point, so the answer also shows that a running route is
    // checked before a full one.
    EXPECT_EQ(error_of("{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":3}"), "input route is active");
    // The route was started and is still active, so both clears are needed before the last check
    // can find no override left for the tests that follow.
    ask("{\"cmd\":\"clear_input\"}");
    ask("{\"cmd\":\"input_route_clear\"}");
    EXPECT_EQ(debug_server_get_input_override(), -1);
}

// ---- frame history, snapshots and fingerprints ----

TEST_F(Inspect, FrameHistoryRangesAndTheFrameRamWindow) {
    // Requires that no earlier test has recorded a frame. The newest member is 0 for an empty
    // history as well as for one holding just frame 0, so only count tells the two apart.
    const json before = ask_json("{\"cmd\":\"history\"}");
    EXPECT_EQ(before["count"], 0);
    EXPECT_EQ(before["newest"], 0);
    EXPECT_EQ(error_of("{\"cmd\":\"get_frame\",\"frame\":0}"), "frame not in buffer");
    EXPECT_EQ(ask_json("{\"cmd\":\"frame_fingerprint\"}")["entries"].size(), 0u);

    // Slot 2 watches 128 bytes at 0x80010000; RAM there holds its offsets.
    for (int i = 0; i < 256; ++i) g_psx_ram[0x10000 + i] = uint8_t(i);
    EXPECT_EQ(error_of("{\"cmd\":\"set_snapshot\",\"slot\":4,\"addr\":\"80010000\"}"), "invalid slot (0-3)");
    EXPECT_EQ(error_of("{\"cmd\":\"set_snapshot\",\"slot\":2}"), "missing addr");
    ASSERT_EQ(ask_json("{\"cmd\":\"set_snapshot\",\"slot\":2,\"addr\":\"80010000\"}")["addr"], "0x80010000");
    // The slot is armed first so that address 0 has a flag to clear. Otherwise an inactive slot
    // would prove nothing.
    ask("{\"cmd\":\"set_snapshot\",\"slot\":3,\"addr\":\"80010000\"}");
    EXPECT_EQ(ask_json("{\"cmd\":\"set_snapshot\",\"slot\":3,\"addr\":\"0\"}")["addr"], "0x00000000");
    const json snaps = ask_json("{\"cmd\":\"get_snapshots\"}")["snapshots"];
    EXPECT_EQ(snaps[2]["active"], 1);
    EXPECT_EQ(snaps[3]["active"], 0) << "address 0 clears the slot's flag";

    // Starting the counter at 0 makes the twelve recordings frames 0 to 11, which the ranges and
    // windows below rely on.
    host_frame_count_set(0);
    const uint64_t frames = 12;
    // Each recording stores the current frame, its snapshot bytes included, and moves the frame
    // counter on by one. The watched RAM must therefore be filled before this loop.
    for (uint64_t f = 0; f < frames; ++f) debug_server_record_frame();
    EXPECT_EQ(host_frame_count(), frames);
    const json h = ask_json("{\"cmd\":\"history\"}");
    EXPECT_EQ(h["count"], frames);
    EXPECT_EQ(h["oldest"], 0);
    EXPECT_EQ(h["newest"], frames - 1);
    const json f3 = ask_json("{\"cmd\":\"get_frame\",\"frame\":3}");
    EXPECT_EQ(f3["frame"], 3);
    EXPECT_EQ(f3["verify_pass"], -1);
    EXPECT_EQ(f3["last_func"], "(no tracking)");
    EXPECT_EQ(f3["gpr"].size(), 32u);
    EXPECT_EQ(error_of("{\"cmd\":\"get_frame\"}"), "missing frame");
    // Frames without a verification result don't count as failures, so the search ends with -1.
    EXPECT_EQ(ask_json("{\"cmd\":\"first_failure\"}")["frame"], -1);

    struct Range {
        const char* request;
        const char* error;  // "" for a list
        size_t entries;
        size_t available;   // entries that are records, not placeholders
    };
    // Both ends are included: 10 to 210 is 201 frames and refused, 10 to 209 is exactly 200. Of
    // those only frames 10 and 11 exist, so 198 entries are placeholders. A range that runs
    // backwards is an empty list, but a negative start counts as missing.
    const Range ranges[] = {
        {"{\"cmd\":\"frame_range\",\"start\":10,\"end\":210}", "max 200 frames per request", 0, 0},
        {"{\"cmd\":\"frame_range\",\"start\":10,\"end\":209}", "", 200, 2},
        {"{\"cmd\":\"frame_range\",\"start\":5,\"end\":3}", "", 0, 0},
        {"{\"cmd\":\"frame_range\",\"start\":-1,\"end\":3}", "missing start/end", 0, 0},
        {"{\"cmd\":\"frame_timeseries\",\"start\":0,\"end\":199}", "", 200, frames},
        {"{\"cmd\":\"frame_timeseries\",\"start\":0}", "missing start/end", 0, 0},
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.request);
        const json j = ask_json(r.request);
        if (r.error[0]) {
            EXPECT_EQ(j["error"], r.error);
            continue;
        }
        // The two commands name their lists differently, "frames" and "ts", and share the rest of
        // the check.
        const json& list = j.contains("frames") ? j["frames"] : j["ts"];
        ASSERT_EQ(list.size(), r.entries);
        size_t held = 0;
        // A placeholder is either not an object or carries an "available" member; both forms must
        // be left out of the count.
        for (const json& e : list) held += e.is_object() && !e.contains("available");
        EXPECT_EQ(held, r.available);
    }

    struct Window {
        const char* request;
        const char* hex;  // "" when refused with `error`
        const char* error;
    };
    // The snapshot covers offsets 0 to 127. Offset 0x64 is 100, so 28 bytes end exactly at 128 and
    // 29 go one past it. 0x8000FFFF starts one byte too early; a request that only partly overlaps
    // the region is refused as a whole.
    const Window windows[] = {
        {"{\"cmd\":\"read_frame_ram\",\"frame\":4,\"addr\":\"80010064\",\"len\":28}", "", ""},
        {"{\"cmd\":\"read_frame_ram\",\"frame\":4,\"addr\":\"80010064\",\"len\":29}", nullptr,
         "address not in any snapshot region for this frame"},
        {"{\"cmd\":\"read_frame_ram\",\"frame\":4,\"addr\":\"8001000E\",\"len\":2}", "0e0f", ""},
        {"{\"cmd\":\"read_frame_ram\",\"frame\":4,\"addr\":\"8000FFFF\",\"len\":2}", nullptr,
         "address not in any snapshot region for this frame"},
        {"{\"cmd\":\"read_frame_ram\",\"frame\":99,\"addr\":\"80010000\"}", nullptr, "frame not in buffer"},
        {"{\"cmd\":\"read_frame_ram\",\"addr\":\"80010000\"}", nullptr, "missing frame"},
        {"{\"cmd\":\"read_frame_ram\",\"frame\":4}", nullptr, "missing addr"},
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(w.request);
        const json j = ask_json(w.request);
        // A null hex expects the error, and a filled one is compared exactly. An empty one marks
        // the 28-byte read, checked by its 56 digits and its first two bytes, 0x64 and 0x65, which
        // equal their own offsets.
        if (!w.hex) {
            EXPECT_EQ(j["error"], w.error);
        } else if (w.hex[0]) {
            EXPECT_EQ(j["hex"], w.hex);
        } else {
            EXPECT_EQ(j["hex"].get<std::string>().size(), 56u);
            EXPECT_EQ(j["hex"].get<std::string>().substr(0, 4), "6465");
        }
    }
    // The length is cut to 128 before the window is tested, so 300 bytes from the region's start
    // succeed although 29 bytes from offset 100 don't.
    EXPECT_EQ(ask_json("{\"cmd\":\"read_frame_ram\",\"frame\":4,\"addr\":\"80010000\",\"len\":300}")["len"], 128);

    // One fingerprint per frame with the start values of the hashes.
    const json fp = ask_json("{\"cmd\":\"frame_fingerprint\",\"frame_lo\":5,\"frame_hi\":6}");
    // The total counts all recorded frames, whatever range was asked for; only the entries are
    // filtered.
    EXPECT_EQ(fp["total"], frames);
    ASSERT_EQ(fp["entries"].size(), 2u);
    EXPECT_EQ(fp["entries"][0]["frame"], 5);
    EXPECT_EQ(fp["entries"][0]["wr"], "0x14650fb0739d0383");
    EXPECT_EQ(ask_json("{\"cmd\":\"frame_fingerprint\",\"count\":3}")["entries"].size(), 3u);
}

// The read recording (armed from PSX_READ_WATCH at server start, see main) lists the RAM reads it
// holds, which are the only entries anything records.
TEST_F(Inspect, ReadRecordingListsTheRamReadsOfTheArmedFrame) {
    // Nothing below can be recorded unless main's PSX_READ_WATCH was taken up at server start, so
    // the test stops here if it was not.
    ASSERT_EQ(g_ram_read_watch_active, 1);
    // Arms the frame now in progress. No frame may be recorded between this and the reads, or the
    // counter would leave the armed frame.
    const json armed = ask_json("{\"cmd\":\"record_frame\",\"frame\":" + std::to_string(host_frame_count()) + "}");
    EXPECT_EQ(armed["armed_frame"], host_frame_count());
    // Written straight into the RAM array, so the setup itself is no bus read. The bytes 11 22 33
    // 44 come back as the little-endian word 0x44332211.
    std::memcpy(g_psx_ram + 0x20004, "\x11\x22\x33\x44", 4);
    psx_read_word(0x80020004u);   // watched
    // The range is 0x20000 to 0x20010 with the end left out, so a read at the end address must not
    // appear in the total of 2.
    psx_read_word(0x80020010u);   // just past the range
    psx_read_word(0x00020000u);   // watched, through KUSEG
    const json reads = ask_json("{\"cmd\":\"record_reads_dump\"}");
    EXPECT_EQ(reads["total"], 2);
    ASSERT_EQ(reads["entries"].size(), 2u);
    EXPECT_EQ(reads["entries"][0]["addr"], "0x00020004");
    EXPECT_EQ(reads["entries"][0]["val"], "0x44332211");
    EXPECT_EQ(ask_json("{\"cmd\":\"record_reads_dump\",\"offset\":1}")["entries"].size(), 1u);
    // The general dump lists the same reads when filtered by kind 4, while kind 0 matches none, so
    // the filter is applied and not merely accepted.
    EXPECT_EQ(ask_json("{\"cmd\":\"record_frame_dump\",\"kind\":4}")["entries"][1]["kind"], "ramr");
    EXPECT_EQ(ask_json("{\"cmd\":\"record_frame_dump\",\"kind\":0}")["entries"].size(), 0u);

    // Disarmed: nothing more is recorded, and the recording is cleared.
    EXPECT_EQ(ask_json("{\"cmd\":\"record_frame\"}")["armed_frame"], -1);
    psx_read_word(0x80020004u);
    EXPECT_EQ(ask_json("{\"cmd\":\"record_reads_dump\"}")["total"], 0);
}

// ---- probes and the dirty-RAM break ----

TEST_F(Inspect, CycleWatchPcProbesAndTheDirtyBreak) {
    // Without an end the watch is a single anchor: region 0 and a default of 16 hits. The physical
    // address is the given one with its segment bits removed.
    const json anchor = ask_json("{\"cmd\":\"cyc_watch\",\"pc\":\"80010000\"}");
    EXPECT_EQ(anchor, json::parse("{\"id\":0,\"ok\":true,\"anchor\":\"0x80010000\",\"anchor_phys\":\"0x00010000\","
                                  "\"end\":\"0x00000000\",\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":16}"));
    struct Case {
        const char* request;
        const char* member;
        json want;
    };
    // The rows run in order, and the pc_probe_dump row reads what the refused arming before it
    // left behind. Hits are kept within 1 to 1024. An end of 0xA0000000 is physical 0 and counts
    // as no end. Duplicate and zero probe addresses are dropped, 17 addresses are cut to 16, and a
    // sample limit of 99 becomes 64. A break range with equal ends is empty and refused.
    const Case cases[] = {
        {"{\"cmd\":\"cyc_watch\",\"pc\":\"80010000\",\"n\":5000}", "max_hits", 1024},
        {"{\"cmd\":\"cyc_watch\",\"pc\":\"80010000\",\"n\":0}", "max_hits", 1},
        {"{\"cmd\":\"cyc_watch\",\"pc\":\"80010000\",\"end\":\"0xA0000000\"}", "region", 0},
        {"{\"cmd\":\"cyc_watch\",\"pc\":\"80010000\",\"end\":\"80010040\"}", "region", 1},
        {"{\"cmd\":\"cyc_watch\"}", "error", "cyc_watch requires pc"},
        {"{\"cmd\":\"pc_probe_arm\",\"pcs\":\"0x80010000, 0x80010000 0\"}", "n_pcs", 1},
        {"{\"cmd\":\"pc_probe_arm\",\"pcs\":\"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\"}", "n_pcs", 16},
        {"{\"cmd\":\"pc_probe_arm\",\"zq_intro\":2,\"pcs\":\"0x80044580\"}", "n_pcs", 8},
        {"{\"cmd\":\"pc_probe_arm\",\"zq_intro\":9}", "n_pcs", 9},
        {"{\"cmd\":\"pc_probe_arm\",\"zq_intro\":9}", "zq_intro", 9},
        {"{\"cmd\":\"pc_probe_arm\",\"zq_intro\":1,\"n\":99}", "sample_max", 64},
        {"{\"cmd\":\"pc_probe_arm\"}", "error", "pc_probe_arm needs pcs=... and/or zq_intro=1..5"},
        {"{\"cmd\":\"pc_probe_dump\"}", "armed", 0},
        {"{\"cmd\":\"dirty_break_range\",\"lo\":\"80010000\",\"hi\":\"80010000\"}", "error", "invalid range"},
        {"{\"cmd\":\"dirty_break_range\",\"hi\":\"80010000\"}", "error", "missing lo"},
        {"{\"cmd\":\"dirty_break_range\",\"lo\":\"80010000\"}", "error", "missing hi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(ask_json(c.request)[c.member], c.want);
    }
    // The refused arming left the table empty: the dump is the head and two empty lists.
    const std::string dump = ask("{\"cmd\":\"pc_probe_dump\"}");
    EXPECT_NE(dump.find("\"slots\":[\n],\"samples\":[\n]}"), std::string::npos) << dump;

    // Anchor mode: the observation runs from the dirty-break entry; one pass is counted once.
    ask("{\"cmd\":\"cyc_watch\",\"pc\":\"80010000\",\"n\":2}");
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010000u, nullptr), 0);
    // The other segment gives the same physical address, and no cycle has passed since the last
    // call, so the pass is not counted again and hits stays 1.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x00010000u, nullptr), 0);  // same cycle, same address
    json w = ask_json("{\"cmd\":\"cyc_watch_dump\"}");
    EXPECT_EQ(w["hits"], 1);
    EXPECT_EQ(w["entries"][0]["pc"], "0x00010000");
    ask("{\"cmd\":\"cyc_watch_clear\"}");
    w = ask_json("{\"cmd\":\"cyc_watch_dump\"}");
    // Clearing also forgets the anchor, not just the hits, so the next watch has to name its
    // address again.
    EXPECT_EQ(w["armed"], 0);
    EXPECT_EQ(w["anchor"], "0x00000000");

    // The break: one shot, compared with the unmasked address, re-arming keeps the hit count.
    ask("{\"cmd\":\"dirty_break_range\",\"lo\":\"0x80010000\",\"hi\":\"80010010\"}");
    // A recognisable value, so that the state reply below can show the registers were captured at
    // the moment of the hit.
    s_ctx.gpr[PSX_REG_A0] = 0x1234;
    // The upper end is not part of the range: 0x80010010 passes, while 0x8001000C further down
    // fires.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010010u, &s_ctx), 0);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x0001000Cu, &s_ctx), 0) << "KUSEG does not fire";
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x8001000Cu, &s_ctx), 1);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x8001000Cu, &s_ctx), 0) << "one shot";
    json st = ask_json("{\"cmd\":\"dirty_break_state\"}");
    EXPECT_EQ(st["active"], false);
    EXPECT_EQ(st["hits"], 1);
    // The target keeps its segment bits, in line with the unmasked comparison; the cycle watch
    // reports physical addresses instead.
    EXPECT_EQ(st["target"], "0x8001000C");
    EXPECT_EQ(st["a0"], "0x00001234");
    // The hook's return of 1 is what tells its caller to pause; the reported paused state doesn't
    // change by the call alone.
    EXPECT_EQ(st["paused"], false);
    ask("{\"cmd\":\"dirty_break_range\",\"lo\":\"80020000\",\"hi\":\"80020010\"}");
    st = ask_json("{\"cmd\":\"dirty_break_state\"}");
    EXPECT_EQ(st["hits"], 1);
    // Arming again drops the captured registers but not the count, so a hit count of 1 here
    // doesn't mean the new range was reached.
    EXPECT_EQ(st["a0"], "0x00000000");
    EXPECT_EQ(st["active"], true);
    ask("{\"cmd\":\"dirty_break_clear\"}");
    // s_ctx is shared by all the tests, so the marker value must not stay in it.
    s_ctx.gpr[PSX_REG_A0] = 0;
}

// ---- rings ----

uint32_t parity_reader(CPUState*, uint32_t) { return 7; }

TEST_F(Inspect, RingWindows) {
    // Counted from here because boot or an earlier test may already have written to this address.
    const uint64_t d44_before = g_d44_seq;
    // Writes 0 to 39 in turn. The default window is the newest 32, oldest first, so entry 31 is
    // the last write: new value 39 (0x27), old value 38 (0x26).
    for (uint32_t i = 0; i < 40; ++i) psx_write_word(0x80079D44u, i);
    json d44 = ask_json("{\"cmd\":\"d44_ring\"}");
    EXPECT_EQ(d44["total"], d44_before + 40);
    ASSERT_EQ(d44["entries"].size(), 32u);
    EXPECT_EQ(d44["entries"][31]["new"], "0x00000027");
    EXPECT_EQ(d44["entries"][31]["old"], "0x00000026");

    // Interrupt deliveries of frames 4, 5, 5, 6.
    const uint64_t base = g_irqctx_seq;
    const uint32_t frames[] = {4, 5, 5, 6};
    for (uint32_t f : frames) {
        // Fills the ring by hand under its own rule, slot = sequence % 4096, and advances the
        // sequence only after the slot is chosen. Using another slot would make the reader miss
        // the record.
        psx_irqctx_rec& r = g_irqctx_ring[g_irqctx_seq % 4096];
        // Clears whatever an earlier lap left in the slot, so only the fields set here carry
        // values.
        r = {};
        r.seq = g_irqctx_seq++;
        r.frame = f;
    }
    json irq = ask_json("{\"cmd\":\"irqctx_ring\",\"count\":4,\"frame_lo\":5,\"frame_hi\":5}");
    EXPECT_EQ(irq["emitted"], 2);
    // The frame 4 record took sequence base, so the first match for frame 5 is the one after it.
    EXPECT_EQ(irq["entries"][0]["seq"], base + 1);
    EXPECT_EQ(ask_json("{\"cmd\":\"irqctx_ring\",\"count\":2}")["emitted"], 2);

    struct Case {
        const char* request;
        // Only an upper bound, because how many records exist depends on what ran before. Counts
        // are kept within 1 to 512 or 1 to 128 depending on the ring, and the bound of 0 states
        // that the last ring has no records at all.
        size_t at_most;
    };
    for (const Case& c : {Case{"{\"cmd\":\"sp_ring\",\"count\":0}", 1}, Case{"{\"cmd\":\"sp_ring\",\"count\":10000}", 512},
                          Case{"{\"cmd\":\"disp_ring\",\"count\":0}", 1}, Case{"{\"cmd\":\"disp_ring\",\"count\":999}", 128},
                          Case{"{\"cmd\":\"starv_ring\",\"count\":5}", 0}}) {
        const json j = ask_json(c.request);
        EXPECT_LE(j["entries"].size(), c.at_most) << c.request;
    }

    // Trace switches: only 0 and 1 arm; reset comes first; the replies end with an empty line.
    const std::string ctl = ask("{\"cmd\":\"parity_ctl\",\"arm\":5}");
    EXPECT_EQ(ctl.substr(ctl.size() - 2), "\n\n");
    EXPECT_EQ(dbgtest::parsed(ctl)["armed"], 0);
    EXPECT_EQ(ask_json("{\"cmd\":\"parity_ctl\",\"reset\":1,\"arm\":1}")["armed"], 1);
    // Three identical records and one of another kind. With transitions on, the run of three folds
    // into one entry that has reps 3 and the sequence of its last member, 2. The reset above makes
    // the sequence start at 0.
    for (int i = 0; i < 3; ++i) parity_trace_record(PARITY_DISPATCH, 0x80010000u, 0, 0, 0, parity_reader, &s_ctx);
    parity_trace_record(PARITY_CHANGETHREAD, 0x80010000u, 0, 0, 0, parity_reader, &s_ctx);
    json par = ask_json("{\"cmd\":\"parity_dump\",\"transitions\":1}");
    EXPECT_EQ(par["count"], 4);
    ASSERT_EQ(par["emitted"], 2);
    EXPECT_EQ(par["entries"][0]["reps"], 3);
    EXPECT_EQ(par["entries"][0]["seq"], 2);
    EXPECT_EQ(ask_json("{\"cmd\":\"parity_dump\"}")["emitted"], 4);
    // Disarms and empties the trace again so that later tests don't add to it.
    ask("{\"cmd\":\"parity_ctl\",\"reset\":1,\"arm\":0}");

    ask("{\"cmd\":\"devtrace_ctl\",\"reset\":1,\"arm\":1}");
    device_trace_note(3, 9);
    device_trace_note(5, 1);
    // Both events lie outside the one-cycle window, so none is emitted; count still reports the
    // two that are held. Filtering never changes it.
    json dev = ask_json("{\"cmd\":\"devtrace_dump\",\"cyc_lo\":\"100\",\"cyc_hi\":\"100\"}");
    EXPECT_EQ(dev["count"], 2);
    EXPECT_EQ(dev["emitted"], 0);
    dev = ask_json("{\"cmd\":\"devtrace_dump\",\"src\":5}");
    ASSERT_EQ(dev["emitted"], 1);
    EXPECT_EQ(dev["events"][0]["srcn"], 5);
    ask("{\"cmd\":\"devtrace_ctl\",\"reset\":1,\"arm\":0}");
    EXPECT_TRUE(ask_json("{\"cmd\":\"latency\",\"raw\":1}").contains("frames"));
}

// ---- savestates and turbo ----

TEST_F(Inspect, SavestateRefusalsAndTheTurboFlag) {
    const char* refused = "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)";
    struct Case {
        const char* request;
        const char* error;
    };
    // The slot is looked up before the op, so an invalid op without a slot still complains about
    // the slot. Only then is the op's text judged, and slot range and configuration come last,
    // sharing one refusal message.
    const Case cases[] = {
        {"{\"cmd\":\"savestate\",\"op\":\"save\"}", "missing slot"},
        {"{\"cmd\":\"savestate\",\"op\":\"saved\"}", "missing slot"},
        {"{\"cmd\":\"savestate\",\"slot\":3}", "missing op"},
        {"{\"cmd\":\"savestate\",\"slot\":3,\"op\":\"saved\"}", "op must be save|load"},
        {"{\"cmd\":\"savestate\",\"slot\":12,\"op\":\"save\"}", refused},
        {"{\"cmd\":\"savestate\",\"slot\":3,\"op\":\"load\"}", refused},  // savestates are not configured here
        {"{\"cmd\":\"turbo\"}", "missing enabled"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.request), c.error) << c.request;
    EXPECT_TRUE(ask_json("{\"cmd\":\"savestate_status\"}").contains("last_slot"));

    // On a configured module the request is queued for the next safe point.
    savestate_configure("states", memory_get_bios_checksum(), 0x80010000u, "openbios", 0);
    // An ok reply means queued, not written. The guest is not running here, so no point for saving
    // is reached and pending stays at 1 in the status below.
    EXPECT_EQ(ask_json("{\"cmd\":\"savestate\",\"slot\":3,\"op\":\"save\"}"),
              json::parse("{\"id\":0,\"ok\":true,\"op\":\"save\",\"slot\":3}"));
    const json status = ask_json("{\"cmd\":\"savestate_status\"}");
    EXPECT_EQ(status["pending"], 1);
    EXPECT_EQ(status["last_op"], "save");
    EXPECT_EQ(status["last_slot"], 3);

    // The "on" field is accepted in place of "enabled"; the server's own accessor must agree with
    // the reply.
    EXPECT_EQ(ask_json("{\"cmd\":\"turbo\",\"on\":1}")["enabled"], 1);
    EXPECT_EQ(debug_server_turbo_enabled(), 1);
    EXPECT_EQ(ask_json("{\"cmd\":\"turbo\",\"enabled\":0,\"on\":1}")["enabled"], 0) << "enabled wins";
    EXPECT_EQ(ask_json("{\"cmd\":\"turbo_state\"}")["enabled"], 0);
}

// ---- GPU, widescreen and renderer switches ----

TEST_F(Inspect, WidescreenAndRendererSwitches) {
    struct Case {
        const char* request;
        const char* member;
        json want;
    };
    // The order of the rows matters, since a request without a value reads back what the row
    // before it set, such as the margin of -3. Out-of-range input is treated differently by each
    // switch: tag_rects 5 becomes 1 and ablate mode 7 becomes 0, but a scanline strength of 150
    // leaves the old 30, and a tolerance of "x" leaves 1.5.
    const Case cases[] = {
        {"{\"cmd\":\"ws_backdrop_margin\",\"m\":-3}", "mode", "whole-row"},
        {"{\"cmd\":\"ws_backdrop_margin\"}", "margin", -3},
        {"{\"cmd\":\"ws_backdrop_margin\",\"m\":4}", "mode", "widen-cols"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"m\":0}", "mode", "off"},
        {"{\"cmd\":\"ws_far_threshold\",\"t\":-1}", "threshold", -1},
        {"{\"cmd\":\"ws_far_threshold\"}", "threshold", -1},
        {"{\"cmd\":\"ws_margin\",\"value\":5}", "x_margin", 5},
        {"{\"cmd\":\"ws_margin\",\"value\":-1}", "x_margin", 0},
        {"{\"cmd\":\"ws_margin\"}", "error", "missing value (>=0 to force, -1 to clear)"},
        {"{\"cmd\":\"ws_hud_mode\",\"tag_rects\":5}", "tag_rects", 1},
        {"{\"cmd\":\"ws_hud_mode\"}", "error", "missing tag_rects (0|1)"},
        {"{\"cmd\":\"ws_aspect\",\"num\":4}", "error", "need num>0 den>0 (4 3 = squash off)"},
        {"{\"cmd\":\"ws_aspect\",\"num\":4,\"den\":3}", "den", 3},
        {"{\"cmd\":\"ws_dome\"}", "num", 16},
        {"{\"cmd\":\"ws_dome\",\"on\":0}", "on", 0},
        {"{\"cmd\":\"pgxp\",\"tolerance\":\"0.25\"}", "tolerance", 0.25},
        {"{\"cmd\":\"pgxp\",\"tolerance\":1.5}", "tolerance", 1.5},
        {"{\"cmd\":\"pgxp\",\"tolerance\":\"x\"}", "tolerance", 1.5},
        {"{\"cmd\":\"pgxp\",\"tolerance\": 0.5}", "tolerance", 0.5},
        {"{\"cmd\":\"scanline\",\"on\":1,\"pct\":30}", "strength_pct", 30},
        {"{\"cmd\":\"scanline\",\"pct\":150}", "strength_pct", 30},
        {"{\"cmd\":\"scanline\",\"on\":0}", "scanlines", 0},
        {"{\"cmd\":\"ws_aspect_cone_site\",\"address\":\"80010000\"}", "error", "aspect-cone site not configured"},
        {"{\"cmd\":\"ws_aspect_cone_site\"}", "error", "missing address"},
        {"{\"cmd\":\"ws_census\"}", "error", "missing start/end (or action on|off)"},
        {"{\"cmd\":\"ws_census\",\"start\":0,\"end\":9,\"out\":\"../census.csv\"}", "ok", false},
        {"{\"cmd\":\"ws_census\",\"action\":\"off\"}", "on", 0},
        {"{\"cmd\":\"tolv_freshfix\",\"on\":0,\"validate\":1}", "validate_bad", 0},
        {"{\"cmd\":\"tolv_freshfix\"}", "validate_bad", -1},
        {"{\"cmd\":\"gl_ws_ablate\",\"mode\":2}", "mode", 2},
        {"{\"cmd\":\"gl_ws_ablate\",\"mode\":7}", "mode", 0},
        {"{\"cmd\":\"gl_wide_fast\",\"on\":0}", "on", 0},
        {"{\"cmd\":\"gl_wide_fast\",\"on\":1}", "on", 1},
        {"{\"cmd\":\"gl_fbo_peek\"}", "error", "GL pipeline inactive or rect out of range"},
        {"{\"cmd\":\"gl_vram_diff\"}", "error", "GL pipeline inactive"},
        {"{\"cmd\":\"gl_coh_ring\",\"frame_min\":2000000000}", "events", json::array()},
        {"{\"cmd\":\"frame_perf\"}", "error",
         "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const json j = ask_json(c.request);
        // Has to come before the lookup: indexing a const json object with a key it doesn't hold
        // is undefined behaviour.
        ASSERT_TRUE(j.contains(c.member)) << j.dump();
        // Only the tolerance rows with fractions arrive as floats; they are compared with a
        // margin, because storing or printing them may round.
        if (j[c.member].is_number_float())
            EXPECT_NEAR(j[c.member].get<double>(), c.want.get<double>(), 1e-6);
        else
            EXPECT_EQ(j[c.member], c.want);
    }
    // The table switched this off, so it is turned on again, and the tolerance is left at 0.5 for
    // whatever runs next.
    ask("{\"cmd\":\"tolv_freshfix\",\"on\":1}");
    ask("{\"cmd\":\"pgxp\",\"tolerance\":0.5}");

    // VRAM peeks read w x h pixels, each side clamped to 128.
    gpu_get_vram()[5 * 1024 + 7] = 0xBEEF;
    // Without h one line is read. A pixel prints as a 16-bit value, high digits first, unlike
    // read_ram, which lists bytes in memory order.
    EXPECT_EQ(ask_json("{\"cmd\":\"vram_peek\",\"x\":7,\"y\":5,\"w\":1}")["hex"], "beef");
    const json wide = ask_json("{\"cmd\":\"vram_peek\",\"w\":500,\"h\":2}");
    EXPECT_EQ(wide["w"], 128);
    // Four digits per pixel: 128 x 2 pixels give 1,024 digits.
    EXPECT_EQ(wide["hex"].get<std::string>().size(), 128u * 2 * 4);

    // The frontend's present ring: a window of the last n records, oldest first; a failed wide
    // render rewrites its record to the canonical kind.
    frontend_debug_ops_install();
    // The ring may already hold records, so both the total and the first event's sequence are
    // checked relative to this.
    const uint64_t before = present_ring_total();
    present_ring_commit(1, 320, 240, 320);
    present_ring_commit(2, 320, 240, 400);
    // Changes the record committed last, the one 400 wide: its kind becomes canonical, its output
    // width 320, and its fallback flag is set. No third record is added, which is why the total
    // grows by only 2.
    present_ring_mark_wide_fallback(320);
    json ring = ask_json("{\"cmd\":\"present_ring\",\"n\":2}");
    EXPECT_EQ(ring["total"], before + 2);
    ASSERT_EQ(ring["events"].size(), 2u);
    EXPECT_EQ(ring["events"][0][0], before);
    EXPECT_EQ(ring["events"][0][2], "native43");
    EXPECT_EQ(ring["events"][1][2], "canonical");
    EXPECT_EQ(ring["events"][1][3], 320) << "out_width";
    EXPECT_EQ(ring["events"][1][8], 1) << "wide fallback";
    EXPECT_EQ(ask_json("{\"cmd\":\"present_ring\"}")["events"].size(), before + 2) << "fewer than n: all of them";

    const json state = ask_json("{\"cmd\":\"gpu_state\"}");
    for (const char* m : {"display_x", "gpustat", "draw_area", "vertical_split", "ws"}) EXPECT_TRUE(state.contains(m)) << m;
    EXPECT_EQ(state["ws"]["auto_ui"]["ot_rank"], -1);
    EXPECT_TRUE(ask_json("{\"cmd\":\"geom_correction\"}")["pgxp"].contains("swc2_stores"));
    EXPECT_EQ(ask_json("{\"cmd\":\"ws_backdrop_ring\"}")["ents"], json::array());
    EXPECT_EQ(ask_json("{\"cmd\":\"ws_ui_groups\"}")["join_gap"], 24);
}

// ---- pictures ----

struct Png {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

// On a failed load the size stays 0 x 0 and the pixels stay empty, so callers must assert the size
// before they compare pixels.
Png load_png(const std::string& path) {
    Png p;
    int n = 0;
    // The final 3 makes the decoder return RGB whatever the file holds, which the
    // three-bytes-per-pixel arithmetic here and in differing depends on.
    if (uint8_t* data = stbi_load(path.c_str(), &p.w, &p.h, &n, 3)) {
        p.rgb.assign(data, data + size_t(p.w) * p.h * 3);
        stbi_image_free(data);
    }
    return p;
}

// Pixels of `png` that differ from `want(x, y)` (0xRRGGBB).
template <class Want> int differing(const Png& png, Want want) {
    // An empty picture gives 0 as well, the same as a perfect match; the size check before each
    // call is what rules that out.
    int wrong = 0;
    for (int y = 0; y < png.h; ++y)
        for (int x = 0; x < png.w; ++x) {
            const uint8_t* p = &png.rgb[(size_t(y) * png.w + x) * 3];
            wrong += (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) != want(x, y);
        }
    return wrong;
}

TEST_F(Inspect, PicturesDecodeToTheDisplayAndPathsStayInside) {
    // Works in <scratch>/work, so that an escape would land in <scratch>, a folder the test owns.
    vxtest::ScratchDir scratch;
    const fs::path work = fs::path(scratch.path()) / "work";
    fs::create_directories(work);
    // Declared after scratch and so destroyed before it: the process has left the folder by the
    // time the scratch object goes away.
    InFolder in_work(work);
    const std::string absolute = scratch.file("vx_abs.png");
    gpu_write_gp1(0x00000000);  // reset: display off
    // The pics folder doesn't exist yet, so this answer also shows that the display is checked
    // before any file is opened. dump_buffer doesn't depend on the display, gets as far as the
    // file, and fails there.
    EXPECT_EQ(error_of("{\"cmd\":\"screenshot_file\",\"path\":\"pics/off.png\"}"), "display disabled");
    EXPECT_EQ(error_of("{\"cmd\":\"screenshot_hires\",\"path\":\"pics/off.png\"}"), "display disabled");
    EXPECT_FALSE(fs::exists("pics/off.png"));
    EXPECT_EQ(error_of("{\"cmd\":\"dump_buffer\",\"path\":\"pics/buffer.png\"}"), "cannot open file")
        << "folders are not created";
    fs::create_directories("pics");

    // A 320-wide display at (64, 16) over a VRAM pattern.
    uint16_t* vram = gpu_get_vram();
    // Neighbouring pixels differ in both directions, so a picture that is shifted or has a wrong
    // stride can't match. Bit 15 is set on odd columns only, so a decoder that let it affect the
    // colour would show up too.
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = uint16_t((x * 7 + y * 13) & 0x7FFF) | uint16_t((x & 1) << 15);
    gpu_write_gp1(0x08000001);                        // 320 wide, 240 lines
    gpu_write_gp1(0x05000000 | 64 | (16 << 10));      // display area start
    gpu_write_gp1(0x07000000 | 16 | (256 << 10));     // vertical range
    gpu_write_gp1(0x03000000);                        // display on
    GpuDisplayInfo d = {};
    // The expected size comes from the GPU's own reading of the registers, not from the numbers
    // written above, so the pictures are held to the same geometry as the display.
    gpu_get_display_info(&d);
    ASSERT_EQ(d.disabled, 0);
    ASSERT_GT(d.width, 0);
    ASSERT_GT(d.height, 0);

    json j = ask_json("{\"cmd\":\"screenshot\",\"path\":\"pics/shot.png\"}");
    ASSERT_EQ(j["ok"], true) << j.dump();
    Png png = load_png("pics/shot.png");
    ASSERT_EQ(png.w, d.width);
    ASSERT_EQ(png.h, d.height);
    EXPECT_EQ(j["width"], d.width);
    // The mask removes the alpha byte, which the decoded RGB doesn't have.
    EXPECT_EQ(differing(png, [&](int x, int y) { return gpu_display_pixel_argb(&d, x, y) & 0xFFFFFFu; }), 0);

    j = ask_json("{\"cmd\":\"screenshot_hires\",\"path\":\"pics/hires.png\"}");
    EXPECT_EQ(j["scale"], 1) << "the software renderer draws at native size";
    png = load_png("pics/hires.png");
    EXPECT_EQ(png.w, d.width);
    EXPECT_EQ(png.h, d.height);

    // The display ring keeps the frame's crop and VRAM.
    const uint32_t frame = uint32_t(host_frame_count());
    debug_server_record_frame();
    j = ask_json("{\"cmd\":\"display_ring_stats\"}");
    EXPECT_GE(j["valid"], 1);
    EXPECT_EQ(j["newest_frame"], frame);
    j = ask_json("{\"cmd\":\"display_ring_get\",\"frame\":" + std::to_string(frame) + ",\"path\":\"pics/ring.png\"}");
    ASSERT_EQ(j["ok"], true) << j.dump();
    png = load_png("pics/ring.png");
    // The ring keeps at most 256 lines of a frame, so a taller display comes back cropped.
    const int ring_h = d.height < 256 ? d.height : 256;
    ASSERT_EQ(png.w, d.width);
    ASSERT_EQ(png.h, ring_h);
    EXPECT_EQ(differing(png, [&](int x, int y) {
                  // Recomputed from VRAM: each 5-bit channel moves to the top of its byte with the
                  // low three bits zero. A pixel of 31 is full red and gives 0xF80000, not
                  // 0xFF0000.
                  const uint16_t p = vram[(d.display_y + y) * 1024 + d.display_x + x];
                  return uint32_t(p & 31) << 19 | uint32_t((p >> 5) & 31) << 11 | uint32_t((p >> 10) & 31) << 3;
              }),
              0);
    j = ask_json("{\"cmd\":\"display_ring_aux\",\"frame\":" + std::to_string(frame) + ",\"path\":\"pics/ring.raw\"}");
    // 1024 x 512 pixels are 524,288 words, or 1,048,576 bytes in the file, which must equal VRAM
    // bit for bit.
    EXPECT_EQ(j["vram_words"], 524288);
    const std::vector<uint8_t> raw = vxtest::read_file("pics/ring.raw");
    ASSERT_EQ(raw.size(), 1048576u);
    EXPECT_EQ(std::memcmp(raw.data(), vram, raw.size()), 0);
    // A frame that was never recorded must be refused, rather than answered with the contents of
    // some other frame.
    EXPECT_EQ(error_of("{\"cmd\":\"display_ring_get\",\"frame\":" + std::to_string(frame + 64) +
                       ",\"path\":\"pics/x.png\"}"),
              "frame not in display ring");
    EXPECT_EQ(error_of("{\"cmd\":\"display_ring_get\",\"frame\":1}"), "missing path");
    EXPECT_EQ(error_of("{\"cmd\":\"display_ring_get\",\"path\":\"a.png\"}"), "missing frame");

    j = ask_json("{\"cmd\":\"dump_buffer\",\"y\":16,\"path\":\"pics/buffer.png\"}");
    png = load_png("pics/buffer.png");
    ASSERT_EQ(png.w, 512);
    ASSERT_EQ(png.h, 240);
    // Describes the same region by hand for the reference decoder. The x that was not requested is
    // 0, and 512 x 240 is the size used when none is given.
    GpuDisplayInfo area = {};
    area.display_y = 16;
    area.width = 512;
    area.height = 240;
    EXPECT_EQ(differing(png, [&](int x, int y) { return gpu_display_pixel_argb(&area, x, y) & 0xFFFFFFu; }), 0);

    // Requested paths must stay inside the working directory; nothing is written for a refusal.
    for (const std::string& path : {absolute, std::string("../vx_up.png"), std::string("pics/../../vx_up.png"),
                                    std::string("C:vx.png"), std::string("\\\\vx.png")}) {
        SCOPED_TRACE(path);
        // The reply only has to mention the working directory, so the wording around it can differ
        // between commands.
        const std::string req = "{\"cmd\":\"screenshot_file\",\"path\":\"" + path + "\"}";
        EXPECT_NE(error_of(req).find("working directory"), std::string::npos);
    }
    // A refusal message alone wouldn't prove that nothing was written, so the places where the
    // absolute and the upward paths would land are checked as well.
    EXPECT_FALSE(fs::exists(absolute));
    EXPECT_FALSE(fs::exists(fs::path(scratch.path()) / "vx_up.png"));
    // The present shot is staged for the presenter, which writes it and counts it; a headless run
    // (the fixture machine is one) has no presenter.
    EXPECT_EQ(error_of("{\"cmd\":\"present_shot\"}").rfind("present_shot unavailable", 0), 0u);
    // Clears the headless flag, so the request is staged instead of refused. It has to be set
    // again below, since the fixture machine is shared.
    g_headless = 0;
    const uint32_t seq = present_shot_seq();
    j = ask_json("{\"cmd\":\"present_shot\",\"path\":\"pics/./p.png\"}");
    EXPECT_EQ(j["staged"], true);
    // Staging reports the current number without raising it. Only present_shot_done does that, and
    // so a client can wait for seq + 1 to know its picture was handled.
    EXPECT_EQ(j["seq"], seq);
    char staged[512] = {};
    // The test plays the presenter: it takes the staged path, then reports success. The path
    // arrives cleaned, with the "./" in its middle removed.
    ASSERT_EQ(present_shot_take(staged, sizeof staged), 1);
    EXPECT_STREQ(staged, "pics/p.png");
    present_shot_done(1);
    EXPECT_EQ(ask_json("{\"cmd\":\"present_shot_seq\"}"), json::parse("{\"id\":0,\"ok\":true,\"seq\":" +
                                                                          std::to_string(seq + 1) + ",\"wrote\":1}"));
    g_headless = 1;
    gpu_write_gp1(0x00000000);
}

// Every command that writes a file the request names: a folder link inside the working
// directory that points outside is refused, and a link planted at the final name is replaced,
// never written through. The outside folder is one the test made, beside the working directory.
TEST_F(Inspect, WritesNeverFollowLinksOutOfTheWorkingDirectory) {
    vxtest::ScratchDir scratch;
    // With an empty path the two folders below would be relative and end up in the real working
    // directory.
    ASSERT_FALSE(scratch.path().empty());
    const fs::path outside = fs::path(scratch.path()) / "outside", work = fs::path(scratch.path()) / "work";
    fs::create_directories(outside);
    fs::create_directories(work);
    InFolder in_work(work);

    // Something to write for every command: a display, a display-ring frame, audio, dirty pages.
    uint16_t* vram = gpu_get_vram();
    // Every pixel value comes from its index, so the picture commands have something other than a
    // blank screen to write.
    for (int i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(i & 0x7FFF);
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x07000000 | 16 | (256 << 10));
    gpu_write_gp1(0x03000000);
    // Read before the frame is recorded, as the recording advances the counter. The display ring
    // rows ask for exactly this frame.
    const std::string frame = std::to_string(uint32_t(host_frame_count()));
    debug_server_record_frame();
    const int16_t pcm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Feeds tap 0, the one the audio_wav row asks for.
    audio_trace_pcm(0, pcm, 4);
    uint32_t words[16] = {};
    // Page 0x98 is 152, which is word 4, bit 24. It is the only page marked, so overlay_dump finds
    // a single region further down.
    words[0x98 / 32] = 1u << (0x98 % 32);  // page 0x98
    dirty_ram_set_bitmap_words(words, 16);

    const struct Row {
        const char* cmd;
        std::string fields;  // besides the path
        const char* key;     // the field naming the file
        // Rows with false still go through both link checks; they are just not expected to answer
        // ok or to replace the link.
        bool writes;         // writes here (the others fail or stage before writing)
    } rows[] = {
        {"screenshot", "", "path", true},
        {"screenshot_file", "", "path", true},
        {"screenshot_hires", "", "path", true},
        {"display_ring_get", ",\"frame\":" + frame, "path", true},
        {"display_ring_aux", ",\"frame\":" + frame, "path", true},
        {"dump_buffer", "", "path", true},
        {"wide_full", "", "path", false},
        {"wide_shot", "", "path", false},
        {"present_shot", "", "path", false},
        {"dirty_insn_dump_file", "", "path", true},
        {"dirty_block_dump_file", "", "path", true},
        {"event_ring_dump", "", "path", true},
        {"overlay_fp_dump", "", "path", true},
        {"audio_wav", ",\"tap\":0", "path", true},
        {"ws_census", ",\"start\":0,\"end\":100", "out", false},
        {"overlay_dump", "", "dir", false},  // names a folder; its files are checked below
    };
    // Builds the request from a row, with the path under the field name that command uses. The
    // fields text brings its own leading comma, so an empty one still gives valid JSON.
    auto request = [](const Row& r, const std::string& path) {
        return ask_json(std::string("{\"cmd\":\"") + r.cmd + "\"" + r.fields + ",\"" + r.key + "\":\"" + path + "\"}");
    };
    // Some commands put their message under "error" and others under "err"; taking either lets one
    // check cover every row.
    auto error_text = [](const json& j) { return j.value("error", j.value("err", std::string())); };

    // A folder link that leads out, alone or with a missing folder below it.
    fs::create_directory_symlink(outside, "esc");
    // The path is judged by where it leads, not by its text: none of the three looks as if it left
    // the folder. The second must be refused even though its folder doesn't exist yet, and the
    // third goes through the link name, out and back in again.
    for (const Row& r : rows) {
        for (const char* path : {"esc/f.out", "esc/missing/f.out", "./esc/../esc/f.out"}) {
            SCOPED_TRACE(std::string(r.cmd) + " " + path);
            const json j = request(r, path);
            EXPECT_EQ(j["ok"], false) << j.dump();
            EXPECT_NE(error_text(j).find("working directory"), std::string::npos) << j.dump();
        }
    }
    // Checked once after all the rows, so it also catches a command that answered with a refusal
    // but had already written.
    EXPECT_TRUE(fs::is_empty(outside)) << "something was written through the folder link";

    // A link at the final name.
    int n = 0;
    // Each command gets its own link and target, so a file replaced by one row can't hide a write
    // through the link by another.
    for (const Row& r : rows) {
        // This row takes a folder, not a file name, so the link has to be planted on a file inside
        // that folder; the last part does so.
        if (std::string(r.key) == "dir") continue;
        SCOPED_TRACE(r.cmd);
        const std::string name = "n" + std::to_string(n), target = (outside / ("t" + std::to_string(n))).string();
        ++n;
        vxtest::write_file(target, {'k', 'e', 'e', 'p'});
        fs::create_symlink(target, name);
        const json j = request(r, name);
        if (r.writes) {
            EXPECT_EQ(j["ok"], true) << j.dump();
            // symlink_status looks at the name itself without following it. A plain status call
            // would see the regular target and pass even if the link were still there.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name))) << "the link was not replaced";
        }
        // Applies to the rows that don't write too: whatever they answered, the file behind the
        // link must be untouched.
        EXPECT_EQ(vxtest::read_text(target), "keep");
    }

    // overlay_dump: links planted at the names of its files.
    json j = request(rows[std::size(rows) - 1], "ovl");
    ASSERT_EQ(j["regions"].size(), 1u) << j.dump();
    const std::string file = "ovl/" + j["regions"][0]["file"].get<std::string>();
    // The real file must go first, since a link can't be created under a name that exists.
    fs::remove(file);
    vxtest::write_file((outside / "ovl_target").string(), {'k', 'e', 'e', 'p'});
    fs::create_symlink(outside / "ovl_target", file);
    // The second dump chooses the same name and meets the link there. It must still report its
    // region, leave the target alone and put a regular file in the link's place.
    EXPECT_EQ(request(rows[std::size(rows) - 1], "ovl")["regions"].size(), 1u);
    EXPECT_EQ(vxtest::read_text((outside / "ovl_target").string()), "keep");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));

    const uint32_t none[16] = {};
    // Unmarks the page; the GPU reset after it turns the display off again, so the machine is left
    // without this test's dirty page or picture.
    dirty_ram_set_bitmap_words(none, 16);
    gpu_write_gp1(0x00000000);
}

}  // namespace

// The variables have to be set before RUN_ALL_TESTS, because googletest sets up the registered
// environment, and with it the server, inside that call. googletest takes ownership of the
// environment object, so nothing here deletes it.
int main(int argc, char** argv) {
    // Arms the read recording's range and two PC probes (one given twice, one 0) at server start.
    setenv("PSX_READ_WATCH", "0x20000,0x20010", 1);
    // The mix of spaces and commas is deliberate input for the list parser, as are the repeated
    // address and the zero; the first test expects two probes from it.
    setenv("PSX_PC_PROBE", "0x80010000 0x00010000,0x80010004, 0", 1);
    // The display ring commands in the picture tests need recorded frames, so the ring is switched
    // on for the whole run.
    setenv("PSX_DISPLAY_RING", "1", 1);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new dbgtest::ServerEnvironment);
    return RUN_ALL_TESTS();
}
