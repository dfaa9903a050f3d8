// CD-ROM controller cost: host time per emulated second of continuous reading, driven through
// the registers and DMA channel 3 as a game's movie player drives it. Two loads:
//   xa_2x       double speed, XA-ADPCM on with the filter: a movie-like stream of seven data
//               sectors and one stereo 37.8 kHz XA sector in every eight, the audio decoded into
//               the SPU's CD input (drained at 44,100 frames per second as the mixer would);
//   instant_max instant mode at the highest rate (4,096 sectors per frame, the 500-cycle floor):
//               every sector taken by DMA as soon as it is announced.
// The time per iteration is the host time of one emulated second (33,868,800 cycles).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "disc/cdrom.h"
#include "sound_input/audio_trace.h"
#include "sound_input/spu.h"
#include "sound_input/spu_cd_input.h"
#include "xa_encoder.h"

namespace {

constexpr uint64_t kSecond = 33868800;
constexpr int kImageSectors = 1200;  // eight seconds at double speed
constexpr uint32_t R0 = 0x1F801800, R1 = 0x1F801801, R2 = 0x1F801802, R3 = 0x1F801803;

// The movie-like image, built once into the temporary directory.
std::string movie_image() {
    static std::string path;
    if (!path.empty()) return path;
    path = (std::filesystem::temp_directory_path() / "vx_cdrom_bench_movie.bin").string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return path = "";
    xatest::Encoder enc(true);
    std::vector<int16_t> in(2 * xatest::kStereoFrames), decoded;
    std::vector<uint8_t> user(2048);
    uint8_t groups[xatest::kGroupBytes];
    int phase = 0;
    for (int lba = 0; lba < kImageSectors; ++lba) {
        std::vector<uint8_t> s;
        if (lba % 8 == 7) {
            for (int i = 0; i < xatest::kStereoFrames; ++i, ++phase) {
                in[2 * i] = int16_t(10000 * std::sin(phase * 0.0731));
                in[2 * i + 1] = int16_t(10000 * std::sin(phase * 0.0517));
            }
            enc.encode_sector(in.data(), groups, decoded);
            s = xatest::mode2_sector(lba, 1, 1, xatest::kSubmodeAudio, xatest::coding(true, 37800), groups,
                                     xatest::kGroupBytes);
        } else {
            for (size_t i = 0; i < user.size(); ++i) user[i] = uint8_t(lba * 7 + i);
            s = xatest::mode2_sector(lba, 1, 1, 0x08, 0, user.data(), 2048);
        }
        std::fwrite(s.data(), 1, s.size(), f);
    }
    std::fclose(f);
    return path;
}

void wr(uint32_t a, uint8_t v) { psx_write_byte(a, v); }
uint8_t rd(uint32_t a) { return uint8_t(psx_read_byte(a)); }

void command(uint8_t cmd, std::initializer_list<uint8_t> params) {
    wr(R0, 0);
    for (uint8_t p : params) wr(R2, p);
    wr(R1, cmd);
}

// Reads the interrupt type and the response, and acknowledges.
int take_irq() {
    i_stat &= ~(1u << 2);
    wr(R0, 1);
    const int type = rd(R3) & 7;
    while (rd(R0) & 0x20) rd(R1);
    wr(R0, 1);
    wr(R3, 0x07);
    return type;
}

// A command whose first answer is waited for.
void command_sync(uint8_t cmd, std::initializer_list<uint8_t> params) {
    command(cmd, params);
    for (int i = 0; i < 100 && !(i_stat & (1u << 2)); ++i) psx_advance_cycles(1000);
    take_irq();
}

struct Run {
    uint64_t sectors = 0;
    bool restart = false;  // Setloc sent; ReadN follows its answer
};

// One interrupt, handled as a movie player's handler does: each data sector goes to RAM by DMA.
void handle_irq(Run& run) {
    const int type = take_irq();
    if (type == 3 && run.restart) {
        run.restart = false;
        command(0x06, {});  // ReadN
        return;
    }
    if (type != 1) return;
    wr(R0, 0);
    wr(R3, 0x80);
    psx_write_word(0x1F8010B0, 0x00100000);
    psx_write_word(0x1F8010B4, 0);
    psx_write_word(0x1F8010B8, 0x11000000u);
    ++run.sectors;
    if (cdrom_get_delivered_lba() >= kImageSectors - 1) {
        run.restart = true;  // back to the start of the image
        command(0x02, {0x00, 0x02, 0x00});
    }
}

void emulate_second(Run& run) {
    const uint64_t end = psx_get_cycle_count() + kSecond;
    while (psx_get_cycle_count() < end) {
        psx_devices_mmio_sync();
        const uint32_t s = cdrom_cycles_to_irq(0xFFFFFFFFu);
        const uint64_t left = end - psx_get_cycle_count();
        psx_advance_cycles(uint32_t(std::clamp<uint64_t>(s, 1, std::min<uint64_t>(left, 16384))));
        if (i_stat & (1u << 2)) handle_irq(run);
    }
    // The SPU mixer takes one CD frame per output frame.
    for (int i = 0; i < 44100; ++i) {
        int16_t l, r;
        spu_cd_audio_take(&l, &r, 1);
    }
}

// Boots the devices with the image mounted and starts the read stream.
bool boot(const std::string& image, int divisor, int rate, uint8_t mode) {
    psx_cycles_reset_for_boot();
    board_connect();
    memory_init((std::string(VX_FIXTURE_DIR) + "/testbios.rom").c_str());
    interrupts_init();
    dma_init();
    spu_init();
    cdrom_init(image.c_str());
    if (!cdrom_has_disc()) return false;
    cdrom_set_speed(divisor);
    cdrom_set_instant_rate(rate);
    psx_write_word(0x1F8010F0, psx_read_word(0x1F8010F0) | 0x8000u);  // DMA channel 3 on
    i_stat = 0;
    psx_advance_cycles(0);
    command_sync(0x0D, {0x01, 0x01});  // Setfilter: file 1, channel 1
    command_sync(0x0E, {mode});
    command_sync(0x02, {0x00, 0x02, 0x00});
    command(0x06, {});
    return true;
}

void BM_CdromRead(benchmark::State& state, int divisor, int rate, uint8_t mode) {
    const std::string image = movie_image();
    if (image.empty() || !boot(image, divisor, rate, mode)) {
        state.SkipWithError("cannot build or mount the bench image");
        return;
    }
    Run run;
    uint64_t seconds = 0;
    const uint64_t audio_before = audio_trace_tap_total(AUDIO_TAP_CD_IN);
    for (auto _ : state) {
        emulate_second(run);
        ++seconds;
    }
    state.counters["sectors_per_emulated_s"] = double(run.sectors) / double(seconds);
    state.counters["xa_frames_per_emulated_s"] =
        double(audio_trace_tap_total(AUDIO_TAP_CD_IN) - audio_before) / double(seconds);
}

BENCHMARK_CAPTURE(BM_CdromRead, xa_2x, 1, 32, uint8_t(0xC8))->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_CdromRead, instant_max, 0, 4096, uint8_t(0x80))->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
