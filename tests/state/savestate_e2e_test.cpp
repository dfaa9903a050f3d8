// Whole-machine savestate runs on the test BIOS and the state demo program, each in a fresh
// process: a save at frame 300 and a load at frame 400 replay frames 301-400 with identical
// digests; PSX_LOAD_SLOT boots straight into that state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/host_state.h"
#include "gpu/gpu.h"
#include "state/savestate.h"
#include "state_test_util.h"

namespace {

constexpr uint64_t kSaveFrame = 300, kEndFrame = 400;
constexpr int kSlot = 3;

CPUState g_ctx;

std::string digests_file() { return std::string(VX_TEST_WORK_DIR) + "/after_save.digests"; }

vxstate::SaveLoadReplay g_replay{kSaveFrame, kEndFrame, kSlot, &g_ctx, [](const std::vector<vxstate::Digests>& d) {
    vxtest::write_file(digests_file(), std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(d.data()),
                                                             reinterpret_cast<const uint8_t*>(d.data() + d.size())));
}};

void save_then_load_vblank() {
    host_frame_count_advance();
    const int done = g_replay.tick(vxstate::guest_frame());
    if (done != vxstate::SaveLoadReplay::kRunning) std::exit(done);
}

[[noreturn]] void save_at_300_load_at_400() {
    vxstate::boot(g_ctx);
    vxtest::configure_fixture_state(g_ctx, VX_TEST_WORK_DIR, vxstate::demo_entry_pc(), 0);
    gpu_set_vblank_callback(save_then_load_vblank);
    vxtest::run_fixture_guest(g_ctx);
    std::exit(20);  // the program never returns
}

// PSX_LOAD_SLOT: the first frame after start-up is already frame 301 of the saved run.
void boot_into_slot_vblank() {
    host_frame_count_advance();
    const auto first = vxtest::read_file(digests_file());
    vxstate::Digests want;
    if (first.size() < sizeof want) std::exit(30);
    std::memcpy(&want, first.data(), sizeof want);
    if (vxstate::guest_frame() != kSaveFrame + 1) {
        std::fprintf(stderr, "first frame %llu\n", (unsigned long long)vxstate::guest_frame());
        std::exit(31);
    }
    std::exit(vxstate::digests(&g_ctx) == want ? 0 : 32);
}

[[noreturn]] void boot_into_slot() {
    dup2(2, 1);  // the staged line goes to standard output
    setenv("PSX_LOAD_SLOT", "3", 1);
    vxstate::boot(g_ctx);
    vxtest::configure_fixture_state(g_ctx, VX_TEST_WORK_DIR, vxstate::demo_entry_pc(), 0);
    gpu_set_vblank_callback(boot_into_slot_vblank);
    vxtest::run_fixture_guest(g_ctx);
    std::exit(40);
}

class SavestateE2E : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SavestateE2E, LoadReplaysTheFramesAfterTheSaveIdentically) {
    EXPECT_EXIT(save_at_300_load_at_400(), ::testing::ExitedWithCode(0), "savestate: SAVED slot 3");
    // PSX_LOAD_SLOT=3 boots straight into that state.
    EXPECT_EXIT(boot_into_slot(), ::testing::ExitedWithCode(0),
                "vantrelix: PSX_LOAD_SLOT=3 staged\n(.|\n)*savestate: LOADED slot 3 -> resuming pc=0x");
}

}  // namespace
