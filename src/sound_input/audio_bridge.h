// Resampling audio bridge: a ring between a producer at one sample rate (the SPU, 44,100 Hz, on
// the emulation thread) and a consumer at another (the host device, on its audio thread). The
// consumer resamples with a windowed-sinc filter and nudges its ratio by at most +-0.5 % to keep
// the ring near a target fill (dynamic rate control), so the two clocks never have to agree.
//
// Threads: rab_push and rab_pull must be called under one lock (the audio device lock: SDL holds it
// around the callback that pulls). The statistics are stored and loaded atomically, so either side
// may read them with rab_get_stats without the lock.
#pragma once
#include <cstdint>

extern "C" {

struct rab_config {
    int32_t channels;       // 1 or 2, interleaved
    double in_rate;         // producer rate, Hz
    double out_rate;        // consumer rate, Hz
    int32_t taps;           // filter length in input frames: even, at least 4
    int32_t phases;         // sub-sample filter phases, at least 16
    double target_ms;       // fill the controller aims at; also the fill at which output starts
    double max_ms;          // sizes the ring
    double kp;              // proportional gain on the smoothed relative fill error
    double ki;              // integral gain per second
    double max_correction;  // limit of the rate correction
    double smooth_ms;       // time constant of the error smoothing
    double slew_pct_per_s;  // largest change of the correction, percent per second of output
    double deadband_ms;     // fill errors smaller than this count as zero
    double spare_low_ms, spare_high_ms;  // carried into the ring; nothing consults them
};

struct rab_stats {
    uint64_t pushed, pulled, underruns, overflow_drops;
    double fill_ms, correction_out;
};

struct rab_ring {
    rab_config cfg;
    int32_t half;        // taps / 2
    float* filter;       // phases x taps coefficients
    float* ring;         // channels x capacity samples in -1..1
    uint32_t capacity;   // frames
    uint64_t write_pos;  // frames written since initialisation
    double read_pos;     // fractional input position of the consumer
    double step;         // input frames per output frame
    double err_smooth, correction, integral, gain;
    int32_t started;     // the ring once reached the target fill; output runs from then on
    float last_l, last_r;  // the last output sample
    // Statistics (atomic stores and loads).
    uint64_t pushed, pulled, underruns, overflow_drops;
    double fill_ms, correction_out;
};

// Fills the defaults: 2 channels, 48 kHz both ways, 32 taps, 512 phases, 180 ms target, 280 ms
// maximum, kp 0.02, ki 0, correction limit 0.005, 75 ms smoothing, 0.75 %/s slew, 1 ms dead band.
void rab_config_defaults(rab_config* cfg);
// 0 on success; 1 a null argument, 2 bad channel count, 3 taps below 4 or odd, 4 phases below 16,
// 5 a rate of 0 or less, 6 the filter table or 7 the ring could not be allocated (nothing is kept
// allocated on failure).
int rab_init(rab_ring* r, const rab_config* cfg);
// Frees the table and the ring; null is accepted.
void rab_free(rab_ring* r);
// Frames buffered, in ms of input. Caller holds the lock.
double rab_fill_ms(const rab_ring* r);
// Producer: appends interleaved 16-bit frames, dropping the oldest frames when full.
void rab_push(rab_ring* r, const int16_t* frames, int count);
// Consumer: writes `count` resampled interleaved 16-bit frames (repeating the last sample with a
// fade while the ring runs dry); returns the count.
int rab_pull(rab_ring* r, int16_t* out, int count);
void rab_get_stats(const rab_ring* r, rab_stats* out);
}
