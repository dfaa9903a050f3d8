// Savestate slots on a booted machine that is not running: file names, thumbnails, requests and
// their refusals, the status members, legacy sorting, and saves and loads at the safe point under
// write and read faults (the earlier slot survives, a refused load changes nothing).
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "core/machine_hooks.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "state_test_util.h"

namespace {

constexpr uint32_t kEntry = 0x80010000u;
constexpr uint32_t kResume = 0x80010100u;  // a RAM PC the safe-point poll accepts

// The clock a deferred save's wait runs on, moved by hand.
uint64_t g_clock_ms = 0;
uint64_t test_clock() { return g_clock_ms; }

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Savestate : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vxstate::boot(ctx_); }
    void SetUp() override {
        savestate_reset_for_tests();
        ctx_.pc = kResume;
    }
    void configure(const std::string& root, int disc = 0) {
        savestate_set_disc_scope(disc);
        savestate_configure(root.c_str(), memory_get_bios_checksum(), kEntry, "openbios", 0);
    }
    static std::string status() {
        char buf[160];
        savestate_status_json(buf, sizeof buf);
        return buf;
    }
    static CPUState ctx_;
    vxtest::ScratchDir dir_;
};
CPUState Savestate::ctx_;

TEST_F(Savestate, SlotAndThumbnailNames) {
    char path[600];
    EXPECT_EQ(savestate_slot_path(0, path, sizeof path), 0) << "not configured";
    configure(dir_.path() + "//", 2);
    EXPECT_EQ(savestate_dir(), dir_.path() + "/openbios");
    ASSERT_EQ(savestate_slot_path(11, path, sizeof path), 1);
    EXPECT_EQ(std::string(path), dir_.path() + "/openbios/state_80010000_disc2_slot11.pst");
    EXPECT_EQ(savestate_slot_path(12, path, sizeof path), 0);
    EXPECT_EQ(savestate_slot_path(-1, path, sizeof path), 0);

    savestate_reset_for_tests();
    configure("");
    ASSERT_EQ(savestate_slot_path(3, path, sizeof path), 1);
    EXPECT_STREQ(path, "state_80010000_slot03.pst") << "no folder, no leading slash";
}

TEST_F(Savestate, RequestsAndStatus) {
    EXPECT_EQ(status(), "\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":-1");
    testing::internal::CaptureStdout();
    EXPECT_EQ(savestate_request_save(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "savestate: not configured\n");
    configure(dir_.path());
    testing::internal::CaptureStdout();
    EXPECT_EQ(savestate_request_save(12), 0);
    EXPECT_EQ(savestate_request_load(12), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a bad slot is refused silently";
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_request_load(5), 1);
    EXPECT_EQ(status(), "\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":5");
    EXPECT_EQ(savestate_pending(), 1);
}

TEST_F(Savestate, SaveAtTheSafePointWritesSnapshotAndThumbnail) {
    configure(dir_.path());
    // A display with known pixels: a red left half, a blue right half.
    gpu_write_gp1(0x08000001), gpu_write_gp1(0x03000000);
    gpu_write_gp0(0x020000FFu), gpu_write_gp0(0), gpu_write_gp0((240u << 16) | 160u);
    gpu_write_gp0(0x02FF0000u), gpu_write_gp0(160u), gpu_write_gp0((240u << 16) | 160u);
    ASSERT_EQ(savestate_request_save(11), 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    savestate_poll(&ctx_, 0);  // hint 0: the context's own PC is the fallback
    const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "savestate: slot 11 resume_pc was 0 — using fallback pc=0x80010100\n");
    const std::string pst = savestate_dir() + std::string("/state_80010000_slot11.pst");
    EXPECT_NE(err.find("savestate: SAVED slot 11 @ pc=0x80010100 -> " + pst), std::string::npos) << err;
    EXPECT_EQ(savestate_last_save_pc(), kResume);
    EXPECT_EQ(savestate_slot_exists(11), 1);
    EXPECT_EQ(savestate_slot_exists(10), 0);
    EXPECT_EQ(status(), "\"generation\":1,\"pending\":0,\"last_ok\":1,\"last_op\":\"save\",\"last_slot\":11");
    char reason[64];
    EXPECT_EQ(savestate_slot_compatible(11, reason, sizeof reason), 1);
    EXPECT_EQ(savestate_slot_compatible(10, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing");

    // The thumbnail: "PSTH", 128, 96, then nearest-neighbour samples of the displayed picture.
    const auto thumb = vxtest::read_file(savestate_dir() + std::string("/state_80010000_slot11.thumb"));
    ASSERT_EQ(thumb.size(), 12u + 128u * 96u * 4u);
    EXPECT_EQ(vxtest::rd32(thumb, 0), 0x48545350u);
    EXPECT_EQ(vxtest::rd32(thumb, 4), 128u);
    EXPECT_EQ(vxtest::rd32(thumb, 8), 96u);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    for (const auto& [x, y] : {std::pair{0, 0}, {63, 50}, {64, 50}, {127, 95}})
        EXPECT_EQ(vxtest::rd32(thumb, size_t(12 + 4 * (y * 128 + x))),
                  gpu_display_pixel_argb(&info, (x * info.width) >> 7, y * info.height / 96) | 0xFF000000u);
    EXPECT_EQ(vxtest::rd32(thumb, 12) & 0xFF00FFFFu, 0xFF000000u) << "red at the left";
    EXPECT_GE((vxtest::rd32(thumb, 12) >> 16) & 0xFF, 0xF8u);
    EXPECT_EQ(vxtest::rd32(thumb, 12 + 4 * 127) & 0xFFFFFF00u, 0xFF000000u) << "blue at the right";
    std::vector<uint32_t> px(128 * 96);
    EXPECT_EQ(savestate_read_thumb(11, px.data(), 128, 96), 1);
    EXPECT_EQ(px[0], vxtest::rd32(thumb, 12));
    EXPECT_EQ(savestate_read_thumb(11, px.data(), 64, 96), 0);
}

TEST_F(Savestate, UnsafeResumePcIsDeferredThenFails) {
    configure(dir_.path());
    ctx_.pc = 0x80000080u;  // an exception vector: never a resume PC
    ctx_.gpr[31] = 0;
    ASSERT_EQ(savestate_request_save(2), 1);
    testing::internal::CaptureStdout();
    savestate_poll(&ctx_, 0x80000000u);  // low 31 bits zero: skipped
    EXPECT_EQ(savestate_pending(), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("savestate: deferring slot 2 — no safe resume PC"),
              std::string::npos);
    EXPECT_EQ(savestate_slot_exists(2), 0);
}

// A save with no safe resume PC waits 2,000 ms, then fails once; a load queued behind it waits
// for that end, and a new save request starts the wait afresh.
TEST_F(Savestate, DeferredSaveGivesUpAfterItsWaitAndTheLoadWaitsBehindIt) {
    configure(dir_.path());
    savestate_set_clock_for_tests(test_clock);
    ctx_.pc = 0x80000080u;
    ctx_.gpr[31] = 0;
    g_clock_ms = 50000;
    ASSERT_EQ(savestate_request_save(2), 1);
    ASSERT_EQ(savestate_request_load(7), 1);  // slot 7 has no file: the load fails when it runs
    testing::internal::CaptureStdout();
    for (const uint64_t t : {50000, 50001, 51999}) {
        g_clock_ms = t;
        savestate_poll(&ctx_, 0x80000000u);
        EXPECT_EQ(savestate_take_save_failed(), 0) << t;
        EXPECT_EQ(savestate_take_load_failed(), 0) << "the load waits behind the save, at " << t;
    }
    g_clock_ms = 52000;
    savestate_poll(&ctx_, 0x80000000u);
    EXPECT_EQ(savestate_take_save_failed(), 1) << "given up after 2,000 ms";
    EXPECT_EQ(savestate_take_load_failed(), 1) << "then the load ran";
    EXPECT_EQ(savestate_pending(), 0);
    g_clock_ms = 60000;
    savestate_poll(&ctx_, 0x80000000u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "savestate: deferring slot 2 — no safe resume PC"), 1u) << out;
    EXPECT_EQ(count_of(out, "savestate: SAVE FAILED slot 2 — no safe resume PC"), 1u) << out;
    EXPECT_EQ(savestate_slot_exists(2), 0);

    testing::internal::CaptureStdout();
    ASSERT_EQ(savestate_request_save(3), 1);
    for (const uint64_t t : {60000, 61999}) {
        g_clock_ms = t;
        savestate_poll(&ctx_, 0x80000000u);
        EXPECT_EQ(savestate_pending(), 1) << "a new request waits its own 2,000 ms, at " << t;
    }
    g_clock_ms = 62000;
    savestate_poll(&ctx_, 0x80000000u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_take_save_failed(), 1);
}

// The machine reads whether a request waits from its own flag (every quiet interrupt poll asks),
// so the flag must follow each way a request comes and goes: dropped when a save ends either way,
// when a load is taken and when the requests are reset.
TEST_F(Savestate, TheMachinesWaitingFlagFollowsEveryRequest) {
    const uint8_t blob[4] = {};
    EXPECT_EQ(psx_safe_point_pending(), 0);
    configure(dir_.path());
    EXPECT_EQ(psx_safe_point_pending(), 0);
    ASSERT_EQ(savestate_request_load_blob_protocol(blob, sizeof blob), 1);
    EXPECT_EQ(psx_safe_point_pending(), 1) << "a blob to load";
    savestate_reset_for_tests();
    EXPECT_EQ(psx_safe_point_pending(), 0) << "reset drops it";

    configure(dir_.path());
    savestate_set_clock_for_tests(test_clock);
    g_clock_ms = 70000;
    ASSERT_EQ(savestate_request_save(4), 1);
    EXPECT_EQ(psx_safe_point_pending(), 1);
    ctx_.pc = 0x80000080u;  // no safe resume PC: deferred, then given up
    ctx_.gpr[31] = 0;
    testing::internal::CaptureStdout();
    savestate_poll(&ctx_, 0x80000000u);
    EXPECT_EQ(psx_safe_point_pending(), 1) << "deferred";
    g_clock_ms = 72000;
    savestate_poll(&ctx_, 0x80000000u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_safe_point_pending(), 0) << "given up";

    ASSERT_EQ(savestate_request_save(4), 1);
    ctx_.pc = kResume;
    testing::internal::CaptureStderr();
    savestate_poll(&ctx_, kResume);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(savestate_slot_exists(4), 1);
    EXPECT_EQ(psx_safe_point_pending(), 0) << "saved";

    ASSERT_EQ(savestate_request_load(9), 1);  // no file: the load fails and returns
    EXPECT_EQ(psx_safe_point_pending(), 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    savestate_poll(&ctx_, kResume);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(psx_safe_point_pending(), 0) << "taken";
}

// A slot file that cannot be put in place (a folder holding a file sits at its name) is a failed
// save: reported as such, no thumbnail, no temporary left, the folder untouched.
TEST_F(Savestate, SaveWhoseSlotCannotBeReplacedFails) {
    configure(dir_.path());
    char path[600];
    ASSERT_EQ(savestate_slot_path(4, path, sizeof path), 1);
    std::filesystem::create_directories(path);
    vxtest::write_file(std::string(path) + "/inside", {1, 2, 3});
    ASSERT_EQ(savestate_request_save(4), 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    savestate_poll(&ctx_, kResume);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: SAVE FAILED slot 4 @ pc=0x80010100 -> " + std::string(path) +
                       ": cannot replace it (something other than a file is at the name)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_last_save_pc(), 0u);
    EXPECT_EQ(status(), "\"generation\":1,\"pending\":0,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":4");
    EXPECT_EQ(vxtest::read_file(std::string(path) + "/inside"), std::vector<uint8_t>({1, 2, 3}));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(savestate_dir())) names.push_back(e.path().string());
    EXPECT_EQ(names, std::vector<std::string>{path}) << "neither a thumbnail nor a temporary";
}

// Snapshots whose PC cannot be resumed (null, misaligned, the reset-vector base, either exception
// vector) are refused before anything is applied: exits 0 when every load was refused with the
// machine unchanged, 10 + the case otherwise.
[[noreturn]] void bad_restored_pcs(const std::string& dir) {
    dup2(2, 1);
    static CPUState ctx;
    vxstate::boot(ctx);
    savestate_configure(dir.c_str(), memory_get_bios_checksum(), kEntry, "openbios", 0);
    char p3[600];
    savestate_slot_path(3, p3, sizeof p3);
    const uint32_t pcs[] = {0x80000080u, 0xBFC00180u, 0x80000000u, 0x80010102u, 0u};
    for (size_t i = 0; i < sizeof pcs / sizeof pcs[0]; ++i) {
        CPUState saved = ctx;
        saved.pc = pcs[i];
        if (!boot_state_save(&saved, memory_get_bios_checksum(), kEntry, p3)) std::exit(2);
        ctx.pc = kResume;
        const vxstate::Digests before = vxstate::digests(&ctx);
        savestate_request_load(3);
        savestate_poll(&ctx, kResume);  // returns: the load was refused
        if (!savestate_take_load_failed() || !(vxstate::digests(&ctx) == before)) std::exit(10 + int(i));
    }
    std::exit(0);
}

TEST_F(Savestate, LoadOfAnUnusableResumePcIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(bad_restored_pcs(dir_.path()), ::testing::ExitedWithCode(0),
                "LOAD FAILED slot 3 — resume pc=0x80000080 \\(null/undispatchable\\)");
}

// Saves slot 0 again with files limited below its size, as on a full disk, and loads a damaged
// copy from slot 1: exits 0 when the old slot 0 is whole and the refused load changed nothing.
[[noreturn]] void faults(const std::string& dir) {
    dup2(2, 1);
    static CPUState ctx;
    vxstate::boot(ctx);
    savestate_configure(dir.c_str(), memory_get_bios_checksum(), kEntry, "openbios", 0);
    ctx.pc = kResume;
    savestate_request_save(0);
    savestate_poll(&ctx, kResume);
    char p0[600], p1[600];
    savestate_slot_path(0, p0, sizeof p0);
    savestate_slot_path(1, p1, sizeof p1);
    const std::vector<uint8_t> good = vxtest::read_file(p0);
    if (good.empty()) std::exit(2);

    memory_get_ram_ptr()[0x30000] ^= 0xFF;
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{good.size() / 2, good.size() / 2};
    setrlimit(RLIMIT_FSIZE, &lim);
    savestate_request_save(0);
    savestate_poll(&ctx, kResume);
    if (!savestate_take_save_failed() || vxtest::read_file(p0) != good) std::exit(3);
    for (const auto& e : std::filesystem::directory_iterator(savestate_dir()))
        if (e.path() != p0 && e.path().extension() != ".thumb") std::exit(5);  // no temporary left

    for (const size_t cut : {good.size() - 1, good.size() / 2, size_t(20)}) {
        vxtest::write_file(p1, std::vector<uint8_t>(good.begin(), good.begin() + long(cut)));
        const vxstate::Digests before = vxstate::digests(&ctx);
        savestate_request_load(1);
        savestate_poll(&ctx, kResume);  // returns: the load was refused
        if (!savestate_take_load_failed() || !(vxstate::digests(&ctx) == before)) std::exit(4);
    }
    std::exit(0);
}

TEST_F(Savestate, FaultsNeverLoseTheGoodSlotNorHalfRestore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The failed save says why (the file limit, as a full disk would); each refusal says which
    // check failed: a damaged section, then a file too short for a header.
    EXPECT_EXIT(faults(dir_.path()), ::testing::ExitedWithCode(0),
                "savestate: SAVE FAILED slot 0 @ pc=0x80010100 -> [^\n]*_slot00\\.pst: cannot write: File too large\n.*"
                "savestate: LOAD FAILED slot 1 .*: (malformed section|section [0-9]+ ).*"
                "savestate: LOAD FAILED slot 1 .*: the file has 20 bytes, fewer than a savestate header's 36");
}

// Fiber mode keeps guest threads on host stacks that a restore cannot rebuild.
[[noreturn]] void fiber_mode_load() {
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    static CPUState ctx;
    vxstate::boot(ctx);
    savestate_configure("", memory_get_bios_checksum(), kEntry, "", 0);
    dup2(2, 1);
    std::exit(savestate_request_load(0) == 0 ? 0 : 1);
}

TEST_F(Savestate, FiberModeRefusesLoads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fiber_mode_load(), ::testing::ExitedWithCode(0),
                "savestate: load requires the HLE scheduler \\(default\\); PSX_HLE_SCHEDULER=0 run cannot load states.");
}

TEST_F(Savestate, LegacyFilesAreSortedOnce) {
    const std::string root = dir_.path();
    std::vector<uint8_t> openbios(16, 0), other(16, 0);
    vxtest::put32(openbios, 0, 0x50535842u), vxtest::put32(openbios, 4, 5), vxtest::put32(openbios, 8, 0xABCD);
    vxtest::write_file(root + "/state_80010000_slot00.pst", openbios);
    vxtest::write_file(root + "/state_80010000_slot01.pst", other);
    vxtest::write_file(root + "/state_80010000_slot1.pst", other);  // not a slot name: stays
    testing::internal::CaptureStdout();
    savestate_configure(root.c_str(), memory_get_bios_checksum(), kEntry, "openbios", 0xABCD);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vantrelix: savestate BIOS isolate — migrated 2 legacy .pst (skipped 0) under " + root + "\n");
    EXPECT_TRUE(std::filesystem::exists(root + "/openbios/state_80010000_slot00.pst"));
    EXPECT_TRUE(std::filesystem::exists(root + "/scph1001/state_80010000_slot01.pst"));
    EXPECT_TRUE(std::filesystem::exists(root + "/state_80010000_slot1.pst"));
    EXPECT_EQ(vxtest::read_text(root + "/.pst_bios_isolated"), "vantrelix-pst-bios-isolated-v1\nmoved=2\nskipped=0\n");
    vxtest::write_file(root + "/state_80010000_slot02.pst", other);
    testing::internal::CaptureStdout();
    savestate_configure(root.c_str(), memory_get_bios_checksum(), kEntry, "openbios", 0xABCD);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the marker stops a second sort";
    EXPECT_TRUE(std::filesystem::exists(root + "/state_80010000_slot02.pst"));
}

}  // namespace
