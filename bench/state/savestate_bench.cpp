// Savestate cost on a whole machine: saving and loading a compressed slot file, and the raw
// in-memory snapshot the rollback self-check takes, with the file size as a counter. RAM and VRAM
// hold a mix of noise and plain runs, as a game's do, so compression has real work.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "fixture_machine.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "state/boot_state.h"

namespace {

constexpr uint32_t kEntry = 0x80010000u;
CPUState g_ctx;
std::string g_path;

// Boots the fixture and fills its memory once per process. The library may call a benchmark
// function several times while it settles the iteration count; without the guard each call would
// boot again and make another temporary directory.
void machine() {
    static bool ready = false;
    if (ready) return;
    std::string error;
    if (!vxtest::boot_fixture_machine(g_ctx, std::string(VX_FIXTURE_DIR) + "/state_demo_bios.rom", error)) {
        std::fprintf(stderr, "boot failed: %s\n", error.c_str());
        std::exit(1);
    }
    // A fixed seed gives the same noise in every run, so file_bytes can be compared between runs.
    uint32_t x = 0x12345678u;
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < (2u << 20); i += 4) {
        // Works in groups of four 4 KiB pages: noise, then words holding their own offset, then
        // two pages of zeros. At i = 0x1000 the page index is 1 and the word stored is 0x1000; at
        // i = 0x2000 it is 2 and the word is 0.
        const uint32_t v = (i / 4096) % 4 == 0 ? next() : (i / 4096) % 4 == 1 ? i : 0;
        std::memcpy(ram + i, &v, 4);
    }
    static uint16_t vram[1024 * 512];
    // Rows 0 to 255 are noise from the generator's upper half, whose bits repeat less soon than
    // the low ones; each later row is filled with its own number.
    for (uint32_t i = 0; i < 1024 * 512; ++i) vram[i] = (i / 1024) < 256 ? uint16_t(next() >> 16) : uint16_t(i / 1024);
    gr_vram_transfer_in(0, 0, 1024, 512, vram);
    g_ctx.pc = kEntry;
    char tmpl[] = "/tmp/vx-bench-XXXXXX";
    g_path = std::string(mkdtemp(tmpl)) + "/slot.pst";
    ready = true;
}

void BM_SaveSlotFile(benchmark::State& state) {
    machine();
    for (auto _ : state)
        if (!boot_state_save(&g_ctx, memory_get_bios_checksum(), kEntry, g_path.c_str())) state.SkipWithError("save");
    // Runs after the timed loop, so measuring the size adds nothing to the result.
    FILE* f = std::fopen(g_path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    state.counters["file_bytes"] = double(std::ftell(f));
    std::fclose(f);
}
BENCHMARK(BM_SaveSlotFile)->Unit(benchmark::kMillisecond);

void BM_LoadSlotFile(benchmark::State& state) {
    machine();
    // Written here too, because a benchmark filter can run this function without BM_SaveSlotFile.
    boot_state_save(&g_ctx, memory_get_bios_checksum(), kEntry, g_path.c_str());
    std::freopen("/dev/null", "w", stderr);  // the load_timing line of every load
    for (auto _ : state)
        if (!boot_state_load(g_path.c_str(), memory_get_bios_checksum(), kEntry, &g_ctx)) state.SkipWithError("load");
}
BENCHMARK(BM_LoadSlotFile)->Unit(benchmark::kMillisecond);

void BM_SaveRawSnapshot(benchmark::State& state) {
    machine();
    size_t len = 0;
    for (auto _ : state) {
        uint8_t* buf = nullptr;
        boot_state_save_buffer_raw(&g_ctx, memory_get_bios_checksum(), kEntry, &buf, &len);
        // Each round gets its own buffer, so releasing it is part of the timed work.
        std::free(buf);
    }
    state.counters["snapshot_bytes"] = double(len);
}
BENCHMARK(BM_SaveRawSnapshot)->Unit(benchmark::kMillisecond);

void BM_LoadRawSnapshot(benchmark::State& state) {
    machine();
    uint8_t* buf = nullptr;
    size_t len = 0;
    boot_state_save_buffer_raw(&g_ctx, memory_get_bios_checksum(), kEntry, &buf, &len);
    std::freopen("/dev/null", "w", stderr);
    for (auto _ : state)
        if (!boot_state_load_buffer(buf, len, memory_get_bios_checksum(), kEntry, &g_ctx)) state.SkipWithError("load");
    std::free(buf);
}
BENCHMARK(BM_LoadRawSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
