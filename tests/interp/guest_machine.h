// A bare machine for interpreter and dispatcher tests: the bus with our test BIOS, the active
// built-in BIOS backend and one CPU context wired to the bus.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/guest_context.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "interp/dirty_ram_interp.h"
#include "test_util.h"

namespace vxtest {

struct GuestMachine {
    CPUState ctx{};

    GuestMachine() {
        psx_bios_registry_set(nullptr, 0);
        psx_bios_activate(psx_bios_bundled());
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

    // Writes code or data straight into RAM and tells code tracking, as a loader would.
    void poke(uint32_t addr, const std::vector<uint32_t>& words, bool mark = true) {
        const uint32_t off = addr & 0x1FFFFFu;
        std::memcpy(ram() + off, words.data(), words.size() * 4);
        if (mark) dirty_ram_mark_executable_range(off, uint32_t(words.size() * 4));
    }

    // Loads a PS-X EXE; false when the file is missing or malformed.
    bool load_exe(const std::string& path) {
        const std::vector<uint8_t> f = read_file(path);
        if (f.size() < 2048 || std::memcmp(f.data(), "PS-X EXE", 8) != 0) return false;
        const uint32_t pc = rd32(f, 0x10), gp = rd32(f, 0x14), load = rd32(f, 0x18), size = rd32(f, 0x1C);
        if (size > f.size() - 2048 || (load & 0x1FFFFFu) + size > PSX_RAM_SIZE) return false;
        std::memcpy(ram() + (load & 0x1FFFFFu), f.data() + 2048, size);
        dirty_ram_mark_executable_range(load & 0x1FFFFFu, size);
        ctx.pc = pc;
        ctx.gpr[PSX_REG_GP] = gp;
        return true;
    }

    void run() { psx_dispatch(&ctx, ctx.pc); }
};

// MIPS encodings for hand-made guest code.
namespace mips {
constexpr uint32_t R(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sh, uint32_t fn) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sh << 6) | fn;
}
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return I(9, rs, rt, uint32_t(imm)); }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return I(13, rs, rt, imm); }
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return I(15, 0, rt, imm); }
constexpr uint32_t lw(uint32_t rt, int32_t off, uint32_t base) { return I(0x23, base, rt, uint32_t(off)); }
constexpr uint32_t sw(uint32_t rt, int32_t off, uint32_t base) { return I(0x2B, base, rt, uint32_t(off)); }
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t off) { return I(4, rs, rt, uint32_t(off)); }
constexpr uint32_t jr(uint32_t rs) { return R(rs, 0, 0, 0, 8); }
constexpr uint32_t j(uint32_t target) { return (2u << 26) | ((target >> 2) & 0x03FFFFFFu); }
constexpr uint32_t jal(uint32_t target) { return (3u << 26) | ((target >> 2) & 0x03FFFFFFu); }
constexpr uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sh) { return R(0, rt, rd, sh, 0); }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return R(rs, rt, rd, 0, 0x21); }
constexpr uint32_t nop = 0;
}  // namespace mips

}  // namespace vxtest
