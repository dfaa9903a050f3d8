// SIO0 port, registers 0x1F801040-0x1F80105F: the serial port behind which the two controller
// ports each hold a pad and a memory card.
//
// A byte written to the data register shifts for 1,088 cycles and is exchanged with the addressed
// device (0x01 first: the pad, 0x81 first: the memory card); a device that expects more pulses its
// acknowledge 170 cycles after the byte ends, which sets status bit 7 and, with control bit 12,
// raises IRQ 7. The device service schedule advances the port (`sio_advance`, `sio_cycles_to_irq`);
// the bus calls `sio_read` and `sio_write` with the devices brought to the present cycle.
// Everything runs on the emulation thread.
#pragma once
#include <cstdint>

extern "C" {

// Non-zero while a byte shifts, a byte waits in the buffer or an acknowledge is pending.
extern uint32_t g_sio_timing_active;
// Legacy configuration behaviour of the pads: 0x43 never enters configuration mode, 0x44 and 0x4F
// are refused, the status commands answer outside configuration mode.

// ---- port ----
// Power-on state of the port, both pads (disconnected, digital) and the card state machine (FLAG
// 0x08 on both ports). Memory-card images are not touched.
void sio_init(void);
uint16_t sio_read(uint32_t addr);
// 0 when the next sio_read cannot move sio_cycles_to_irq's answer: no acknowledge countdown for it
// to step, no card-workaround pulse waiting, and not the access that polls the debug server.
int sio_read_may_move_event(void);
// The data register takes the low 8 bits, the others the low 16.
void sio_write(uint32_t addr, uint32_t value);
// Advances transfer timing by n cycles; at most one event (byte end or acknowledge) per call.
void sio_advance(uint32_t n);
// Non-zero while an advance has anything to do (a transfer's timing or an armed interrupt
// countdown); otherwise an advance changes nothing but its call count and may be left out.
int sio_busy(void);
// Non-zero when an advance by n cycles would only count down the byte and acknowledge timers.
int sio_quiet_for(uint32_t n);
// Cycles until the port next needs service; 0xFFFFFFFF when bit 7 of `imask` is clear or nothing
// is due.
uint32_t sio_cycles_to_irq(uint32_t imask);
// Service step: a walk of n cycles (n > 0), the restored interrupt countdown, the card workaround.
void sio_tick(int n);
void sio_tick_quantum(void);
uint16_t sio_peek_stat(void);
uint16_t sio_peek_ctrl(void);
uint8_t sio_peek_rx_data(void);

// ---- pads (host side); pad indexes other than 0 and 1 are ignored by setters ----
void sio_set_pad_connected(int pad, int connected);  // disconnecting also stops both motors
void sio_connect_pad(int pad);
void sio_set_pad_config_capable(int pad, int capable);  // off: leaves configuration mode, motors 0
void sio_set_pad_state_slot(int pad, uint16_t buttons);
void sio_set_pad_state(uint16_t buttons);
void sio_set_pad_analog(int pad, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_sticks(int pad, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
// Asks for analog (non-zero) or digital; applied at the start of the next conversation unless the
// pad is in configuration mode or the guest locked its mode.
void sio_request_pad_type(int pad, int analog);
// Motor values of a connected pad (0 and 0 otherwise); null pointers are skipped.
void sio_get_pad_rumble(int pad, uint8_t* small_motor, uint8_t* large_motor);
uint16_t sio_get_pad_buttons(void);
int sio_get_pad_buttons_slot(int pad);  // -1 for another index
int sio_get_pad_connected(int pad);
int sio_get_pad_analog(int pad);
void sio_get_pad_sticks(int pad, uint8_t* out4);  // 0x80 each for another index
void sio_set_legacy_cfg(int on);
int sio_get_legacy_cfg(void);
void sio_set_multitap_analog(int on);
int sio_get_multitap_analog(void);
// Multitaps are not emulated: the setters do nothing and the getters answer 0.
void sio_set_multitap(int on);
void sio_set_multitap_port(int port);
int sio_get_multitap(void);
int sio_get_multitap_port(void);
int sio_pad_on_multitap(int pad);
// Both pads connected, digital, idle and released; the exchange idle on port 1.
void sio_netplay_canonicalize_session_pads(void);

// ---- snapshot: a 557-byte little-endian block; a read also takes the 541-byte block without
// the rumble section. A refused read changes nothing. ----
uint32_t sio_snapshot_bytes(void);
void sio_snapshot_write(uint8_t* buf);
int sio_snapshot_read(const uint8_t* buf, uint32_t size);
// Offsets where the header, pads, memory card, pacing and the rest end.
void sio_snapshot_section_ends(uint32_t out[5]);

// ---- card activity and the card workaround ----
// 1 while the card working state or either port's saved card state is not idle.
int sio_card_protocol_active(void);
int sio_should_defer_thread_switch(void);
int sio_hold_present_for_card(void);
// Told of every guest I_MASK write (old and new mask).
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
// Asked when the guest is about to clear I_MASK bit 7: 1 keeps the bit set.
int sio_card_should_hold_imask_bit7(void);
void sio_qor_card_unstick_pump(void);
// 1 when a zero-cycle tick (which every I_STAT read makes) would change anything: an access-counted
// acknowledge countdown running, or the card workaround's pulse waiting.
int sio_tick_pending(void);
void sio_get_freeze_diag(int* pending, int* countdown, uint16_t* stat, uint16_t* ctrl, int* card_busy);

// Card hand-off log: a ring of 256 records.
struct sio_card_handoff_rec {
    uint8_t kind;      // 1 pattern, 2/3 I_MASK bit 7 set/cleared, 4 data write, 5 card IRQ, 6 pulse,
                       // 7 ACK fired by deselect, 8 ACK deferred, 9 pattern pulse, 10 I_MASK hold
    uint8_t byte;      // command byte, or the low byte of word A
    uint16_t imask;    // I_MASK & 0x7FF
    uint32_t store_pc;
    uint32_t func;
    uint32_t word_a, word_b, word_c;
    uint64_t cycle;
};
const sio_card_handoff_rec* sio_get_card_handoff(int* index, int* count);
int sio_card_handoff_cap(void);
int sio_card_handoff_armed(void);
}

namespace vx::sio {
extern uint32_t g_trace_seq;  // routed bytes
}
// Count of bytes the port has routed: a progress marker. Inline: the device schedule reads it after
// every step.
inline int sio_get_seq() { return int(vx::sio::g_trace_seq); }
