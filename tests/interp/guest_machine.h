// A bare machine for interpreter and dispatcher tests: the bus with our test BIOS, the active
// built-in BIOS backend and one CPU context wired to the bus.
#pragma once
#include <cassert>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/cpu_state.h"
#include "core/guest_context.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "interp/dirty_ram_interp.h"
#include "mips_encode.h"
#include "test_util.h"

namespace vxtest {

// Writes code or data straight into RAM and tells code tracking, as a loader would.
inline void poke(uint32_t addr, const std::vector<uint32_t>& words, bool mark = true) {
    const uint32_t off = addr & 0x1FFFFFu;
    std::memcpy(memory_get_ram_ptr() + off, words.data(), words.size() * 4);
    if (mark) dirty_ram_mark_executable_range(off, uint32_t(words.size() * 4));
}

// Loads a PS-X EXE into RAM and points `ctx` at its entry; false when the file is missing or
// malformed.
inline bool load_exe_into(CPUState& ctx, const std::string& path) {
    const std::vector<uint8_t> f = read_file(path);
    if (f.size() < 2048 || std::memcmp(f.data(), "PS-X EXE", 8) != 0) return false;
    const uint32_t pc = rd32(f, 0x10), gp = rd32(f, 0x14), load = rd32(f, 0x18), size = rd32(f, 0x1C);
    if (size > f.size() - 2048 || (load & 0x1FFFFFu) + size > PSX_RAM_SIZE) return false;
    std::memcpy(memory_get_ram_ptr() + (load & 0x1FFFFFu), f.data() + 2048, size);
    dirty_ram_mark_executable_range(load & 0x1FFFFFu, size);
    ctx.pc = pc;
    ctx.gpr[PSX_REG_GP] = gp;
    return true;
}

struct GuestMachine {
    CPUState ctx{};

    GuestMachine() {
        psx_bios_registry_set(nullptr, 0);
        psx_bios_activate(psx_bios_bundled());
        board_connect();
        memory_init(fixture("testbios.rom").c_str());
        dirty_ram_ld_delay_discard();
        reset_context();
    }

    void reset_context() {
        init_context(ctx);
        memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
        psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    }

    uint8_t* ram() { return memory_get_ram_ptr(); }

    uint32_t word(uint32_t addr) {
        uint32_t w;
        std::memcpy(&w, ram() + (addr & 0x1FFFFCu), 4);
        return w;
    }

    void poke(uint32_t addr, const std::vector<uint32_t>& words, bool mark = true) { vxtest::poke(addr, words, mark); }
    bool load_exe(const std::string& path) { return load_exe_into(ctx, path); }

    void run() { psx_dispatch(&ctx, ctx.pc); }

    // Calls the guest function at `addr` through the dispatcher with a0.. from `args` (at most
    // four), the stack at `sp` and `ret` as its return address; returns v0.
    uint32_t call(uint32_t addr, uint32_t ret, uint32_t sp, std::initializer_list<uint32_t> args = {}) {
        assert(args.size() <= 4);
        uint32_t reg = PSX_REG_A0;
        for (uint32_t a : args) ctx.gpr[reg++] = a;
        ctx.gpr[PSX_REG_SP] = sp;
        ctx.gpr[PSX_REG_RA] = ret;
        psx_dispatch_call(&ctx, addr, ret);
        return ctx.gpr[PSX_REG_V0];
    }
};

}  // namespace vxtest
