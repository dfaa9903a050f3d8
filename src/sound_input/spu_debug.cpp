// The SPU event ring (key on/off, end blocks, IRQ 9) and the read-only views of the SPU that the
// debug server turns into its replies. The ring is one static array so that recording never
// allocates; it overwrites its oldest records without notice.
#include "sound_input/spu_debug.h"

#include <cstring>

#include "diagnostics/ring_util.h"
#include "core/host_state.h"
#include "sound_input/spu.h"
#include "sound_input/spu_cd_input.h"
#include "sound_input/spu_state.h"

namespace spu {

namespace {

// The slot for an event is its index masked with SPU_EVENT_SLOTS - 1, which works only while the
// slot count is a power of two.
SpuEvent s_events[SPU_EVENT_SLOTS];
// Advances and resets together with s_event_seq, so event n sits in slot n mod SPU_EVENT_SLOTS.
// Its wrap at 32 bits does no harm, since the slot count divides 2^32.
uint32_t s_event_idx = 0;
uint64_t s_event_seq = 0;

// Bit v of the result is the test's answer for voice v: voices 0 and 5 give 0x21.
uint32_t mask_of(const SpuCore& s, bool (*test)(const SpuCore&, int)) {
    uint32_t m = 0;
    for (int v = 0; v < k_voices; ++v)
        if (test(s, v)) m |= 1u << v;
    return m;
}
bool voice_on(const SpuCore& s, int v) { return s.voices[v].on != 0; }
bool sweep_l(const SpuCore& s, int v) { return voice_reg(s, v, R_VOL_L) & k_vol_sweep; }
bool sweep_r(const SpuCore& s, int v) { return voice_reg(s, v, R_VOL_R) & k_vol_sweep; }

// Joins two neighbouring half-words, the one at `lo` in the low 16 bits: 0x0003 then 0x0001 gives
// 0x00010003, voices 0, 1 and 16.
uint32_t reg_pair(const SpuCore& s, uint32_t lo) { return uint32_t(reg(s, lo)) | uint32_t(reg(s, lo + 2)) << 16; }

// Main volume halved: the sweep level in sweep mode, else the register's 15-bit fixed volume.
int16_t main_halved(const SpuCore& s, int ch) {
    const uint16_t r = reg(s, ch ? R_MAIN_VOL_R : R_MAIN_VOL_L);
    if (r & k_vol_sweep) return int16_t(s.sweep_main_env[ch].level >> 1);
    // The left shift moves bit 14 into the sign bit and the arithmetic right shift spreads it
    // back: 0x3FFF stays 16383, 0x4000 becomes -16384 and 0x7FFF becomes -1.
    return int16_t(uint16_t(r << 1)) >> 1;
}

}  // namespace

// Copies the voice's registers as they stand at the call. It does not catch up itself: register
// writes and DMA have done so before they get here.
void record_event(uint8_t type, int voice, int32_t value) {
    const SpuCore& s = core();
    SpuEvent& e = s_events[s_event_idx & (SPU_EVENT_SLOTS - 1)];
    // A reused slot still holds its old record, and an IRQ event leaves the voice fields unset.
    e = SpuEvent{};
    e.seq = s_event_seq;
    e.frame = uint32_t(host_frame_count());
    e.type = type;
    e.voice = uint8_t(voice);
    e.value = value;
    // An IRQ event passes 255, which must not index the voice registers.
    if (voice < k_voices) {
        e.pitch = voice_reg(s, voice, R_PITCH);
        e.adsr = uint32_t(voice_reg(s, voice, R_ADSR_LO)) | uint32_t(voice_reg(s, voice, R_ADSR_HI)) << 16;
        e.vol_l = voice_reg(s, voice, R_VOL_L);
        e.vol_r = voice_reg(s, voice, R_VOL_R);
    }
    ++s_event_idx;
    ++s_event_seq;
}

}  // namespace spu

using namespace spu;

extern "C" {

// Each reader first mixes the frames the SPU holds (spu.h), so it sees the SPU as of now.
void spu_debug_info(SpuDebugInfo* out) {
    if (!out) return;
    // Must come before the statistics and registers are read, as mixing held frames changes both.
    spu_catch_up();
    const SpuCore& s = core();
    const MixerStats& m = mixer_stats();
    *out = SpuDebugInfo{};
    out->ctrl = reg(s, R_SPUCNT);
    out->active_mask = mask_of(s, voice_on);
    out->main_l = main_halved(s, 0);
    out->main_r = main_halved(s, 1);
    out->cd_l = reg(s, R_CD_VOL_L);
    out->cd_r = reg(s, R_CD_VOL_R);
    out->key_on_count = s.key_on_count;
    out->render_frames = m.render_frames;
    out->nonzero_frames = m.nonzero_frames;
    out->last_peak = m.last_peak;
    out->peak = m.peak;
    SpuCdInputState cd{};
    spu_cd_audio_get_state(&cd);
    out->cd_frames = cd.frame_count;
    out->cd_push_frames = cd.push_frames;
    out->cd_overflow_frames = cd.overflow_frames;
    out->cd_underflow_frames = cd.underflow_frames;
}

// Returns null only for a null `out`. A voice number out of range gives a zeroed record, which the
// pointer alone does not tell from a real one.
SpuVoiceState* spu_get_voice_state(int voice, SpuVoiceState* out) {
    if (!out) return nullptr;
    *out = SpuVoiceState{};
    if (voice < 0 || voice >= k_voices) return out;
    spu_catch_up();
    const SpuCore& s = core();
    const SpuVoice& vo = s.voices[voice];
    out->active = uint32_t(vo.on);
    out->vol_l = voice_reg(s, voice, R_VOL_L);
    out->vol_r = voice_reg(s, voice, R_VOL_R);
    out->pitch = voice_reg(s, voice, R_PITCH);
    out->start = voice_reg(s, voice, R_START);
    out->adsr_lo = voice_reg(s, voice, R_ADSR_LO);
    out->adsr_hi = voice_reg(s, voice, R_ADSR_HI);
    out->loop = voice_reg(s, voice, R_REPEAT);
    // Byte addresses, whereas `start` and `loop` are raw registers in units of 8 bytes: a start of
    // 0x0201 is 0x1008, which key on rounds down to 0x1000.
    out->cur_addr = uint32_t(vo.cur_addr);
    out->repeat_addr = uint32_t(vo.repeat_addr);
    out->flags = vo.block_flags;
    // Equals k_block_samples right after key on, before the first block is decoded.
    out->sample_idx = uint8_t(vo.block_pos);
    out->phase = uint16_t(vo.pitch_counter);
    out->env = uint16_t(vo.env_level);
    out->env_phase = vo.env_phase;
    out->vol_cur_l = effective_volume(out->vol_l, s.sweep_voice_env[voice][0]);
    out->vol_cur_r = effective_volume(out->vol_r, s.sweep_voice_env[voice][1]);
    return out;
}

void spu_get_global_state(SpuGlobalState* out) {
    if (!out) return;
    spu_catch_up();
    const SpuCore& s = core();
    *out = SpuGlobalState{};
    out->ctrl = reg(s, R_SPUCNT);
    out->main_l = reg(s, R_MAIN_VOL_L);
    out->main_r = reg(s, R_MAIN_VOL_R);
    // The latches keep all 32 written bits, so the mask drops those above voice 23. The register
    // pairs below are reported as written.
    out->kon = s.kon_latch & k_voice_mask;
    out->koff = s.koff_latch & k_voice_mask;
    out->pmon = reg_pair(s, R_PMON_LO);
    out->non = reg_pair(s, R_NON_LO);
    out->eon = reg_pair(s, R_EON_LO);
    out->endx = s.endx_latch & k_voice_mask;
    out->active_mask = mask_of(s, voice_on);
    out->irq_flag = s.irq_flag;
    out->reverb_on = (reg(s, R_SPUCNT) & k_cnt_reverb) ? 1 : 0;
    out->irq_addr = uint32_t(reg(s, R_IRQ_ADDR)) * 8;
    out->reverb_mbase = uint32_t(reg(s, R_REV_BASE)) * 8;
    // A write to the base register also sets this position, so the two agree just after one.
    out->reverb_cur = s.rev_cur;
    out->capture_pos = s.capture_pos;
    out->noise_lfsr = s.noise_lfsr;
    out->sweep_l_mask = mask_of(s, sweep_l);
    out->sweep_r_mask = mask_of(s, sweep_r);
    // Bit 0 is left and bit 1 right, so both sweeping gives 3.
    out->sweep_main = ((reg(s, R_MAIN_VOL_L) & k_vol_sweep) ? 1u : 0u) | ((reg(s, R_MAIN_VOL_R) & k_vol_sweep) ? 2u : 0u);
}

size_t spu_ram_peek(uint32_t pos, void* dst, size_t length) {
    if (!dst || pos > k_ram_mask) return 0;
    spu_catch_up();
    // Subtracting from the RAM size, rather than adding pos and length, cannot overflow. From
    // 0x7FFF0, a request for 64 bytes copies 16.
    const size_t n = length < k_ram_bytes - pos ? length : k_ram_bytes - pos;
    std::memcpy(dst, ram() + pos, n);
    return n;
}

// Counts events since the last reset, including overwritten ones. Catching up first matters
// because held frames may still record events.
uint64_t spu_event_total(void) {
    spu_catch_up();
    return s_event_seq;
}

int spu_event_get(SpuEvent* out, int capacity) {
    spu_catch_up();
    return vx::debug::ring_copy_newest(s_events, SPU_EVENT_SLOTS, s_event_seq, out, capacity);
}

void spu_event_reset(void) {
    // Only the slots written since the last reset hold anything.
    const uint64_t used = s_event_seq < SPU_EVENT_SLOTS ? s_event_seq : uint64_t(SPU_EVENT_SLOTS);
    // Has to precede the zeroing of s_event_seq, from which `used` is derived. After three events
    // only three records are cleared.
    std::memset(s_events, 0, size_t(used) * sizeof(SpuEvent));
    s_event_idx = 0;
    s_event_seq = 0;
}
}
