// Diagnostic records of the SIO0 port (see sio_diag.h): the byte trace, the interrupt ring, the
// card transaction log, the port counters and the direct pad mode's arm audit.
//
// The rings are large (a million bytes and interrupts, 65,536 transactions) but static and
// zero-filled: pages are only touched as records are written. The transaction log is also the
// trigger of the card workaround: closing a record hands it to the workaround before it is
// stored, and the workaround's pulse attempt runs once no record is open.
#include "sound_input/sio_diag.h"

#include <algorithm>
#include <cstring>

#include "core/exceptions.h"
#include "core/memory.h"
#include "diagnostics/debug_hooks.h"
#include "sound_input/sio_internal.h"

namespace vx::sio {

namespace {

// Guest RAM byte the BIOS keeps a card-driver variable in; copied into the records.
constexpr uint32_t k_bios_card_var = 0x00007514u;

// The index names the slot the next record goes into, so the newest record sits one slot behind
// it. Its number comes from g_trace_seq, which can be set from outside, so slot and sequence need
// not match.
sio_trace_rec s_trace_buf[SIO_TRACE_CAP];
uint32_t s_trace_idx = 0;

sio_irq_rec s_irq_buf[SIO_IRQ_CAP];
uint32_t s_irq_idx = 0;
uint32_t s_irq_seq = 0;

// The record being built. Its contents count only while s_txn_open is true; closing copies it into
// the ring and leaves the old bytes here until the next open clears them.
sio_card_txn_rec s_txn_cur;
bool s_txn_open = false;
sio_card_txn_rec s_txn_buf[SIO_TXN_CAP];
uint32_t s_txn_idx = 0;
uint32_t s_txn_seq = 0;

// Each recorded arm adds to count and to exactly one of the three outcome counters, so count
// equals their sum. The remaining fields hold the latest arm only.
struct ArmAudit {
    uint32_t count, acks_scheduled, no_ack, irq_disabled;
    uint16_t last_ctrl, stat_before, stat_after;
    int countdown_after;
};
ArmAudit s_arm_audit[3];  // card, pad, none

// With 65,536 slots the mask is 0xFFFF, so index 65,535 plus one wraps to 0. A capacity that is
// not a power of two would make the mask skip slots.
static_assert((SIO_TRACE_CAP & (SIO_TRACE_CAP - 1)) == 0 && (SIO_IRQ_CAP & (SIO_IRQ_CAP - 1)) == 0 &&
                  (SIO_TXN_CAP & (SIO_TXN_CAP - 1)) == 0,
              "ring indexes wrap by mask");

// A side-effect-free read: recording must not look like a guest access to the access observers.
uint8_t bios_card_var() { return uint8_t(psx_read_byte_raw(k_bios_card_var)); }

}  // namespace

uint32_t g_trace_seq = 0;

// Moves the numbering only. The write index and the records already in the ring stay as they are.
void set_trace_seq(uint32_t seq) { g_trace_seq = seq; }
PortCounters g_port_counters;

// Must run after txn_note_byte for the same byte, because this call advances g_trace_seq and the
// transaction record stores the number before that. States from before the byte come in as
// arguments; control, countdown and slot states are read live.
void trace_byte(uint8_t sent, uint8_t reply, uint8_t mc_before, uint8_t mc_after, uint8_t dev_before,
                uint8_t dev_after, uint8_t aborted) {
    const SioState& s = state();
    sio_trace_rec& r = s_trace_buf[s_trace_idx];
    r.seq = g_trace_seq;
    r.sent = sent;
    r.reply = reply;
    r.mc_state_before = mc_before;
    r.mc_state_after = mc_after;
    r.device_before = dev_before;
    r.device_after = dev_after;
    r.ctrl = s.ctrl;
    r.func = g_debug_current_func_addr;
    r.card_abort = aborted;
    // Capped before narrowing: a countdown of 300 is stored as 255, where a plain cast would give
    // 44.
    r.countdown = uint8_t(std::min<uint32_t>(s.t.irq_countdown, 255));
    r.in_exception = psx_get_in_exception() ? 1 : 0;
    r.bios_byte = bios_card_var();
    r.sr = memory_get_sr();
    r.slot_state[0] = uint8_t(s.mc_slots[0].state);
    r.slot_state[1] = uint8_t(s.mc_slots[1].state);
    s_trace_idx = (s_trace_idx + 1) & (SIO_TRACE_CAP - 1);
    ++g_trace_seq;
}

// Call this after the interrupt bit is raised: the old I_STAT is passed in and the new one is read
// here. The byte's number, card state, source and port come from the values latched in Timing,
// while control, device and function are those at the moment of the interrupt.
void irq_ring_record(uint32_t istat_before) {
    const SioState& s = state();
    sio_irq_rec& r = s_irq_buf[s_irq_idx];
    r.irq_seq = s_irq_seq;
    r.byte_seq = s.t.irq_byte_seq;
    r.istat_before = istat_before;
    r.istat_after = i_stat;
    r.mc_state = s.t.irq_mc_state;
    r.active_device = s.active_device;
    r.ctrl = s.ctrl;
    r.func = g_debug_current_func_addr;
    r.bios_byte = bios_card_var();
    r.source = s.t.irq_source;
    r.port = s.t.irq_slot;
    r.delay = s.t.irq_delay;
    s_irq_idx = (s_irq_idx + 1) & (SIO_IRQ_CAP - 1);
    ++s_irq_seq;
}

bool txn_is_open() { return s_txn_open; }

void txn_open_if_none(uint32_t port) {
    if (s_txn_open) return;
    // Zero doubles as "not seen yet" for cmd and as the empty byte count. Sector 0 is a real
    // sector, so that field needs -1 instead.
    std::memset(&s_txn_cur, 0, sizeof s_txn_cur);
    // The sequence advances only when a record is stored, so the open record already carries its
    // final number.
    s_txn_cur.txn_seq = s_txn_seq;
    s_txn_cur.open_byte_seq = g_trace_seq;
    s_txn_cur.last_byte_seq = g_trace_seq;
    s_txn_cur.open_func = g_debug_current_func_addr;
    s_txn_cur.port = uint8_t(port);
    s_txn_cur.sector = -1;
    s_txn_open = true;
}

void txn_note_byte(uint8_t sent, uint8_t reply, bool acked) {
    if (!s_txn_open) return;
    sio_card_txn_rec& r = s_txn_cur;
    const CardMachine& mc = state().mc;
    // Only the first 256 pairs are kept while the count goes on: after 300 bytes, bytes is 300 and
    // the arrays end at the 256th pair.
    if (r.bytes < SIO_TXN_BYTES_KEPT) {
        r.sent[r.bytes] = sent;
        r.reply[r.bytes] = reply;
    }
    // Stopping at 65,535 also protects the kept bytes: a wrap to 0 would pass the test above again
    // and overwrite the start of the conversation.
    if (r.bytes < 0xFFFF) ++r.bytes;
    r.last_byte_seq = g_trace_seq;  // the sequence this byte's trace record gets
    if (r.cmd == 0 && mc.cmd != 0) r.cmd = mc.cmd;
    // The sector is known once the state machine has taken both sector bytes (states 6 to 18).
    if (r.sector < 0 && mc.state > 5 && mc.state < 19) r.sector = int16_t(mc.sector);
    if (acked) ++r.acks;
}

// A second close does nothing, so the first reason stands.
void txn_close(uint8_t reason) {
    if (!s_txn_open) return;
    sio_card_txn_rec& r = s_txn_cur;
    r.close_state = uint8_t(state().mc.state);
    r.close_reason = reason;
    r.close_func = g_debug_current_func_addr;
    workaround_on_txn_close(r.sent, r.bytes, reason);
    s_txn_buf[s_txn_idx] = r;
    s_txn_idx = (s_txn_idx + 1) & (SIO_TXN_CAP - 1);
    ++s_txn_seq;
    // Cleared before the call below, so that txn_is_open() already reports false when the
    // workaround runs.
    s_txn_open = false;
    workaround_after_txn_stored();
}

// The dropped record reaches neither the ring nor the workaround, and its sequence number goes to
// the next one opened. Rings and counters are kept.
void diag_reset() { s_txn_open = false; }

}  // namespace vx::sio

using namespace vx::sio;

extern "C" {

// The ring is handed out in place, not copied. The newest record is at (index - 1) masked by the
// capacity, and the returned value is the number the next record will get.
uint32_t sio_get_trace(const sio_trace_rec** ring, int* index) {
    if (ring) *ring = s_trace_buf;
    if (index) *index = int(s_trace_idx);
    return g_trace_seq;
}

uint32_t sio_get_irq_ring(const sio_irq_rec** ring, int* index) {
    if (ring) *ring = s_irq_buf;
    if (index) *index = int(s_irq_idx);
    return s_irq_seq;
}

// The open record is not in the ring yet; sio_get_card_txn_live gives access to it.
uint32_t sio_get_card_txns(const sio_card_txn_rec** ring, int* index, int* open) {
    if (ring) *ring = s_txn_buf;
    if (index) *index = int(s_txn_idx);
    if (open) *open = s_txn_open ? 1 : 0;
    return s_txn_seq;
}

// Points at the working record itself, so its contents change with each byte noted and are cleared
// when the next transaction opens.
const sio_card_txn_rec* sio_get_card_txn_live(void) { return s_txn_open ? &s_txn_cur : nullptr; }

uint32_t sio_get_mc_probe_count(void) { return card_counters().probes; }
uint32_t sio_get_mc_ack_count(void) { return card_counters().acks; }
uint32_t sio_get_mc_cmd_count(void) { return card_counters().cmds; }
uint32_t sio_get_mc_read_count(void) { return card_counters().reads; }
uint32_t sio_get_mc_read_done(void) { return card_counters().reads_done; }
uint32_t sio_get_mc_abort_count(void) { return card_counters().aborts; }
int sio_get_mc_abort_state(void) { return card_counters().abort_state; }
uint16_t sio_get_mc_abort_ctrl(void) { return card_counters().abort_ctrl; }
int sio_get_mc_max_state(void) { return card_counters().max_state; }
uint32_t sio_get_mc_last_caller(void) { return card_counters().last_caller; }
uint32_t sio_get_tx_writes(void) { return g_port_counters.tx_writes; }
uint32_t sio_get_tx_gated(void) { return g_port_counters.tx_gated; }
uint16_t sio_get_last_ctrl_on_tx(void) { return g_port_counters.last_ctrl_on_tx; }
uint64_t sio_get_advance_called(void) { return g_port_counters.advance_called; }
uint64_t sio_get_advance_with_work(void) { return g_port_counters.advance_with_work; }

void sio_get_pace_state(int64_t out[16]) {
    if (!out) return;
    const Timing& t = state().t;
    const PortCounters& c = g_port_counters;
    // The positions are a fixed layout for the caller, constants included. The 64-bit counters
    // need their casts because a braced list rejects narrowing from unsigned to signed.
    const int64_t v[16] = {1,
                           64,
                           t.shift_active,
                           t.shift_remaining,
                           t.tx_buffered,
                           t.pending_ack,
                           t.ack_remaining,
                           t.bus_owner,
                           t.bus_byte_index,
                           int64_t(c.buffered_writes),
                           int64_t(c.dropped_busy),
                           0,
                           int64_t(c.promoted),
                           int64_t(c.promoted_card_owner),
                           int64_t(c.pad_bytes_in_card_data),
                           0};
    std::memcpy(out, v, sizeof v);
}

void sio_get_burst_stats(sio_burst_stats* out) {
    if (out) std::memset(out, 0, sizeof *out);
}

// Three rows of seven values: card at 0 to 6, pad at 7 to 13, none at 14 to 20. The pad's no_ack
// is therefore out[9]. The countdown is left out.
void sio_get_card_arm_audit(uint32_t out[21]) {
    if (!out) return;
    for (int i = 0; i < 3; ++i) {
        const ArmAudit& a = s_arm_audit[i];
        const uint32_t v[7] = {a.count, a.acks_scheduled, a.no_ack, a.irq_disabled, a.last_ctrl, a.stat_before,
                               a.stat_after};
        std::memcpy(out + 7 * i, v, sizeof v);
    }
}

int sio_get_card_arm_countdown_after(void) { return s_arm_audit[0].countdown_after; }

void sio_card_arm_audit_record(int device, int armed, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after,
                               int countdown) {
    // Rows do not follow device numbers: card (2) goes to row 0, pad (1) to row 1, and every other
    // value to row 2.
    ArmAudit& a = s_arm_audit[device == k_dev_card ? 0 : device == k_dev_pad ? 1 : 2];
    ++a.count;
    // The order decides the outcome: an armed ACK counts as scheduled whatever the status says.
    // Unarmed, a status of 0x0087 has the ACK bit 0x0080 and counts as irq_disabled, while 0x0007
    // counts as no_ack.
    if (armed) ++a.acks_scheduled;
    else if (stat_after & k_stat_ack) ++a.irq_disabled;  // acknowledged, but control bit 12 was clear
    else ++a.no_ack;
    a.last_ctrl = ctrl;
    a.stat_before = stat_before;
    a.stat_after = stat_after;
    a.countdown_after = countdown;
}

}  // extern "C"
