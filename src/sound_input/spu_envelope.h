// The envelope step law shared by the ADSR envelopes and the volume sweeps, applied by the mixer
// once per output frame for every sounding voice. Inline, with the rate's step and increment taken
// from a table built at compile time, since deriving them afresh per sample was most of its cost.
// Internal to the sound_input folder.
#pragma once
#include <cstdint>

#include "core/vx_assert.h"
#include "sound_input/spu_state.h"

namespace spu {

constexpr int k_env_rates = 128;  // a rate field is 7 bits

// What the law does at one rate: the level moves by `step` each time the counter, raised by
// `increment` per frame, reaches 0x8000. Modes: increasing, increasing in the exponential slow-down
// above 0x5FFF, decreasing (whose exponential form scales the step by the level at use).
enum EnvMode : uint8_t { ENV_MODE_UP = 0, ENV_MODE_UP_SLOW = 1, ENV_MODE_DOWN = 2, ENV_MODES = 3 };
struct EnvRate {
    int32_t step, increment;
};

constexpr EnvRate env_rate(int rate, EnvMode mode) {
    const int shift = rate >> 2;
    int32_t step = mode == ENV_MODE_DOWN ? (rate & 3) - 8 : 7 - (rate & 3);
    int32_t increment = 0x8000;
    if (rate <= 43) step *= int32_t(1) << (11 - shift);
    else if (rate >= 48) increment = 0x8000 >> (shift - 11);
    if (mode == ENV_MODE_UP_SLOW) {
        if (rate <= 39) {
            step >>= 2;
        } else if (rate <= 43) {
            step >>= 1;
            increment = 0x4000;
        } else if (rate <= 47) {
            increment = 0x2000;
        } else {
            increment >>= 2;
        }
    }
    // Slow rates still crawl; only a field's slowest setting never moves (applied at use).
    if (rate >= 48 && increment == 0) increment = 1;
    return {step, increment};
}

struct EnvRateTable {
    EnvRate at[k_env_rates][ENV_MODES];
};
constexpr EnvRateTable make_env_rate_table() {
    EnvRateTable t{};
    for (int r = 0; r < k_env_rates; ++r)
        for (int m = 0; m < ENV_MODES; ++m) t.at[r][m] = env_rate(r, EnvMode(m));
    return t;
}
inline constexpr EnvRateTable k_env_rate_table = make_env_rate_table();

// The slowest settings of the fields (127, and 124 for the release field) are the only ones whose
// increment comes out as 0 before the floor of 1: exactly the ones that must stay still.
constexpr int k_env_slowest = 127, k_env_slowest_release = 124;
static_assert(0x8000 >> ((k_env_slowest_release >> 2) - 11) == 0 && 0x8000 >> ((k_env_slowest >> 2) - 11) == 0);

// The law's mode for a level: an increase slows down past 0x5FFF when exponential.
inline EnvMode env_mode(bool decrease, bool exponential, int32_t test_level) {
    return decrease ? ENV_MODE_DOWN : exponential && test_level > 0x5FFF ? ENV_MODE_UP_SLOW : ENV_MODE_UP;
}
// What the counter gains per frame at a rate in a mode; 0 at the field's slowest setting.
inline int32_t env_increment(int rate, EnvMode mode, int slowest) {
    return rate == slowest ? 0 : k_env_rate_table.at[rate][mode].increment;
}

// One application of the law. `level` is the magnitude 0..0x7FFF the law works on, `test_level` the
// value compared with 0x5FFF for the exponential slow-down (the unclamped magnitude of a sweep);
// `slowest` is the rate that never moves. Returns true when the step fired (the level moved by step).
inline bool envelope_step(int rate, bool decrease, bool exponential, int slowest, int32_t test_level, int32_t& level,
                          int32_t& counter) {
    VX_HOT_ASSERT(rate >= 0 && rate < k_env_rates);
    const EnvMode mode = env_mode(decrease, exponential, test_level);
    int32_t step = k_env_rate_table.at[rate][mode].step;
    if (exponential && decrease) step = (level * step) >> 15;
    const int32_t sum = counter + env_increment(rate, mode, slowest);
    if (!(sum & 0x8000)) {
        counter = sum;
        return false;
    }
    const int32_t next = level + step;
    level = next < 0 ? 0 : next > k_env_max ? k_env_max : next;
    counter = 0;
    return true;
}

// The law an ADSR phase applies, from the voice's ADSR registers as one 32-bit value `a`.
struct AdsrLaw {
    int rate;
    bool decrease, exponential;
    int slowest;
};
inline AdsrLaw adsr_law(uint32_t a, uint8_t phase) {
    switch (phase) {
        case ENV_ATTACK: return {int((a >> 8) & 0x7F), false, bool((a >> 15) & 1), k_env_slowest};
        case ENV_DECAY: return {int((a >> 4) & 0xF) * 4, true, true, k_env_slowest};
        case ENV_SUSTAIN: return {int((a >> 22) & 0x7F), bool((a >> 30) & 1), bool((a >> 31) & 1), k_env_slowest};
        default: return {int((a >> 16) & 0x1F) * 4, true, bool((a >> 21) & 1), k_env_slowest_release};
    }
}
inline uint32_t adsr_regs(const SpuCore& s, int v) {
    return uint32_t(voice_reg(s, v, R_ADSR_LO)) | uint32_t(voice_reg(s, v, R_ADSR_HI)) << 16;
}

// One ADSR step of voice v (the key-on envelope of the mixer) under its ADSR registers `a`.
inline void adsr_step(SpuVoice& vo, uint32_t a) {
    int32_t level = vo.env_level;
    // At full level the attack is over, and this frame already steps the decay.
    if (vo.env_phase == ENV_ATTACK && level == k_env_max) vo.env_phase = ENV_DECAY;
    const AdsrLaw law = adsr_law(a, vo.env_phase);
    if (envelope_step(law.rate, law.decrease, law.exponential, law.slowest, level, level, vo.env_counter) &&
        vo.env_phase == ENV_DECAY && level < int32_t(((a & 0xF) + 1) * 0x800))
        vo.env_phase = ENV_SUSTAIN;
    vo.env_level = int16_t(level);
    if (vo.env_phase == ENV_RELEASE && level == 0) vo.on = 0;
}

// The run of ADSR steps ahead of a voice that only add `increment` to its counter: for `frames`
// frames neither its level nor its phase changes, so those steps can be taken as one addition
// each. 0 frames where the next step may change more (the attack ending, a release at level 0
// turning the voice off, a counter a snapshot set out of the law's range); a rate that never moves
// gives a run without end.
struct AdsrRun {
    int32_t frames, increment;
};
inline AdsrRun adsr_run(const SpuVoice& vo, uint32_t a) {
    const int32_t level = vo.env_level, counter = vo.env_counter;
    if ((vo.env_phase == ENV_ATTACK && level == k_env_max) || (vo.env_phase == ENV_RELEASE && level == 0) ||
        counter < 0 || counter > k_env_max)
        return {0, 0};
    const AdsrLaw law = adsr_law(a, vo.env_phase);
    const int32_t inc = env_increment(law.rate, env_mode(law.decrease, law.exponential, level), law.slowest);
    if (inc == 0) return {INT32_MAX, 0};
    return {(k_env_max - counter) / inc, inc};  // the step after these is the first whose sum reaches 0x8000
}

// One step of a volume sweep driven by `reg_value`.
inline void sweep_step(SpuSweep& sw, uint16_t reg_value) {
    const bool negative = reg_value & k_vol_negative;
    // The law works on the magnitude; a negative-phase sweep stores it negated.
    const int32_t magnitude = negative ? -int32_t(sw.level) : int32_t(sw.level);
    int32_t level = magnitude < 0 ? 0 : magnitude > k_env_max ? k_env_max : magnitude;
    envelope_step(reg_value & k_vol_rate, reg_value & k_vol_decrease, reg_value & k_vol_exponential, k_env_slowest,
                  magnitude, level, sw.counter);
    sw.level = int16_t(negative ? -level : level);
}

}  // namespace spu
