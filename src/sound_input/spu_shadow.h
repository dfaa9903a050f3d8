// SPU shadow mix: an optional floating-point voice mix with cubic interpolation, computed beside
// the integer mix from a per-voice tap that the mixer fills, and a verifier that lets it replace
// the canonical output only while the two agree in level and shape over 1.5-second windows.
//
// Off unless enabled: PSX_AUDIO_SHADOW decides when set (on when it starts with 1, o, O, t, T, y
// or Y), otherwise the default given to spu_shadow_set_enabled. Emulation thread only.
#pragma once
#include <cstdint>

extern "C" {

enum : int { SPU_SHADOW_TAP_FRAMES = 2048, SPU_SHADOW_VOICES = 24 };

struct SpuShadowVoiceTap {
    int16_t s[4];      // samples at block positions p-1 .. p+2, each index clamped to 0..27
    float pos;         // pitch position, pitch_counter / 4096
    int16_t env;       // envelope level used for the frame
    int16_t vol_l, vol_r;  // effective volumes, halved
    uint8_t active;    // 1 when the voice sounded
};

struct SpuShadowFrameTap {
    SpuShadowVoiceTap voice[SPU_SHADOW_VOICES];
    int16_t main_l, main_r;  // effective main volumes, halved
    uint32_t spu_enabled;    // SPUCNT bit 15
};

struct ShadowVerifier {
    float env[4];  // followers of |canon L|, |canon R|, |shadow L|, |shadow R|
    float canon_hist[1024][2], shadow_hist[1024][2];
    uint32_t hist_count;  // entries in the current window
    uint32_t tick_count;  // frames since the last entry
    uint32_t strikes;     // failed windows against a trusted shadow
    float gain;           // level calibration of the shadow
    uint8_t calibrated;
    float cal_ratios[3];
    uint32_t cal_count;
    uint8_t trusted;      // the shadow replaces the canonical output
    uint32_t needed;      // consecutive good windows needed to trust
    uint32_t streak;
    uint64_t degrades;
    char reason[160];     // the last drop, until printed
    float last_corr, last_ratio;
};

struct SpuShadowInfo {
    uint32_t enabled;
    uint32_t active;   // trusted after the last render
    uint64_t degrades;
    float last_corr, last_ratio, gain;
    char reason[160];  // the last drop
};

SpuShadowFrameTap* spu_shadow_tap_buffer(void);
int spu_shadow_tap_count(void);  // records filled by the last render
void spu_shadow_set_enabled(int flag);
int spu_shadow_enabled(void);
void spu_shadow_reset(void);
// After every render: mixes the shadow from the tap, judges it against `frames` and, while it is
// trusted, replaces the first frames with it. Nothing happens while off or without tap records.
void spu_shadow_process(int16_t* frames, int count);
void spu_shadow_get_info(SpuShadowInfo* out);

void shadow_verifier_init(ShadowVerifier* v);
// Feeds one frame (full scale = 1.0); returns 0 no verdict, 1 good window, 2 failed window.
int shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r);
}

namespace spu {
// The mixer's side of the tap: starts a render (clearing the first `frames` records when on) and
// says whether the tap is on; then records how many frames were filled.
bool shadow_tap_begin(int frames);
void shadow_tap_set_count(int frames);
// Empties the tap (spu_init).
void shadow_tap_clear();
}
