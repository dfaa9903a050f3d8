// The SPU's CD-audio input ring (see spu_cd_input.h). One static array; a push copies at most two
// contiguous runs and never allocates. Invariant: write_pos = (read_pos + frame_count) mod size.
#include "sound_input/spu_cd_input.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/psx_cycles.h"
#include "sound_input/audio_trace.h"
#include "sound_input/spu.h"

namespace {

int16_t s_cd_ring[SPU_CD_RING_FRAMES * 2];  // interleaved left, right
SpuCdInputState s_cd{};

void check_invariant() {
    assert(s_cd.frame_count <= SPU_CD_RING_FRAMES);
    assert(s_cd.write_pos == (s_cd.read_pos + s_cd.frame_count) % SPU_CD_RING_FRAMES);
}

}  // namespace

extern "C" {

void spu_cd_audio_push(const int16_t* frames, int count) {
    if (!frames || count <= 0) return;
    spu_catch_up();  // frames due before the push take what the ring held before it
    uint32_t n = uint32_t(count);
    if (n > SPU_CD_RING_FRAMES) {
        // Only the newest ring's worth can be kept.
        const uint32_t skip = n - SPU_CD_RING_FRAMES;
        s_cd.overflow_frames += skip;
        frames += 2 * size_t(skip);
        n = SPU_CD_RING_FRAMES;
    }
    if (s_cd.frame_count + n > SPU_CD_RING_FRAMES) {
        const uint32_t excess = s_cd.frame_count + n - SPU_CD_RING_FRAMES;
        s_cd.overflow_frames += excess;
        s_cd.read_pos = (s_cd.read_pos + excess) % SPU_CD_RING_FRAMES;
        s_cd.frame_count = SPU_CD_RING_FRAMES;
    } else {
        s_cd.frame_count += n;
    }
    const uint32_t first = std::min(n, SPU_CD_RING_FRAMES - s_cd.write_pos);
    std::memcpy(&s_cd_ring[2 * size_t(s_cd.write_pos)], frames, size_t(first) * 4);
    std::memcpy(&s_cd_ring[0], frames + 2 * size_t(first), size_t(n - first) * 4);
    s_cd.write_pos = (s_cd.write_pos + n) % SPU_CD_RING_FRAMES;
    s_cd.push_frames += n;
    check_invariant();
    audio_trace_pcm(AUDIO_TAP_CD_IN, frames, int(n));
    audio_trace_event(AUDIO_EV_CD_PUSH, uint32_t(psx_get_cycle_count()), s_cd.frame_count);
}

void spu_cd_audio_reset(void) {
    spu_catch_up();
    // Only a push writes the ring: one never pushed to is still zero, and clearing it would only
    // make its pages resident.
    if (s_cd.push_frames != 0) std::memset(s_cd_ring, 0, sizeof s_cd_ring);
    s_cd = SpuCdInputState{};
}

void spu_cd_audio_take(int16_t* left, int16_t* right, int cd_enabled) {
    int16_t frame[2];
    spu_cd_audio_take_frames(frame, 1, cd_enabled);
    if (left) *left = frame[0];
    if (right) *right = frame[1];
}

void spu_cd_audio_take_frames(int16_t* out, int count, int cd_enabled) {
    if (!out || count <= 0) return;
    // What the ring holds comes in at most two runs; the rest is silence from an empty ring.
    const uint32_t held = std::min(uint32_t(count), s_cd.frame_count);
    for (uint32_t done = 0; done < held;) {
        const uint32_t run = std::min(held - done, SPU_CD_RING_FRAMES - s_cd.read_pos);
        std::memcpy(out + 2 * size_t(done), &s_cd_ring[2 * size_t(s_cd.read_pos)], size_t(run) * 4);
        s_cd.read_pos = (s_cd.read_pos + run) % SPU_CD_RING_FRAMES;
        done += run;
    }
    s_cd.frame_count -= held;
    const uint32_t missing = uint32_t(count) - held;
    std::memset(out + 2 * size_t(held), 0, size_t(missing) * 4);
    if (cd_enabled && s_cd.push_frames != 0) s_cd.underflow_frames += missing;
    check_invariant();
}

void spu_cd_audio_get_state(SpuCdInputState* out) {
    spu_catch_up();
    if (out) *out = s_cd;
}
}
