// SPU mixer: turns the SPU state into 44,100 Hz stereo frames on demand.
//
// The SPU has no clock here, so every per-sample process of the chip advances inside spu_render,
// frame by frame in the chip's order: main volume, voice sweeps, per voice block fetch and ADPCM
// decode, Gaussian interpolation, envelope and pitch, then the CD-audio input, the capture
// buffers, noise, reverb at half rate, and the output volume. The voice stage is mixed a batch of
// frames at a time, voice by voice (see below), which gives the same samples and state. The
// registers a mix reads do not change during a call (the guest writes them between calls; the
// mix itself writes only repeat addresses, which it does not read), so they are read once per
// call or batch. When no voice sounds at entry the voice stage is skipped for the whole call
// (voices only go silent during a call, never start).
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
// Voice-only mix of the current call, for tap 3; a batch's slack past the tap's frames lets a
// batch be stored whole, in vector form (what lies past the tap's frames is never read).
int16_t s_voice_mix[2 * (k_tap_frames + 8)];
// CD-audio input of the current call, taken a tap's worth at a time: nothing pushes into the ring
// during a call, so taking ahead gives the frames one take per frame would.
int16_t s_cd_in[2 * k_tap_frames];
int16_t s_zero_frames[2 * k_tap_frames];
// One-frame calls of spu_render_unheard not yet mixed (at most k_tap_frames), and where they are
// mixed: their output goes nowhere but tap 0.
int s_held = 0;
int16_t s_unheard[2 * k_tap_frames];

// A render is mixed in batches of frames, voice by voice: each sounding voice runs through the
// batch on its own (block fetch, interpolation, envelope, pitch) into its output buffer, the voices'
// volumes add the buffers into the batch's sums, and then the frames take the rest of the chip's
// order one by one. Voice by voice is frame by frame reordered where nothing can tell: a voice's
// work touches only its own state, and what crosses voices or frames is kept in frame order (the
// noise every voice sees, the end events, whether any voice sounds). Two things could tell and cut
// a batch to one frame: IRQ 9, which a fetch raises in the middle of a frame, and a voice fetching
// sound RAM that this batch's capture or reverb writes.
constexpr int k_batch_frames = 256;
static_assert(k_batch_frames % 8 == 0 && k_tap_frames % k_batch_frames == 0);

int16_t s_voice_out[k_voices][k_batch_frames];  // each voice's output after the envelope (0 when silent)
int16_t s_noise[k_batch_frames];                // the noise generator as each frame's voices see it
// The batch's sums: dry and reverb input, left and right (32-bit, not clamped).
int32_t s_dry_l[k_batch_frames], s_dry_r[k_batch_frames], s_rev_l[k_batch_frames], s_rev_r[k_batch_frames];

// End-block events of a batch, recorded once its voices are done and in the order a frame-by-frame
// mix records them: by frame, then by voice. A voice fetches a block at most once a frame and,
// at the highest pitch (just under 4 samples a frame), at most once per 7 frames after its first.
struct PendingEvent {
    uint32_t order;  // frame << 5 | voice
    uint8_t type;
    int32_t value;
};
constexpr int k_max_pending = k_voices * (k_batch_frames / 7 + 2);
PendingEvent s_pending[k_max_pending];
int s_pending_count = 0;
bool s_defer_events = false;  // set while a batch of more than one frame runs its voices

void record_end_event(uint8_t type, int v, int32_t value, int frame) {
    if (!s_defer_events) return record_event(type, v, value);
    assert(s_pending_count < k_max_pending);
    s_pending[s_pending_count++] = {uint32_t(frame) << 5 | uint32_t(v), type, value};
}

void flush_end_events() {
    std::sort(s_pending, s_pending + s_pending_count,
              [](const PendingEvent& a, const PendingEvent& b) { return a.order < b.order; });
    for (int i = 0; i < s_pending_count; ++i) record_event(s_pending[i].type, int(s_pending[i].order & 31), s_pending[i].value);
    s_pending_count = 0;
}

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

// Moves voice v (its state `vo`) to its next block in batch frame `frame`: through the repeat
// address after an end block, then fetches and decodes 16 bytes. Returns true when the end block
// silenced the voice (no repeat flag), which changes its envelope.
bool fetch_block(SpuCore& s, SpuVoice& vo, int v, int frame) {
    bool silenced = false;
    if (vo.block_flags & k_flag_end) {
        vo.cur_addr = vo.repeat_addr & int32_t(k_ram_mask);
        if (vo.block_flags & k_flag_repeat) {
            record_end_event(SPU_EV_END_LOOP, v, vo.repeat_addr, frame);
        } else {
            record_end_event(SPU_EV_END_STOP, v, vo.cur_addr, frame);
            vo.env_phase = ENV_RELEASE;
            vo.env_counter = 0;
            vo.env_level = 0;  // the voice turns off after this frame's envelope step
            silenced = true;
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
    return silenced;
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

// A voice's samples as interpolation reads them: the previous block's last three, then the current
// block's 28, so that the four newest samples up to block position p are window[p .. p + 3].
struct SampleWindow {
    int16_t s[3 + k_block_samples];
};
inline void load_window(SampleWindow& w, const SpuVoice& vo) {
    std::memcpy(w.s, vo.history, sizeof vo.history);
    std::memcpy(w.s + 3, vo.samples, sizeof vo.samples);
}

// Gaussian interpolation over the four samples at `x` (oldest first) at the phase of `pitch_counter`.
[[gnu::always_inline]] inline int32_t interpolate(const int16_t* x, int32_t pitch_counter) {
    const int16_t* w = s_gauss_by_phase[size_t((pitch_counter >> 4) & 0xFF)].w;
    return (w[0] * x[0] + w[1] * x[1] + w[2] * x[2] + w[3] * x[3]) >> 15;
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

// Moves a voice on by one frame's pitch: whole steps of the counter move its block position,
// stopping as soon as the position passes the block (steps left over are taken next frame, after
// the next block is fetched).
[[gnu::always_inline]] inline void advance_pitch(int32_t& pitch_counter, int32_t& block_pos, int32_t pitch) {
    const int32_t steps = std::max(pitch_counter + pitch, 0) >> 12;
    const int32_t taken = std::min(steps, k_block_samples - block_pos);
    pitch_counter += pitch - (taken << 12);
    block_pos += taken;
}

// Runs sounding voice v through the batch's `n` frames into s_voice_out[v] (zeros once it falls
// silent); `taps` (null when off) are the shadow-tap records of the batch's first frame on.
// Returns the frames at whose start the voice was sounding.
//
// Most frames neither fetch a block nor change the envelope's level or phase: those run in an
// inner loop that only interpolates at the fixed level and moves the pitch, the envelope's
// counter taking their increments at once. The voice is worked on in a local copy, so that the
// compiler keeps it in registers across the stores of its output.
int run_voice(SpuCore& s, int v, int n, bool noise, SpuShadowFrameTap* taps, int tap_frames) {
    SpuVoice vo = s.voices[v];
    int16_t* const out = s_voice_out[v];
    const int32_t pitch = voice_reg(s, v, R_PITCH) & 0x3FFF;
    const uint32_t adsr = adsr_regs(s, v);
    AdsrRun env = adsr_run(vo, adsr);
    SampleWindow window;
    load_window(window, vo);
    // Output at block position p and counter pc, at the level before this frame's envelope step.
    auto sample = [&](int i, int32_t p, int32_t pc) {
        VX_HOT_ASSERT(p >= 0 && p < k_block_samples);
        return clamp16(((noise ? s_noise[i] : interpolate(window.s + p, pc)) * vo.env_level) >> 15);
    };
    int i = 0;
    while (i < n) {
        if (vo.block_pos >= k_block_samples) {
            if (fetch_block(s, vo, v, i)) env.frames = 0;
            load_window(window, vo);
        }
        // Quiet frames: no tap to fill, no envelope step that changes more than the counter, and
        // no fetch (the loop stops at the block's end).
        const int quiet = i < tap_frames ? 0 : std::min(env.frames, n - i);
        if (quiet > 0) {
            const int from = i;
            int32_t pc = vo.pitch_counter, p = vo.block_pos;
            do {
                out[i] = sample(i, p, pc);
                advance_pitch(pc, p, pitch);
                ++i;
            } while (i < from + quiet && p < k_block_samples);
            vo.pitch_counter = pc;
            vo.block_pos = p;
            env.frames -= i - from;
            vo.env_counter += env.increment * (i - from);
            continue;
        }
        out[i] = sample(i, vo.block_pos, vo.pitch_counter);
        if (i < tap_frames) fill_voice_tap(taps[i].voice[v], vo);
        adsr_step(vo, adsr);
        env = adsr_run(vo, adsr);
        advance_pitch(vo.pitch_counter, vo.block_pos, pitch);
        ++i;
        if (!vo.on) break;
    }
    s.voices[v] = vo;
    std::fill(out + i, out + n, int16_t(0));
    return i;
}

// Frames rounded up to whole groups of 8, the unit of the loops written for vector form.
constexpr int whole_groups(int frames) { return (frames + 7) & ~7; }

// Zeroes the batch's sums for `n` frames and up to the next group of 8.
void clear_sums(int n) {
    const int n8 = whole_groups(n);
    std::fill(s_dry_l, s_dry_l + n8, 0);
    std::fill(s_dry_r, s_dry_r + n8, 0);
    std::fill(s_rev_l, s_rev_l + n8, 0);
    std::fill(s_rev_r, s_rev_r + n8, 0);
}

// Adds voice output `t` at fixed volumes into `l` and `r`, frames rounded up to whole groups of 8
// (the buffers are zero past the batch), in a form the compiler vectorises.
void add_at_volume(const int16_t* __restrict t, int16_t vol_l, int16_t vol_r, int n, int32_t* __restrict l,
                   int32_t* __restrict r) {
    assert(n % 8 == 0);
    for (int i = 0; i < n; i += 8, t += 8, l += 8, r += 8)
        for (int k = 0; k < 8; ++k) {
            l[k] += (int32_t(t[k]) * vol_l) >> 15;
            r[k] += (int32_t(t[k]) * vol_r) >> 15;
        }
}

// How many frames from here a batch may hold before a voice could fetch sound RAM that an earlier
// frame of the same batch wrote: the capture buffers, and with reverb writes on the work area from
// its base to the end of RAM (blocks_until bounds a voice's fetches).
int frames_before_written_fetch(const SpuCore& s, uint32_t voices, uint16_t cnt) {
    // Written blocks: [first, first + count), wrapping.
    uint32_t first = 0, count = k_capture_end / k_adpcm_block_bytes;
    if (cnt & k_cnt_reverb) {
        first = uint32_t(reg(s, R_REV_BASE)) * 8 / k_adpcm_block_bytes;
        count = std::min(k_adpcm_blocks, k_adpcm_blocks - first + k_capture_end / k_adpcm_block_bytes);
    }
    uint32_t frames = UINT32_MAX;
    for (uint32_t left = voices; left != 0; left &= left - 1) {
        const SpuVoice& vo = s.voices[__builtin_ctz(left)];
        for (const int32_t from : {vo.cur_addr, vo.repeat_addr}) {
            const uint32_t ahead = blocks_until(uint32_t(from), first);
            const uint32_t into = (k_adpcm_blocks - ahead) & (k_adpcm_blocks - 1);  // blocks past the range's start
            frames = std::min(frames, into < count ? 0 : ahead);
        }
    }
    return int(std::min<uint32_t>(frames, INT32_MAX));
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

// What stays the same through one mix: the registers sampled once per call and the tap.
struct MixCall {
    uint16_t cnt;
    bool enabled, cd_on, cd_reverb;
    int32_t cd_vol_l, cd_vol_r;
    uint32_t eon;       // reverb-enable bits
    uint16_t main_reg[2];  // main volume left, right
    bool main_sweeps;      // either main volume in sweep mode
    bool reverb_idle;      // every reverb step only moves the position (no IRQ can make it more)
    bool frame_calls;   // each frame a call of its own
    bool tap_on;
    SpuShadowFrameTap* taps;
};

// The voice stage of batch frames [first, first + n) of a call: runs the voices sounding in `on`
// into their buffers and adds them into the batch's sums at their volumes, stepping the volume
// sweeps. `any_on_at_call` is whether a voice sounded at the call's entry. Returns the voices
// still sounding.
template <bool Watched>
uint32_t mix_voices(SpuCore& s, const MixCall& c, int first, int n, uint32_t on, bool any_on_at_call) {
    const uint32_t non = uint32_t(reg(s, R_NON_LO)) | uint32_t(reg(s, R_NON_HI)) << 16;
    if (on & non) {
        uint16_t lfsr = s.noise_lfsr;
        int32_t timer = s.noise_timer;
        for (int i = 0; i < n; ++i) {
            s_noise[i] = int16_t(lfsr);
            noise_step(lfsr, timer, c.cnt);
        }
    }
    const bool tapping = Watched && c.tap_on && first < k_tap_frames;
    SpuShadowFrameTap* const taps = tapping ? c.taps + first : nullptr;
    const int tap_frames = tapping ? std::min(n, k_tap_frames - first) : 0;

    s_defer_events = n > 1;
    int sounded = 0;  // frames with a voice sounding at their start
    uint32_t still_on = on;
    for (uint32_t left = on; left != 0; left &= left - 1) {
        const int v = __builtin_ctz(left);
        sounded = std::max(sounded, run_voice(s, v, n, (non >> v) & 1, taps, tap_frames));
        if (!s.voices[v].on) still_on &= ~(1u << v);
    }
    flush_end_events();
    s_defer_events = false;
    // Frames whose voice sweeps step: those of a call a voice sounded at the start of.
    const int swept = c.frame_calls ? sounded : any_on_at_call ? n : 0;

    const int n8 = whole_groups(n);
    clear_sums(n);
    uint32_t visit = on;
    if (swept > 0) visit |= tapping ? k_voice_mask : s_maybe_sweep;
    for (uint32_t left = visit; left != 0; left &= left - 1) {
        const int v = __builtin_ctz(left);
        const uint32_t bit = 1u << v;
        const uint16_t reg_l = voice_reg(s, v, R_VOL_L), reg_r = voice_reg(s, v, R_VOL_R);
        const bool sweep_l = reg_l & k_vol_sweep, sweep_r = reg_r & k_vol_sweep;
        if (swept > 0 && !sweep_l && !sweep_r) s_maybe_sweep &= ~bit;  // fixed volumes until the next write
        const bool heard = on & bit, to_reverb = c.eon & bit;
        const int16_t* const t = s_voice_out[v];
        if (!sweep_l && !sweep_r && !tapping) {
            if (!heard) continue;
            if (n8 > n) std::fill(s_voice_out[v] + n, s_voice_out[v] + n8, int16_t(0));
            const int16_t vol_l = fixed_volume(reg_l), vol_r = fixed_volume(reg_r);
            add_at_volume(t, vol_l, vol_r, n8, s_dry_l, s_dry_r);
            if (to_reverb) add_at_volume(t, vol_l, vol_r, n8, s_rev_l, s_rev_r);
            continue;
        }
        SpuSweep& sw_l = s.sweep_voice_env[v][0];
        SpuSweep& sw_r = s.sweep_voice_env[v][1];
        for (int i = 0; i < n; ++i) {
            if (i < swept) {
                if (sweep_l) sweep_step(sw_l, reg_l);
                if (sweep_r) sweep_step(sw_r, reg_r);
            }
            const int16_t vol_l = effective_volume(reg_l, sw_l), vol_r = effective_volume(reg_r, sw_r);
            if (i < tap_frames && i < swept) {
                taps[i].voice[v].vol_l = int16_t(vol_l >> 1);
                taps[i].voice[v].vol_r = int16_t(vol_r >> 1);
            }
            if (!heard) continue;
            const int32_t l = (t[i] * vol_l) >> 15, r = (t[i] * vol_r) >> 15;
            s_dry_l[i] += l, s_dry_r[i] += r;
            if (to_reverb) s_rev_l[i] += l, s_rev_r[i] += r;
        }
    }
    return still_on;
}

// Stores the batch's dry sums, clamped, as the voice-only mix of call frames [first, first + n),
// whole groups of 8 frames (the sums are zero past the batch).
void store_voice_mix(int first, int n) {
    assert(first + n <= k_tap_frames);
    int16_t* o = s_voice_mix + 2 * first;
    const int32_t *l = s_dry_l, *r = s_dry_r;
    for (int i = 0; i < n; i += 8, o += 16, l += 8, r += 8)
        for (int k = 0; k < 8; ++k) {
            o[2 * k] = clamp16(l[k]);
            o[2 * k + 1] = clamp16(r[k]);
        }
}

// The frames a batch starting here may hold: one while a fetch could raise IRQ 9 in the middle of
// a frame, else up to a voice fetching what the batch writes.
template <bool Watched>
int batch_frames(const SpuCore& s, const MixCall& c, int left, uint32_t on) {
    int n = std::min(left, k_batch_frames);
    if (on == 0 || n == 1) return n;
    if (Watched && irq_armed(s)) return 1;
    return std::clamp(frames_before_written_fetch(s, on, c.cnt), 1, n);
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
    MixCall c{};
    c.cnt = reg(s, R_SPUCNT);
    c.enabled = c.cnt & k_cnt_enable;
    c.cd_on = c.cnt & k_cnt_cd;
    c.cd_reverb = c.cd_on && (c.cnt & k_cnt_cd_reverb);
    c.cd_vol_l = int16_t(reg(s, R_CD_VOL_L));
    c.cd_vol_r = int16_t(reg(s, R_CD_VOL_R));
    c.eon = uint32_t(reg(s, R_EON_LO)) | uint32_t(reg(s, R_EON_HI)) << 16;
    c.frame_calls = frame_calls;
    c.main_reg[0] = reg(s, R_MAIN_VOL_L);
    c.main_reg[1] = reg(s, R_MAIN_VOL_R);
    c.main_sweeps = (c.main_reg[0] | c.main_reg[1]) & k_vol_sweep;
    c.reverb_idle = reverb_idle(s, c.cnt & k_cnt_reverb, Watched);
    const int n_tap = count < k_tap_frames ? count : k_tap_frames;
    c.tap_on = shadow_tap_begin(n_tap);
    c.taps = spu_shadow_tap_buffer();
    assert(!(c.tap_on && frame_calls));
    assert(Watched || !c.tap_on);
    // Voices sounding at a call's entry; no voice starts during a call, so the others stay silent
    // in it. Voices that go silent are dropped from on_mask as they do (a silent voice adds
    // nothing), so at each one-frame call of a batch it is that call's entry set.
    uint32_t on_mask = 0;
    for (uint32_t left = s_maybe_on; left != 0; left &= left - 1) {
        const int v = __builtin_ctz(left);
        on_mask |= uint32_t(s.voices[v].on != 0) << v;
    }
    const bool any_on_at_call = on_mask != 0;
    // Frame calls end with the last frame's peak, a call of its own.
    uint32_t all_peak = 0, last_frame_peak = 0;
    uint64_t nonzero = 0;
    // Main volumes: fixed ones the same for the whole call, sweeps as each frame finds them.
    int32_t main_vol[2];
    for (int ch = 0; ch < 2; ++ch) main_vol[ch] = effective_volume(c.main_reg[ch], s.sweep_main_env[ch]);
    const int16_t* cd = s_cd_in;
    int cd_left = 0;  // frames of s_cd_in not yet mixed

    for (int first = 0, n = 0; first < count; first += n) {
        n = c.enabled ? batch_frames<Watched>(s, c, count - first, on_mask) : count - first;
        // The voice stage runs while a voice sounds at the start of the call (of each frame, for
        // frame calls): then the voice sweeps step, even after the last voice fell silent.
        const bool voice_stage = c.enabled && (frame_calls ? on_mask != 0 : any_on_at_call);
        const uint32_t voiced = voice_stage ? on_mask : 0;  // voices with output in s_voice_out
        if (voice_stage) {
            on_mask = mix_voices<Watched>(s, c, first, n, voiced, any_on_at_call);
        } else {
            clear_sums(n);
        }
        // The capture buffers' voices, 0 while silent.
        const int16_t* const voice1 = voiced & (1u << 1) ? s_voice_out[1] : s_zero_frames;
        const int16_t* const voice3 = voiced & (1u << 3) ? s_voice_out[3] : s_zero_frames;
        if (c.enabled && first < n_tap) store_voice_mix(first, std::min(n, n_tap - first));

        for (int b = 0; b < n; ++b) {
            const int i = first + b;
            int16_t* frame = out + 2 * i;
            SpuShadowFrameTap* tap = Watched && c.tap_on && i < k_tap_frames ? &c.taps[i] : nullptr;
            if (c.main_sweeps)
                for (int ch = 0; ch < 2; ++ch) {
                    const uint16_t r = c.main_reg[ch];
                    main_vol[ch] = effective_volume(r, s.sweep_main_env[ch]);
                    if ((r & k_vol_sweep) && c.enabled) sweep_step(s.sweep_main_env[ch], r);
                }
            if (tap) {
                tap->main_l = int16_t(main_vol[0] >> 1);
                tap->main_r = int16_t(main_vol[1] >> 1);
                tap->spu_enabled = c.enabled;
                shadow_tap_set_count(i + 1);
            }
            if (!c.enabled) {
                frame[0] = frame[1] = 0;
                continue;
            }

            int32_t dry_l = s_dry_l[b], dry_r = s_dry_r[b], rev_in_l = s_rev_l[b], rev_in_r = s_rev_r[b];

            // CD input: one frame per output frame, drained whether or not CD audio is enabled.
            if (cd_left == 0) {
                cd_left = count - i < k_tap_frames ? count - i : k_tap_frames;
                spu_cd_audio_take_frames(s_cd_in, cd_left, c.cd_on);
                cd = s_cd_in;
            }
            --cd_left;
            if (c.cd_on) {
                const int32_t l = (cd[0] * c.cd_vol_l) >> 15, r = (cd[1] * c.cd_vol_r) >> 15;
                dry_l += l, dry_r += r;
                if (c.cd_reverb) rev_in_l += l, rev_in_r += r;
            }

            const uint32_t pos = s.capture_pos;
            capture_write<Watched>(s, m, k_capture_cd_l, pos, cd[0]);
            capture_write<Watched>(s, m, k_capture_cd_r, pos, cd[1]);
            capture_write<Watched>(s, m, k_capture_voice1, pos, voice1[b]);
            capture_write<Watched>(s, m, k_capture_voice3, pos, voice3[b]);
            s.capture_pos = (pos + 2) & k_capture_mask;
            cd += 2;

            noise_step(s, c.cnt);

            // Reverb runs at half rate on the average of two frames' inputs; its output is blended.
            int32_t rev_l, rev_r;
            if (s.rev_phase == 0) {
                s.rev_in_hold_l = rev_in_l;
                s.rev_in_hold_r = rev_in_r;
                s.rev_phase = 1;
                rev_l = s.rev_out_l;
                rev_r = s.rev_out_r;
            } else {
                const int32_t prev_l = s.rev_out_l, prev_r = s.rev_out_r;
                if (c.reverb_idle)
                    reverb_idle_step(s);
                else
                    reverb_step(s, clamp16((s.rev_in_hold_l + rev_in_l) >> 1), clamp16((s.rev_in_hold_r + rev_in_r) >> 1),
                                c.cnt & k_cnt_reverb, Watched);
                rev_l = (prev_l + s.rev_out_l) >> 1;
                rev_r = (prev_r + s.rev_out_r) >> 1;
                s.rev_phase = 0;
            }

            const int32_t l = clamp16((clamp16(dry_l + rev_l) * main_vol[0]) >> 15);
            const int32_t r = clamp16((clamp16(dry_r + rev_r) * main_vol[1]) >> 15);
            frame[0] = int16_t(l);
            frame[1] = int16_t(r);
            const uint32_t mag = uint32_t(std::max(l < 0 ? -l : l, r < 0 ? -r : r));
            nonzero += mag != 0;
            all_peak = std::max(all_peak, mag);
            last_frame_peak = mag;
        }
    }
    s_maybe_on = on_mask;

    if (c.enabled) {
        audio_trace_pcm(AUDIO_TAP_VOICES, s_voice_mix, n_tap);
        trace_zero_frames(AUDIO_TAP_VOICES, count - n_tap);
    }
    s_stats.render_frames += uint64_t(count);
    s_stats.nonzero_frames += nonzero;
    s_stats.last_peak = frame_calls ? last_frame_peak : all_peak;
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
