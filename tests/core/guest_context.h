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

inline void init_context(CPUState& ctx) {
    std::memset(&ctx, 0, sizeof ctx);
    ctx.pending_load_reg = 32;
    ctx.read_word = psx_read_word;
    ctx.write_word = psx_write_word;
    ctx.read_half = psx_read_half;
    ctx.write_half = psx_write_half;
    ctx.read_byte = psx_read_byte;
    ctx.write_byte = psx_write_byte;
}

inline void boot_machine(CPUState& ctx) {
    psx_cycles_reset_for_boot();
    memory_init(fixture("testbios.rom").c_str());
    init_context(ctx);
}

}  // namespace vxtest
