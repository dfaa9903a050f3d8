// A test-side XA-ADPCM encoder: turns a known waveform into the sound groups of Mode 2 Form 2
// real-time audio sectors, so that the controller's decoder can be checked against it. Each sound
// unit of 28 samples takes the filter and range that reconstruct it best; the encoder runs the
// decoder's own recurrence, so it also knows exactly what a correct decoder must produce.
#pragma once
#include <cstdint>
#include <vector>

namespace xatest {

constexpr int kGroupBytes = 2304;        // 18 sound groups of 128 bytes
constexpr int kMonoSamples = 4032;       // per sector
constexpr int kStereoFrames = 2016;
constexpr uint8_t kSubmodeAudio = 0x64;  // real-time, Form 2, audio

// The coding byte of a stream: bit 0 stereo, bit 2 18,900 Hz.
inline uint8_t coding(bool stereo, int rate) { return uint8_t((stereo ? 0x01 : 0x00) | (rate == 18900 ? 0x04 : 0x00)); }

class Encoder {
public:
    explicit Encoder(bool stereo) : stereo_(stereo) {}
    // Encodes one sector's input (4,032 mono samples, or 2,016 interleaved stereo frames) into
    // `groups`; `decoded` receives the reconstruction as interleaved stereo frames (mono doubled).
    void encode_sector(const int16_t* in, uint8_t groups[kGroupBytes], std::vector<int16_t>& decoded);

private:
    void encode_unit(const int16_t* in, int stride, int32_t hist[2], uint8_t* group, int unit, int16_t* out);
    bool stereo_;
    int32_t hist_[2][2] = {};
};

// A raw 2,352-byte Mode 2 sector at `lba` (sync, header, subheader twice, then `payload` of
// 2,304 bytes for audio or 2,048 for a Form 1 data sector).
std::vector<uint8_t> mode2_sector(int lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding,
                                  const uint8_t* payload, int payload_bytes);

// Linear interpolation to 44,100 Hz with the phase restarting at each sector, as the console's
// decoder delivers it; interleaved stereo in and out.
std::vector<int16_t> resample_sector(const int16_t* in, int frames, int rate);

}  // namespace xatest
