// Phase sampler: a statistical profiler of the emulation thread. A thread of its own wakes about
// once a millisecond, reads the execution phase tag (interpreting, native overlay code, a
// translated call made from the interpreter, GPU work) and, for two phases, the guest function
// running, and counts samples per second of wall time. The emulation thread pays nothing: the
// sampler reads the tags without locks and may see a value a moment old.
#pragma once
#include <atomic>
#include <cstdint>

namespace vx::debug {

// Sample counts of one second (or the sum of several).
struct PhaseCounts {
    uint32_t total = 0;
    uint32_t interp = 0;   // phase 1: guest code interpreted
    uint32_t native = 0;   // phase 2: native overlay code
    uint32_t statics = 0;  // phase 3: a translated function called from the interpreter
    uint32_t gpu = 0;      // phase 4: GPU work
    uint32_t exc = 0;      // a guest exception handler ran (counted besides the phase)
};

// The last 64 seconds of counts, slot (second mod 64). Only the sampler writes; readers may mix
// counts from before and after one sample.
class PhaseSeconds {
public:
    void sample(uint64_t now_ms, int phase, bool in_exception);
    // The sums of the `window` whole seconds before the second of `now_ms` (that second is still
    // running and never counts). A slot still holding an older second adds nothing.
    PhaseCounts window(uint64_t now_ms, int window) const;

private:
    struct Slot {
        std::atomic<uint64_t> sec{0};  // the second whose counts the slot holds
        std::atomic<uint32_t> total{0}, interp{0}, native{0}, statics{0}, gpu{0}, exc{0};
    };
    Slot slots_[64];
};

// Guest functions seen running in one phase: 4,096 open-addressed slots keyed by address (0 marks
// an empty slot), 16 probes, entries never removed. An address that finds no slot is a drop.
class HotTable {
public:
    static constexpr int k_slots = 4096;
    struct Entry {
        uint32_t addr;
        uint64_t count;
    };
    // One sample of the table's phase, running `addr` (0: unknown, counted in the total only).
    void note(uint32_t addr);
    // The `n` entries with the highest counts, highest first, ties in slot order; returns how many.
    int top(Entry* out, int n) const;
    uint64_t phase_total() const { return phase_total_.load(std::memory_order_relaxed); }
    uint64_t drops() const { return drops_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> addr_[k_slots] = {};
    std::atomic<uint64_t> count_[k_slots] = {};
    std::atomic<uint64_t> phase_total_{0};
    std::atomic<uint64_t> drops_{0};
};

// Everything one sampler counts.
struct PhaseSampler {
    PhaseSeconds seconds;
    HotTable native;   // keyed by the overlay function in progress
    HotTable statics;  // keyed by the entry address last logged by translated code
    std::atomic<uint64_t> samples_all{0};
    std::atomic<uint64_t> interp_all{0};

    // One sample: the time, the phase tag, the exception flag, and the two function addresses.
    void sample(uint64_t now_ms, int phase, bool in_exception, uint32_t overlay_fn, uint32_t last_fn_entry);
};

// The replies of phase_profile and phase_hot for the request `line`, from `s` at `now_ms`.
void phase_profile_reply(int id, const char* line, const PhaseSampler& s, uint64_t now_ms);
void phase_hot_reply(int id, const char* line, const PhaseSampler& s);

// Starts the process's sampler thread (once; later calls do nothing). It runs until the process
// ends. Returns false when the thread cannot be started.
bool phase_sampler_start();

}  // namespace vx::debug
