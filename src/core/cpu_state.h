// The guest CPU context shared by translated code, the interpreter, the exception path,
// savestates and overlay shards. Its layout is a binary contract: never reorder or resize.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

typedef uint32_t (*psx_read_fn)(uint32_t addr);
typedef void (*psx_write_fn)(uint32_t addr, uint32_t value);

struct CPUState {
    uint32_t gpr[32];        // r0..r31 (sp = 29, ra = 31); r0 holds 0
    uint32_t pc;             // entry: resume address (0 = function entry); return: next guest PC (0 = none)
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];       // 8 BadVaddr, 12 SR, 13 CAUSE, 14 EPC
    uint32_t gte_data[32];   // canonical stored form
    uint32_t gte_ctrl[32];   // 31 = FLAG
    psx_read_fn read_word;
    psx_write_fn write_word;
    psx_read_fn read_half;
    psx_write_fn write_half;
    psx_read_fn read_byte;
    psx_write_fn write_byte;
    uint64_t muldiv_ready_cycle;
    uint64_t gte_ready_cycle;
    uint8_t load_stall[33];  // entry 32 absorbs commits made when no load is pending
    uint8_t stall_slot;
    uint8_t last_load_reg;
    uint8_t pending_load_reg;  // 32 = none
    int32_t pending_load_latency;
};

// A translated guest function: takes the context, leaves the next guest PC in ctx->pc.
typedef void (*psx_translated_fn)(CPUState* ctx);

}  // extern "C"

enum : int {
    PSX_REG_ZERO = 0, PSX_REG_AT = 1, PSX_REG_V0 = 2, PSX_REG_V1 = 3, PSX_REG_A0 = 4, PSX_REG_A1 = 5,
    PSX_REG_A2 = 6, PSX_REG_A3 = 7, PSX_REG_T0 = 8, PSX_REG_GP = 28, PSX_REG_SP = 29, PSX_REG_FP = 30,
    PSX_REG_RA = 31,
};
enum : int { PSX_COP0_BADVADDR = 8, PSX_COP0_SR = 12, PSX_COP0_CAUSE = 13, PSX_COP0_EPC = 14 };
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

extern "C" {
// Builds a fresh context: every byte zero, no load pending, the instruction cache reset and the
// six access slots wired to the bus. PC and SR are left for the caller (the boot sets
// 0xBFC00000 and 0x00400000).
void psx_cpu_state_init(CPUState* ctx);
}
