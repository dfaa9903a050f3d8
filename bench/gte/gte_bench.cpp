// GTE command throughput through gte_execute (the command set on the register words) and through
// the reference (unpack, command, canonical write-back), reported as commands per second.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/cpu_state.h"
#include "gte/gte.h"
#include "gte/gte_state.h"

namespace {

// Registers not listed below stay zero from the memset, so a benchmark starts from the same state
// however often it is run.
void setup(CPUState& ctx) {
    std::memset(&ctx, 0, sizeof ctx);
    // Matrix words pack two signed 16-bit elements, low half first: 0x0FA00000 holds 0, then
    // 0x0FA0. Screen offsets are 16.16, so 160u << 16 is 160.0; ZSF3 is 4.12, so 0x155 is
    // 341/4096, about 1/12.
    const uint32_t ctrl[][2] = {
        {0, 0x00000FA0}, {1, 0x0000FF80}, {2, 0x0FA00000}, {3, 0x00000100}, {4, 0x0F00},
        {5, 0x20}, {6, 0xFFFFFFC0}, {7, 0x1200},
        {8, 0x0800F800}, {9, 0x0C000400}, {10, 0xF4000200}, {11, 0x06000300}, {12, 0x0A00},
        {13, 0x200}, {14, 0x180}, {15, 0x100},
        {16, 0x02000E00}, {17, 0x01000300}, {18, 0x03000C00}, {19, 0x04000100}, {20, 0x0900},
        {21, 0x40}, {22, 0x80}, {23, 0xC0},
        {24, 160u << 16}, {25, 120u << 16}, {26, 300}, {27, 0xFFFFFF00}, {28, 0x1400000},
        {29, 0x155}, {30, 0x100},
    };
    for (const auto& c : ctrl) gte_write_ctrl(&ctx, c[0], c[1]);
    const uint32_t data[][2] = {
        {0, 0x00640032}, {1, 0x0180}, {2, 0xFF9C0050}, {3, 0x0200}, {4, 0x0032FFB0}, {5, 0x0100},
        {6, 0x30A08040}, {8, 0x800}, {30, 0},
    };
    for (const auto& d : data) gte_write_data(&ctx, d[0], d[1]);
}

// A file for projections without sf: sums small enough to be IR1-2 themselves (the usual case then).
void setup_unshifted(CPUState& ctx) {
    // Must come first: the lists below replace only some registers, and setup would overwrite
    // them.
    setup(ctx);
    // Translation has to be zero: it enters the sum times 4096, so setup's 0x20 would add 131072,
    // beyond the 32767 IR1 can hold. With these values the first vertex has x = 4, and the first
    // row gives 0x10 * 4 = 64.
    const uint32_t ctrl[][2] = {{0, 0x00000010}, {1, 0}, {2, 0x00100000}, {3, 0}, {4, 0x10}, {5, 0}, {6, 0}};
    for (const auto& c : ctrl) gte_write_ctrl(&ctx, c[0], c[1]);
    const uint32_t data[][2] = {{0, 0x00080004}, {1, 0x10}, {2, 0xFFF80008}, {3, 0x20}, {4, 0x0004FFF8}, {5, 0x08}};
    for (const auto& d : data) gte_write_data(&ctx, d[0], d[1]);
}

// Execute and Setup are template arguments, so each pairing gets its own loop with the callee
// fixed at compile time. Setup runs once, outside the timing; registers a command writes carry
// over into the next iteration.
template <void (*Execute)(CPUState*, uint32_t), void (*Setup)(CPUState&) = setup>
void run_command(benchmark::State& st, uint32_t command) {
    CPUState ctx;
    Setup(ctx);
    for (auto _ : st) {
        Execute(&ctx, command);
        benchmark::DoNotOptimize(ctx.gte_data[14]);
        ctx.gte_ready_cycle = 0;  // the guest's clock stands still here: issue the next without a wait
    }
    st.counters["commands/s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}

void fast(CPUState* ctx, uint32_t command) { gte_execute(ctx, command); }
void reference(CPUState* ctx, uint32_t command) { Vantrelix::GTE::gte_execute_reference(ctx, command); }

// Both halves of a pair get the same command word and the default setup, so their rates compare
// directly.
#define GTE_BENCH(name, command)                                                              \
    void BM_##name(benchmark::State& st) { run_command<fast>(st, command); }                  \
    void BM_##name##_Reference(benchmark::State& st) { run_command<reference>(st, command); } \
    BENCHMARK(BM_##name);                                                                     \
    BENCHMARK(BM_##name##_Reference)

// The low six bits choose the command, here 0x30. Bit 19 (0x80000) is sf, a right shift by 12; bit
// 10 (0x400) is lm, which clamps IR1-3 at zero from below.
GTE_BENCH(Rtpt, 0x0080030);    // sf
GTE_BENCH(Rtps, 0x0080001);
GTE_BENCH(Nclip, 0x0000006);
GTE_BENCH(Avsz3, 0x000002D);
GTE_BENCH(Avsz4, 0x000002E);
GTE_BENCH(Mvmva, 0x00A6012);   // sf, LLM * V1 + BK
GTE_BENCH(Ncds, 0x0080413);    // sf lm
GTE_BENCH(Ncdt, 0x0080416);
GTE_BENCH(Nccs, 0x008041B);
GTE_BENCH(Ncs, 0x008041E);
GTE_BENCH(Nct, 0x0080420);
GTE_BENCH(Dpcs, 0x0080010);
GTE_BENCH(Dpct, 0x008002A);
GTE_BENCH(Intpl, 0x0080011);
GTE_BENCH(Dpcl, 0x0080029);
GTE_BENCH(Gpf, 0x008003D);
GTE_BENCH(Gpl, 0x008003E);
GTE_BENCH(Sqr, 0x0080428);     // sf lm
GTE_BENCH(Op, 0x008000C);

// Written out by hand because GTE_BENCH cannot pass another Setup.
void BM_RtptNoSf(benchmark::State& st) { run_command<fast, setup_unshifted>(st, 0x0000030); }
void BM_RtptNoSf_Reference(benchmark::State& st) { run_command<reference, setup_unshifted>(st, 0x0000030); }
BENCHMARK(BM_RtptNoSf);
BENCHMARK(BM_RtptNoSf_Reference);

#undef GTE_BENCH

}  // namespace

BENCHMARK_MAIN();
