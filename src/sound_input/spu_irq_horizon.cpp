// How many output frames the mixer can make from its present state before one of them could raise
// IRQ 9. The sample event then pumps the host audio, and so mixes, once per that many frames
// instead of once per frame: nothing else can raise the IRQ or see the frames in between, since
// every SPU entry point mixes what is due first.
//
// The answer only has to be a lower bound. Between entry points nothing but the mix changes the
// SPU, and per frame the mix touches sound RAM in three ways: a sounding voice fetches at most one
// 16-byte block, from its next address or from its repeat address onwards (a loop-start flag
// moves the repeat address only onto that path); the four capture buffers are written a half-word
// each at one offset that moves by 2; and every second frame the reverb reads and writes at fixed
// distances from a position that moves by 2 through its work area.
#include <algorithm>
#include <cassert>
#include <cstdint>

#include "sound_input/spu.h"
#include "sound_input/spu_state.h"

namespace spu {

namespace {

constexpr uint32_t k_never = 0xFFFFFFFFu;
constexpr uint32_t k_irq_unit = 8;  // the IRQ address counts 8-byte units
constexpr int k_reverb_accesses = 28;  // buffer accesses a reverb step makes

// Frames until a sounding voice's fetch could cover the IRQ unit: one fetch a frame at most.
uint32_t voice_frames(const SpuCore& s, uint32_t unit) {
    const uint32_t block = unit * k_irq_unit / k_adpcm_block_bytes;
    uint32_t frames = k_never;
    for (const SpuVoice& vo : s.voices) {
        if (!vo.on) continue;
        frames = std::min({frames, blocks_until(uint32_t(vo.cur_addr), block), blocks_until(uint32_t(vo.repeat_addr), block)});
    }
    return frames;
}

// Frames until a capture write, 2 bytes at `capture_pos` in each buffer, lands in the IRQ unit.
uint32_t capture_frames(const SpuCore& s, uint32_t unit) {
    const uint32_t at = unit * k_irq_unit;
    if (at >= k_capture_end) return k_never;
    const uint32_t offset = at & k_capture_mask, pos = s.capture_pos & k_capture_mask;
    if (pos - offset < k_irq_unit) return 0;
    return ((offset - pos) & k_capture_mask) / 2;
}

// Byte offsets from the reverb position of every access a step makes (reads and writes alike).
void reverb_access_offsets(const SpuCore& s, int64_t (&out)[k_reverb_accesses]) {
    int n = 0;
    auto at = [&](uint32_t r, int64_t byte_offset) { out[n++] = int64_t(reg(s, r)) * 8 + byte_offset; };
    for (uint32_t m : {R_MLSAME, R_MRSAME, R_MLDIFF, R_MRDIFF}) at(m, -2), at(m, 0);
    for (uint32_t d : {R_DLSAME, R_DRSAME, R_DLDIFF, R_DRDIFF}) at(d, 0);
    for (uint32_t m : {R_MLCOMB1, R_MLCOMB2, R_MLCOMB3, R_MLCOMB4, R_MRCOMB1, R_MRCOMB2, R_MRCOMB3, R_MRCOMB4}) at(m, 0);
    const struct {
        uint32_t m, d;
    } apf[] = {{R_MLAPF1, R_DAPF1}, {R_MRAPF1, R_DAPF1}, {R_MLAPF2, R_DAPF2}, {R_MRAPF2, R_DAPF2}};
    for (const auto& a : apf) at(a.m, -int64_t(reg(s, a.d)) * 8), at(a.m, 0);
    assert(n == k_reverb_accesses);
}

// Frames until a reverb access could land in the IRQ unit. Each access sits at a fixed distance
// from the position, wrapped into the work area, and so moves through the area by 2 a step.
uint32_t reverb_frames(const SpuCore& s, uint32_t unit) {
    const int64_t base = int64_t(reg(s, R_REV_BASE)) * 8, size = int64_t(k_ram_bytes) - base;
    const int64_t target = int64_t(unit) * k_irq_unit - base;
    if (target < 0 || size <= 0) return k_never;
    int64_t offsets[k_reverb_accesses];
    reverb_access_offsets(s, offsets);
    int64_t steps = INT64_MAX;
    for (const int64_t offset : offsets) {
        int64_t r = (int64_t(s.rev_cur) - base + offset) % size;
        if (r < 0) r += size;
        if (r >= target && r < target + int64_t(k_irq_unit)) return s.rev_phase ? 0 : 1;
        int64_t ahead = (target - r) % size;
        if (ahead < 0) ahead += size;
        steps = std::min(steps, ahead / 2);
    }
    // The step of the first frame when rev_phase is 1, else of the second; one every two frames.
    const int64_t frames = 2 * steps + (s.rev_phase ? 0 : 1);
    return frames >= k_never ? k_never - 1 : uint32_t(frames);
}

}  // namespace

}  // namespace spu

using namespace spu;

extern "C" uint32_t spu_frames_before_irq(void) {
    const SpuCore& s = core();
    if (!irq_armed(s) || !(reg(s, R_SPUCNT) & k_cnt_enable)) return k_never;  // a disabled SPU mixes nothing
    const uint32_t unit = reg(s, R_IRQ_ADDR);
    return std::min({voice_frames(s, unit), capture_frames(s, unit), reverb_frames(s, unit)});
}
