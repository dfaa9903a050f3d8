// The interrupt controller's side of I_STAT and I_MASK: raising interrupts, keeping the guest's
// CAUSE.IP2 in step with them, and the two scheduled events that no device owns (the vblank on a
// fixed grid of cycles, the SPU sample event that pumps host audio between vblanks). The device
// service advances them like any device, so they fall on exact cycles.
#include "core/interrupts.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/dma.h"
#include "core/exceptions.h"
#include "core/exec_state.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_switch.h"
#include "core/snapshot_section.h"
#include "core/timers.h"
#include "diagnostics/device_trace.h"
#include "diagnostics/event_ring.h"

extern "C" {
uint64_t g_vblank_raise_count = 0;
uint64_t g_spu_sample_deadline_queries = 0, g_spu_sample_ctrl_rejects = 0, g_spu_sample_raw_boundaries = 0,
         g_spu_sample_service_pumps = 0;
static uint64_t g_spu_sample_service_checks = 0, g_spu_sample_mode_rejects = 0, g_spu_sample_pump_null_rejects = 0,
                g_spu_sample_enabled_queries = 0, g_spu_sample_enabled_services = 0,
                g_spu_sample_deferred_mismatches = 0;
uint32_t g_spu_sample_last_query_phase = 0, g_spu_sample_last_service_phase = 0;
static uint32_t g_spu_sample_last_query_delta = 0;
}

namespace {

constexpr uint32_t k_irq_bits = 0x7FFu;
constexpr uint32_t k_cause_ip2 = 0x400u;
constexpr uint32_t k_spu_ctrl_irq_enable = 0x40u;  // SPUCNT bit 6
// A vblank is held back while a memory-card transfer keeps making progress within this window.
constexpr uint64_t k_card_hold_cycles = 10ull * PSX_VBLANK_CYCLES;
constexpr int k_event_detail_vblank = 16;

// The devices: none until the board attaches them.
constexpr uint32_t k_no_card_progress = 0;
int no_card_transfer() { return 0; }
void nothing() {}
uint32_t no_sound_control() { return 0; }
uint32_t no_sound_irq() { return 0xFFFFFFFFu; }
uint32_t no_device_irq(uint32_t) { return 0xFFFFFFFFu; }
constexpr psx_interrupt_callbacks k_no_devices = {&k_no_card_progress, no_card_transfer, nothing,      no_sound_control,
                                                  no_sound_irq,        no_device_irq,    nothing};
psx_interrupt_callbacks s_dev = k_no_devices;

uint32_t* s_cause_ptr = nullptr;
uint32_t s_cycles_since_vblank = 0;
psx_audio_pump_fn s_midframe_audio_pump = nullptr;
// The last cycle this module pumped host audio to (0 after a reset or restore: unknown).
uint64_t s_pumped_to = 0;
// The sample boundary a catch-up pump renders to, while it runs (psx_audio_pump_target_cycle).
uint64_t s_catch_up_target = 0;
bool s_catching_up = false;
int32_t s_last_sio_seq_seen = 0;
uint64_t s_last_sio_progress_cycle = 0;
int32_t s_dispatch_count = 0;
int s_spu_sample_enabled = -1;  // PSX_SPU_SAMPLE_EVENTS: -1 not read yet

inline void apply_cause_ip2() {
    if (!s_cause_ptr) return;
    if (i_stat & i_mask & k_irq_bits) *s_cause_ptr |= k_cause_ip2;
    else *s_cause_ptr &= ~k_cause_ip2;
}

bool spu_sample_events_on() {
    if (s_spu_sample_enabled > 0) return true;  // the usual answer, asked at every device step
    // Only the exact value "0" turns the sample events off.
    if (s_spu_sample_enabled < 0) s_spu_sample_enabled = !psx_switch_is("PSX_SPU_SAMPLE_EVENTS", "0");
    return s_spu_sample_enabled != 0;
}

// The sample period that held the last cycle asked about, by its first cycle (a multiple of the
// period). Device steps mostly stay inside one period, where the phase is a subtraction.
uint64_t s_sample_period_start = 0;

uint32_t sample_phase_of(uint64_t cycle) {
    const uint64_t into = cycle - s_sample_period_start;
    if (into < PSX_SPU_SAMPLE_EVENT_CYCLES) return uint32_t(into);
    const uint32_t phase = uint32_t(cycle % PSX_SPU_SAMPLE_EVENT_CYCLES);
    s_sample_period_start = cycle - phase;
    return phase;
}

// The phase within the sample period of the cycle count including the open batch.
uint32_t spu_sample_phase() { return sample_phase_of(psx_inl_cycle_count()); }

uint64_t sample_boundary_at_or_before(uint64_t cycle) { return cycle - cycle % PSX_SPU_SAMPLE_EVENT_CYCLES; }

void pump_to(uint64_t cycle) {
    s_pumped_to = cycle;
    s_midframe_audio_pump();
}

bool sample_irq_enabled() { return (s_dev.sound_control() & k_spu_ctrl_irq_enable) != 0; }

// No open batch or accumulated charge: psx_get_cycle_count is the committed counter.
bool counter_is_whole_time() { return g_psx_cyc_batch == 0 && (!g_psx_cyc_local_acc || *g_psx_cyc_local_acc == 0); }

// The sample service's counting where a boundary may fall (on the committed counter or with the
// batch): out of line, so that the service off a boundary, at nearly every device step, stays a
// few tests.
[[gnu::noinline]] void sample_boundary_service(uint32_t phase, bool irq_enabled) {
    const bool on_boundary = counter_is_whole_time() ? phase == 0 : spu_sample_phase() == 0;
    if (phase == 0) {
        ++g_spu_sample_raw_boundaries;
        if (!on_boundary) ++g_spu_sample_deferred_mismatches;
    }
    if (irq_enabled && on_boundary) {
        ++g_spu_sample_service_pumps;
        pump_to(psx_cycle_count);  // host audio: moves no device event
    }
}

void rebase_sio_watch() {
    s_last_sio_seq_seen = int32_t(*s_dev.card_progress);
    s_last_sio_progress_cycle = psx_get_cycle_count();
}

void raise_vblank() {
    psx_devices_note_change();  // the frame's callbacks may change any device
    const uint64_t now = psx_get_cycle_count();
    event_ring_record_aux(EVT_DEQ, k_event_detail_vblank, uint32_t(now));
    event_ring_record_aux(EVT_ENQ, k_event_detail_vblank, uint32_t(now + PSX_VBLANK_CYCLES));
    i_stat |= 1u << PSX_IRQ_VBLANK;
    apply_cause_ip2();
    device_trace_note(PSX_IRQ_VBLANK, 0);
    ++g_vblank_raise_count;
    event_ring_record(EVT_ISTAT_RAISE, 0);
    s_dev.frame_ends();
    if (s_midframe_audio_pump) pump_to(psx_cycle_count);
}

void run_scheduled_events() {
    interrupts_sio_progress_watch();
    // Runs after every chunk a device service steps: the exception state is asked only when a
    // vblank is due.
    if (s_cycles_since_vblank >= PSX_VBLANK_CYCLES && !psx_get_in_exception()) interrupts_run_due_vblanks();
}

// Snapshot section 4, in section order: I_STAT, I_MASK and the cycles since the last vblank.
void snapshot_walk(SectionCursor& c) {
    c.field(i_stat);
    c.field(i_mask);
    c.field(s_cycles_since_vblank);
}
constexpr uint32_t k_snapshot_bytes = 12;
constexpr uint32_t k_snapshot_older_bytes = 8;  // written before the vblank phase was saved

}  // namespace

extern "C" {

void psx_irq_set_cause_ptr(uint32_t* cause) {
    s_cause_ptr = cause;
    apply_cause_ip2();
}

void psx_irq_refresh_cause_ip2(void) { apply_cause_ip2(); }

void psx_irq_raise(int irq, uint32_t detail) {
    i_stat |= 1u << (irq & 31);
    apply_cause_ip2();
    device_trace_note(irq, detail);
}

void psx_set_midframe_audio_pump(psx_audio_pump_fn pump) {
    s_midframe_audio_pump = pump;
    s_pumped_to = 0;
    psx_devices_note_change();  // the sample event falls only while a pump is installed
}

uint32_t interrupts_cycles_to_vblank(void) {
    return s_cycles_since_vblank < PSX_VBLANK_CYCLES ? PSX_VBLANK_CYCLES - s_cycles_since_vblank : 0;
}

void interrupts_advance_cycles(uint32_t n) {
    s_cycles_since_vblank += n;
    run_scheduled_events();
}

int interrupts_quiet_for(uint32_t n) {
    return uint64_t(s_cycles_since_vblank) + n < PSX_VBLANK_CYCLES &&
           int32_t(*s_dev.card_progress) == s_last_sio_seq_seen;
}

void interrupts_service_scheduled_events(void) { run_scheduled_events(); }

void interrupts_sio_progress_watch(void) {
    const int32_t seq = int32_t(*s_dev.card_progress);
    if (seq != s_last_sio_seq_seen) {
        s_last_sio_seq_seen = seq;
        s_last_sio_progress_cycle = psx_get_cycle_count();
    }
}

// Vblanks fall on a fixed grid: an overshoot carries over, and a long one raises one vblank per
// period.
void interrupts_run_due_vblanks(void) {
    while (s_cycles_since_vblank >= PSX_VBLANK_CYCLES) {
        if (s_dev.card_transfer_active()) {
            const uint64_t now = psx_get_cycle_count();
            const uint64_t idle = now > s_last_sio_progress_cycle ? now - s_last_sio_progress_cycle : 0;
            if (idle < k_card_hold_cycles) break;
        }
        s_cycles_since_vblank -= PSX_VBLANK_CYCLES;
        s_dispatch_count = 0;
        raise_vblank();
    }
}

uint32_t interrupts_get_cycles_since_vblank(void) { return s_cycles_since_vblank; }
void interrupts_set_cycles_since_vblank(uint32_t n) {
    s_cycles_since_vblank = n;
    psx_devices_note_change();
}

uint64_t psx_audio_pump_target_cycle(void) { return s_catching_up ? s_catch_up_target : psx_cycle_count; }

uint32_t psx_spu_sample_event_cycles_to_next(void) {
    ++g_spu_sample_deadline_queries;
    if (!spu_sample_events_on()) {
        ++g_spu_sample_mode_rejects;
        return 0xFFFFFFFFu;
    }
    if (!s_midframe_audio_pump) {
        ++g_spu_sample_pump_null_rejects;
        return 0xFFFFFFFFu;
    }
    if (!sample_irq_enabled()) {
        ++g_spu_sample_ctrl_rejects;
        return 0xFFFFFFFFu;
    }
    const uint32_t frames_clear = s_dev.sound_frames_before_irq();
    if (frames_clear == 0xFFFFFFFFu) return 0xFFFFFFFFu;  // no frame can raise the IRQ
    ++g_spu_sample_enabled_queries;
    g_spu_sample_last_query_phase = spu_sample_phase();
    g_spu_sample_last_query_delta = PSX_SPU_SAMPLE_EVENT_CYCLES - g_spu_sample_last_query_phase;  // never 0
    // The frames clear count from the SPU's state, which the last pump left at most at its
    // boundary: the pump at `frames_clear` boundaries past that mixes none that could raise.
    const uint64_t now = psx_inl_cycle_count();
    const uint64_t base = sample_boundary_at_or_before(std::min(s_pumped_to, now));
    const uint64_t last_clear = base + uint64_t(frames_clear) * PSX_SPU_SAMPLE_EVENT_CYCLES;
    if (last_clear <= now + g_spu_sample_last_query_delta) return g_spu_sample_last_query_delta;
    return uint32_t(std::min<uint64_t>(last_clear - now, 0xFFFFFFFEu));
}

void psx_spu_sample_event_catch_up(void) {
    if (s_catching_up || !spu_sample_events_on() || !s_midframe_audio_pump || !sample_irq_enabled()) return;
    // In a device service the step's own boundary has its sample event last: what the devices
    // before it see stops at the boundary before.
    const uint64_t now = psx_cycle_count;
    const uint64_t seen = psx_in_device_service && now != 0 ? now - 1 : now;
    const uint64_t target = sample_boundary_at_or_before(seen);
    if (target <= s_pumped_to) return;
    s_catching_up = true;
    s_catch_up_target = target;
    pump_to(target);
    s_catching_up = false;
}

void psx_spu_sample_event_advance(uint32_t) { psx_spu_sample_event_service(); }

void psx_spu_sample_event_service(void) {
    ++g_spu_sample_service_checks;
    if (!spu_sample_events_on() || !s_midframe_audio_pump) return;
    const bool irq_enabled = sample_irq_enabled();
    const uint32_t phase = sample_phase_of(psx_cycle_count);
    if (irq_enabled) {
        ++g_spu_sample_enabled_services;
        g_spu_sample_last_service_phase = phase;
    }
    // In a device service the counter is the whole time and the two phases agree: off a boundary
    // there is nothing more to count. The batch only adds when not.
    if (phase != 0 && counter_is_whole_time()) return;
    sample_boundary_service(phase, irq_enabled);
}

uint32_t cycles_to_next_event(void) {
    psx_devices_catch_up();  // the answers measure from the devices' time
    const uint32_t m = i_mask;
    uint32_t ev = (m & (1u << PSX_IRQ_VBLANK)) ? interrupts_cycles_to_vblank() : 0xFFFFFFFFu;
    ev = std::min(ev, timers_cycles_to_irq(m));
    ev = std::min(ev, dma_cycles_to_irq(m));
    ev = std::min(ev, s_dev.devices_cycles_to_irq(m));
    return ev;
}

void interrupts_note_dispatch(void) { ++s_dispatch_count; }
int32_t interrupts_get_dispatch_count(void) { return s_dispatch_count; }

void interrupts_init(void) {
    i_stat = 0;
    i_mask = 0;
    apply_cause_ip2();
    s_cycles_since_vblank = 0;
    s_dispatch_count = 0;
    g_vblank_raise_count = 0;
    s_pumped_to = 0;
    psx_devices_note_change();
    rebase_sio_watch();
    psx_exceptions_reset_for_boot();
}

// I_STAT, I_MASK and the vblank phase stay as the snapshot set them; everything that belonged to
// an interrupted handler goes.
void interrupts_resync_after_restore(void) {
    s_dispatch_count = 0;
    s_pumped_to = 0;
    g_ls_suppress_record = 0;
    psx_exceptions_resync_after_restore();
    rebase_sio_watch();
    s_dev.after_restore();
}

uint32_t interrupts_snapshot_bytes(void) { return section_bytes(snapshot_walk); }

void interrupts_snapshot_write(void* buf) {
    if (!buf) return;
    SectionCursor c = SectionCursor::writer(buf, interrupts_snapshot_bytes());
    snapshot_walk(c);
}

int interrupts_snapshot_read(const void* buf, uint32_t size) {
    const uint32_t bytes = interrupts_snapshot_bytes();
    if (!buf || (size != bytes && size != k_snapshot_older_bytes)) return 0;
    // The older form is the section without its last field: it reads as the section with a phase
    // of 0.
    uint8_t section[k_snapshot_bytes] = {};
    assert(bytes == sizeof section);
    std::memcpy(section, buf, size);
    SectionCursor c = SectionCursor::reader(section, sizeof section);
    snapshot_walk(c);
    apply_cause_ip2();
    psx_devices_note_change();
    return 1;
}
}

void interrupts_attach(const psx_interrupt_callbacks* callbacks) { s_dev = callbacks ? *callbacks : k_no_devices; }
