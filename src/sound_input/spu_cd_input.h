// The SPU's CD-audio input ring: decoded CD audio (XA-ADPCM and CD-DA, 44,100 Hz stereo) travels
// from the CD-ROM controller to the SPU mixer through it. The controller appends a sector's worth
// of frames at a time; the mixer takes one frame for every output frame it renders. A full ring
// drops its oldest frames. Emulation thread only; no lock.
#pragma once
#include <cstdint>

constexpr uint32_t SPU_CD_RING_FRAMES = 352800;  // 8 seconds at 44,100 Hz

// Positions and counters of the ring, for the SPU's diagnostics and tests.
struct SpuCdInputState {
    uint32_t read_pos;            // next frame to mix
    uint32_t write_pos;           // next frame to fill
    uint32_t frame_count;         // frames held
    uint64_t push_frames;         // frames pushed since the last reset
    uint64_t overflow_frames;     // frames dropped because the ring was full
    uint64_t underflow_frames;    // frames the mixer wanted (CD audio on) from an empty ring
};

extern "C" {
// Appends `count` interleaved signed 16-bit stereo frames; nothing for a null pointer or count <= 0.
// The kept frames also go to audio trace tap 1 with a CD_PUSH event.
void spu_cd_audio_push(const int16_t* frames, int count);
// Empties the ring and zeroes its counters.
void spu_cd_audio_reset(void);
// Mixer side: the next frame, or silence from an empty ring. An empty ring counts an underflow
// when `cd_enabled` is non-zero and something was pushed since the last reset.
void spu_cd_audio_take(int16_t* left, int16_t* right, int cd_enabled);
// The next `count` frames into `out` (interleaved), exactly as `count` calls of spu_cd_audio_take;
// nothing for a null pointer or count <= 0.
void spu_cd_audio_take_frames(int16_t* out, int count, int cd_enabled);
void spu_cd_audio_get_state(SpuCdInputState* out);
}
