// Cycle accounting and the device service schedule. The devices never run on their own: the
// counter is advanced in batches, and when it reaches the next service point (at most 16,384
// cycles ahead, else the nearest device event) every device is stepped to it in chunks that end
// at device events. The idle-loop skip and the cycle replay of the shadow check sit here because
// both move the counter.
#include "core/psx_cycles.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/exceptions.h"
#include "core/exec_state.h"
#include "core/idle_loop_code.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/psx_switch.h"
#include "core/snapshot_section.h"
#include "core/timers.h"
#include "core/traps.h"
#include "diagnostics/debug_hooks.h"
#include "core/host_state.h"

extern "C" {
uint64_t psx_cycle_count = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
int32_t g_psx_cyc_bb_defer = 0;
uint32_t* g_psx_cyc_local_acc = nullptr;
uint64_t psx_next_service_cycle = 0;
int psx_in_device_service = 0;
int g_event_step_conservative = 0;
static uint64_t g_psx_cycle_fast_limit = 0;
int g_idle_skip_enabled = -1;
uint64_t g_plp_svc_calls = 0;
uint32_t g_psx_device_runs = 0;
uint64_t g_psx_device_steps = 0;
uint64_t g_idle_skip_cycles = 0, g_idle_skip_count = 0;
uint32_t g_idle_skip_last_pc = 0, g_idle_skip_last_quantum = 0;
int g_psx_sched_check = 0;
}

namespace {

constexpr uint32_t k_service_horizon = 16384;  // the next service is never further ahead
constexpr uint32_t k_acc_flush_above = 0x0FFFFFFF;
constexpr uint64_t k_watchdog_period = 65536;
constexpr uint64_t k_pc_sample_period = 1048576;

uint64_t s_devices_synced_cycle = 0;
// The cycle the devices would be at had every access brought them there: ahead of
// s_devices_synced_cycle only while accesses that found them idle left them behind
// (psx_devices_catch_up).
uint64_t s_devices_seen_cycle = 0;
// What the six devices last answered, as the cycles their next events fall on (in query order),
// and the nearest of them. Between its events a device's answer only counts down with its time,
// so the schedule counts these down instead of asking again, while nothing ran that could move an
// event otherwise: no I/O access but those that keep events, no reschedule, restore or reset, no
// slow interrupt check, and no device step that did more than count down (a device says so
// through psx_devices_note_change, which drops them all). A device whose event is reached, or due
// within a cycle, is asked again: its step there did the event's work. (A held vblank is due at
// once and asked again at every question; raising it drops them all.)
uint64_t s_device_due[6] = {};
uint32_t s_device_due_known = 0;  // bit i: s_device_due[i] holds
uint64_t s_next_event_due = 0;    // the nearest of them, at least a cycle ahead
bool s_next_event_known = false;
// The devices whose quiet answer only a service or an access that may move an event changes, asked
// once for the longest step an access can leave them behind by, from s_quiet_from (the devices'
// time then; UINT64_MAX: not asked since their answers last changed): quiet for up to
// s_quiet_reach cycles, or (s_quiet_kept false) not for that far.
uint64_t s_quiet_from = UINT64_MAX;
uint32_t s_quiet_reach = 0;
bool s_quiet_kept = false;
// Where an access that keeps events may leave the devices behind with no question beyond the
// per-access ones (no special charging mode, the next service ahead, the devices whose quiet
// answer changes on such accesses still quiet): the counter, with its batch, lies in
// [s_kept_from, s_kept_from + s_kept_span). The span covers what leave_devices_behind otherwise
// asks at every access (next event known and more than a cycle ahead, watchdog and PC sample
// hooks ahead, the kept quiet answer reaching that far); it is worked out after an access left the
// devices behind the long way and dropped (0) whenever any of those inputs moves.
uint64_t s_kept_from = 0;
uint64_t s_kept_span = 0;
uint64_t s_next_watchdog = 0;
uint64_t s_next_pc_sample = 0;
int s_cycle_replay_active = 0;
uint64_t s_cycle_replay_live = 0;

// ---- the six timed devices ----

constexpr size_t k_timed_devices = PSX_DEV_SPU_SAMPLE + 1;
uint32_t no_event(uint32_t) { return 0xFFFFFFFFu; }
void no_advance(uint32_t) {}
int no_moving_reads() { return 0; }
uint32_t no_audio_event() { return 0xFFFFFFFFu; }
void no_resync() {}
constexpr psx_device_service k_no_device = {"none", no_event, no_event, no_advance, psx_step_when::every_step, nullptr,
                                            nullptr};
constexpr psx_clock_callbacks k_no_callbacks = {
    {k_no_device, k_no_device, k_no_device, k_no_device, k_no_device, k_no_device},
    no_moving_reads,
    no_audio_event,
    no_resync,
};
// A copy of what the board handed over, so that each service is one indirect call.
psx_clock_callbacks s_clock = k_no_callbacks;
static_assert(std::size(s_clock.devices) == k_timed_devices);
// The quiet answers asked at every access that keeps events (quiet_changes_on_kept_access), taken
// out of the table when it is attached, and the one call that asks them all: the device's own
// when there is one, else all_changing_quiet_for (or always_quiet for none).
int (*s_changing_quiet[k_timed_devices])(uint32_t n) = {};
size_t s_changing_quiet_count = 0;
int always_quiet(uint32_t) { return 1; }
int all_changing_quiet_for(uint32_t n) {
    for (size_t i = 0; i < s_changing_quiet_count; ++i)
        if (!s_changing_quiet[i](n)) return 0;
    return 1;
}
int (*s_changing_devices_quiet_for)(uint32_t n) = always_quiet;

// Advance order differs from query order: SIO, CD-ROM, DMA, root counters, vblank, SPU samples.
constexpr int k_advance_order[6] = {4, 2, 3, 1, 0, 5};
// The service loop relies on this: a step ends with the vblank clock (whose advance runs the
// scheduled events) and then the sample event alone.
static_assert(k_advance_order[4] == 0 && k_advance_order[5] == 5);

bool exact_or_replay() { return (g_event_step_conservative | g_ls_replay_active) != 0; }

// The schedule runs these thousands of times a frame: each table entry is taken by a constant
// index, so that each is one call.
template <size_t... I>
uint32_t query_each(std::index_sequence<I...>) {
    uint32_t ev = 0xFFFFFFFFu;
    ((ev = std::min(ev, s_clock.devices[I].cycles_to_event(0xFFFFFFFFu))), ...);
    return ev;
}

// s_device_due[i] holds (defined below).
bool device_due_known(size_t i);
uint64_t device_due(size_t i);

// Device I's advance at a step of k cycles that ends at `end`: left out where it would change
// nothing (an idle device; one whose event is not at `end`, if the schedule knows its event).
template <size_t I>
PSX_INL void advance_if_needed(uint32_t k, uint64_t end) {
    const psx_device_service& d = s_clock.devices[I];
    switch (d.when) {
    case psx_step_when::every_step:
        break;
    case psx_step_when::while_busy:
        if (!d.busy()) return;
        break;
    case psx_step_when::at_event:
        if (device_due_known(I) && device_due(I) > end) return;
        break;
    }
    d.advance(k);
}

template <size_t... I>
void advance_each(uint32_t k, uint64_t end, std::index_sequence<I...>) {
    (advance_if_needed<k_advance_order[I]>(k, end), ...);
}

// The quiet answers of the devices whose answer changes on kept accesses (Changing) or not.
template <bool Changing, size_t... I>
bool quiet_each(uint32_t n, std::index_sequence<I...>) {
    return ((s_clock.devices[I].quiet_changes_on_kept_access != Changing || s_clock.devices[I].quiet_for == nullptr ||
             s_clock.devices[I].quiet_for(n)) &&
            ...);
}

template <bool Changing>
bool devices_quiet_for(uint32_t n) {
    return quiet_each<Changing>(n, std::make_index_sequence<k_timed_devices>());
}

// Cycles to the nearest device event, at least 1.
uint32_t devices_next_event() {
    return std::max(query_each(std::make_index_sequence<k_timed_devices>()), 1u);
}

// The counter is the whole time (no batch, no accumulator): the device queries measure from it.
bool counter_is_time() { return psx_inl_cycle_count() == psx_cycle_count; }

// Device answers asked at the devices' time `t` hold as the cycles they fall on when the devices
// measured from `t`: the counter is their time and holds no batch, which the sample event counts.
bool devices_measure_from(uint64_t t) { return psx_cycle_count == t && counter_is_time(); }

void forget_kept_span() { s_kept_span = 0; }

void forget_next_event() {
    s_next_event_known = false;
    s_quiet_from = UINT64_MAX;
    s_device_due_known = 0;
    forget_kept_span();
}

constexpr uint32_t k_all_devices = (1u << k_timed_devices) - 1;

bool device_due_known(size_t i) { return (s_device_due_known >> i) & 1; }
uint64_t device_due(size_t i) { return s_device_due[i]; }

// Device I's answer at `t` as a cycle: the kept one unless reached (or due within a cycle).
template <size_t I>
uint64_t device_due_at(uint64_t t, bool measured) {
    constexpr uint32_t bit = 1u << I;
    if (!measured || !(s_device_due_known & bit) || s_device_due[I] <= t + 1)
        s_device_due[I] = t + s_clock.devices[I].cycles_to_event(0xFFFFFFFFu);
    return s_device_due[I];
}

template <size_t... I>
uint64_t nearest_due_at(uint64_t t, bool measured, std::index_sequence<I...>) {
    uint64_t best = UINT64_MAX;
    ((best = std::min(best, device_due_at<I>(t, measured))), ...);
    return best;
}

// The nearest event once the kept nearest no longer holds: the devices whose answers still hold
// count down, the others are asked.
[[gnu::noinline]] uint32_t ask_devices_at(uint64_t t) {
    const bool measured = devices_measure_from(t);
    const bool reused = measured && s_device_due_known != 0;
    const uint64_t due = nearest_due_at(t, measured, std::make_index_sequence<k_timed_devices>());
    const uint32_t ev = uint32_t(std::max<uint64_t>(due - t, 1));  // the vblank is never further than a frame
    assert(!g_psx_sched_check || !reused || ev == devices_next_event());
    s_device_due_known = measured ? k_all_devices : 0;
    s_next_event_known = measured;
    s_next_event_due = t + ev;
    forget_kept_span();
    return ev;
}

// Cycles from the devices' time `t` to the nearest device event, at least 1.
PSX_INL uint32_t next_event_at(uint64_t t) {
    if (s_next_event_known && s_next_event_due > t + 1 && devices_measure_from(t)) {
        const uint32_t ev = uint32_t(s_next_event_due - t);
        assert(!g_psx_sched_check || ev == devices_next_event());
        return ev;
    }
    return ask_devices_at(t);
}

uint64_t next_service_from(uint64_t now) { return now + std::min(next_event_at(now), k_service_horizon); }

// Moves the counter and the devices forward by k cycles: those that would change nothing are left
// out.
PSX_INL void devices_step(uint32_t k) {
    psx_cycle_count += k;
    ++g_psx_device_steps;
    advance_each(k, psx_cycle_count, std::make_index_sequence<std::size(k_advance_order)>());
}

// Empties an attached accumulator into the counter (with the batch, as an advance does).
void drain_local_acc() {
    uint32_t* acc = g_psx_cyc_local_acc;
    if (!acc || *acc == 0) return;
    const uint32_t v = *acc;
    g_psx_cyc_local_acc = nullptr;
    *acc = 0;
    psx_advance_cycles(v);
    g_psx_cyc_local_acc = acc;
}

void detach_local_acc() {
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
}

// Adds n to the counter, servicing the devices when the next service point is reached (never
// from inside a running service).
void count_and_service(uint32_t n) {
    psx_cycle_count += n;
    if (psx_cycle_count >= psx_next_service_cycle && !psx_in_device_service) psx_devices_service_to_now();
}

// Adds cycles already taken out of the batch: stepped in exact or replay mode, else added and
// serviced when due.
void add_flushed(uint32_t b) {
    if (exact_or_replay()) {
        psx_advance_cycles_slow(b);
        return;
    }
    count_and_service(b);
}

// ---- idle-loop skip ----

// psx_idle_skip_is_enabled, inline for the idle note every interrupt check makes.
PSX_INL bool idle_skip_on() {
    if (psx_replay_locked()) return false;
    if (g_idle_skip_enabled < 0) g_idle_skip_enabled = psx_switch_begins_1("PSX_IDLE_SKIP");
    return g_idle_skip_enabled != 0;
}

constexpr int k_idle_no_pattern = -2;
constexpr int k_idle_no_register = -1;
constexpr uint32_t k_idle_max_quantum = 32768;
constexpr uint32_t k_idle_max_streak = 1000000;
constexpr uint32_t k_idle_streak_needed = 3;
constexpr uint64_t k_idle_max_skip = 1200000;
// Passes of a loop whose registers moved otherwise than a count-down left alone before it is
// looked at again: such a loop works rather than waits, and each look costs a full check.
constexpr uint32_t k_idle_working_loop_rest = 64;

struct IdleState {
    uint32_t pc = 0;
    bool have_snap = false;
    uint32_t gpr[32] = {};
    uint32_t hi = 0, lo = 0;
    uint64_t last_cycle = 0, last_stores = 0, last_volatile = 0, last_reads = 0;
    uint64_t last_dma_words = 0;
    uint32_t last_i_stat = 0, last_dma_completions = 0;
    uint32_t quantum = 0;
    int progress_reg = k_idle_no_pattern;
    int progress_delta = 0;
    uint32_t streak = 0;
    uint32_t inner_checks = 0;  // checks at other PCs since the last one at `pc`
    uint32_t rest = 0;          // pure passes at `pc` still left alone (k_idle_working_loop_rest)
    bool reads_io = false;      // the last pass read poll-stable registers
    // The loop's code and loads (idle_loop_ram_reads) as worked out at the last pass: they hold
    // while the registers do and no completed transfer may have rewritten RAM.
    bool walk_known = false;
    IdleLoopRam walk;

    void clear_pattern() {
        walk_known = false;
        quantum = 0;
        progress_reg = k_idle_no_pattern;
        progress_delta = 0;
        streak = 0;
    }
    void forget() {
        pc = 0;
        rest = 0;
        have_snap = false;
        inner_checks = 0;
        clear_pattern();
    }
    // Nothing ran since the last check at `pc` that the loop could not repeat: no store but the
    // words a transfer moved into RAM (the bus counts those too), no write or volatile read of the
    // I/O window.
    bool pure_since() const {
        return g_guest_store_count - last_stores == g_dma_ram_words - last_dma_words &&
               g_mmio_volatile_count == last_volatile;
    }
    void remember_counts() {
        last_cycle = psx_cycle_count;
        last_stores = g_guest_store_count;
        last_volatile = g_mmio_volatile_count;
        last_reads = g_mmio_access_count;
        last_i_stat = i_stat;
        last_dma_completions = g_dma_completions;
        last_dma_words = g_dma_ram_words;
    }
    void snapshot(const CPUState* ctx) {
        std::memcpy(gpr, ctx->gpr, sizeof gpr);
        hi = ctx->hi;
        lo = ctx->lo;
        have_snap = true;
        remember_counts();
    }
};
IdleState s_idle;

// Bit r set where general register r differs between the two sets (r0 left out), four at a
// time: every pass of a candidate loop compares all of them.
uint32_t changed_registers(const uint32_t (&now)[32], const uint32_t (&then)[32]) {
    uint32_t same = 0;
    for (int i = 0; i < 32; i += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(now + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(then + i));
        same |= uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b)))) << i;
    }
    return ~same & ~1u;
}

// Matches this pass against the last snapshot and updates the pattern and its streak.
void idle_match_pattern(const CPUState* ctx) {
    const uint32_t diff = changed_registers(ctx->gpr, s_idle.gpr);
    const int changed = std::popcount(diff);
    const int reg = diff ? 31 - std::countl_zero(diff) : 0;  // the one changed, when only one
    int preg, pdelta;
    if (ctx->hi != s_idle.hi || ctx->lo != s_idle.lo) {
        s_idle.clear_pattern();
        s_idle.rest = k_idle_working_loop_rest;
        return;
    } else if (changed == 0) {
        preg = k_idle_no_register;
        pdelta = 0;
    } else if (changed == 1 && ctx->gpr[reg] == s_idle.gpr[reg] - 1u) {
        preg = reg;
        pdelta = -1;
    } else {
        s_idle.clear_pattern();
        s_idle.rest = k_idle_working_loop_rest;
        return;
    }
    const uint32_t q = uint32_t(psx_cycle_count - s_idle.last_cycle);
    if (q == 0 || q > k_idle_max_quantum) {
        s_idle.clear_pattern();
    } else if (q == s_idle.quantum && preg == s_idle.progress_reg && pdelta == s_idle.progress_delta) {
        s_idle.streak = std::min(s_idle.streak + 1, k_idle_max_streak);
    } else {
        s_idle.quantum = q;
        s_idle.progress_reg = preg;
        s_idle.progress_delta = pdelta;
        s_idle.streak = 1;
    }
}

// The whole snapshot section is the counter.
void snapshot_walk(SectionCursor& c) { c.field(psx_cycle_count); }

}  // namespace

extern "C" {

// ---- charging: the runtime's copies of the inline routines and their slow paths ----

void psx_cyc_charge(uint32_t n) { psx_inl_cyc_charge(n); }
void psx_advance_cycles(uint32_t n) { psx_inl_advance_cycles(n); }
uint32_t psx_cyc_step(CPUState* ctx, uint32_t mask) { return psx_inl_cyc_step(ctx, mask); }
void psx_cyc_batch_flush(void) { psx_inl_cyc_batch_flush(); }
void psx_cyc_bb_defer_end(void) { psx_inl_cyc_bb_defer_end(); }

void psx_cyc_charge_slow(uint32_t n) {
    if (exact_or_replay()) return psx_advance_cycles(n);
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    if (uint32_t* acc = g_psx_cyc_local_acc) {
        const uint32_t old = *acc, sum = old + n;
        if (sum < old || sum > k_acc_flush_above) {
            g_psx_cyc_local_acc = nullptr;
            psx_advance_cycles(old);
            g_psx_cyc_local_acc = acc;
            *acc = n;
        } else {
            *acc = sum;
        }
        return;
    }
    const uint32_t d = g_psx_cyc_batch + n;
    if (d < n) return psx_advance_cycles(n);
    if (g_psx_cyc_bb_defer <= 0) {
        if (g_psx_cyc_batch == 0) {
            return psx_inl_cyc_charge_into_empty(n);
        } else if (d >= g_psx_cyc_batch_limit) {
            return psx_advance_cycles(n);
        }
    }
    g_psx_cyc_batch = d;
}

void psx_advance_cycles_rare(uint32_t n) {
    if (const uint32_t b = g_psx_cyc_batch) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        const uint32_t sum = b + n;
        if (sum < n) {
            count_and_service(b);
        } else {
            n = sum;
        }
    }
    if (exact_or_replay()) return psx_advance_cycles_slow(n);
    count_and_service(n);
}

void psx_cyc_batch_flush_slow(void) {
    drain_local_acc();
    if (const uint32_t b = g_psx_cyc_batch) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        add_flushed(b);
    }
}

uint64_t psx_get_cycle_count(void) { return psx_inl_cycle_count(); }
uint64_t psx_get_cycle_count_any_thread(void) {
    return __atomic_load_n(&psx_cycle_count, __ATOMIC_RELAXED) + __atomic_load_n(&g_psx_cyc_batch, __ATOMIC_RELAXED);
}

// ---- the service schedule ----

}  // extern "C"

namespace {

// Every device from s_devices_synced_cycle to the counter, chunk by chunk, and the next service
// planned from there.
void run_service_pass() {
    const uint64_t now = psx_cycle_count;
    forget_kept_span();
    g_psx_cycle_fast_limit = 0;
    psx_in_device_service = 1;
    if (s_devices_synced_cycle < now) {
        // Devices see the counter move forward chunk by chunk; a chunk that ends on an event steps
        // that event's own cycle alone.
        psx_cycle_count = s_devices_synced_cycle;
        interrupts_service_scheduled_events();
        while (psx_cycle_count < now) {
            uint32_t remaining = uint32_t(now - psx_cycle_count);
            if (remaining == 0) remaining = 1;
            const uint32_t ev = next_event_at(psx_cycle_count);
            const uint32_t k = std::min(ev, remaining);
            const uint64_t pumps = g_spu_sample_service_pumps;
            if (k == 1 || remaining < ev) {
                devices_step(k);
            } else {
                devices_step(k - 1);
                devices_step(1);
            }
            // The vblank clock's own step ran the scheduled events; after it only the sample event
            // ran, which changes what they look at only through a pump.
            if (g_spu_sample_service_pumps != pumps) interrupts_service_scheduled_events();
        }
        s_devices_synced_cycle = now;
    }
    const uint32_t next = next_event_at(psx_cycle_count);
    psx_in_device_service = 0;
    psx_next_service_cycle = psx_cycle_count + std::min(next, k_service_horizon);
    s_devices_seen_cycle = s_devices_synced_cycle;
}

void set_devices_synced(uint64_t c) {
    s_devices_synced_cycle = s_devices_seen_cycle = c;
    forget_kept_span();
}

// The service the last access left out, made now at that access's cycle: with the devices idle
// and no event between, it gives what it would have given then.
[[gnu::noinline]] void catch_up_devices() {
    assert(!psx_in_device_service && s_devices_seen_cycle > s_devices_synced_cycle);
    const uint64_t live = psx_cycle_count, next_service = psx_next_service_cycle;
    const uint32_t batch = g_psx_cyc_batch, batch_limit = g_psx_cyc_batch_limit;
    uint32_t* const acc = g_psx_cyc_local_acc;
    g_psx_cyc_batch = g_psx_cyc_batch_limit = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_cycle_count = s_devices_seen_cycle;
    run_service_pass();
    assert(psx_cycle_count == s_devices_synced_cycle);
    psx_cycle_count = live;
    psx_next_service_cycle = next_service;
    g_psx_cyc_batch = batch;
    g_psx_cyc_batch_limit = batch_limit;
    g_psx_cyc_local_acc = acc;
}

PSX_INL void catch_up() {
    if (s_devices_seen_cycle != s_devices_synced_cycle) catch_up_devices();
}

// Whether advancing every device from the devices' time to `now`, short of the known next event,
// would only count; the kept part of the answer asked once per service.
bool devices_only_count_to(uint64_t now) {
    const uint64_t from = s_devices_synced_cycle;
    if (s_quiet_from != from) {
        s_quiet_from = from;
        const uint64_t reach = s_next_event_due - 2 - from;  // the longest step an access can ask about
        s_quiet_reach = uint32_t(std::min<uint64_t>(reach, UINT32_MAX));
        s_quiet_kept = devices_quiet_for<false>(s_quiet_reach);
    }
    const uint32_t n = uint32_t(now - from);
    const bool kept = s_quiet_kept && n <= s_quiet_reach;
    assert(!g_psx_sched_check || !kept || devices_quiet_for<false>(n));
    return (kept || devices_quiet_for<false>(n)) && s_changing_devices_quiet_for(n);
}

// The devices stay where they are and the counter takes the batch: only the next service is
// planned from `now`, as a service there would plan it.
PSX_INL void leave_devices_behind_at(uint64_t now) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycle_count = now;
    if (now != s_devices_seen_cycle) ++g_psx_device_runs;  // counted as the service it stands for
    s_devices_seen_cycle = now;
    psx_next_service_cycle = now + std::min<uint64_t>(s_next_event_due - now, k_service_horizon);
}

// The span of the counter over which the tests of leave_devices_behind but the per-access ones
// hold as they stand (0 when the kept quiet answer does not hold or is not for the devices' time).
uint64_t kept_span() {
    const uint64_t from = s_devices_synced_cycle;
    if (!s_next_event_known || !s_quiet_kept || s_quiet_from != from) return 0;
    const uint64_t ends[] = {from + uint64_t(s_quiet_reach) + 1, s_next_event_due - 1, s_next_watchdog,
                             s_next_pc_sample};
    const uint64_t end = *std::min_element(std::begin(ends), std::end(ends));
    return end > from ? end - from : 0;
}

// An access that keeps events, at `now` (the counter with its batch): when every device is idle
// short of its next event, the next event is known and no service falls due on the way, the
// devices are left behind (leave_devices_behind_at) and the stretch where the next accesses may
// do so quickly is worked out. False, with nothing changed, otherwise.
bool leave_devices_behind() {
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    if (exact_or_replay() || psx_in_device_service || !s_next_event_known || now >= psx_next_service_cycle ||
        s_next_event_due <= now + 1 || now >= s_next_watchdog || now >= s_next_pc_sample || !devices_only_count_to(now))
        return false;
    leave_devices_behind_at(now);
    s_kept_from = s_devices_synced_cycle;
    s_kept_span = kept_span();
    return true;
}

// leave_devices_behind's answer while the counter lies in the kept span: the per-access tests
// alone, without a change to anything when it is no.
PSX_INL bool leave_devices_behind_quickly() {
    {
        const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
        const uint64_t n = now - s_kept_from;
        if (n >= s_kept_span || now >= psx_next_service_cycle || psx_inl_cyc_special()) return false;
        if (!s_changing_devices_quiet_for(uint32_t(n))) return false;
    }
    // Read again rather than kept across the calls above (which change none of it): nothing then
    // needs saving around them.
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    assert(!g_psx_sched_check || devices_quiet_for<false>(uint32_t(now - s_kept_from)));
    leave_devices_behind_at(now);
    return true;
}

}  // namespace

extern "C" {

void psx_devices_catch_up(void) {
    if (!psx_in_device_service) catch_up();
}

void psx_devices_service_to_now(void) {
    if (psx_in_device_service) return;
    ++g_psx_device_runs;
    if (g_plp_cycle_diag) ++g_plp_svc_calls;
    catch_up();
    const uint64_t now = psx_cycle_count;
    run_service_pass();
    if (now >= s_next_watchdog) {
        s_next_watchdog = now + k_watchdog_period;
        forget_next_event();
        starvation_watchdog_check();
    }
    if (now >= s_next_pc_sample) {
        s_next_pc_sample = now + k_pc_sample_period;
        forget_next_event();
        starvation_ring_pc_sample();
    }
}

void psx_devices_mmio_sync(void) { psx_devices_io_sync(0); }

}  // extern "C"

namespace {

// psx_devices_io_sync beyond the kept span.
[[gnu::noinline]] void io_sync_the_long_way(int events_kept) {
    drain_local_acc();
    if (events_kept && leave_devices_behind()) return;
    // A service run here is the last thing to touch the devices before the access, and it ends by
    // scheduling the next one from the present: asking every device again would give the same.
    bool scheduled_now = false;
    if (const uint32_t b = g_psx_cyc_batch) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        if (exact_or_replay()) {
            psx_advance_cycles_slow(b);
        } else {
            // Serviced even before the next service point: the access must see current devices.
            psx_cycle_count += b;
            if (!psx_in_device_service && psx_cycle_count != s_devices_synced_cycle) {
                psx_devices_service_to_now();
                scheduled_now = true;
            }
        }
    }
    if (psx_cycle_count != s_devices_synced_cycle && !psx_in_device_service) {
        psx_devices_service_to_now();
        scheduled_now = true;
    }
    if (!scheduled_now && psx_cycle_count == s_devices_synced_cycle)
        psx_next_service_cycle = next_service_from(psx_cycle_count);
    // The access follows: the kept answer holds past it only if it cannot move an event.
    if (!events_kept) forget_next_event();
}

}  // namespace

extern "C" {

void psx_devices_io_sync(int events_kept) {
    if (events_kept && leave_devices_behind_quickly()) return;
    io_sync_the_long_way(events_kept);
}

void psx_devices_note_change(void) { forget_next_event(); }

void psx_devices_note_own_change(enum psx_timed_device dev) {
    assert(unsigned(dev) < k_timed_devices);
    s_device_due_known &= ~(1u << dev);
    s_next_event_known = false;
    s_quiet_from = UINT64_MAX;
    forget_kept_span();
}

void psx_devices_reschedule(void) {
    forget_next_event();
    if (psx_in_device_service) return;
    catch_up();
    const uint64_t next = next_service_from(s_devices_synced_cycle);
    if (next < psx_next_service_cycle) psx_next_service_cycle = next;
}

void psx_advance_cycles_slow(uint32_t n) {
    if (g_ls_replay_active) {
        if (s_cycle_replay_active) psx_cycle_count += n;  // otherwise a replayed run's time is dropped
        return;
    }
    if (n == 0) return;
    if (!g_event_step_conservative) return count_and_service(n);
    if (!psx_in_device_service) catch_up();
    forget_next_event();
    ++g_psx_device_runs;
    interrupts_service_scheduled_events();
    while (g_event_step_conservative && n > 1) {
        devices_step(1);
        interrupts_service_scheduled_events();
        --n;
    }
    if (!g_event_step_conservative) {
        // Exact mode ended on the way: the rest goes in chunks that stop at each vblank.
        for (uint32_t v = interrupts_cycles_to_vblank(); v != 0 && v < n; v = interrupts_cycles_to_vblank()) {
            devices_step(v);
            interrupts_service_scheduled_events();
            n -= v;
        }
    }
    devices_step(n);
    interrupts_service_scheduled_events();
    psx_next_service_cycle = 0;
    set_devices_synced(psx_cycle_count);
}

void psx_event_step_conservative_env_init(void) {
    if (psx_switch_begins_1("PSX_EVENT_STEP_CONSERVATIVE")) g_event_step_conservative = 1;
}

// ---- cycle replay ----

int psx_cycle_replay_begin(uint64_t cycle) {
    if (!g_ls_replay_active || s_cycle_replay_active) return 0;
    forget_next_event();
    s_cycle_replay_live = psx_cycle_count;
    psx_cycle_count = cycle;
    s_cycle_replay_active = 1;
    return 1;
}

uint64_t psx_cycle_replay_end(void) {
    const uint64_t reached = psx_cycle_count;
    if (s_cycle_replay_active) {
        forget_next_event();
        psx_cycle_count = s_cycle_replay_live;
        s_cycle_replay_active = 0;
    }
    return reached;
}

// ---- idle-loop skip ----

int psx_idle_skip_is_enabled(void) { return idle_skip_on(); }

}  // extern "C"

namespace {
// Cycles to the next interrupt a device raises among those in `mask`.
uint32_t idle_cycles_to_irq(uint32_t mask) {
    uint32_t h = 0xFFFFFFFFu;
    for (const psx_device_service& d : s_clock.devices) h = std::min(h, d.cycles_to_irq(mask));
    return std::max(h, 1u);
}

// Whether nothing a transfer under way has written or may still write lies in the code of the
// loop's pass at pc or in what it loads. A pass that polled nowhere else ran only the code read
// from pc on (every taken transfer polls at its target).
bool idle_loop_clear_of_dma(const CPUState* ctx, uint32_t pc, bool polled_elsewhere) {
    if (polled_elsewhere) return false;
    if (!s_idle.walk_known || s_idle.progress_reg >= 0) {
        s_idle.walk = idle_loop_ram_reads(ctx, pc);
        s_idle.walk_known = true;
    }
    const IdleLoopRam& ram = s_idle.walk;
    if (!ram.known) return false;
    for (int i = 0; i < ram.count; ++i)
        if (dma_may_write_ram(ram.lo[i], ram.hi[i])) return false;
    return true;
}

// The check at the candidate loop's own pc with nothing impure since the last: match the pass
// against the last one and skip once the pattern has held long enough.
[[gnu::noinline]] void idle_note_loop_pass(CPUState* ctx, uint32_t pc) {
    const bool polled_elsewhere = s_idle.inner_checks != 0;
    s_idle.inner_checks = 0;
    s_idle.reads_io = g_mmio_access_count != s_idle.last_reads;
    // An acknowledge countdown or a card pulse runs on every I_STAT read: such reads are not
    // repeatable then. During a card transfer the vblank is held back by the card's progress as
    // each device service sees it, so there every service the loop would make counts.
    if (s_idle.reads_io && s_clock.io_reads_move_devices()) {
        s_idle.forget();
        return;
    }
    if (!s_idle.have_snap) {
        s_idle.snapshot(ctx);
        s_idle.clear_pattern();
        return;
    }
    // What a device changed during the pass it may have changed after the loop read it: the next
    // pass may see what this one did not, so it runs. A pure pass reads I_STAT, the DMA's
    // registers other than MADR (which only a completion changes) and RAM (which a transfer
    // may write).
    const bool raised_or_completed =
        i_stat != s_idle.last_i_stat || g_dma_completions != s_idle.last_dma_completions;
    const bool ram_written = g_dma_ram_words != s_idle.last_dma_words;
    idle_match_pattern(ctx);
    s_idle.snapshot(ctx);
    if (raised_or_completed) s_idle.walk_known = false;
    if (s_idle.streak <= k_idle_streak_needed || raised_or_completed) return;

    // Device queries count from the cycle the devices were last advanced to, which may lag the
    // counter by up to one service interval: measure the horizon from the present instead.
    psx_devices_catch_up();
    const uint64_t lag = psx_cycle_count - std::min(psx_cycle_count, s_devices_synced_cycle);
    // A loop that reads only RAM sees the next interrupt it can take; one that polls I_STAT sees
    // any interrupt raised, masked or not. A DMA step may write RAM the loop reads: the skip
    // stops short of it in both unless the loop's code shows it cannot, and then only a
    // completion can change what the loop sees.
    uint32_t horizon = idle_cycles_to_irq(s_idle.reads_io ? 0xFFFFFFFFu : i_mask);
    horizon = std::min(horizon, s_clock.cycles_to_audio_event());
    const uint32_t dma_step = dma_cycles_to_internal_event();
    if (ram_written || dma_step < horizon) {
        const bool clear = idle_loop_clear_of_dma(ctx, pc, polled_elsewhere);
        if (ram_written && !clear) return;
        horizon = std::min(horizon, clear ? std::max(dma_step, dma_cycles_to_completion(horizon)) : dma_step);
    }
    if (horizon <= lag) return;  // the event is already due and is raised at the next service
    const uint32_t h = uint32_t(horizon - lag);
    const uint32_t quantum = s_idle.quantum;
    // Whole passes that all end before the event: the loop itself then runs into it, so the
    // interrupt is taken, or the register change seen, wherever the loop would meet it.
    if (quantum >= h) return;
    uint64_t iterations = (uint64_t(h) - 1) / quantum;
    if (s_idle.progress_reg >= 0) {
        // The count-down register is left above 0 so the loop still ends by itself.
        const uint32_t k = ctx->gpr[s_idle.progress_reg];
        if (k < 2) return;
        iterations = std::min<uint64_t>(iterations, k - 1);
        if (iterations * quantum > k_idle_max_skip) return;
        ctx->gpr[s_idle.progress_reg] = k - uint32_t(iterations);
    } else if (iterations * quantum > k_idle_max_skip) {
        return;
    }
    const uint32_t skip = uint32_t(iterations * quantum);
    g_idle_skip_cycles += skip;
    ++g_idle_skip_count;
    g_idle_skip_last_pc = pc;
    g_idle_skip_last_quantum = quantum;
    psx_advance_cycles(skip);
    s_idle.streak = 0;
    s_idle.snapshot(ctx);
}
}  // namespace

extern "C" {

uint32_t psx_idle_cycles_to_next_observable_event(void) {
    psx_devices_catch_up();  // the answers measure from the devices' time
    return idle_cycles_to_irq(i_mask);
}

void psx_idle_note_check(CPUState* ctx, uint32_t pc) {
    if (!psx_idle_note_quick(pc)) idle_note_loop_pass(ctx, pc);
}

}  // extern "C"

namespace {
// The rare cases of the quick note, in the order of their rules: the note off, or a check that
// makes the note forget its candidate.
[[gnu::noinline]] int idle_note_quick_rare(uint32_t pc) {
    if (g_ls_replay_active || !idle_skip_on() || g_idle_note_suppress) return 1;
    if (pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode) {
        s_idle.forget();
        return 1;
    }
    return -1;  // none applies after all (the switch was undecided)
}

// Whether the note is made as usual: on, with a PC, and nothing that makes it forget. One test of
// the flags, which are nonzero only in their rare modes.
PSX_INL bool idle_note_usual(uint32_t pc) {
    return ((g_ls_replay_active | g_idle_note_suppress | g_psx_selfcheck_on | g_psx_netplay_on | g_psx_call_bail |
             g_precise_mode | g_ls_mode | psx_get_in_exception()) == 0) &
           (pc != 0) & (g_idle_skip_enabled > 0);
}
}  // namespace

extern "C" {

// Most checks end here, at another block of a loop or where no loop is: kept short, the loop's own
// pass goes on out of line.
int psx_idle_note_quick(uint32_t pc) {
    if (PSX_UNLIKELY(!idle_note_usual(pc))) {
        const int rare = idle_note_quick_rare(pc);
        if (rare >= 0) return rare;
    }
    const bool pure = s_idle.pure_since();
    if (pc == s_idle.pc) {
        if (pure) {
            if (s_idle.rest == 0) return 0;
            s_idle.inner_checks = 0;
            if (--s_idle.rest == 0) s_idle.have_snap = false;  // the next pass starts a fresh look
            return 1;
        }
    } else if (s_idle.pc != 0 && pure && s_idle.inner_checks < PSX_IDLE_MAX_INNER_CHECKS) {
        ++s_idle.inner_checks;  // another block of the same loop, perhaps
        return 1;
    }
    s_idle.forget();
    s_idle.pc = pc;
    s_idle.remember_counts();
    return 1;
}

// ---- lifecycle ----

void psx_cycles_reset_for_boot(void) {
    psx_cycles_escape_reset();
    psx_cycle_count = 0;
    set_devices_synced(0);
    psx_next_service_cycle = 0;  // the first addition to the counter services every device
    g_psx_cycle_fast_limit = 0;
    s_next_watchdog = 0;
    s_next_pc_sample = 0;
}

void psx_cycles_resync_after_restore(CPUState* ctx) {
    psx_cycles_escape_reset();
    psx_next_service_cycle = 0;
    s_idle.forget();
    set_devices_synced(psx_cycle_count);
    s_idle.last_cycle = psx_cycle_count;
    if (ctx) {
        std::memset(ctx->load_stall, 0, sizeof ctx->load_stall);
        ctx->stall_slot = 0;
        ctx->last_load_reg = 32;
        ctx->pending_load_reg = 32;
        ctx->pending_load_latency = 0;
        ctx->muldiv_ready_cycle = psx_cycle_count;
        ctx->gte_ready_cycle = psx_cycle_count;
    }
    s_clock.interp_resync();
}

void psx_cycles_escape_reset(void) {
    psx_in_device_service = 0;
    forget_next_event();
    detach_local_acc();
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
}

void psx_cycles_watchdog_fire(void) {}
void psx_cycles_pc_sample_fire(void) {}

// ---- snapshot section 6 ----

uint32_t psx_cycles_snapshot_bytes(void) { return section_bytes(snapshot_walk); }

void psx_cycles_snapshot_write(void* buf) {
    if (!buf) return;
    SectionCursor c = SectionCursor::writer(buf, psx_cycles_snapshot_bytes());
    snapshot_walk(c);
}

int psx_cycles_snapshot_read(const void* buf, uint32_t size) {
    if (!buf || size != psx_cycles_snapshot_bytes()) return 0;
    SectionCursor c = SectionCursor::reader(buf, size);
    snapshot_walk(c);
    return 1;
}
}

void psx_clock_attach(const psx_clock_callbacks* callbacks) {
    s_clock = callbacks ? *callbacks : k_no_callbacks;
    s_changing_quiet_count = 0;
    for (const psx_device_service& d : s_clock.devices) {
        assert(d.cycles_to_event && d.cycles_to_irq && d.advance && "every service answers and advances");
        assert((d.when != psx_step_when::while_busy || d.busy) && "a device called while busy says when it is");
        if (d.quiet_changes_on_kept_access && d.quiet_for) s_changing_quiet[s_changing_quiet_count++] = d.quiet_for;
    }
    s_changing_devices_quiet_for = s_changing_quiet_count == 0   ? always_quiet
                                   : s_changing_quiet_count == 1 ? s_changing_quiet[0]
                                                                 : all_changing_quiet_for;
    forget_next_event();
}

// ---- idle notes in bulk ----

psx_idle_bulk psx_idle_note_bulk_begin(uint64_t stores) {
    psx_idle_bulk b;
    if (!idle_note_usual(s_idle.pc)) return b;  // (no candidate, or the note off: nothing to take)
    b.loop_pc = s_idle.pc;
    b.rest = s_idle.rest;
    b.inner = s_idle.inner_checks;
    b.stores = stores;
    return b;
}

void psx_idle_note_bulk_end(const psx_idle_bulk& b) {
    if (b.loop_pc == 0) return;
    if (b.moved) {
        // As the note that moved it last: the counts then (nothing but stores and time moves them
        // while notes are taken).
        s_idle.forget();
        s_idle.pc = b.loop_pc;
        s_idle.remember_counts();
        s_idle.last_cycle = b.moved_cycle;
        s_idle.last_stores = b.stores;
    }
    assert(b.loop_pc == s_idle.pc && "nothing noted since the bulk began");
    if (b.rest != s_idle.rest) {
        s_idle.rest = b.rest;
        if (b.rest == 0) s_idle.have_snap = false;  // as the note that took the last rest pass
    }
    s_idle.inner_checks = b.inner;
}
