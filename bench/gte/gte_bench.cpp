// GTE command throughput through gte_execute (unpack, command, canonical write-back), reported as
// commands per second.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/cpu_state.h"
#include "gte/gte.h"

namespace {

void setup(CPUState& ctx) {
    std::memset(&ctx, 0, sizeof ctx);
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
        {6, 0x30A08040}, {8, 0x800},
    };
    for (const auto& d : data) gte_write_data(&ctx, d[0], d[1]);
}

void run_command(benchmark::State& st, uint32_t command) {
    CPUState ctx;
    setup(ctx);
    for (auto _ : st) {
        gte_execute(&ctx, command);
        benchmark::DoNotOptimize(ctx.gte_data[14]);
    }
    st.counters["commands/s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}

void BM_Rtpt(benchmark::State& st) { run_command(st, 0x0080030); }  // RTPT sf
void BM_Ncdt(benchmark::State& st) { run_command(st, 0x0080416); }  // NCDT sf lm
void BM_Rtps(benchmark::State& st) { run_command(st, 0x0080001); }
void BM_Nclip(benchmark::State& st) { run_command(st, 0x0000006); }

BENCHMARK(BM_Rtpt);
BENCHMARK(BM_Ncdt);
BENCHMARK(BM_Rtps);
BENCHMARK(BM_Nclip);

}  // namespace

BENCHMARK_MAIN();
