// The rollback self-check on the test BIOS and the state demo program, each run in a fresh
// process: a deterministic machine passes every window within 1,500 frames; guest RAM changed
// differently in each replay fails the window; an injected fault is found where it was put.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/memory.h"
#include "gpu/gpu.h"
#include "state/psx_selfcheck.h"
#include "state_test_util.h"

namespace {

constexpr uint32_t kFrames = 1500;
constexpr uint32_t kUnusedRam = 0x1E0000;  // below the mailbox, untouched by the program

CPUState g_ctx;
uint32_t g_ticks = 0;  // host vblanks, which reloads do not rewind
bool g_perturb = false;

void counted_vblank() {
    if (++g_ticks >= kFrames) {
        std::fflush(stderr);
        const bool ok = g_perturb ? psx_selfcheck_windows_failed() > 0
                                  : psx_selfcheck_windows_passed() >= 2 && psx_selfcheck_windows_failed() == 0;
        std::exit(ok ? 0 : 1);
    }
    // A value no replay can reproduce: the host's own tick count.
    if (g_perturb && g_ticks > 900) memory_get_ram_ptr()[kUnusedRam] = uint8_t(g_ticks);
    sdl_vblank_present();
}

[[noreturn]] void run_selfcheck(bool perturb, const char* fault = "0") {
    setenv("PSX_RB_SELFCHECK", "1", 1);
    setenv("PSX_RB_SELFCHECK_INTERVAL", "120", 1);
    setenv("PSX_RB_SELFCHECK_FAULT", fault, 1);
    g_perturb = perturb;
    vxstate::boot(g_ctx);
    vxtest::configure_fixture_state(g_ctx, "", vxstate::demo_entry_pc(), 0);
    gpu_set_vblank_callback(counted_vblank);
    vxtest::run_fixture_guest(g_ctx);
    std::exit(20);
}

class SelfcheckE2E : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SelfcheckE2E, DeterministicMachinePassesEveryWindow) {
    EXPECT_EXIT(run_selfcheck(false), ::testing::ExitedWithCode(0),
                "vantrelix: selfcheck enabled interval=120 span=32 fault=0 prime=1 mash=0 rate=75 seed=12648430\n"
                "(.|\n)*vantrelix: selfcheck win#1 PASS warm-resim\\(#2vs#3\\) 32/32; cold\\(#1vs#2\\) mismatched=0/32; "
                "restore-drift 0/32 \\(pass=1 fail=0\\)\n"
                "(.|\n)*vantrelix: selfcheck win#2 PASS");
}

TEST_F(SelfcheckE2E, RamChangedBetweenReplaysFails) {
    EXPECT_EXIT(run_selfcheck(true), ::testing::ExitedWithCode(0),
                "vantrelix: selfcheck win#1 DIVERGE idx=0 parts=ram(.|\n)*vantrelix: selfcheck win#1 FAIL warm-resim");
}

// The fault flips the reference of the middle frame (span / 2) after replay 1: replay 2 finds
// exactly that frame's RAM digest changed, and replay 3, compared with replay 2, still passes.
TEST_F(SelfcheckE2E, AnInjectedFaultIsFoundAtTheMiddleFrame) {
    EXPECT_EXIT(run_selfcheck(false, "1"), ::testing::ExitedWithCode(0),
                "vantrelix: selfcheck win#1 fault injected idx=16\n"
                "(.|\n)*vantrelix: selfcheck win#1 COLD idx=16 parts=ram raw_pc="
                "(.|\n)*vantrelix: selfcheck win#1 PASS warm-resim\\(#2vs#3\\) 32/32; cold\\(#1vs#2\\) "
                "mismatched=1/32; restore-drift 0/32 ");
}

}  // namespace
