// Card workaround, card hand-off log and card-activity queries.
//
// One title's card driver (qor) can stall waiting for the SIO interrupt after it abandons a card
// read after the FLAG byte. The workaround watches three words of that driver in guest RAM and,
// while they show the stalled pattern, forces I_MASK bit 7 on and raises IRQ 7 again: once when
// the abandoned read is seen, then as spaced pulses after each closed card transaction, and by
// holding I_MASK bit 7 against the driver clearing it. It is not limited to that title: the guards
// on the three words keep it from acting elsewhere. PSX_QOR_CARD_UNSTICK starting with "0" turns
// it off. The hand-off log records the events around it. Nothing here is saved or reset by
// `sio_init`: the state lives for the process.
#include <cstring>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_switch.h"
#include "diagnostics/debug_hooks.h"
#include "sound_input/sio.h"
#include "sound_input/sio_internal.h"

namespace vx::sio {

namespace {

// The stalled driver's words: C == 0, A >= 0 (signed) and B != 0 is the stalled-read pattern.
constexpr uint32_t k_word_a = 0x800A6C10u;
constexpr uint32_t k_word_b = 0x800B4E30u;
constexpr uint32_t k_word_c = 0x800B4E38u;

constexpr uint64_t k_defer_cycles = 1128960;        // two vblank periods of deferred thread switches
constexpr uint64_t k_pulse_spacing = 17640;         // cycles between pulses
constexpr int k_max_pulses = 128;                   // per episode
constexpr int k_hold_budget = 31;                   // further holds after the first of an episode
constexpr uint64_t k_present_hold_cycles = 5644800; // ten vblank periods without card progress
constexpr int k_handoff_cap = 256;

int s_qor_unstick_env = -1;  // -1 not read yet, 0 off, 1 on
int s_qor_unstick_pending = 0;
int s_qor_torn_pulses = 0;
uint64_t s_qor_unstick_cool_cyc = 0;
int s_card_handoff_armed = 0;
int s_hold_left = -1;  // -1: no hold episode
uint64_t s_card_ct_defer_until_cyc = 0;

sio_card_handoff_rec s_card_handoff[k_handoff_cap];
int s_card_handoff_idx = 0;
int s_card_handoff_count = 0;

int s_hold_armed = 0;
uint32_t s_hold_seq = 0;
uint64_t s_hold_progress_cyc = 0;

bool unstick_on() {
    if (s_qor_unstick_env < 0) s_qor_unstick_env = psx_switch_on("PSX_QOR_CARD_UNSTICK", 1);
    return s_qor_unstick_env == 1;
}

struct Words {
    uint32_t a, b, c;
    bool stalled_guard() const { return c == 0 && int32_t(a) >= 0; }
};

// Raw reads: the workaround's look at guest RAM is not a guest access.
Words read_words() { return {psx_read_word_raw(k_word_a), psx_read_word_raw(k_word_b), psx_read_word_raw(k_word_c)}; }

void append_record(uint8_t kind, uint8_t byte, const Words& w) {
    sio_card_handoff_rec& r = s_card_handoff[s_card_handoff_idx];
    r.kind = kind;
    r.byte = byte;
    r.imask = uint16_t(i_mask & 0x7FFu);
    r.store_pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.word_a = w.a;
    r.word_b = w.b;
    r.word_c = w.c;
    r.cycle = psx_get_cycle_count();
    s_card_handoff_idx = (s_card_handoff_idx + 1) % k_handoff_cap;
    ++s_card_handoff_count;
}

void push_defer() {
    const uint64_t until = psx_get_cycle_count() + k_defer_cycles;
    if (until > s_card_ct_defer_until_cyc) s_card_ct_defer_until_cyc = until;
}

// I_MASK bit 7 on, I_STAT bit 7 off, then IRQ 7 raised afresh.
void force_irq7() {
    i_mask |= k_irq_sio0_bit;
    i_stat &= ~k_irq_sio0_bit;
    psx_irq_raise(PSX_IRQ_SIO0, 0);
}

void pulse_attempt() {
    if (psx_get_cycle_count() < s_qor_unstick_cool_cyc) return;
    const Words w = read_words();
    if (!w.stalled_guard()) {
        s_qor_unstick_pending = 0;
        s_qor_torn_pulses = 0;
        return;
    }
    if (w.b == 0) {
        s_qor_unstick_pending = 0;
        return;
    }
    force_irq7();
    s_qor_unstick_cool_cyc = psx_get_cycle_count() + k_pulse_spacing;
    if (s_card_handoff_armed) append_record(k_ho_pulse, uint8_t(w.a), w);
    if (++s_qor_torn_pulses >= k_max_pulses) s_qor_unstick_pending = 0;
}

// The guest started a read and dropped the card after the FLAG byte.
void pattern_seen() {
    s_card_handoff_armed = 1;
    s_qor_torn_pulses = 0;
    const Words w = read_words();
    append_record(k_ho_pattern, 0x52, w);
    push_defer();
    if (unstick_on() && w.stalled_guard()) {
        force_irq7();
        append_record(k_ho_pattern_pulse, uint8_t(w.a), w);
    }
}

}  // namespace

void handoff_record(uint8_t kind, uint8_t byte) {
    if (s_card_handoff_armed) append_record(kind, byte, read_words());
}

void handoff_note_data_write(uint8_t b, uint16_t ctrl) {
    if (b == k_addr_card && (ctrl & k_ctrl_select)) s_card_handoff_armed = 1;
    if (b == k_addr_card || b == 0x52 || b == 0x53 || b == 0x57) handoff_record(k_ho_data_write, b);
}

void card_ack_raised() { push_defer(); }

void workaround_on_txn_close(const uint8_t* sent, uint16_t count, uint8_t reason) {
    if (reason == k_txn_cut && count == 3 && sent[0] == k_addr_card && sent[1] == 0x52) pattern_seen();
    if (unstick_on()) s_qor_unstick_pending = 1;
}

void workaround_after_txn_stored() {
    if (unstick_on() && s_qor_unstick_pending) pulse_attempt();
}

}  // namespace vx::sio

using namespace vx::sio;

extern "C" {

int sio_card_protocol_active(void) { return card_busy() ? 1 : 0; }

int sio_should_defer_thread_switch(void) {
    if (card_busy() || txn_is_open()) return 1;
    return psx_get_cycle_count() < s_card_ct_defer_until_cyc ? 1 : 0;
}

int sio_hold_present_for_card(void) {
    if (!card_busy()) {
        s_hold_armed = 0;
        return 0;
    }
    const uint64_t now = psx_get_cycle_count();
    if (s_hold_armed && s_hold_seq == trace_seq()) return now - s_hold_progress_cyc < k_present_hold_cycles ? 1 : 0;
    s_hold_armed = 1;
    s_hold_seq = trace_seq();
    s_hold_progress_cyc = now;
    return 1;
}

void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    if (!s_card_handoff_armed) return;
    const bool was = old_mask & k_irq_sio0_bit, is = new_mask & k_irq_sio0_bit;
    if (!was && is) {
        handoff_record(k_ho_imask_set, 0);
    } else if (was && !is) {
        handoff_record(k_ho_imask_clear, 0);
        if (unstick_on() && s_qor_unstick_pending && !txn_is_open()) pulse_attempt();
    }
}

int sio_card_should_hold_imask_bit7(void) {
    const bool may_hold = unstick_on() && (s_card_handoff_armed || s_qor_unstick_pending);
    const Words w = may_hold ? read_words() : Words{};
    if (!may_hold || !w.stalled_guard()) {
        s_hold_left = -1;
        return 0;
    }
    if (s_hold_left < 0) s_hold_left = k_hold_budget;
    else if (s_hold_left > 0) --s_hold_left;
    else return 0;
    if (s_card_handoff_armed) append_record(k_ho_imask_hold, uint8_t(w.a), w);
    return 1;
}

int sio_tick_pending(void) {
    const SioState& s = state();
    return (s.t.irq_pending && s.t.irq_countdown != 0) || s_qor_unstick_pending;
}

void sio_qor_card_unstick_pump(void) {
    if (s_qor_unstick_pending && unstick_on() && !txn_is_open()) pulse_attempt();
}

void sio_get_freeze_diag(int* pending, int* countdown, uint16_t* stat, uint16_t* ctrl, int* card_busy_out) {
    const SioState& s = state();
    if (pending) *pending = int(s.t.irq_pending);
    if (countdown) *countdown = int(s.t.irq_countdown);
    if (stat) *stat = s.stat;
    if (ctrl) *ctrl = s.ctrl;
    if (card_busy_out) *card_busy_out = sio_card_protocol_active();
}

const sio_card_handoff_rec* sio_get_card_handoff(int* index, int* count) {
    if (index) *index = s_card_handoff_idx;
    if (count) *count = s_card_handoff_count;
    return s_card_handoff;
}

int sio_card_handoff_cap(void) { return k_handoff_cap; }
int sio_card_handoff_armed(void) { return s_card_handoff_armed; }

}  // extern "C"
