// SPU shadow mix and its verifier.
//
// The shadow recomputes each frame's voice sum in single-precision float with Catmull-Rom
// interpolation from the tap records of the last render. It carries only the voices (no CD audio,
// no reverb), so material that leans on those fails verification and stays canonical: the
// verifier follows the envelopes of both mixes, samples them every 64th frame, and judges windows
// of 1,024 samples (65,536 frames) by level ratio and by the best correlation over small lags (the
// shadow reads its samples two positions later than the integer mix). A first good window trusts
// the shadow; three net failures drop it again, each drop doubling the good windows the next
// trust needs, up to 16.
#include "sound_input/spu_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/psx_switch.h"
#include "sound_input/spu.h"

namespace {

constexpr float k_follow = 0.0075f;
constexpr uint32_t k_hist_every = 64;
constexpr uint32_t k_hist_len = 1024;
constexpr float k_quiet = 0.002f;
constexpr int k_max_lag = 28;
constexpr uint32_t k_corr_first = 56;  // canonical entries 56..1023 meet shadow entries up to 56 earlier

SpuShadowFrameTap s_shadow_tap[SPU_SHADOW_TAP_FRAMES];
int s_shadow_tap_frame = 0;
bool s_shadow_tap_on = false;
bool s_shadow_tap_used = false;  // the tap was on since it was last cleared (else it is still zero)

int s_enabled = -1;  // -1 until decided
bool s_cfg = false;  // programmatic default
float shadow_l[SPU_SHADOW_TAP_FRAMES], shadow_r[SPU_SHADOW_TAP_FRAMES];
ShadowVerifier s_verifier;
SpuShadowInfo s_info;

// PSX_AUDIO_SHADOW, when set, decides (yes/no words); -1 when unset.
int shadow_env_switch() { return psx_switch_yes("PSX_AUDIO_SHADOW", -1); }

float mean(const float (*h)[2], uint32_t first, uint32_t n, int ch) {
    double sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += h[first + i][ch];
    return float(sum / n);
}

// Pearson correlation of canonical entries [56, 1024) with shadow entries `shift` earlier; false
// when either side is flat.
bool pearson(const ShadowVerifier& v, int ch, uint32_t shift, float& out) {
    const uint32_t n = k_hist_len - k_corr_first;
    const float mc = mean(v.canon_hist, k_corr_first, n, ch);
    const float ms = mean(v.shadow_hist, k_corr_first - shift, n, ch);
    double sxy = 0, sxx = 0, syy = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double x = v.canon_hist[k_corr_first + i][ch] - mc;
        const double y = v.shadow_hist[k_corr_first - shift + i][ch] - ms;
        sxy += x * y, sxx += x * x, syy += y * y;
    }
    if (sxx <= 1e-12 || syy <= 1e-12) return false;
    out = float(sxy / std::sqrt(sxx * syy));
    return true;
}

void drop(ShadowVerifier& v, bool have_corr, float c, float r) {
    std::snprintf(v.reason, sizeof v.reason,
                  "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                  have_corr ? double(c) : 0.0, double(r));
    v.needed = v.needed * 2 > 16 ? 16 : v.needed * 2;
    v.trusted = 0;
    v.streak = 0;
    v.strikes = 0;
    ++v.degrades;
}

// Calibration while the shadow's level is unproven: 0 no verdict, 1 good, 2 failed.
int calibrate(ShadowVerifier& v, float r) {
    if (r >= 0.85f && r <= 1.15f) return 1;
    if (r > 5.0f || r < 0.2f) return 2;
    if (v.cal_count >= 6) return r >= 0.55f && r <= 1.6f ? 1 : 2;
    v.cal_ratios[v.cal_count % 3] = r;
    ++v.cal_count;
    if (v.cal_count >= 3) {
        const float w = (v.cal_ratios[0] + v.cal_ratios[1] + v.cal_ratios[2]) / 3.0f;
        bool close = true;
        for (float x : v.cal_ratios) close = close && std::fabs(x - w) <= 0.1f * w;
        if (close) {
            v.calibrated = 1;
            v.strikes = 0;
            const float g = v.gain / w;
            v.gain = g < 0.25f ? 0.25f : g > 4.0f ? 4.0f : g;
        }
    }
    return 0;
}

int evaluate_window(ShadowVerifier& v) {
    const float canon_level = (mean(v.canon_hist, 0, k_hist_len, 0) + mean(v.canon_hist, 0, k_hist_len, 1)) / 2;
    if (canon_level < k_quiet) return 0;  // too quiet to judge
    const float r = (mean(v.shadow_hist, 0, k_hist_len, 0) + mean(v.shadow_hist, 0, k_hist_len, 1)) / 2 / canon_level;

    double spread = 0;
    for (int ch = 0; ch < 2; ++ch) {
        const float m = mean(v.canon_hist, 0, k_hist_len, ch);
        for (uint32_t i = 0; i < k_hist_len; ++i) spread += double(v.canon_hist[i][ch] - m) * (v.canon_hist[i][ch] - m);
    }
    const bool flat = spread / k_hist_len <= 1e-10;
    bool have_corr = flat;
    float c = flat ? 1.0f : 0.0f;
    if (!flat) {
        for (int k = 0; k <= k_max_lag; ++k) {
            float sum = 0, one;
            int counted = 0;
            for (int ch = 0; ch < 2; ++ch)
                if (pearson(v, ch, uint32_t(2 * k), one)) sum += one, ++counted;
            if (!counted) continue;
            const float lag = sum / float(counted);
            if (!have_corr || lag > c) c = lag;
            have_corr = true;
        }
    }
    v.last_corr = have_corr ? c : 0.0f;
    v.last_ratio = r;

    int verdict;
    if (!v.calibrated && (flat || (have_corr && c >= 0.7f))) verdict = calibrate(v, r);
    else if (r < 0.55f || r > 1.6f || !have_corr || c < 0.5f) verdict = 2;
    else verdict = 1;

    if (verdict == 1) {
        if (v.trusted) {
            if (v.strikes) --v.strikes;
        } else if (++v.streak >= v.needed) {
            v.trusted = 1;
            v.strikes = 0;
        }
    } else if (verdict == 2) {
        if (!v.trusted) v.streak = 0;
        else if (++v.strikes > 2) drop(v, have_corr, c, r);
    }
    return verdict;
}

// Catmull-Rom through p1..p2 at fraction d, the samples taken in full-scale units.
float cubic(const int16_t (&p)[4], float d) {
    const float p0 = p[0] / 32768.0f, p1 = p[1] / 32768.0f, p2 = p[2] / 32768.0f, p3 = p[3] / 32768.0f;
    return p1 + d * (0.5f * p2 - 0.5f * p0 +
                     d * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3 + d * (1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3)));
}

void mix_shadow(int n) {
    for (int i = 0; i < n; ++i) {
        const SpuShadowFrameTap& f = s_shadow_tap[i];
        if (!f.spu_enabled) {
            shadow_l[i] = shadow_r[i] = 0.0f;
            continue;
        }
        float l = 0.0f, r = 0.0f;
        for (const SpuShadowVoiceTap& t : f.voice) {
            if (!t.active) continue;
            const float y = cubic(t.s, t.pos) * float(t.env) / 32768.0f;
            l += y * float(t.vol_l) / 16384.0f;
            r += y * float(t.vol_r) / 16384.0f;
        }
        shadow_l[i] = l * float(f.main_l) / 16384.0f * s_verifier.gain;
        shadow_r[i] = r * float(f.main_r) / 16384.0f * s_verifier.gain;
    }
}

int16_t to_sample(float x) {
    const float v = x * 32768.0f;
    if (v > 32767.0f) return 32767;
    return int16_t(v < -32768.0f ? -32768.0f : v);
}

}  // namespace

namespace spu {
bool shadow_tap_begin(int frames) {
    s_shadow_tap_frame = 0;
    s_shadow_tap_on = spu_shadow_enabled() != 0;
    s_shadow_tap_used |= s_shadow_tap_on;
    if (s_shadow_tap_on) std::memset(s_shadow_tap, 0, sizeof(SpuShadowFrameTap) * size_t(frames));
    return s_shadow_tap_on;
}
void shadow_tap_set_count(int frames) { s_shadow_tap_frame = frames; }
void shadow_tap_clear() {
    // Clearing a tap never written would only make its pages resident.
    if (s_shadow_tap_used) std::memset(s_shadow_tap, 0, sizeof s_shadow_tap);
    s_shadow_tap_used = false;
    s_shadow_tap_frame = 0;
    s_shadow_tap_on = false;
}
}  // namespace spu

extern "C" {

SpuShadowFrameTap* spu_shadow_tap_buffer(void) { return s_shadow_tap; }
int spu_shadow_tap_count(void) {
    spu_catch_up();
    return s_shadow_tap_frame;
}

void spu_shadow_set_enabled(int flag) {
    spu_catch_up();  // frames held while the shadow mix was off are mixed without it
    s_cfg = flag != 0;
    s_enabled = -1;
}

int spu_shadow_enabled(void) {
    if (s_enabled < 0) {
        const int e = shadow_env_switch();
        s_enabled = e >= 0 ? e : int(s_cfg);
    }
    return s_enabled;
}

void spu_shadow_reset(void) {
    shadow_verifier_init(&s_verifier);
    s_info = SpuShadowInfo{};
    s_info.enabled = uint32_t(spu_shadow_enabled());
    s_info.gain = 1.0f;
}

void spu_shadow_process(int16_t* frames, int count) {
    if (!spu_shadow_enabled() || !frames || count <= 0 || !s_shadow_tap_on || s_shadow_tap_frame <= 0) return;
    const int n = count < s_shadow_tap_frame ? count : s_shadow_tap_frame;
    mix_shadow(n);
    ShadowVerifier& v = s_verifier;
    const bool was_trusted = v.trusted;
    for (int i = 0; i < n; ++i)
        shadow_verifier_judge(&v, frames[2 * i] / 32768.0f, frames[2 * i + 1] / 32768.0f, shadow_l[i], shadow_r[i]);
    s_info.enabled = 1;
    s_info.active = v.trusted;
    s_info.degrades = v.degrades;
    s_info.last_corr = v.last_corr;
    s_info.last_ratio = v.last_ratio;
    s_info.gain = v.gain;
    if (was_trusted && !v.trusted && v.reason[0]) {
        std::memcpy(s_info.reason, v.reason, sizeof s_info.reason);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix — %s\n", v.reason);
        v.reason[0] = '\0';
    }
    if (!v.trusted) return;
    for (int i = 0; i < n; ++i) {
        frames[2 * i] = to_sample(shadow_l[i]);
        frames[2 * i + 1] = to_sample(shadow_r[i]);
    }
}

void spu_shadow_get_info(SpuShadowInfo* out) {
    spu_catch_up();
    if (out) *out = s_info;
}

void shadow_verifier_init(ShadowVerifier* v) {
    if (!v) return;
    std::memset(v, 0, sizeof *v);
    v->gain = 1.0f;
    v->needed = 1;
}

int shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r) {
    const float in[4] = {std::fabs(canon_l), std::fabs(canon_r), std::fabs(shadow_l), std::fabs(shadow_r)};
    for (int i = 0; i < 4; ++i) v->env[i] += k_follow * (in[i] - v->env[i]);
    if (++v->tick_count < k_hist_every) return 0;
    v->tick_count = 0;
    v->canon_hist[v->hist_count][0] = v->env[0];
    v->canon_hist[v->hist_count][1] = v->env[1];
    v->shadow_hist[v->hist_count][0] = v->env[2];
    v->shadow_hist[v->hist_count][1] = v->env[3];
    if (++v->hist_count < k_hist_len) return 0;
    v->hist_count = 0;
    return evaluate_window(*v);
}
}
