// Dispatches per second of one guest function (sum(n), a loop) run natively from the correct test
// shard against the same function run by the interpreter with no overlay loader started.
#include <benchmark/benchmark.h>

#include <vector>

#include "guest_funcs.h"
#include "interp/guest_machine.h"
#include "shard_cache.h"

namespace {

constexpr uint32_t RET = 0x80100F00u;

void dispatch_sum(benchmark::State& state, bool native) {
    vxtest::GuestMachine m;
    vxtest::ShardCache cache;
    m.poke(GF_SUM_ADDR, std::vector<uint32_t>(gf_sum_words, gf_sum_words + GF_COUNT(gf_sum_words)));
    if (native) {
        cache.add(vxtest::shard::GOOD);
        cache.start();
    }
    const uint32_t n = uint32_t(state.range(0));
    for (auto _ : state) {
        m.ctx.gpr[PSX_REG_A0] = n;
        m.ctx.gpr[PSX_REG_SP] = 0x801FFF00u;
        m.ctx.gpr[PSX_REG_RA] = RET;
        psx_dispatch_call(&m.ctx, GF_SUM_ADDR, RET);
        benchmark::DoNotOptimize(m.ctx.gpr[PSX_REG_V0]);
    }
    if (m.ctx.gpr[PSX_REG_V0] != n * (n + 1) / 2) state.SkipWithError("wrong result");
    uint64_t runs = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &runs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
    if (native && runs == 0) state.SkipWithError("the shard did not run");
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["guest_insns_per_call"] = double(3 + 4 * n + 2);
}

void BM_SumNative(benchmark::State& state) { dispatch_sum(state, true); }
void BM_SumInterpreted(benchmark::State& state) { dispatch_sum(state, false); }

BENCHMARK(BM_SumNative)->Arg(1)->Arg(64);
BENCHMARK(BM_SumInterpreted)->Arg(1)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
