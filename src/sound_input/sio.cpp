// SIO0 port: registers, byte timing, routing to the pad or the memory card, acknowledge and IRQ 7.
//
// The port models what guest code can observe. A data write starts a byte shifting (a second one
// waits in a one-byte buffer); when the byte ends it is routed to the device of the conversation,
// whose handler sets the reply and, when it expects more, status bit 7; the port then schedules
// the acknowledge 170 cycles later, which makes status bit 7 visible for two status reads and
// raises IRQ 7 through the interrupt controller. A card acknowledge waits while IRQ 7 is still
// pending in I_STAT, so the card driver never loses one. Time moves only through `sio_advance`
// (the device service schedule, in chunks that end on the port's events) and `sio_tick`; a
// register write that starts an event pulls the next service point in.
#include "sound_input/sio.h"

#include <algorithm>
#include <cassert>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_switch.h"
#include "diagnostics/card_data_writes.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/event_ring.h"
#include "diagnostics/starvation_ring.h"
#include "sound_input/sio_diag.h"
#include "sound_input/sio_internal.h"

extern "C" {
uint32_t g_sio_timing_active = 0;
}

namespace vx::sio {

namespace {

SioState s_sio;
uint32_t s_access_count = 0;  // register reads and writes, for the debug-server poll
uint16_t s_last_stat_seen = k_stat_reset;

constexpr int k_event_detail_sio = 0x1C;
constexpr uint32_t k_poll_every_mask = 0x3FF;  // every 1,024th register access polls the server

// Starvation-trace kinds of the port's steps.
enum StarveKind : int {
    k_sv_data_write = 1, k_sv_data_read = 2, k_sv_stat_change = 3, k_sv_ctrl_write = 4, k_sv_mode_write = 5,
    k_sv_baud_write = 6, k_sv_shift_start = 7, k_sv_buffered = 8, k_sv_dropped = 9, k_sv_shift_done = 10,
    k_sv_ack_fired = 11, k_sv_select_up = 12, k_sv_select_down = 13, k_sv_port_reset = 14,
};

// PSX_SIO_PAD_SYNC_RX: "1..." routes pad bytes at once (the direct pad mode); read once.
bool direct_pad_mode() {
    static const bool on = psx_switch_begins_1("PSX_SIO_PAD_SYNC_RX");
    return on;
}

void count_access() {
    if ((++s_access_count & k_poll_every_mask) == 0) debug_server_poll();
}

void cancel_timing() {
    Timing& t = s_sio.t;
    t.shift_active = t.tx_buffered = t.pending_ack = 0;
    t.shift_remaining = t.ack_remaining = 0;
    t.shift_ack_irq_en = t.tx_buffer_ack_irq_en = t.pending_ack_irq_en = 0;
    g_sio_timing_active = 0;
}

// Shift, buffer, acknowledge and bus ownership; the countdown and the visible-read count stay.
void clear_timing() {
    cancel_timing();
    s_sio.t.bus_owner = k_owner_none;
    s_sio.t.bus_byte_index = 0;
}

uint32_t port_from_ctrl() { return (s_sio.ctrl & k_ctrl_port2) ? 1u : 0u; }

void note_pending_irq(uint8_t source) {
    Timing& t = s_sio.t;
    t.irq_source = source;
    t.irq_slot = uint8_t(s_sio.selected_slot);
    t.irq_delay = uint8_t(k_ack_delay);
    t.irq_mc_state = uint8_t(s_sio.mc.state);
    t.irq_byte_seq = trace_seq();
}

void schedule_ack(int32_t cycles, uint32_t irq_en) {
    s_sio.t.pending_ack = 1;
    s_sio.t.ack_remaining = cycles;
    s_sio.t.pending_ack_irq_en = irq_en;
    g_sio_timing_active = 1;
}

// Routes one byte to the device of the conversation (the first byte picks it). Returns whether the
// device acknowledged it; a stale status bit 7 from the previous acknowledge does not count.
bool process_byte(uint8_t b) {
    SioState& s = s_sio;
    const uint8_t dev_before = uint8_t(s.active_device), mc_before = uint8_t(s.mc.state);
    s.stat &= ~k_stat_ack;
    bool to_card = false;
    auto unclaimed = [&] {
        s.rx_data = 0xFF;
        s.stat |= k_stat_idle;
    };
    auto start_with = [&](uint8_t first) {
        s.selected_slot = port_from_ctrl();
        if (first == k_addr_pad) {
            s.active_device = k_dev_pad;
            pad_process_byte(first);
            return;
        }
        mc_load_slot(int(s.selected_slot));
        if (first != k_addr_card) return unclaimed();
        CardCounters& cc = card_counters();
        ++cc.probes;
        cc.last_caller = g_debug_current_func_addr;
        s.active_device = k_dev_card;
        s.mc.slot = s.selected_slot;
        txn_open_if_none(s.selected_slot);
        to_card = true;
        mc_process_byte(first);
    };
    if (s.active_device == k_dev_pad) {
        if (s.mc.state >= 10 && s.mc.state <= 12) ++port_counters().pad_bytes_in_card_data;
        pad_process_byte(b);
    } else if (s.active_device == k_dev_card) {
        if (s.mc.state != 0) {
            to_card = true;
            mc_process_byte(b);
        } else if (b == k_addr_card) {  // a new command in the same conversation
            txn_open_if_none(s.mc.slot);
            to_card = true;
            mc_process_byte(b);
        } else {  // the card's turn is over
            s.active_device = k_dev_none;
            s.selected_slot = port_from_ctrl();
            if (b == k_addr_pad) {
                s.active_device = k_dev_pad;
                pad_process_byte(b);
            } else {
                unclaimed();
            }
        }
    } else {
        start_with(b);
    }
    const bool acked = (s.stat & k_stat_ack) != 0;
    uint8_t aborted = 0;
    if (to_card) {
        txn_note_byte(b, s.rx_data, acked);
        if (mc_before != 0 && s.mc.state == 0 && txn_is_open()) {
            const uint8_t reason = mc_before == 1                                          ? k_txn_refused
                                   : (mc_before == 12 || mc_before == 18 || mc_before == 22) ? k_txn_done
                                                                                             : k_txn_cut;
            aborted = reason != k_txn_done;
            txn_close(reason);
        }
    }
    trace_byte(b, s.rx_data, mc_before, to_card ? uint8_t(s.mc.state) : 0, dev_before, uint8_t(s.active_device),
               aborted);
    return acked;
}

void start_shift(uint8_t b, uint32_t irq_en) {
    Timing& t = s_sio.t;
    t.shift_active = 1;
    t.shift_remaining = k_byte_cycles;
    t.shift_byte = b;
    t.shift_ack_irq_en = irq_en;
    g_sio_timing_active = 1;
}

void shift_complete() {
    SioState& s = s_sio;
    Timing& t = s.t;
    psx_devices_note_change();  // the port's next event is its new byte's or acknowledge's
    ++port_counters().shift_completions;
    starvation_ring_record(k_sv_shift_done, t.shift_byte, s.stat, 0, 0);
    const bool acked = process_byte(t.shift_byte);
    t.shift_active = 0;
    t.shift_remaining = 0;
    note_pending_irq(s.active_device == k_dev_card ? k_src_card : k_src_pad);
    if (acked) schedule_ack(k_ack_delay, t.shift_ack_irq_en);
    s.stat &= ~k_stat_ack;
    if (!t.tx_buffered) {
        s.stat |= k_stat_byte_done;
        if (!t.pending_ack) g_sio_timing_active = 0;
        return;
    }
    s.stat |= k_stat_rx_ready | k_stat_tx_done;
    start_shift(t.tx_buffer, t.tx_buffer_ack_irq_en);
    t.tx_buffered = 0;
    t.tx_buffer_ack_irq_en = 0;
    ++t.bus_byte_index;
    ++port_counters().promoted;
    if (t.bus_owner == k_owner_card) ++port_counters().promoted_card_owner;
}

bool card_ack() { return s_sio.t.irq_source == k_src_card || s_sio.active_device == k_dev_card; }

// The acknowledge pulse; the caller has cleared the pending flag.
void fire_ack() {
    SioState& s = s_sio;
    Timing& t = s.t;
    psx_devices_note_change();
    ++port_counters().ack_fires;
    starvation_ring_record(k_sv_ack_fired, s.stat, s.ctrl, t.irq_source, 0);
    t.ack_visible_reads = 2;
    s.stat |= k_stat_ack;
    if (!t.pending_ack_irq_en && !(s.ctrl & k_ctrl_ack_irq_enable)) return;
    const bool card = card_ack();
    if (card && (i_stat & k_irq_sio0_bit)) {
        // The card driver has not taken the last interrupt yet: try again shortly.
        schedule_ack(k_card_ack_retry, 1);
        handoff_record(k_ho_ack_deferred, s.tx_data);
        return;
    }
    s.stat |= k_stat_irq;
    t.pending_ack_irq_en = 0;
    const uint32_t before = i_stat;
    psx_irq_raise(PSX_IRQ_SIO0, 0);
    event_ring_record_aux(EVT_DEQ, k_event_detail_sio, 0);
    if (card) {
        card_ack_raised();
        handoff_record(k_ho_card_irq, s.tx_data);
    }
    irq_ring_record(before);
    if (!t.shift_active && !t.tx_buffered && !t.pending_ack) g_sio_timing_active = 0;
}

void fire_pending_ack() {
    s_sio.t.pending_ack = 0;
    fire_ack();
}

// One walk of n cycles: handles at most one event. Cycles beyond it are dropped; the service
// schedule advances the port in chunks that end on its events.
void walk(int32_t n) {
    Timing& t = s_sio.t;
    if (t.shift_active && t.shift_remaining <= 0) return shift_complete();
    if (t.pending_ack && t.ack_remaining <= 0) return fire_pending_ack();
    if (t.shift_active && !t.pending_ack) {
        if (n < t.shift_remaining) t.shift_remaining -= n;
        else shift_complete();
        return;
    }
    if (t.pending_ack && !t.shift_active) {
        if (n < t.ack_remaining) t.ack_remaining -= n;
        else fire_pending_ack();
        return;
    }
    if (!t.shift_active || !t.pending_ack) return;
    if (t.shift_remaining > n && t.ack_remaining > n) {
        t.shift_remaining -= n;
        t.ack_remaining -= n;
    } else if (t.ack_remaining < t.shift_remaining) {
        t.shift_remaining -= t.ack_remaining;
        t.ack_remaining = 0;
        fire_pending_ack();
    } else {
        // The byte ends first, or on the acknowledge's cycle: the acknowledge then fires next walk.
        t.ack_remaining -= t.shift_remaining;
        t.shift_remaining = 0;
        shift_complete();
    }
}

// Step 2 of the service step: the interrupt countdown only a restored snapshot arms.
void countdown_step() {
    Timing& t = s_sio.t;
    if (!t.irq_pending || t.irq_countdown == 0) return;
    if (--t.irq_countdown != 0) return;
    t.irq_pending = 0;
    s_sio.stat |= k_stat_idle | k_stat_ack | k_stat_irq;
    t.ack_visible_reads = 2;
    const uint32_t before = i_stat;
    psx_irq_raise(PSX_IRQ_SIO0, 1);
    event_ring_record_aux(EVT_DEQ, k_event_detail_sio, 1);
    irq_ring_record(before);
}

void data_write_direct(uint8_t b) {
    SioState& s = s_sio;
    cancel_timing();
    s.t.bus_owner = k_owner_pad;
    ++s.t.bus_byte_index;
    const uint16_t before = s.stat;
    const bool acked = process_byte(b);
    const bool irq_en = (s.ctrl & k_ctrl_ack_irq_enable) != 0;
    const bool armed = acked && irq_en;
    if (armed) {
        s.stat &= ~(k_stat_tx_ready | k_stat_tx_done | k_stat_ack);
        schedule_ack(k_direct_pad_ack, 1);
        note_pending_irq(k_src_pad);
        event_ring_record_aux(EVT_ENQ, k_event_detail_sio, uint32_t(k_direct_pad_ack));
    } else {
        s.stat |= k_stat_idle;
    }
    sio_card_arm_audit_record(int(s.active_device), armed ? 1 : 0, s.ctrl, before, s.stat,
                              int(s.t.irq_countdown));
}

void data_write(uint8_t b) {
    SioState& s = s_sio;
    Timing& t = s.t;
    ++port_counters().tx_writes;
    port_counters().last_ctrl_on_tx = s.ctrl;
    s.tx_data = b;
    handoff_note_data_write(b, s.ctrl);
    starvation_ring_record(k_sv_data_write, b, s.ctrl, s.stat, 0);
    if (!(s.ctrl & k_ctrl_tx_enable)) {
        ++port_counters().tx_gated;
        return;
    }
    if (direct_pad_mode() && s.active_device != k_dev_card &&
        (s.active_device == k_dev_pad || b == k_addr_pad || t.bus_owner == k_owner_pad))
        return data_write_direct(b);
    if (t.bus_byte_index == 0)
        t.bus_owner = b == k_addr_card ? k_owner_card : b == k_addr_pad ? k_owner_pad : k_owner_other;
    ++t.bus_byte_index;
    const uint32_t irq_en = (s.ctrl & k_ctrl_ack_irq_enable) ? 1 : 0;
    if (!t.shift_active) {
        s.stat &= ~(k_stat_tx_ready | k_stat_tx_done);
        start_shift(b, irq_en);
        starvation_ring_record(k_sv_shift_start, b, s.stat, 0, 0);
    } else if (!t.tx_buffered) {
        s.stat &= ~k_stat_tx_done;
        t.tx_buffered = 1;
        t.tx_buffer = b;
        t.tx_buffer_ack_irq_en = irq_en;
        ++port_counters().buffered_writes;
        starvation_ring_record(k_sv_buffered, b, s.stat, 0, 0);
    } else {
        ++port_counters().dropped_busy;
        starvation_ring_record(k_sv_dropped, b, s.stat, 0, 0);
    }
}

void port_reset(uint16_t value) {
    SioState& s = s_sio;
    starvation_ring_record(k_sv_port_reset, value, s.stat, uint32_t(s.mc.state), 0);
    if (s.mc.state != 0) {
        CardCounters& cc = card_counters();
        ++cc.aborts;
        cc.abort_state = s.mc.state;
        cc.abort_ctrl = value;
    }
    if (txn_is_open()) txn_close(k_txn_port_reset);
    s.stat = k_stat_reset;
    s.mode = s.ctrl = s.baud = 0;
    pad_exchange_reset();
    mc_idle_all();
    s.active_device = k_dev_none;
    s.t.irq_pending = 0;
    s.t.irq_countdown = 0;
    s.t.ack_visible_reads = 0;
    clear_timing();
}

// Select dropped: the conversation ends, and any unfinished card command with it.
void deselect() {
    SioState& s = s_sio;
    Timing& t = s.t;
    starvation_ring_record(k_sv_select_down, s.stat, uint32_t(s.active_device), uint32_t(s.mc.state), 0);
    int32_t survivor = -1;  // remaining cycles of a card ACK that could not interrupt yet
    if (s.active_device == k_dev_card) {
        if (t.shift_active && t.shift_remaining <= 0) shift_complete();
        if (t.pending_ack) {
            handoff_record(k_ho_deselect_ack, s.tx_data);
            fire_pending_ack();
            if (t.pending_ack) survivor = t.ack_remaining;
        }
        if (txn_is_open() && s.mc.state != 0) txn_close(k_txn_cut);
        assert(s.mc.slot <= 1);  // set from the port, bounds-checked on restore
        s.mc_slots[s.mc.slot].flag = s.mc.flag;
    }
    mc_idle_all();
    pad_exchange_reset();
    s.active_device = k_dev_none;
    clear_timing();
    if (survivor >= 0) {
        schedule_ack(survivor > 0 ? survivor : k_card_ack_retry, 1);
        t.irq_source = k_src_card;
    }
    s.stat |= k_stat_idle;
    sio_qor_card_unstick_pump();
}

void ctrl_write(uint16_t value) {
    SioState& s = s_sio;
    Timing& t = s.t;
    const uint16_t old = s.ctrl;
    s.ctrl = value;
    starvation_ring_record(k_sv_ctrl_write, value, old, s.stat, 0);
    if (value & k_ctrl_ack) {
        s.stat &= ~(k_stat_ack | k_stat_irq);
        t.ack_visible_reads = 0;
    }
    if (value & k_ctrl_reset) port_reset(value);
    // The edges compare the old value with the written one, also after a reset.
    if ((old & k_ctrl_tx_enable) && !(value & k_ctrl_tx_enable) && (t.shift_active || t.tx_buffered || t.pending_ack)) {
        cancel_timing();
        s.stat |= k_stat_idle;
    }
    if (!(old & k_ctrl_select) && (value & k_ctrl_select)) {
        t.bus_owner = k_owner_none;
        t.bus_byte_index = 0;
        starvation_ring_record(k_sv_select_up, value, s.stat, 0, 0);
    }
    if ((old & k_ctrl_select) && !(value & k_ctrl_select)) deselect();
}

}  // namespace

SioState& state() { return s_sio; }

}  // namespace vx::sio

using namespace vx::sio;

extern "C" {

void sio_init(void) {
    s_sio = SioState{};
    pad_reset_all();
    mc_reset_all();
    g_sio_timing_active = 0;
    s_last_stat_seen = s_sio.stat;
    diag_reset();
    psx_devices_note_change();
}

uint16_t sio_read(uint32_t addr) {
    SioState& s = s_sio;
    count_access();
    countdown_step();
    sio_qor_card_unstick_pump();
    switch (addr) {
        case k_reg_data: {
            const uint8_t v = s.rx_data;
            s.stat &= ~k_stat_rx_ready;
            starvation_ring_record(k_sv_data_read, v, s.stat, 0, 0);
            if (s.active_device == k_dev_card && s.mc.state >= 10 && s.mc.state <= 12)
                card_data_writes_arm(v, uint16_t(s.mc.state), uint8_t(s.mc.data_idx), uint8_t(s.mc.slot));
            return v;
        }
        case k_reg_stat: {
            const uint16_t v = s.stat;
            if (v != s_last_stat_seen) {
                starvation_ring_record(k_sv_stat_change, v, s_last_stat_seen, 0, 0);
                s_last_stat_seen = v;
            }
            // Exactly two status reads see the ACK bit after each acknowledge.
            if (s.t.ack_visible_reads > 0 && --s.t.ack_visible_reads == 0) s.stat &= ~k_stat_ack;
            return v;
        }
        case k_reg_mode: return s.mode;
        case k_reg_ctrl: return s.ctrl;
        case k_reg_baud: return s.baud;
        default: return 0;  // odd halves and the SIO1 registers
    }
}

int sio_read_may_move_event(void) {
    return sio_tick_pending() || ((s_access_count + 1) & k_poll_every_mask) == 0;
}

void sio_write(uint32_t addr, uint32_t value) {
    SioState& s = s_sio;
    count_access();
    debug_server_log_sio_write(addr, value, 4);
    switch (addr) {
        case k_reg_data: data_write(uint8_t(value)); break;
        case k_reg_ctrl: ctrl_write(uint16_t(value)); break;
        case k_reg_mode:
            s.mode = uint16_t(value);
            starvation_ring_record(k_sv_mode_write, s.mode, 0, 0, 0);
            break;
        case k_reg_baud:
            s.baud = uint16_t(value);
            starvation_ring_record(k_sv_baud_write, s.baud, 0, 0, 0);
            break;
        default: break;
    }
    sio_tick(0);
    if (g_sio_timing_active) psx_devices_reschedule();
}

void sio_advance(uint32_t n) {
    if (n == 0) return;
    ++port_counters().advance_called;
    // An armed countdown is an event that moves with the service steps, not with time.
    if (s_sio.t.irq_pending && s_sio.t.irq_countdown > 0) psx_devices_note_change();
    if (!g_sio_timing_active) return;
    ++port_counters().advance_with_work;
    walk(int32_t(n));
}

int sio_busy(void) {
    const Timing& t = s_sio.t;
    return g_sio_timing_active != 0 || (t.irq_pending && t.irq_countdown > 0);
}

int sio_quiet_for(uint32_t n) {
    const Timing& t = s_sio.t;
    if (t.irq_pending && t.irq_countdown > 0) return 0;
    if (!g_sio_timing_active) return 1;
    return !(t.shift_active && int64_t(n) >= t.shift_remaining) && !(t.pending_ack && int64_t(n) >= t.ack_remaining);
}

uint32_t sio_cycles_to_irq(uint32_t imask) {
    if (!(imask & k_irq_sio0_bit)) return 0xFFFFFFFFu;
    const Timing& t = s_sio.t;
    uint32_t best = 0xFFFFFFFFu;
    if (t.irq_pending && t.irq_countdown > 0) best = t.irq_countdown;
    if (g_sio_timing_active) {
        // An event already due (an acknowledge left at 0 by a byte ending on its cycle) is serviced
        // at once rather than at the next planned service.
        if (t.pending_ack) best = std::min(best, uint32_t(std::max(t.ack_remaining, 0)));
        if (t.shift_active) best = std::min(best, uint32_t(std::max(t.shift_remaining, 0)));
    }
    return best;
}

void sio_tick(int n) {
    if (n > 0 && g_sio_timing_active) walk(n);
    countdown_step();
    sio_qor_card_unstick_pump();
}

void sio_tick_quantum(void) { sio_tick(64); }

uint16_t sio_peek_stat(void) { return s_sio.stat; }
uint16_t sio_peek_ctrl(void) { return s_sio.ctrl; }
uint8_t sio_peek_rx_data(void) { return s_sio.rx_data; }

}  // extern "C"
