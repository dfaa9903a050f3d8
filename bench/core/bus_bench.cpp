// Guest bus RAM access paths: ns per access through the CPU's access entry points.
#include <benchmark/benchmark.h>

#include <string>

#include "core/memory.h"

#include "board/board.h"

namespace {

// The library may call a benchmark function several times while it settles the iteration count, so
// the static flag keeps the boot to one per process.
void init_bus() {
    static bool done = false;
    if (!done) {
        board_connect();
        memory_init((std::string(VX_FIXTURE_DIR) + "/testbios.rom").c_str());
        done = true;
    }
}

void BM_RamReadWord(benchmark::State& st) {
    init_bus();
    uint32_t a = 0x80010000, sum = 0;
    for (auto _ : st) {
        sum += psx_read_word(a);
        // Stays word-aligned within 64 KB: after 0x8001FFFC the masked sum is 0, so the walk
        // restarts at 0x80010000.
        a = 0x80010000 + ((a + 4) & 0xFFFC);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_RamReadWord);

void BM_RamWriteWord(benchmark::State& st) {
    init_bus();
    uint32_t a = 0x80010000, v = 0;
    for (auto _ : st) {
        psx_write_word(a, v++);
        a = 0x80010000 + ((a + 4) & 0xFFFC);
    }
}
BENCHMARK(BM_RamWriteWord);

void BM_RamReadByte(benchmark::State& st) {
    init_bus();
    uint32_t a = 0x80010000, sum = 0;
    for (auto _ : st) {
        sum += psx_read_byte(a);
        // The mask keeps bit 0, so odd addresses are read too.
        a = 0x80010000 + ((a + 1) & 0xFFFF);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_RamReadByte);

void BM_ScratchpadWriteHalf(benchmark::State& st) {
    init_bus();
    uint32_t a = 0x1F800000, v = 0;
    for (auto _ : st) {
        psx_write_half(a, v++);
        // Wraps after 512 halfwords: 0x1F8003FE is followed by 0x1F800000, which keeps the writes
        // inside 1 KB.
        a = 0x1F800000 + ((a + 2) & 0x3FE);
    }
}
BENCHMARK(BM_ScratchpadWriteHalf);

}  // namespace

BENCHMARK_MAIN();
