// A CPU context wired to the bus, over a freshly initialised machine, for tests of runtime code
// that reads and writes guest memory through the context's access slots.
#pragma once
#include <cstring>
#include <string>

#include "board/board.h"
#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_sched.h"
#include "test_util.h"

namespace vxtest {

inline void init_context(CPUState& ctx) { psx_cpu_state_init(&ctx); }

inline void boot_machine(CPUState& ctx) {
    psx_cycles_reset_for_boot();
    board_connect();
    memory_init(fixture("testbios.rom").c_str());
    init_context(ctx);
}

// Runs a fixture ROM of the built-in test BIOS (its reset code, kernel and one program) from the
// reset vector until the guest stops. `init_devices` sets up the devices the program uses, after
// the bus is loaded and before the guest starts. False when the test BIOS cannot be activated.
template <class InitDevices> bool run_test_rom(CPUState& ctx, const std::string& rom, InitDevices init_devices) {
    if (psx_bios_activate(psx_bios_find("TESTBIOS")) != 1) return false;
    psx_cycles_reset_for_boot();
    board_connect();
    memory_init(fixture(rom).c_str());
    init_devices();
    init_context(ctx);
    ctx.pc = 0xBFC00000u;
    ctx.cop0[PSX_COP0_SR] = 0x00400000u;
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    psx_scheduler_run(&ctx);
    return true;
}

// Word i of the RAM mailbox that guest test programs fill (see tests/fixtures/guest/vxtest.h).
inline uint32_t mailbox(int i) { return psx_read_word(0x801F0000u + 4u * uint32_t(i)); }

}  // namespace vxtest
