// Multiply/divide and GTE result latency. Starting an operation records the counter value at
// which its result is ready; reading the result earlier charges the missing cycles. Ready cycles
// compare with `psx_cycle_count` itself, not with the open batch.
#pragma once
#include <cstdint>

struct CPUState;

constexpr uint32_t PSX_DIV_LATENCY = 37;
// A multiply's cycles by the operand's magnitude (see psx_mult_latency_s/_u): below
// PSX_MULT_SMALL_BELOW, below PSX_MULT_MEDIUM_BELOW, else.
constexpr uint32_t PSX_MULT_SMALL_BELOW = 1u << 11, PSX_MULT_MEDIUM_BELOW = 1u << 20;
constexpr uint32_t PSX_MULT_SMALL_CYCLES = 7, PSX_MULT_MEDIUM_CYCLES = 10, PSX_MULT_LARGE_CYCLES = 14;

// A GTE command's latency, by its function code (the low 6 bits of the command word). Inline for
// the GTE's own handlers and the blocks' timing; psx_gte_cmd_latency answers the same.
inline constexpr uint8_t PSX_GTE_LAT_M1[64] = {
    14, 14, 0, 0,  0,  0,  7,  0,  0,  0,  0,  0,  5, 0, 0,  0,   // 0x00 -, RTPS, NCLIP, OP
    7,  7,  7, 18, 12, 0,  43, 0,  0,  0,  7,  16, 10, 0, 13, 0,  // 0x10 DPCS..NCDT, 0x1A, NCCS, CC, NCS
    29, 0,  0, 0,  0,  0,  0,  0,  4,  7,  16, 0,  0, 4, 4,  0,   // 0x20 NCT, SQR, DPCL, DPCT, AVSZ3, AVSZ4
    22, 0,  0, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 4, 4,  38,  // 0x30 RTPT, GPF, GPL, NCCT
};
inline uint32_t psx_gte_latency_of(uint32_t command) { return PSX_GTE_LAT_M1[command & 0x3Fu]; }

extern "C" {
// Cycles of a multiply by the operand's magnitude (a negative signed operand counts as its one's
// complement): 7 below 0x800, 10 below 0x100000, else 14.
uint32_t psx_mult_latency_s(int32_t operand);
uint32_t psx_mult_latency_u(uint32_t operand);
void psx_muldiv_set(CPUState* ctx, uint32_t cycles);
// MFHI/MFLO: wait for the multiply or divide result.
void psx_muldiv_stall(CPUState* ctx);
uint32_t psx_gte_cmd_latency(uint32_t command);
// A GTE command is issued (after the previous one has finished).
void psx_gte_set(CPUState* ctx, uint32_t cycles);
// Wait for the running GTE command.
void psx_gte_stall(CPUState* ctx);
// MFC2/CFC2 into general register rt: the wait enters the load scoreboard like a load into rt.
void psx_gte_read(CPUState* ctx, uint32_t rt);
}
