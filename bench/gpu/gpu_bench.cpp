// GPU core and DMA throughput with drawing switched off: what the core itself costs per GP0 word,
// per command and per linked-list node, and the GPUSTAT poll.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "board/board.h"
#include "core/dma.h"
#include "core/memory.h"
#include "gpu/gpu.h"

namespace {

// The software table with every drawing operation replaced by nothing.
GpuBackend quiet_backend() {
    GpuBackend b = SW_BACKEND;
    b.draw_flat_triangle = [](int, int, int, int, int, int, uint16_t) {};
    b.draw_gouraud_triangle = [](int, int, uint16_t, int, int, uint16_t, int, int, uint16_t) {};
    b.draw_flat_rect = [](int, int, int, int, uint16_t) {};
    return b;
}

void setup() {
    static bool done = false;
    static GpuBackend quiet = quiet_backend();
    if (!done) {
        board_connect();
        memory_init((std::string(VX_FIXTURE_DIR) + "/testbios.rom").c_str());
        done = true;
    }
    g_b = &quiet;
    gpu_init();
    dma_init();
    gpu_write_gp0(0xE3000000);
    gpu_write_gp0(0xE4000000 | 239u << 10 | 319);
}

void BM_Gp0ShadedTriangles(benchmark::State& state) {
    setup();
    const uint32_t tri[6] = {0x30FF0000, 0x00100010, 0x0000FF00, 0x00100040, 0x000000FF, 0x00400020};
    for (auto _ : state)
        for (uint32_t w : tri) gpu_write_gp0(w);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Gp0ShadedTriangles);

void BM_GpustatPoll(benchmark::State& state) {
    setup();
    uint32_t acc = 0;
    for (auto _ : state) benchmark::DoNotOptimize(acc += gpu_read_gpustat());
}
BENCHMARK(BM_GpustatPoll);

// An ordering table of 1,024 slots, one flat rectangle linked into each, sent by channel 2 and
// advanced event by event as the device service would.
void BM_DmaLinkedListFrame(benchmark::State& state) {
    setup();
    uint8_t* ram = memory_get_ram_ptr();
    const uint32_t slots = 1024, top = 0x20000 + 4 * (slots - 1);
    for (auto _ : state) {
        state.PauseTiming();
        dma_write(0x1F8010F0, 0x0FEDCBA9);
        dma_write(0x1F8010E0, top);
        dma_write(0x1F8010E4, slots);
        dma_write(0x1F8010E8, 0x01000002);
        for (uint32_t i = 0; i < slots; ++i) {
            const uint32_t slot = top - 4 * i, packet = 0x40000 + 16 * i;
            uint32_t next;
            std::memcpy(&next, ram + slot, 4);
            const uint32_t words[4] = {0x03000000 | next, 0x60FFFFFF, (i & 0xFF) << 16 | (i & 0x1FF), 0x00080008};
            std::memcpy(ram + packet, words, 16);
            std::memcpy(ram + slot, &packet, 4);
        }
        state.ResumeTiming();
        dma_write(0x1F8010A0, top);
        dma_write(0x1F8010A8, 0x01000401);
        for (uint32_t n; (n = dma_cycles_to_internal_event()) != 0xFFFFFFFFu;) dma_advance(n);
    }
    state.SetItemsProcessed(state.iterations() * slots);
}
BENCHMARK(BM_DmaLinkedListFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
