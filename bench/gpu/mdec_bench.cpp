// MDEC decode speed: macroblocks per second for a 320 x 240 frame from the test encoder, through
// the SSE2 forms and the plain scalar ones, beside the console's need for a 320 x 240 movie at
// 30 frames per second (300 macroblocks a frame, 9,000 a second).
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/mdec.h"
#include "gpu/mdec_encoder.h"

namespace {

namespace enc = vxtest::mdec;

constexpr double k_console_mb_per_s = 300.0 * 30.0;

void BM_MdecFrame24(benchmark::State& state) {
    const bool scalar = state.range(0) != 0;
    const enc::Picture pic = enc::test_picture(320, 240);
    std::vector<uint32_t> words = enc::quant_command(enc::quant_table(), enc::quant_table());
    const std::vector<uint32_t> idct = enc::idct_command(enc::idct_matrix());
    const std::vector<uint32_t> frame = enc::decode_command(enc::encode(pic, enc::quant_table(), 2), enc::DECODE_24BIT);
    words.insert(words.end(), idct.begin(), idct.end());
    mdec_init();
    mdec_debug_set_scalar(scalar ? 1 : 0);
    mdec_dma_write_words(words.data(), uint32_t(words.size()));
    std::vector<uint32_t> out(320 * 240 * 3 / 4);
    uint64_t mbs = 0;
    for (auto _ : state) {
        mdec_dma_write_words(frame.data(), uint32_t(frame.size()));
        mbs += mdec_dma_read_words(out.data(), uint32_t(out.size())) / 192;  // 768 bytes each
    }
    mdec_debug_set_scalar(0);
    state.SetLabel(scalar ? "scalar" : "sse2");
    state.counters["mb_per_s"] = benchmark::Counter(double(mbs), benchmark::Counter::kIsRate);
    state.counters["x_console"] = benchmark::Counter(double(mbs) / k_console_mb_per_s, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MdecFrame24)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
