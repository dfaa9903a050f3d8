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
#include "frontend/frontend_state.h"
#include "gpu/gpu.h"
#include "state/savestate.h"
#include "state_test_util.h"

namespace {

constexpr uint64_t kSaveFrame = 300, kEndFrame = 400;
constexpr int kSlot = 3;

CPUState g_ctx;
int g_stage = 0;  // 0 running to the save, 1 recording after it, 2 replaying after the load
std::vector<vxstate::Digests> g_first, g_second;

// The frame a vblank belongs to, from the cycle counter: a load restores that, not the frontend's
// own count.
uint64_t guest_frame() { return psx_get_cycle_count() / PSX_VBLANK_CYCLES; }

std::string digests_file() { return std::string(VX_TEST_WORK_DIR) + "/after_save.digests"; }

void save_then_load_vblank() {
    ++s_frame_count;
    const uint64_t f = guest_frame();
    if (g_stage == 0 && f == kSaveFrame) {
        if (!savestate_request_save(kSlot)) std::exit(10);
        g_stage = 1;
        return;
    }
    if (g_stage == 1 && f > kSaveFrame) {
        if (f == kSaveFrame + 1 && savestate_take_save_failed()) std::exit(11);
        g_first.push_back(vxstate::digests(&g_ctx));
        if (f == kEndFrame) {
            vxtest::write_file(digests_file(), std::vector<uint8_t>(reinterpret_cast<uint8_t*>(g_first.data()),
                                                                     reinterpret_cast<uint8_t*>(g_first.data() + g_first.size())));
            if (!savestate_request_load(kSlot)) std::exit(12);
            g_stage = 2;
        }
        return;
    }
    if (g_stage == 2 && f > kSaveFrame && f <= kEndFrame) {
        g_second.push_back(vxstate::digests(&g_ctx));
        const size_t i = g_second.size() - 1;
        if (i >= g_first.size() || !(g_second[i] == g_first[i])) {
            std::fprintf(stderr, "digest mismatch at frame %llu: %s\n", (unsigned long long)f,
                         i < g_first.size() ? vxstate::diff_names(g_first[i], g_second[i]).c_str() : "extra frame");
            std::exit(13);
        }
        if (f == kEndFrame) std::exit(g_second.size() == kEndFrame - kSaveFrame ? 0 : 14);
    }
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
    ++s_frame_count;
    const auto first = vxtest::read_file(digests_file());
    vxstate::Digests want;
    if (first.size() < sizeof want) std::exit(30);
    std::memcpy(&want, first.data(), sizeof want);
    if (guest_frame() != kSaveFrame + 1) {
        std::fprintf(stderr, "first frame %llu\n", (unsigned long long)guest_frame());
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
