// Disc image throughput: sectors per second through the reader for each image kind, and CHD hunk
// decompression in MB/s per codec.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "disc/chd/chd.h"
#include "disc/iso_reader.h"

namespace {

std::string disc(const char* rel) { return std::string(VX_FIXTURE_DIR) + "/disc/" + rel; }

// Sequential user-data reads over the whole image, as identification and the mod runtime do.
void BM_ReadSectors(benchmark::State& state, const char* image) {
    PS1::ISOReader r;
    if (!r.Open(disc(image))) {
        state.SkipWithError(("cannot open " + disc(image) + ": " + r.LastError()).c_str());
        return;
    }
    const uint32_t n = r.GetSectorCount();
    uint8_t buf[2048];
    uint64_t sectors = 0;
    for (auto _ : state) {
        for (uint32_t lba = 0; lba < n; ++lba) {
            if (!r.ReadSector(lba, buf)) state.SkipWithError("read failed");
            benchmark::DoNotOptimize(buf[0]);
        }
        sectors += n;
    }
    state.counters["sectors/s"] = benchmark::Counter(double(sectors), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_ReadSectors, iso, "vxtest/vxtest.iso");
BENCHMARK_CAPTURE(BM_ReadSectors, bin, "vxtest/vxtest.bin");
BENCHMARK_CAPTURE(BM_ReadSectors, cue, "vxtest/vxtest.cue");
BENCHMARK_CAPTURE(BM_ReadSectors, chd_none, "vxtest/vxtest_none.chd");
BENCHMARK_CAPTURE(BM_ReadSectors, chd_default, "vxtest/vxtest.chd");
BENCHMARK_CAPTURE(BM_ReadSectors, chd_small_hunks, "vxtest/vxtest_hs4896.chd");

// Every hunk of a CHD decompressed, from the file; bytes are decompressed output.
void BM_ChdDecompress(benchmark::State& state, const char* image) {
    chd_file* f = nullptr;
    const chd_error e = chd_open(disc(image).c_str(), CHD_OPEN_READ, nullptr, &f);
    if (e != CHDERR_NONE) {
        state.SkipWithError(chd_error_string(e));
        return;
    }
    const chd_header* h = chd_get_header(f);
    std::vector<uint8_t> hunk(h->hunkbytes);
    uint64_t bytes = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < h->totalhunks; ++i) {
            if (chd_read(f, i, hunk.data()) != CHDERR_NONE) state.SkipWithError("read failed");
        }
        bytes += uint64_t(h->totalhunks) * h->hunkbytes;
    }
    state.SetBytesProcessed(int64_t(bytes));
    chd_close(f);
}
BENCHMARK_CAPTURE(BM_ChdDecompress, none, "vxtest/vxtest_none.chd");
BENCHMARK_CAPTURE(BM_ChdDecompress, cdzl, "vxtest/vxtest_cdzl.chd");
BENCHMARK_CAPTURE(BM_ChdDecompress, cdlz, "vxtest/vxtest_cdlz.chd");
BENCHMARK_CAPTURE(BM_ChdDecompress, cdfl, "vxtest/vxtest_cdfl.chd");
BENCHMARK_CAPTURE(BM_ChdDecompress, default_mix, "vxtest/vxtest.chd");

}  // namespace

BENCHMARK_MAIN();
