// The root counters: three 16-bit counters, each counting guest cycles or a divided clock, with
// a target, a mode register and the interrupt they raise on reaching the target or wrapping.
// They are stepped from event to event (target, wrap), never tick by tick, so advancing by a long
// stretch of cycles costs as little as advancing by one. The device service advances them every few
// hundred cycles while their next target or wrap is usually thousands away: an advance that reaches
// no target or wrap is only added up, and the counters are stepped by the sum when it reaches one,
// or when something reads or writes them. Stepping by a sum gives what stepping by its parts does.
#include "core/timers.h"

#include <algorithm>

#include "core/interrupts.h"
#include "core/io_map.h"
#include "core/psx_cycles.h"
#include "core/snapshot_section.h"
#include "diagnostics/event_ring.h"

extern "C" {
uint64_t g_timer_irq_fired[3] = {0, 0, 0};
}

namespace {

// Guest-written mode bits and the status bits the counter keeps itself.
constexpr uint32_t k_mode_written = 0x3FFu;
constexpr uint32_t k_mode_reset_on_target = 1u << 3;
constexpr uint32_t k_mode_irq_on_target = 1u << 4;
constexpr uint32_t k_mode_irq_on_wrap = 1u << 5;
constexpr uint32_t k_mode_repeat = 1u << 6;
constexpr uint32_t k_mode_toggle = 1u << 7;
constexpr uint32_t k_mode_no_request = 1u << 10;  // interrupt request flag, active low
constexpr uint32_t k_mode_reached_target = 1u << 11;
constexpr uint32_t k_mode_reached_wrap = 1u << 12;

constexpr IoWindow k_window = io_window(IoDevice::Timers);  // three counters of 16 bytes each
static_assert(k_window.last - k_window.first + 1 == 3 * 16);
constexpr int k_event_detail_timer = 24;  // + counter index
constexpr int timer_irq[3] = {PSX_IRQ_TIMER0, PSX_IRQ_TIMER1, PSX_IRQ_TIMER2};

constexpr uint32_t k_dot_clock_cycles = 5;
constexpr uint32_t k_scanline_cycles = 2146;
constexpr uint32_t k_sysclock8_cycles = 8;
constexpr uint32_t k_frame_scanlines = 263;

struct Timer {
    uint16_t counter;
    uint32_t mode;
    uint16_t target;
    uint32_t toggle;
};
Timer timers[3];
uint32_t timer_frac[3];

// Cycles advanced and not yet stepped; always fewer than s_quiet_cycles.
uint64_t s_unstepped = 0;
// From the last step: cycles to the first target or wrap of any counter, and per counter the
// cycles to its next interrupt (0xFFFFFFFF for none). Recomputed whenever the counters change.
uint64_t s_quiet_cycles = 0;
uint32_t s_irq_cycles[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
uint32_t s_irq_cycles_min = 0xFFFFFFFFu;  // the nearest of the three
constexpr uint32_t k_all_timer_irqs = (1u << PSX_IRQ_TIMER0) | (1u << PSX_IRQ_TIMER1) | (1u << PSX_IRQ_TIMER2);

// Cycles per tick of the counter's clock source: 1 unless a divided clock is selected.
uint32_t cycles_per_tick(int i) {
    const uint32_t mode = timers[i].mode;
    switch (i) {
        case 0: return (mode & (1u << 8)) ? k_dot_clock_cycles : 1;
        case 1: return (mode & (1u << 8)) ? k_scanline_cycles : 1;
        default: return (mode & (1u << 9)) ? k_sysclock8_cycles : 1;
    }
}

uint32_t ticks_to_target(const Timer& t) { return t.counter == t.target ? 65536u : (uint32_t(t.target) - t.counter) & 0xFFFFu; }
uint32_t ticks_to_wrap(const Timer& t) { return 65536u - t.counter; }

void timer_fire_irq(int i) {
    Timer& t = timers[i];
    ++g_timer_irq_fired[i];
    if (t.mode & k_mode_toggle) {
        t.toggle ^= 1;
        if (t.toggle) {
            t.mode &= ~k_mode_no_request;
            psx_irq_raise(timer_irq[i], uint32_t(i));
        } else {
            t.mode |= k_mode_no_request;
        }
    } else {
        // Pulse: the request is asserted for the raise only.
        t.mode &= ~k_mode_no_request;
        psx_irq_raise(timer_irq[i], uint32_t(i));
        t.mode |= k_mode_no_request;
    }
    if (!(t.mode & k_mode_repeat)) t.mode &= ~(k_mode_irq_on_target | k_mode_irq_on_wrap);
    event_ring_record_aux(EVT_DEQ, k_event_detail_timer + i, t.counter);
}

// Steps from event to event (target, wrap), never tick by tick.
void timer_advance_counts(int i, uint64_t ticks) {
    Timer& t = timers[i];
    while (ticks > 0) {
        const uint32_t to_target = ticks_to_target(t);
        const uint32_t to_wrap = ticks_to_wrap(t);
        const uint32_t step = uint32_t(std::min<uint64_t>(ticks, std::min(to_target, to_wrap)));
        const uint32_t reached = uint32_t(t.counter) + step;
        t.counter = uint16_t(reached);
        ticks -= step;
        if (step == to_target) {
            t.mode |= k_mode_reached_target;
            if (t.mode & k_mode_irq_on_target) timer_fire_irq(i);
            if (t.mode & k_mode_reset_on_target) t.counter = 0;
        }
        if (reached >= 65536u) {
            t.mode |= k_mode_reached_wrap;
            if (t.mode & k_mode_irq_on_wrap) timer_fire_irq(i);
        }
    }
}

// Cycles until counter i next reaches its target or wraps, and until its next interrupt.
uint64_t cycles_to_step(int i, uint32_t ticks) {
    const uint64_t cycles = uint64_t(ticks) * cycles_per_tick(i);
    return cycles > timer_frac[i] ? cycles - timer_frac[i] : 0;
}

uint32_t cycles_to_irq_of(int i) {
    const Timer& t = timers[i];
    const bool on_target = t.mode & k_mode_irq_on_target, on_wrap = t.mode & k_mode_irq_on_wrap;
    if (!on_target && !on_wrap) return 0xFFFFFFFFu;
    uint32_t ticks = on_target ? ticks_to_target(t) : ticks_to_wrap(t);
    if (on_target && on_wrap) ticks = std::min(ticks, ticks_to_wrap(t));
    return uint32_t(std::min<uint64_t>(cycles_to_step(i, ticks), 0xFFFFFFFFu));
}

// After any change to the counters: how far they can be advanced by adding up. The interrupts'
// distances are measured anew, which the schedule's kept answer cannot follow.
void plan() {
    psx_devices_note_change();
    s_quiet_cycles = UINT64_MAX;
    s_irq_cycles_min = 0xFFFFFFFFu;
    for (int i = 0; i < 3; ++i) {
        const Timer& t = timers[i];
        s_quiet_cycles = std::min(s_quiet_cycles, cycles_to_step(i, std::min(ticks_to_target(t), ticks_to_wrap(t))));
        s_irq_cycles[i] = cycles_to_irq_of(i);
        s_irq_cycles_min = std::min(s_irq_cycles_min, s_irq_cycles[i]);
    }
}

// Steps the counters by the cycles added up.
void settle() {
    if (s_unstepped == 0) return;  // every change re-plans: the plan is current
    const uint64_t n = s_unstepped;
    s_unstepped = 0;
    for (int i = 0; i < 3; ++i) {
        const uint32_t per = cycles_per_tick(i);
        if (per == 1) {
            timer_advance_counts(i, n);
            continue;
        }
        const uint64_t total = timer_frac[i] + n;
        timer_frac[i] = uint32_t(total % per);
        timer_advance_counts(i, total / per);
    }
    plan();
}

// Counter i as stepping now would leave it, without stepping (readers on other threads use it):
// short of a target or wrap, the added-up cycles only move the count and the remainder.
uint16_t count_now(int i, uint32_t* remainder) {
    const uint32_t per = cycles_per_tick(i);
    const uint64_t total = timer_frac[i] + s_unstepped;
    if (remainder) *remainder = uint32_t(total % per);
    return uint16_t(timers[i].counter + total / per);
}

int index_of(uint32_t addr) { return int((addr - k_window.first) >> 4); }

// Snapshot section 5, in section order: the three counts, modes, targets, toggle states and
// divided-clock remainders.
void snapshot_walk(SectionCursor& c) {
    for (Timer& t : timers) c.field(t.counter);
    for (Timer& t : timers) c.field(t.mode);
    for (Timer& t : timers) c.field(t.target);
    for (Timer& t : timers) c.field(t.toggle);
    c.field(timer_frac);
}

}  // namespace

extern "C" {

void timers_init(void) {
    for (int i = 0; i < 3; ++i) {
        timers[i] = Timer{};
        timer_frac[i] = 0;
    }
    s_unstepped = 0;
    plan();
}

uint32_t timers_read(uint32_t addr) {
    if (!k_window.contains(addr)) return 0;
    settle();
    Timer& t = timers[index_of(addr)];
    switch (addr & 0xF) {
        case 0: return t.counter;
        case 4: {
            const uint32_t mode = t.mode;
            t.mode &= ~(k_mode_reached_target | k_mode_reached_wrap);  // read-to-clear
            return mode;
        }
        case 8: return t.target;
        default: return 0;
    }
}

void timers_write(uint32_t addr, uint32_t value) {
    if (!k_window.contains(addr)) return;
    settle();
    const int i = index_of(addr);
    Timer& t = timers[i];
    switch (addr & 0xF) {
        case 0: t.counter = uint16_t(value); break;
        case 4:
            // A mode write restarts the counter with no request pending.
            t.mode = (value & k_mode_written) | k_mode_no_request;
            t.counter = 0;
            timer_frac[i] = 0;
            t.toggle = 0;
            event_ring_record_aux(EVT_ENQ, k_event_detail_timer + i, t.target);
            break;
        case 8: t.target = uint16_t(value); break;
        default: return;
    }
    plan();
    psx_devices_reschedule();
}

void timers_advance(uint32_t n) {
    s_unstepped += n;
    if (s_unstepped >= s_quiet_cycles) settle();
}

uint32_t timers_cycles_to_irq(uint32_t imask) {
    if ((imask & k_all_timer_irqs) == k_all_timer_irqs)
        return s_irq_cycles_min == 0xFFFFFFFFu ? 0xFFFFFFFFu : s_irq_cycles_min - uint32_t(s_unstepped);
    uint32_t best = 0xFFFFFFFFu;
    for (int i = 0; i < 3; ++i)
        if ((imask & (1u << timer_irq[i])) && s_irq_cycles[i] != 0xFFFFFFFFu)
            best = std::min(best, s_irq_cycles[i] - uint32_t(s_unstepped));
    return best;
}

void timers_tick(uint32_t n) {
    settle();
    if (cycles_per_tick(1) != 1) timer_advance_counts(1, k_frame_scanlines);
    for (int i = 0; i < 3; ++i) {
        const uint32_t per = cycles_per_tick(i);
        if (per == 1) timer_advance_counts(i, n);
        else if (i == 2) timer_advance_counts(2, n / k_sysclock8_cycles);
        // counter 0 on the dot clock does not advance
    }
    plan();
}

void timers_get_snapshot(uint16_t counters[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t remainders[3]) {
    for (int i = 0; i < 3; ++i) {
        counters[i] = count_now(i, &remainders[i]);
        modes[i] = timers[i].mode;
        targets[i] = timers[i].target;
        toggles[i] = timers[i].toggle;
    }
}

void timers_set_snapshot(const uint16_t counters[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t toggles[3], const uint32_t remainders[3]) {
    for (int i = 0; i < 3; ++i) {
        timers[i] = Timer{counters[i], modes[i], targets[i], toggles[i]};
        timer_frac[i] = remainders[i];
    }
    s_unstepped = 0;
    plan();
}

void timers_get_debug(int index, uint32_t* counter, uint32_t* target, uint32_t* mode, uint64_t* fired) {
    if (index < 0 || index > 2) return;
    if (counter) *counter = count_now(index, nullptr);
    if (target) *target = timers[index].target;
    if (mode) *mode = timers[index].mode;
    if (fired) *fired = g_timer_irq_fired[index];
}

uint32_t timers_snapshot_bytes(void) { return section_bytes(snapshot_walk); }

void timers_snapshot_write(void* buf) {
    if (!buf) return;
    settle();
    SectionCursor c = SectionCursor::writer(buf, timers_snapshot_bytes());
    snapshot_walk(c);
}

int timers_snapshot_read(const void* buf, uint32_t size) {
    if (!buf || size != timers_snapshot_bytes()) return 0;
    SectionCursor c = SectionCursor::reader(buf, size);
    snapshot_walk(c);
    s_unstepped = 0;
    plan();
    return 1;
}
}
