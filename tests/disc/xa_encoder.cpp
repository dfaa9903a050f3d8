// Test-side XA-ADPCM encoder and sector builder (see xa_encoder.h).
#include "xa_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "disc/cd_sector.h"

namespace xatest {

namespace {

// Searches for the ADPCM parameters that reproduce known samples best, packs them into sound
// groups, and predicts the playback output. A sector is split into 28-sample units, and each trial
// and final nibble goes through the same decode step, so the encoder's history stays equal to a
// decoder's. That history outlives a call, so a stream's sectors must be encoded in order on one
// Encoder. Separate helpers wrap a payload in a raw sector and resample decoded frames to 44,100
// Hz.
constexpr int32_t kK0[4] = {0, 60, 115, 98};
constexpr int32_t kK1[4] = {0, 0, -52, -55};
constexpr int kUnitSamples = 28;

int16_t clamp16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }

// Decodes one nibble the way the console does; updates the history.
int16_t decode(int nibble, int range, int filter, int32_t hist[2]) {
    const int shift = range <= 12 ? 12 - range : 0;
    // The weights are in 64ths, so adding 32 before the shift rounds the prediction. The clamped
    // result becomes the history, so saturation also affects later predictions.
    const int32_t s = clamp16(int64_t(nibble) * (1 << shift) + ((hist[0] * kK0[filter] + hist[1] * kK1[filter] + 32) >> 6));
    hist[1] = hist[0];
    hist[0] = s;
    return int16_t(s);
}

}  // namespace

// Tries all 52 filter and range pairs on a copy of the history, then encodes with the winner on
// the real one, which carries into the channel's next unit.
void Encoder::encode_unit(const int16_t* in, int stride, int32_t hist[2], uint8_t* group, int unit, int16_t* out) {
    int best_range = 0, best_filter = 0;
    int64_t best_err = INT64_MAX;
    for (int filter = 0; filter < 4; ++filter) {
        for (int range = 0; range <= 12; ++range) {
            int32_t h[2] = {hist[0], hist[1]};
            int64_t err = 0;
            // Stops a trial once it can't win; on a tie the earlier pair stays.
            for (int j = 0; j < kUnitSamples && err < best_err; ++j) {
                const int32_t pred = (h[0] * kK0[filter] + h[1] * kK1[filter] + 32) >> 6;
                const double step = double(1 << (12 - range));
                // With filter 0, range 4 and input 1000, the step is 256, so 3.9 rounds to 4 and
                // decodes to 1024, an error of 24.
                const int n = int(std::clamp(std::lround((in[j * stride] - pred) / step), -8L, 7L));
                const int64_t d = int64_t(in[j * stride]) - decode(n, range, filter, h);
                err += d * d;
            }
            if (err < best_err) {
                best_err = err;
                best_range = range;
                best_filter = filter;
            }
        }
    }
    const uint8_t header = uint8_t(best_range | best_filter << 4);
    group[4 + unit] = header;
    group[unit < 4 ? unit : unit + 8] = header;  // the header copies at 0..3 and 12..15
    for (int j = 0; j < kUnitSamples; ++j) {
        const int32_t pred = (hist[0] * kK0[best_filter] + hist[1] * kK1[best_filter] + 32) >> 6;
        const double step = double(1 << (12 - best_range));
        const int n = int(std::clamp(std::lround((in[j * stride] - pred) / step), -8L, 7L));
        out[j] = decode(n, best_range, best_filter, hist);
        // Each four-byte row holds one sample of all eight units: unit 5, sample 2 goes to the
        // high nibble of byte 26.
        uint8_t& b = group[16 + unit / 2 + 4 * j];
        b = (unit & 1) ? uint8_t((b & 0x0F) | (n & 0x0F) << 4) : uint8_t((b & 0xF0) | (n & 0x0F));
    }
}

void Encoder::encode_sector(const int16_t* in, uint8_t groups[kGroupBytes], std::vector<int16_t>& decoded) {
    std::memset(groups, 0, kGroupBytes);
    decoded.clear();
    int16_t unit_out[2][kUnitSamples];
    for (int g = 0; g < 18; ++g) {
        uint8_t* group = groups + 128 * g;
        if (stereo_) {
            for (int pair = 0; pair < 4; ++pair) {
                const int16_t* frames = in + 2 * (g * 112 + pair * kUnitSamples);
                encode_unit(frames, 2, hist_[0], group, 2 * pair, unit_out[0]);
                encode_unit(frames + 1, 2, hist_[1], group, 2 * pair + 1, unit_out[1]);
                for (int j = 0; j < kUnitSamples; ++j) {
                    decoded.push_back(unit_out[0][j]);
                    decoded.push_back(unit_out[1][j]);
                }
            }
        } else {
            for (int u = 0; u < 8; ++u) {
                encode_unit(in + g * 224 + u * kUnitSamples, 1, hist_[0], group, u, unit_out[0]);
                for (int j = 0; j < kUnitSamples; ++j) {
                    decoded.push_back(unit_out[0][j]);
                    decoded.push_back(unit_out[0][j]);
                }
            }
        }
    }
}

std::vector<uint8_t> mode2_sector(int lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding,
                                  const uint8_t* payload, int payload_bytes) {
    std::vector<uint8_t> s(cd::kRawSectorSize, 0);
    cd::write_header(s.data(), uint32_t(lba), 2);
    const uint8_t sub[4] = {file, channel, submode, coding};
    // The payload must fit in the bytes after offset 24; whatever it leaves stays zero.
    std::memcpy(&s[16], sub, 4);
    std::memcpy(&s[20], sub, 4);
    std::memcpy(&s[24], payload, size_t(payload_bytes));
    return s;
}

std::vector<int16_t> resample_sector(const int16_t* in, int frames, int rate) {
    std::vector<int16_t> out;
    // `ph` is the position between frames in 44,100ths. At 18,900 it runs 0, 18900, 37800, then
    // 12600 on the next frame. One subtraction is enough only for rates up to 44,100.
    for (int j = 0, ph = 0; j < frames;) {
        // The last frame has no successor, so it is held.
        const int nx = j + 1 < frames ? j + 1 : j;
        for (int c = 0; c < 2; ++c) {
            const int64_t a = in[2 * j + c], b = in[2 * nx + c];
            out.push_back(int16_t(a + (b - a) * ph / 44100));
        }
        ph += rate;
        if (ph >= 44100) {
            ++j;
            ph -= 44100;
        }
    }
    return out;
}

}  // namespace xatest
