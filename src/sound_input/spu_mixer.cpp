// SPU mixer: turns the SPU state into 44,100 Hz stereo frames on demand.
//
// The SPU has no clock here, so every per-sample process of the chip advances inside spu_render,
// one output frame at a time and in the chip's order: main volume, voice sweeps, per voice block
// fetch and ADPCM decode, Gaussian interpolation, envelope and pitch, then the CD-audio input, the
// capture buffers, noise, reverb at half rate, and the output volume. SPUCNT, the CD volumes and
// the reverb-enable bits are sampled once per call; every other register is read frame by frame.
// When no voice sounds at entry the voice stage is skipped for the whole call (voices only go
// silent during a call, never start), which makes idle rendering cheap.
//
// Frames nobody hears (the host has no device) come one per SPU sample event, 735 a vblank. They
// are held and mixed together when something can next observe the SPU, which saves the per-call
// work; each is still mixed as the one-frame call it was (voices and peak taken per frame), so
// the SPU ends up as if every call had run on time. Only frames whose mixing can raise no IRQ are
// held: nothing else in a mix is visible before the next SPU access.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "core/interrupts.h"
#include "core/vx_assert.h"
#include "sound_input/audio_trace.h"
#include "sound_input/spu_cd_input.h"
#include "sound_input/spu_envelope.h"
#include "sound_input/spu_gauss.h"
#include "sound_input/spu_shadow.h"
#include "sound_input/spu_state.h"

namespace spu {

namespace {

constexpr int k_tap_frames = 2048;  // frames per call that the taps cover

// ADPCM prediction filters, by filter number; higher numbers predict nothing.
constexpr int32_t k_f0[5] = {0, 60, 115, 98, 122};
constexpr int32_t k_f1[5] = {0, 0, -52, -55, -60};

MixerStats s_stats;
// Supersets, kept from call to call: voices that may be sounding, and voices that may have a volume
// in sweep mode. A render narrows them to what it finds; key ons, volume writes and a replaced
// state widen them (a voice starts sounding or sweeping only through those).
uint32_t s_maybe_on = k_voice_mask;
uint32_t s_maybe_sweep = k_voice_mask;
int16_t s_voice_mix[2 * k_tap_frames];  // voice-only mix of the current call, for tap 3
// CD-audio input of the current call, taken a tap's worth at a time: nothing pushes into the ring
// during a call, so taking ahead gives the frames one take per frame would.
int16_t s_cd_in[2 * k_tap_frames];
int16_t s_zero_frames[2 * k_tap_frames];
// One-frame calls of spu_render_unheard not yet mixed (at most k_tap_frames), and where they are
// mixed: their output goes nowhere but tap 0.
int s_held = 0;
int16_t s_unheard[2 * k_tap_frames];

struct Sums {
    int32_t dry_l, dry_r, rev_l, rev_r;
};

void decode_block(SpuVoice& vo, const uint8_t* block) {
    const uint8_t header = block[0];
    const int shift = (header & 0xF) > 12 ? 12 : header & 0xF;
    const int filter = header >> 4;
    const int32_t f0 = filter <= 4 ? k_f0[filter] : 0, f1 = filter <= 4 ? k_f1[filter] : 0;
    for (int i = 0; i < k_block_samples; ++i) {
        const int nibble = (block[2 + i / 2] >> ((i & 1) * 4)) & 0xF;
        const int32_t d = int32_t(uint32_t(nibble) << 28) >> 28;  // sign-extended 4-bit value
        const int32_t s = ((d << 12) >> shift) + ((vo.adpcm_s1 * f0 + vo.adpcm_s2 * f1 + 32) >> 6);
        vo.samples[i] = clamp16(s);
        vo.adpcm_s2 = vo.adpcm_s1;
        vo.adpcm_s1 = vo.samples[i];
    }
}

// Moves voice v to its next block: through the repeat address after an end block (which silences
// a voice without the repeat flag), then fetches and decodes 16 bytes.
void fetch_block(SpuCore& s, int v) {
    SpuVoice& vo = s.voices[v];
    if (vo.block_flags & k_flag_end) {
        vo.cur_addr = vo.repeat_addr & int32_t(k_ram_mask);
        if (vo.block_flags & k_flag_repeat) {
            record_event(SPU_EV_END_LOOP, v, vo.repeat_addr);
        } else {
            record_event(SPU_EV_END_STOP, v, vo.cur_addr);
            vo.env_phase = ENV_RELEASE;
            vo.env_counter = 0;
            vo.env_level = 0;  // the voice turns off after this frame's envelope step
        }
    }
    uint32_t addr = uint32_t(vo.cur_addr) & k_ram_mask;
    if (addr + 16 > k_ram_bytes) addr = 0;  // a block never runs past the end of RAM
    if (irq_armed(s)) irq_check(addr, 16);
    const uint8_t* block = ram() + addr;
    const uint8_t flags = block[1];
    std::memcpy(vo.history, &vo.samples[k_block_samples - 3], sizeof vo.history);
    decode_block(vo, block);
    if (flags & k_flag_loop_start) {
        vo.repeat_addr = int32_t(addr);
        s.regs[(uint32_t(v) * R_VOICE_STRIDE + R_REPEAT) >> 1] = uint16_t(addr >> 3);
    }
    vo.block_flags = flags;
    vo.block_pos = 0;
    vo.cur_addr = int32_t((addr + 16) & k_ram_mask);
    if (flags & k_flag_end) s.endx_latch |= 1u << v;
}

// The Gaussian table's four weights of each interpolation phase side by side, oldest sample's
// first, so that a phase's weights are one short read.
struct GaussPhase {
    int16_t w[4];
};
const std::array<GaussPhase, 256> s_gauss_by_phase = [] {
    std::array<GaussPhase, 256> t{};
    const int16_t* g = k_spu_gauss;
    for (int i = 0; i < 256; ++i) t[size_t(i)] = {{g[255 - i], g[511 - i], g[256 + i], g[i]}};
    return t;
}();

// Gaussian interpolation over the four newest samples up to block position p.
[[gnu::always_inline]] inline int32_t interpolate(const SpuVoice& vo) {
    const int p = vo.block_pos;
    VX_HOT_ASSERT(p >= 0 && p < k_block_samples);
    const int16_t* w = s_gauss_by_phase[size_t((vo.pitch_counter >> 4) & 0xFF)].w;
    // Past the first three positions all four samples are in this block: read them straight.
    if (unsigned(p - 3) < unsigned(k_block_samples - 3)) {
        const int16_t* x = &vo.samples[p - 3];
        return (w[0] * x[0] + w[1] * x[1] + w[2] * x[2] + w[3] * x[3]) >> 15;
    }
    auto S = [&vo](int k) -> int32_t { return k >= 0 ? vo.samples[k] : vo.history[k + 3]; };
    return (w[0] * S(p - 3) + w[1] * S(p - 2) + w[2] * S(p - 1) + w[3] * S(p)) >> 15;
}

void fill_voice_tap(SpuShadowVoiceTap& t, const SpuVoice& vo) {
    for (int k = 0; k < 4; ++k) {
        int idx = vo.block_pos - 1 + k;
        idx = idx < 0 ? 0 : idx > k_block_samples - 1 ? k_block_samples - 1 : idx;
        t.s[k] = vo.samples[idx];
    }
    t.pos = float(vo.pitch_counter) / 4096.0f;
    t.env = vo.env_level;
    t.active = 1;
}

// One frame of voice v; returns its output after the envelope (0 for a silent voice), which the
// capture buffers record. Inlined into the frame loop, which calls it per sounding voice.
[[gnu::always_inline]] inline int32_t mix_voice(SpuCore& s, int v, bool to_reverb, bool noise, Sums& sums,
                                                SpuShadowVoiceTap* tap) {
    SpuVoice& vo = s.voices[v];
    int32_t t = 0;
    if (vo.on) {
        if (vo.block_pos >= k_block_samples) fetch_block(s, v);
        const int32_t x = noise ? int16_t(s.noise_lfsr) : interpolate(vo);
        t = clamp16((x * vo.env_level) >> 15);
        if (tap) fill_voice_tap(*tap, vo);
        adsr_step(s, v);
        vo.pitch_counter += voice_reg(s, v, R_PITCH) & 0x3FFF;
        while (vo.pitch_counter >= 0x1000) {
            vo.pitch_counter -= 0x1000;
            // Whole steps left over are taken next frame, after the next block is fetched.
            if (++vo.block_pos >= k_block_samples) break;
        }
    }
    // A silent voice adds nothing: its volumes are only worked out for a tap.
    if (t == 0 && !tap) return 0;
    const int16_t vol_l = effective_volume(voice_reg(s, v, R_VOL_L), s.sweep_voice_env[v][0]);
    const int16_t vol_r = effective_volume(voice_reg(s, v, R_VOL_R), s.sweep_voice_env[v][1]);
    if (tap) {
        tap->vol_l = int16_t(vol_l >> 1);
        tap->vol_r = int16_t(vol_r >> 1);
    }
    if (t != 0) {
        const int32_t l = (t * vol_l) >> 15, r = (t * vol_r) >> 15;
        sums.dry_l += l, sums.dry_r += r;
        if (to_reverb) sums.rev_l += l, sums.rev_r += r;
    }
    return t;
}

// Made four times a frame: inlined even where the compiler would rather not. Unwatched mixes
// (Watched false) cannot raise IRQ 9 and skip the check.
template <bool Watched>
[[gnu::always_inline]] inline void capture_write(SpuCore& s, uint8_t* m, uint32_t buffer, uint32_t pos, int32_t value) {
    const uint32_t a = (buffer + pos) & k_ram_mask;
    if (Watched && irq_armed(s)) irq_check(a, 2);
    write16_at(m, a, int16_t(value));
}

void trace_zero_frames(int tap, int count) {
    for (int left = count; left > 0; left -= k_tap_frames)
        audio_trace_pcm(tap, s_zero_frames, left < k_tap_frames ? left : k_tap_frames);
}

// Whether a frame mixed later comes out as it would now, unseen meanwhile: its mixing can raise
// no IRQ 9 (the only effect that reaches beyond the SPU by itself) and feeds no shadow mix. Both
// stay so until an SPU entry point is called, and those mix the held frames first.
bool may_hold(const SpuCore& s) { return !irq_armed(s) && !spu_shadow_enabled(); }

// Below this many frames a mix does not ask how far it is from IRQ 9: the question costs about
// what the tests it saves cost over a frame or two.
constexpr int k_frames_worth_asking = 4;

// Whether `count` frames from here can be mixed without the IRQ 9 and shadow tests: no shadow mix
// taps them and none of them can raise the IRQ (held, disabled, or too few to reach it).
bool unwatched(const SpuCore& s, int count) {
    if (spu_shadow_enabled()) return false;
    if (!irq_armed(s)) return true;
    return count >= k_frames_worth_asking && uint32_t(count) <= spu_frames_before_irq();
}

// Mixes `count` frames into `out`: as one spu_render call, or (frame_calls) as `count` calls of
// one frame each, which take the sounding voices and the peak per frame. Held frames are mixed
// that way, never with the shadow mix on. Watched is whether the mix can raise IRQ 9 or fill the
// shadow tap; neither can start during a mix (only an SPU entry point arms the IRQ), so the usual
// mix, with neither or with the IRQ out of its reach, runs without their tests. `out` is never SPU
// state: stores to it need not reload the registers.
template <bool Watched>
void mix_as(SpuCore& s, int16_t* __restrict out, int count, bool frame_calls) {
    uint8_t* const m = ram();
    const uint16_t cnt = reg(s, R_SPUCNT);
    const bool enabled = cnt & k_cnt_enable;
    const bool cd_on = cnt & k_cnt_cd, cd_reverb = cd_on && (cnt & k_cnt_cd_reverb);
    const int32_t cd_vol_l = int16_t(reg(s, R_CD_VOL_L)), cd_vol_r = int16_t(reg(s, R_CD_VOL_R));
    const uint32_t eon = uint32_t(reg(s, R_EON_LO)) | uint32_t(reg(s, R_EON_HI)) << 16;
    const int n = count < k_tap_frames ? count : k_tap_frames;
    const bool tap_on = shadow_tap_begin(n);
    assert(!(tap_on && frame_calls));
    assert(Watched || !tap_on);
    SpuShadowFrameTap* const taps = spu_shadow_tap_buffer();
    // Voices sounding at a call's entry; no voice starts during a call, so the others stay silent
    // in it. Voices that go silent are dropped from on_mask as they do (a silent voice adds
    // nothing), so at each one-frame call of a batch it is that call's entry set.
    uint32_t on_mask = 0;
    for (uint32_t left = s_maybe_on; left != 0; left &= left - 1) {
        const int v = __builtin_ctz(left);
        on_mask |= uint32_t(s.voices[v].on != 0) << v;
    }
    bool any_on = false;
    uint32_t call_peak = 0, all_peak = 0;
    const int16_t* cd = s_cd_in;
    int cd_left = 0;  // frames of s_cd_in not yet mixed

    for (int i = 0; i < count; ++i) {
        if (i == 0 || frame_calls) {
            s_maybe_on = on_mask;
            any_on = on_mask != 0;
            call_peak = 0;
        }
        int16_t* frame = out + 2 * i;
        SpuShadowFrameTap* tap = Watched && tap_on && i < k_tap_frames ? &taps[i] : nullptr;
        int32_t main_vol[2];
        for (int ch = 0; ch < 2; ++ch) {
            const uint16_t r = reg(s, ch ? R_MAIN_VOL_R : R_MAIN_VOL_L);
            main_vol[ch] = effective_volume(r, s.sweep_main_env[ch]);
            if ((r & k_vol_sweep) && enabled) sweep_step(s.sweep_main_env[ch], r);
        }
        if (tap) {
            tap->main_l = int16_t(main_vol[0] >> 1);
            tap->main_r = int16_t(main_vol[1] >> 1);
            tap->spu_enabled = enabled;
            shadow_tap_set_count(i + 1);
        }
        if (!enabled) {
            frame[0] = frame[1] = 0;
            continue;
        }

        Sums sums{};
        int32_t voice1 = 0, voice3 = 0;
        if (any_on) {
            for (uint32_t left = s_maybe_sweep; left != 0; left &= left - 1) {
                const int v = __builtin_ctz(left);
                const uint16_t l = voice_reg(s, v, R_VOL_L), r = voice_reg(s, v, R_VOL_R);
                if (!((l | r) & k_vol_sweep)) {
                    s_maybe_sweep &= ~(1u << v);  // fixed volumes until the next write
                    continue;
                }
                if (l & k_vol_sweep) sweep_step(s.sweep_voice_env[v][0], l);
                if (r & k_vol_sweep) sweep_step(s.sweep_voice_env[v][1], r);
            }
            const uint32_t non = uint32_t(reg(s, R_NON_LO)) | uint32_t(reg(s, R_NON_HI)) << 16;
            // In voice order; without a tap only the voices sounding at entry (the others add 0).
            for (uint32_t left = tap ? k_voice_mask : on_mask; left != 0; left &= left - 1) {
                const int v = __builtin_ctz(left);
                const int32_t t = mix_voice(s, v, (eon >> v) & 1, (non >> v) & 1, sums, tap ? &tap->voice[v] : nullptr);
                if (!s.voices[v].on) on_mask &= ~(1u << v);
                if (v == 1) voice1 = t;
                if (v == 3) voice3 = t;
            }
        }
        if (i < n) {
            s_voice_mix[2 * i] = clamp16(sums.dry_l);
            s_voice_mix[2 * i + 1] = clamp16(sums.dry_r);
        }

        // CD input: one frame per output frame, drained whether or not CD audio is enabled.
        if (cd_left == 0) {
            cd_left = count - i < k_tap_frames ? count - i : k_tap_frames;
            spu_cd_audio_take_frames(s_cd_in, cd_left, cd_on);
            cd = s_cd_in;
        }
        --cd_left;
        if (cd_on) {
            const int32_t l = (cd[0] * cd_vol_l) >> 15, r = (cd[1] * cd_vol_r) >> 15;
            sums.dry_l += l, sums.dry_r += r;
            if (cd_reverb) sums.rev_l += l, sums.rev_r += r;
        }

        const uint32_t pos = s.capture_pos;
        capture_write<Watched>(s, m, k_capture_cd_l, pos, cd[0]);
        capture_write<Watched>(s, m, k_capture_cd_r, pos, cd[1]);
        capture_write<Watched>(s, m, k_capture_voice1, pos, voice1);
        capture_write<Watched>(s, m, k_capture_voice3, pos, voice3);
        s.capture_pos = (pos + 2) & k_capture_mask;
        cd += 2;

        noise_step(s, cnt);

        // Reverb runs at half rate on the average of two frames' inputs; its output is blended.
        int32_t rev_l, rev_r;
        if (s.rev_phase == 0) {
            s.rev_in_hold_l = sums.rev_l;
            s.rev_in_hold_r = sums.rev_r;
            s.rev_phase = 1;
            rev_l = s.rev_out_l;
            rev_r = s.rev_out_r;
        } else {
            const int32_t prev_l = s.rev_out_l, prev_r = s.rev_out_r;
            reverb_step(s, clamp16((s.rev_in_hold_l + sums.rev_l) >> 1), clamp16((s.rev_in_hold_r + sums.rev_r) >> 1),
                        cnt & k_cnt_reverb, Watched);
            rev_l = (prev_l + s.rev_out_l) >> 1;
            rev_r = (prev_r + s.rev_out_r) >> 1;
            s.rev_phase = 0;
        }

        const int32_t l = clamp16((clamp16(sums.dry_l + rev_l) * main_vol[0]) >> 15);
        const int32_t r = clamp16((clamp16(sums.dry_r + rev_r) * main_vol[1]) >> 15);
        frame[0] = int16_t(l);
        frame[1] = int16_t(r);
        if (l || r) {
            ++s_stats.nonzero_frames;
            const uint32_t mag = uint32_t(std::max(l < 0 ? -l : l, r < 0 ? -r : r));
            call_peak = std::max(call_peak, mag);
            all_peak = std::max(all_peak, mag);
        }
    }

    if (enabled) {
        audio_trace_pcm(AUDIO_TAP_VOICES, s_voice_mix, n);
        trace_zero_frames(AUDIO_TAP_VOICES, count - n);
    }
    s_stats.render_frames += uint64_t(count);
    s_stats.last_peak = call_peak;
    if (all_peak > s_stats.peak) s_stats.peak = all_peak;
    spu_shadow_process(out, count);
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, out, count);
}

void mix(int16_t* out, int count, bool frame_calls) {
    SpuCore& s = core();
    if (unwatched(s, count)) mix_as<false>(s, out, count, frame_calls);
    else mix_as<true>(s, out, count, frame_calls);
}

// Mixes the frames spu_render_unheard holds, if any.
void mix_held() {
    if (s_held == 0) return;
    const int n = s_held;
    s_held = 0;
    mix(s_unheard, n, true);
    audio_trace_set_spu_out_held(0);
}

}  // namespace

const MixerStats& mixer_stats() { return s_stats; }

void mixer_reset() {
    s_stats = MixerStats{};
    std::memset(s_voice_mix, 0, sizeof s_voice_mix);
    mixer_note_state_replaced();
}

void mixer_note_key_on(uint32_t voices) { s_maybe_on |= voices; }
void mixer_note_volume_write(int voice) { s_maybe_sweep |= 1u << voice; }
void mixer_note_state_replaced() {
    s_maybe_on = k_voice_mask;
    s_maybe_sweep = k_voice_mask;
}

}  // namespace spu

using namespace spu;

extern "C" {

// The pump calls these two as it mixes up to a sample boundary: only frames held from before
// come first, never the pump again.
void spu_render(int16_t* out, int count) {
    if (!out || count <= 0) return;
    mix_held();
    mix(out, count, false);
}

void spu_render_unheard(int count) {
    if (count <= 0) return;
    assert(count <= k_tap_frames);
    // Held frames stay holdable: whatever could change that is an SPU entry point, which mixes
    // them first.
    VX_HOT_ASSERT(s_held == 0 || may_hold(core()));
    if (count == 1 && (s_held > 0 || may_hold(core()))) {
        ++s_held;
        audio_trace_set_spu_out_held(uint32_t(s_held));
        if (s_held == k_tap_frames) mix_held();
        return;
    }
    mix_held();
    mix(s_unheard, count, false);
}

void spu_catch_up(void) {
    psx_spu_sample_event_catch_up();  // frames whose sample boundary passed while the event waited
    mix_held();
}
}
