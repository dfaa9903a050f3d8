// The guest CPU context shared by translated code, the interpreter, the exception path,
// savestates and overlay shards. Its layout is a binary contract: never reorder or resize. The
// record itself is defined in the overlay ABI header, the one text that shards compile against;
// the register names and the layout checks live here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/overlay_abi.h"

enum : int {
    PSX_REG_ZERO = 0, PSX_REG_AT = 1, PSX_REG_V0 = 2, PSX_REG_V1 = 3, PSX_REG_A0 = 4, PSX_REG_A1 = 5,
    PSX_REG_A2 = 6, PSX_REG_A3 = 7, PSX_REG_T0 = 8, PSX_REG_GP = 28, PSX_REG_SP = 29, PSX_REG_FP = 30,
    PSX_REG_RA = 31,
};
enum : int { PSX_COP0_BADVADDR = 8, PSX_COP0_SR = 12, PSX_COP0_CAUSE = 13, PSX_COP0_EPC = 14 };
// SR bit 0, IEc: interrupts are enabled.
constexpr uint32_t PSX_SR_IEC = 1u << 0;
// The software interrupts: Cause bits 8-9 request them (the only Cause bits software writes), SR
// bits 8-9 unmask them.
constexpr uint32_t PSX_SOFTWARE_INT_BITS = 0x300u;
// SR bit 16, IsC: the cache is isolated, so stores reach no memory (the BIOS sets it to clear the
// instruction cache).
constexpr uint32_t PSX_SR_ISOLATE_CACHE = 1u << 16;

static_assert(sizeof(CPUState) == 632, "CPUState size is part of the translated-code contract");
static_assert(offsetof(CPUState, gpr) == 0);
static_assert(offsetof(CPUState, pc) == 128);
static_assert(offsetof(CPUState, hi) == 132);
static_assert(offsetof(CPUState, lo) == 136);
static_assert(offsetof(CPUState, cop0) == 140);
static_assert(offsetof(CPUState, gte_data) == 268);
static_assert(offsetof(CPUState, gte_ctrl) == 396);
static_assert(offsetof(CPUState, gte_ctrl) + 31 * 4 == 520, "overlay shards read FLAG at byte 520");
static_assert(offsetof(CPUState, read_word) == 528);
static_assert(offsetof(CPUState, write_word) == 536);
static_assert(offsetof(CPUState, read_half) == 544);
static_assert(offsetof(CPUState, write_half) == 552);
static_assert(offsetof(CPUState, read_byte) == 560);
static_assert(offsetof(CPUState, write_byte) == 568);
static_assert(offsetof(CPUState, muldiv_ready_cycle) == 576);
static_assert(offsetof(CPUState, gte_ready_cycle) == 584);
static_assert(offsetof(CPUState, load_stall) == 592);
static_assert(offsetof(CPUState, stall_slot) == 625);
static_assert(offsetof(CPUState, last_load_reg) == 626);
static_assert(offsetof(CPUState, pending_load_reg) == 627);
static_assert(offsetof(CPUState, pending_load_latency) == 628);
