// Resampling audio bridge (see audio_bridge.h).
//
// The filter is a Blackman-windowed sinc with its cutoff at 92 % of the lower Nyquist frequency,
// tabulated for `phases` sub-sample positions and normalised per phase so that a constant passes
// unchanged. The consumer keeps a fractional read position; once per pull it measures the fill,
// smooths the relative error over `smooth_ms`, turns it into a rate correction (proportional,
// optionally integral, limited and slew-limited) and steps through the input at
// in_rate / out_rate x (1 + correction): a fuller ring is read faster. Output starts only after
// the ring first reaches the target fill, and every start and stop ramps the gain over 3 ms.
#include "sound_input/audio_bridge.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double k_pi = 3.14159265358979323846;
constexpr double k_cutoff = 0.92;
constexpr double k_ramp_s = 0.003;

// Relaxed ordering gives a reader whole values without the lock, but does not order one field
// against another.
template <class T> void stat_store(T& field, T v) { std::atomic_ref<T>(field).store(v, std::memory_order_relaxed); }
template <class T> T stat_load(const T& field) {
    // The cast only satisfies atomic_ref, which needs a non-const object here; the load writes
    // nothing.
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

void build_filter(rab_ring& r) {
    const rab_config& c = r.cfg;
    // Cutoff as a fraction of the input Nyquist frequency. Going from 48000 to 44100 gives 0.92 x
    // 0.91875 = 0.845, while a higher output rate leaves it at 0.92.
    const double fc = k_cutoff * std::min(1.0, c.out_rate / c.in_rate);
    const double half = r.half;
    for (int p = 0; p < c.phases; ++p) {
        float* row = r.filter + size_t(p) * size_t(c.taps);
        double sum = 0;
        for (int k = 0; k < c.taps; ++k) {
            // Distance in input frames from the read position to tap k. With 32 taps and phase 0,
            // tap 15 lies at 0 and the row spans -15..16; rab_pull must line its input up the same
            // way.
            const double x = (k + 1 - half) - double(p) / c.phases;
            const double u = x / half;
            // The window is 1 at the centre (0.42 + 0.5 + 0.08) and falls to 0 at both ends.
            const double w = std::fabs(u) < 1 ? 0.42 - 0.5 * std::cos(k_pi * (u + 1)) + 0.08 * std::cos(2 * k_pi * (u + 1)) : 0;
            // At x = 0 the quotient would be 0/0; its limit is fc.
            const double s = std::fabs(x * fc) < 1e-9 ? fc : std::sin(k_pi * x * fc) / (k_pi * x);
            row[k] = float(w * s);
            sum += row[k];
        }
        if (sum > 1e-12)
            for (int k = 0; k < c.taps; ++k) row[k] = float(row[k] / sum);
    }
}

double fill_ms_of(const rab_ring& r) {
    // Negative after rab_init, when read_pos already stands at half - 1 with nothing written, so
    // it is held at 0.
    const double held = double(r.write_pos) - r.read_pos;
    return (held > 0 ? held : 0) * 1000.0 / r.cfg.in_rate;
}

// The once-per-pull rate controller: how far the fill is from the target decides the step.
void update_rate(rab_ring& r, int count) {
    const rab_config& c = r.cfg;
    const double fill = fill_ms_of(r);
    stat_store(r.fill_ms, fill);
    // A latch: running dry later does not clear it, so output resumes as soon as the filter has
    // enough input, without refilling to the target.
    if (!r.started && fill >= c.target_ms) r.started = 1;
    double d = count * 1000.0 / c.out_rate;  // this call's duration, ms
    d = d < 0.1 ? 0.1 : d > 100 ? 100 : d;
    const double t = d / 1000.0;
    const bool in_band = fill > c.target_ms - c.deadband_ms && fill < c.target_ms + c.deadband_ms;
    const double e = in_band ? 0.0 : (fill - c.target_ms) / c.target_ms;
    // A first-order low-pass whose weight follows the call length: 512 frames at 48000 Hz last
    // 10.67 ms, and with 75 ms smoothing the weight is about 0.125. Inside the dead band the error
    // therefore decays instead of vanishing at once.
    r.err_smooth += d / (c.smooth_ms + d) * (e - r.err_smooth);
    // With a target of 180 ms, a steady fill of 198 ms is an error of 0.1; kp 0.02 makes that
    // 0.002, so input is read 0.2 % faster.
    double u = c.kp * r.err_smooth + r.integral;
    // The integral winds only while it can still help (anti-windup).
    const bool can_wind = std::fabs(u) <= c.max_correction || (u > c.max_correction && r.err_smooth < 0) ||
                          (u < -c.max_correction && r.err_smooth > 0);
    if (can_wind) r.integral = std::clamp(r.integral + r.err_smooth * c.ki * t, -c.max_correction, c.max_correction);
    u = std::clamp(u, -c.max_correction, c.max_correction);
    // At 0.75 % per second, moving from 0 to the 0.005 limit takes at least two thirds of a
    // second, which keeps pitch changes gradual.
    const double slew = c.slew_pct_per_s / 100.0 * t;
    r.correction += std::clamp(u - r.correction, -slew, slew);
    stat_store(r.correction_out, r.correction);
    r.step = c.in_rate / c.out_rate * (1 + r.correction);
}

void move_gain(rab_ring& r, double goal) {
    // Change per output frame: 1/144 at 48000 Hz. The min and max below make the gain land exactly
    // on the goal.
    const double delta = 1.0 / (r.cfg.out_rate * k_ramp_s);
    if (r.gain < goal) r.gain = std::min(goal, r.gain + delta);
    else r.gain = std::max(goal, r.gain - delta);
}

// Limits before rounding, because filter overshoot can pass full scale and would not fit in 16
// bits.
int16_t to_pcm(double v) {
    const double x = v * 32768.0;
    if (x >= 32767.0) return 32767;
    if (x <= -32768.0) return -32768;
    return int16_t(std::lround(x));
}

}  // namespace

extern "C" {

// The values are positional, so they must follow the field order of rab_config.
void rab_config_defaults(rab_config* cfg) {
    if (!cfg) return;
    *cfg = rab_config{2, 48000.0, 48000.0, 32, 512, 180.0, 280.0, 0.02, 0.0, 0.005, 75.0, 0.75, 1.0, 12.0, 235.0};
}

// Overwrites the ring without freeing old buffers, so call rab_free first when reusing one.
// Results 1 to 5 leave it untouched.
int rab_init(rab_ring* r, const rab_config* cfg) {
    if (!r || !cfg) return 1;
    if (cfg->channels != 1 && cfg->channels != 2) return 2;
    if (cfg->taps < 4 || (cfg->taps & 1)) return 3;
    if (cfg->phases < 16) return 4;
    // Written as negations so that NaN is rejected too.
    if (!(cfg->in_rate > 0) || !(cfg->out_rate > 0)) return 5;
    *r = rab_ring{};
    r->cfg = *cfg;
    r->half = cfg->taps / 2;
    r->filter = static_cast<float*>(std::calloc(size_t(cfg->phases) * size_t(cfg->taps), sizeof(float)));
    if (!r->filter) return 6;
    const double span_ms = std::max(40.0 + cfg->target_ms, cfg->max_ms);
    // The defaults give 280 ms x 48 frames + 32 + 2 = 13474 frames. The span is at least 40 ms
    // above the target, so the starting fill can be reached.
    r->capacity = uint32_t(std::floor(span_ms * cfg->in_rate / 1000.0)) + uint32_t(cfg->taps) + 2;
    r->ring = static_cast<float*>(std::calloc(size_t(r->capacity) * size_t(cfg->channels), sizeof(float)));
    if (!r->ring) {
        std::free(r->filter);
        r->filter = nullptr;
        return 7;
    }
    build_filter(*r);
    // The first filter window then begins exactly at input frame 0.
    r->read_pos = r->half - 1;
    r->step = cfg->in_rate / cfg->out_rate;
    return 0;
}

void rab_free(rab_ring* r) {
    if (!r) return;
    std::free(r->filter);
    std::free(r->ring);
    // Cleared pointers make a second rab_free harmless and turn later pushes and pulls into
    // no-ops.
    r->filter = nullptr;
    r->ring = nullptr;
}

double rab_fill_ms(const rab_ring* r) { return r ? fill_ms_of(*r) : 0.0; }

void rab_push(rab_ring* r, const int16_t* frames, int count) {
    if (!r || !r->ring || !frames || count <= 0) return;
    const int ch = r->cfg.channels;
    uint64_t drops = 0;
    for (int i = 0; i < count; ++i) {
        const uint64_t w = r->write_pos + uint64_t(i);
        // The write position grows by one per pass, so one step of read_pos is enough. It moves
        // the consumer's position from the producer's side, which is why both need the same lock.
        if (double(w) - r->read_pos >= double(r->capacity) - 1) {  // full: the oldest frame goes
            r->read_pos += 1;
            ++drops;
        }
        float* slot = r->ring + size_t(w % r->capacity) * size_t(ch);
        for (int c = 0; c < ch; ++c) slot[c] = float(frames[i * ch + c] / 32768.0);
    }
    r->write_pos += uint64_t(count);
    stat_store(r->pushed, stat_load(r->pushed) + uint64_t(count));
    if (drops) stat_store(r->overflow_drops, stat_load(r->overflow_drops) + drops);
}

int rab_pull(rab_ring* r, int16_t* out, int count) {
    if (!r || !r->ring || !out || count <= 0) return 0;
    // Runs before the loop, so the pull that finds the target reached can already produce sound,
    // and the step stays constant for the whole call.
    update_rate(*r, count);
    const int ch = r->cfg.channels;
    const int64_t half = r->half;
    const int taps = r->cfg.taps, phases = r->cfg.phases;
    uint64_t underruns = 0;
    for (int i = 0; i < count; ++i) {
        const int64_t g = int64_t(std::floor(r->read_pos));
        // The filter reads input frames g - half + 1 to g + half: the last must already be written
        // and the first must not be negative.
        const bool have = r->started && int64_t(r->write_pos) > g + half && g - half >= -1;
        if (have) {
            int p = int((r->read_pos - double(g)) * phases);
            // Keeps the row inside the table should the product round up to `phases`.
            if (p > phases - 1) p = phases - 1;
            const float* coef = r->filter + size_t(p) * size_t(taps);
            float acc[2] = {0, 0};
            for (int k = 0; k < taps; ++k) {
                const float* in = r->ring + size_t(uint64_t(g - half + 1 + k) % r->capacity) * size_t(ch);
                for (int c = 0; c < ch; ++c) acc[c] += in[c] * coef[k];
            }
            r->last_l = acc[0];
            r->last_r = acc[1];
            // Advances only when a frame was produced, so a dry spell skips no input.
            r->read_pos += r->step;
            move_gain(*r, 1.0);
        } else {
            move_gain(*r, 0.0);
            // Counts output frames, not dry spells: a wholly dry pull of 512 adds 512. Silence
            // before the start is not counted.
            if (r->started && int64_t(r->write_pos) <= g + half) ++underruns;
        }
        out[i * ch] = to_pcm(r->last_l * r->gain);
        if (ch == 2) out[i * ch + 1] = to_pcm(r->last_r * r->gain);
    }
    // Includes silent and repeated frames.
    stat_store(r->pulled, stat_load(r->pulled) + uint64_t(count));
    if (underruns) stat_store(r->underruns, stat_load(r->underruns) + underruns);
    return count;
}

// Each field is loaded separately, so the set may mix two calls. The fill is the one measured at
// the start of the last pull, unlike the live value from rab_fill_ms.
void rab_get_stats(const rab_ring* r, rab_stats* out) {
    if (!r || !out) return;
    out->pushed = stat_load(r->pushed);
    out->pulled = stat_load(r->pulled);
    out->underruns = stat_load(r->underruns);
    out->overflow_drops = stat_load(r->overflow_drops);
    out->fill_ms = stat_load(r->fill_ms);
    out->correction_out = stat_load(r->correction_out);
}
}
