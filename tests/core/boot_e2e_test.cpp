// Whole-machine runs: the test BIOS boots, its kernel loads the boot demo program from a disc, and
// the program's mailbox in RAM tells what the guest saw. Each run happens in a fresh process,
// through the runtime's own entry with the test BIOS as the shipped image in its working directory
// and a game.toml there naming the disc (the build's own game.toml, beside `vantrelix`, would
// otherwise be found above the test's executable).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/bios_hle.h"
#include "core/psx_cycles.h"
#include "core/psx_fiber.h"
#include "core/psx_sched.h"
#include "fixture_machine.h"
#include "frontend/startup.h"
#include "interp/dirty_ram_interp.h"
#include "test_util.h"

namespace {

constexpr uint32_t kMailbox = 0x1F0000;
constexpr uint32_t kVblankCycles = 564480;

uint32_t mailbox(int i) {
    return vxtest::rd32(memory_get_ram_ptr() + kMailbox + 4 * i);
}

// Runs the runtime's entry, headless, in the emptied folder `name` of the test's work directory,
// which holds the test BIOS as the shipped image and game.toml (the process ends without
// unwinding, so the folder is emptied at the next run rather than removed); exits 2 when it does
// not return 0.
void run_runtime_in(const char* name) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(VX_TEST_WORK_DIR) / name;
    fs::remove_all(dir);
    fs::create_directories(dir / "bios");
    fs::copy_file(vxtest::fixture("testbios.rom"), dir / "bios/openbios.bin");
    const std::string game = "[game]\nname = \"Boot demo\"\nid = \"SLUS-00001\"\nexe = \"" +
                             vxtest::fixture("boot_demo.exe") + "\"\ndiscs = [\"" +
                             vxtest::fixture("disc/bootdemo/bootdemo.cue") + "\"]\n[recompiler]\nseeds = \"s.toml\"\n";
    vxtest::write_file((dir / "game.toml").string(), std::vector<uint8_t>(game.begin(), game.end()));
    if (chdir(dir.c_str()) != 0) std::exit(3);
    std::string state_dir = dir.string();
    char* argv[] = {const_cast<char*>("vantrelix"), const_cast<char*>("--headless"),
                    const_cast<char*>("--memcard-dir"), state_dir.data(), nullptr};
    if (SDL_main(4, argv) != 0) std::exit(2);
}

// Boots the test BIOS in this process and exits 0 when the mailbox holds what the program must
// have seen; otherwise names the first mismatch on standard error and exits 1.
[[noreturn]] void boot_and_check(const char* scheduler_mode) {
    setenv("PSX_HLE_SCHEDULER", scheduler_mode, 1);
    run_runtime_in(scheduler_mode[0] == '1' ? "run_hle" : "run_fibers");
    psx_devices_mmio_sync();  // bring the vblank clock to the present
    const uint64_t cycles = psx_get_cycle_count();
    auto expect = [](const char* what, bool ok, uint32_t got) {
        if (!ok) {
            std::fprintf(stderr, "mismatch: %s (got 0x%X)\n", what, got);
            std::exit(1);
        }
    };
    expect("program finished", mailbox(0) == 0xD0E5, mailbox(0));
    // Thread switches leave guest code by long jumps; none of its execution tags may linger.
    expect("execution phase back to the top level", g_exec_phase == 0, uint32_t(g_exec_phase));
    expect("interpreter not marked active", g_dirty_interp_active == 0, uint32_t(g_dirty_interp_active));
    expect("main's result", mailbox(1) == 0x600D, mailbox(1));
    const int r = 2;  // results start at mailbox word 2
    expect("first EnterCriticalSection saw interrupts on", mailbox(r + 0) == 1, mailbox(r + 0));
    expect("second EnterCriticalSection saw them off", mailbox(r + 1) == 0, mailbox(r + 1));
    expect("kernel service through the Syscall exception", mailbox(r + 2) == 43, mailbox(r + 2));
    expect("three vblank interrupts", mailbox(r + 3) == 3, mailbox(r + 3));
    // Root counter 2 interrupts every 8 * 0x1000 system clocks while the program waits for the
    // vblanks: between two and three frames' worth.
    const uint32_t t2 = mailbox(r + 4);
    expect("timer 2 interrupts", t2 >= 2 * kVblankCycles / 32776 && t2 <= 3 * kVblankCycles / 32768 + 1, t2);
    expect("every interrupt was delivered", mailbox(r + 5) >= mailbox(r + 3), mailbox(r + 5));
    expect("five thread steps", mailbox(r + 6) == 5, mailbox(r + 6));
    const uint32_t order[5] = {0xA1, 0xB1, 0xA2, 0xB2, 0xA3};
    for (int i = 0; i < 5; ++i) expect("thread order", mailbox(r + 7 + i) == order[i], mailbox(r + 7 + i));
    expect("the machine ran at least three frames", cycles >= 3ull * kVblankCycles, uint32_t(cycles));
    // Vblanks fall on a fixed grid of 564,480 cycles from boot, with the phase carried over.
    expect("one vblank per 564,480 cycles", g_vblank_raise_count == cycles / kVblankCycles, uint32_t(g_vblank_raise_count));
    expect("vblank phase", interrupts_get_cycles_since_vblank() == cycles % kVblankCycles,
           interrupts_get_cycles_since_vblank());
    std::exit(0);
}

// A state restore requested while a guest thread runs on its own fiber: the scheduler must carry
// the resume out on the main fiber, whose stack holds the run loop.
int restore_hook(CPUState* ctx, uint32_t) {
    static bool done = false;
    if (done || psx_sched_current_tcb(ctx) != 0x80000400u + 192) return 0;
    done = true;
    // Resume at a stub that leaves a marker in the mailbox and ends the run.
    const uint32_t stub[] = {0x3C08801Fu /* lui t0, 0x801F */, 0x240900A5u /* addiu t1, zero, 0xA5 */,
                             0xAD0900F0u /* sw t1, 0xF0(t0) */, 0x00000008u /* jr zero */, 0};
    for (int i = 0; i < 5; ++i) psx_write_word(0x80000E00u + 4 * i, stub[i]);
    psx_scheduler_resume_at(0x80000E00u);
}

[[noreturn]] void restore_from_thread_fiber() {
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    if (chdir(VX_TEST_WORK_DIR) != 0) std::exit(3);
    static CPUState ctx;
    std::string error;
    if (!vxtest::boot_fixture_machine(ctx, vxtest::fixture("testbios.rom"), error)) std::exit(2);
    g_psx_bios_hle_hook = restore_hook;
    psx_fiber main_fiber = psx_fiber_convert_thread();
    vxtest::run_fixture_guest(ctx);
    const bool on_main = psx_fiber_current() == main_fiber;
    std::exit(mailbox(0xF0 / 4) == 0xA5 && on_main ? 0 : 1);
}

class BootE2E : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(BootE2E, HleScheduler) { EXPECT_EXIT(boot_and_check("1"), ::testing::ExitedWithCode(0), ""); }

TEST_F(BootE2E, FiberScheduler) { EXPECT_EXIT(boot_and_check("0"), ::testing::ExitedWithCode(0), ""); }

TEST_F(BootE2E, RestoreFromAThreadFiberResumesOnTheMainFiber) {
    EXPECT_EXIT(restore_from_thread_fiber(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
