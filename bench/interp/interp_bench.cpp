// Guest instructions per host second for a CPU-bound program run wholly in the interpreter, and
// the ratio to the console's CPU clock (33.8688 MHz, about one instruction per cycle).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "interp/dirty_ram_interp.h"

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
        std::fclose(f);
    }
    return data;
}

uint32_t rd32(const std::vector<uint8_t>& b, size_t o) {
    return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (uint32_t(b[o + 3]) << 24);
}

void BM_InterpreterCpuLoop(benchmark::State& state) {
    const std::vector<uint8_t> exe = read_file(VX_BENCH_GUEST);
    if (exe.size() < 2048) {
        state.SkipWithError("guest program missing");
        return;
    }
    psx_bios_activate(psx_bios_bundled());
    memory_init(VX_FIXTURE_DIR "/testbios.rom");
    static CPUState ctx;
    uint64_t insns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        psx_cpu_state_init(&ctx);
        memory_set_sr_ptr(&ctx.cop0[12]);
        const uint32_t load = rd32(exe, 0x18) & 0x1FFFFF, size = rd32(exe, 0x1C);
        std::memcpy(memory_get_ram_ptr() + load, exe.data() + 2048, size);
        dirty_ram_mark_executable_range(load, size);
        const uint64_t before = g_dirty_ram_insns_run;
        state.ResumeTiming();
        psx_dispatch(&ctx, rd32(exe, 0x10));
        insns += g_dirty_ram_insns_run - before;
    }
    state.counters["guest_ips"] = benchmark::Counter(double(insns), benchmark::Counter::kIsRate);
    state.counters["x_console"] =
        benchmark::Counter(double(insns) / 33.8688e6, benchmark::Counter::kIsRate);
    state.counters["guest_insns"] = benchmark::Counter(double(insns), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_InterpreterCpuLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
