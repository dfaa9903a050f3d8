// Multiply/divide and GTE result latency: starting an operation records the cycle its result is
// ready, and reading the result earlier waits the missing cycles. The tables give the console's
// multiply time by operand size and each GTE command's time.
#include "core/psx_latency.h"

#include "core/cpu_state.h"
#include "core/psx_cycles.h"

namespace {

// Indexed by the count of leading zeros of the operand with bit 10 forced on (0..21).
constexpr uint8_t PSX_MULT_TAB24[22] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                        10, 10, 10, 10, 10, 10, 10, 10, 10, 7};
// The table and the thresholds other code works with (generated code) say the same.
static_assert(PSX_MULT_TAB24[__builtin_clz(PSX_MULT_SMALL_BELOW - 1)] == PSX_MULT_SMALL_CYCLES &&
              PSX_MULT_TAB24[__builtin_clz(PSX_MULT_SMALL_BELOW)] == PSX_MULT_MEDIUM_CYCLES &&
              PSX_MULT_TAB24[__builtin_clz(PSX_MULT_MEDIUM_BELOW - 1)] == PSX_MULT_MEDIUM_CYCLES &&
              PSX_MULT_TAB24[__builtin_clz(PSX_MULT_MEDIUM_BELOW)] == PSX_MULT_LARGE_CYCLES &&
              PSX_MULT_TAB24[0] == PSX_MULT_LARGE_CYCLES);

uint32_t mult_latency(uint32_t m) { return PSX_MULT_TAB24[__builtin_clz(m | 0x400u)]; }

}  // namespace

extern "C" {

uint32_t psx_mult_latency_s(int32_t x) { return mult_latency(uint32_t(x ^ (x >> 31))); }
uint32_t psx_mult_latency_u(uint32_t x) { return mult_latency(x); }

void psx_muldiv_set(CPUState* ctx, uint32_t n) { ctx->muldiv_ready_cycle = psx_cycle_count + n; }

void psx_muldiv_stall(CPUState* ctx) {
    const uint64_t now = psx_cycle_count;
    if (now >= ctx->muldiv_ready_cycle) return;
    if (ctx->muldiv_ready_cycle == now + 1) {
        ctx->muldiv_ready_cycle = now;  // a one-cycle wait is absorbed
        return;
    }
    const uint32_t w = uint32_t(ctx->muldiv_ready_cycle - now);
    // The wait also uses up cycles that an outstanding load could have hidden.
    uint8_t& hidden = ctx->load_stall[ctx->stall_slot];
    hidden = w >= hidden ? 0 : uint8_t(hidden - w);
    psx_advance_cycles(w);
}

uint32_t psx_gte_cmd_latency(uint32_t command) { return psx_gte_latency_of(command); }

void psx_gte_set(CPUState* ctx, uint32_t n) { psx_inl_gte_set(ctx, n); }

void psx_gte_stall(CPUState* ctx) {
    if (psx_cycle_count < ctx->gte_ready_cycle) psx_advance_cycles(uint32_t(ctx->gte_ready_cycle - psx_cycle_count));
}

void psx_gte_read(CPUState* ctx, uint32_t rt) {
    if (psx_cycle_count < ctx->gte_ready_cycle) {
        const uint32_t w = uint32_t(ctx->gte_ready_cycle - psx_cycle_count);
        ctx->pending_load_latency = int32_t(w);
        psx_advance_cycles(w);
    } else {
        ctx->pending_load_latency = 0;
    }
    ctx->pending_load_reg = uint8_t(rt);
}
}
