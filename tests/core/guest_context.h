// A CPU context wired to the bus, over a freshly initialised machine, for tests of runtime code
// that reads and writes guest memory through the context's access slots.
#pragma once
#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "test_util.h"

namespace vxtest {

inline void init_context(CPUState& ctx) { psx_cpu_state_init(&ctx); }

inline void boot_machine(CPUState& ctx) {
    psx_cycles_reset_for_boot();
    memory_init(fixture("testbios.rom").c_str());
    init_context(ctx);
}

}  // namespace vxtest
