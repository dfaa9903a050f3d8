// Inflate throughput of the package installer's decoder beside zlib's on the same raw DEFLATE
// streams (zlib at levels 1, 6 and 9, and stored), in MB/s of output.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "mods/mod_inflate.h"
#include "mods/raw_deflate.h"

namespace {

constexpr size_t kSize = 4 << 20;

// Package-like content: text, repeated records and incompressible noise.
const std::vector<uint8_t>& sample() {
    // Built on the first call and then shared, so every benchmark works on the same bytes; the
    // fixed seed repeats them from run to run.
    static const std::vector<uint8_t> data = [] {
        std::mt19937 rng(11);
        std::vector<uint8_t> d;
        const std::string line = "[[patch]]\nfeature = \"hud\"\ntarget = \"main_exe\"\nexpected = \"00 00 02 3c\"\n";
        while (d.size() < kSize) {
            switch (rng() % 4) {
                case 0:
                    for (int i = 0; i < 4096; ++i) d.push_back(uint8_t(rng()));
                    break;
                case 1: d.insert(d.end(), 2048, uint8_t(rng())); break;
                // Cases 2 and 3 both land here, but a line is only 71 bytes against 4096 of noise,
                // so noise makes up about 65% of the sample.
                default: d.insert(d.end(), line.begin(), line.end());
            }
        }
        // The last chunk can overshoot by up to 4095 bytes; both decoders are given exactly kSize
        // as the output size.
        d.resize(kSize);
        return d;
    }();
    return data;
}

std::vector<uint8_t> compressed(int level) { return vxtest::raw_deflate(sample(), level); }

void BM_Package(benchmark::State& state) {
    const std::vector<uint8_t> in = compressed(int(state.range(0)));
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (!VantrelixV4::inflate_deflate(in.data(), in.size(), kSize, out)) state.SkipWithError("refused");
        benchmark::DoNotOptimize(out.data());
    }
    // Counts output bytes, not compressed input, so figures for different levels share one scale.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_Zlib(benchmark::State& state) {
    const std::vector<uint8_t> in = compressed(int(state.range(0)));
    std::vector<uint8_t> out(kSize);
    for (auto _ : state) {
        // Setting up and freeing the zlib state is inside the timed loop and counts towards its
        // cost.
        z_stream z{};
        // Negative window bits select raw DEFLATE with a 32 KB window and no zlib header or
        // checksum.
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = uInt(in.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        // The whole output fits in one buffer, so a single Z_FINISH call must reach the end of the
        // stream.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("refused");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

}  // namespace

BENCHMARK(BM_Package)->Arg(0)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zlib)->Arg(0)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
