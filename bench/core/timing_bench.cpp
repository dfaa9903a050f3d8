// The per-instruction timing fast path: ns per block of charged instructions (steps, a RAM load,
// the block-end flush with its occasional device service), and the cost of raising an interrupt.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "board/board.h"
#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_loads.h"
#include "core/timers.h"

namespace {

CPUState* machine() {
    static CPUState ctx;
    static bool done = false;
    if (!done) {
        board_connect();
        memory_init((std::string(VX_FIXTURE_DIR) + "/testbios.rom").c_str());
        psx_cpu_state_init(&ctx);
        psx_cycles_reset_for_boot();
        timers_init();
        interrupts_init();
        psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
        // A repeating root counter keeps the schedule busy with real device events.
        psx_write_word(0x1F801108, 5000);
        psx_write_word(0x1F801104, (1u << 3) | (1u << 4) | (1u << 6));
        done = true;
    }
    return &ctx;
}

// One translated block of 16 instructions: icache hit, 14 steps, one RAM load, block-end flush.
void BM_TranslatedBlock16(benchmark::State& st) {
    CPUState* ctx = machine();
    uint32_t a = 0x80010000, sum = 0;
    psx_inl_icache_fetch(ctx, 0x80020000);
    for (auto _ : st) {
        ++g_psx_cyc_bb_defer;
        psx_inl_icache_fetch(ctx, 0x80020000);
        for (int i = 0; i < 7; ++i) psx_inl_cyc_step(ctx, 0x101);
        sum += psx_inl_cyc_load_word(ctx, a, 8, 1u << 29);
        for (int i = 0; i < 7; ++i) psx_inl_cyc_step(ctx, 0x201);
        psx_inl_cyc_batch_flush();
        psx_inl_cyc_bb_defer_end();
        a = 0x80010000 + ((a + 4) & 0xFFFC);
    }
    benchmark::DoNotOptimize(sum);
    st.SetItemsProcessed(st.iterations() * 16);
}
BENCHMARK(BM_TranslatedBlock16);

// Interpreter-style charging at nesting depth 0: the batch is bounded by 64 and the next service.
void BM_ChargeDepth0Batch64(benchmark::State& st) {
    machine();
    for (auto _ : st) {
        for (int i = 0; i < 64; ++i) psx_inl_cyc_charge(1);
    }
    st.SetItemsProcessed(st.iterations() * 64);
}
BENCHMARK(BM_ChargeDepth0Batch64);

// A device service over a full 16,384-cycle interval with a root-counter event inside it.
void BM_ServiceInterval(benchmark::State& st) {
    machine();
    for (auto _ : st) psx_advance_cycles(16384);
}
BENCHMARK(BM_ServiceInterval);

void BM_IrqRaise(benchmark::State& st) {
    machine();
    i_mask = 0x7FF;
    int irq = 0;
    for (auto _ : st) {
        psx_irq_raise(irq, 0);
        irq = (irq + 1) & 7;
    }
    i_stat = 0;
}
BENCHMARK(BM_IrqRaise);

}  // namespace
BENCHMARK_MAIN();
