// The SIO0 port's guest-visible state, shared by the files that make up the device: the port
// itself (sio.cpp), the pads (sio_pad.cpp), the memory-card protocol (sio_card.cpp), the snapshot
// (sio_snapshot.cpp), the card workaround (sio_card_workaround.cpp) and the diagnostic records
// (sio_diag.cpp).
//
// Everything a snapshot restores lives in one `SioState`, so that a restore can parse into a copy,
// check it, and commit it whole or not at all. Host-fed pad input sits in the same struct because
// the pad code reads it beside the guest-changed pad state; the snapshot leaves it out.
#pragma once
#include <cstdint>

#include "core/io_map.h"
#include "sound_input/sio.h"

namespace vx::sio {

// ---- registers ----
constexpr uint32_t k_reg_data = io_window(IoDevice::Sio).first;
constexpr uint32_t k_reg_stat = k_reg_data + 0x4;
constexpr uint32_t k_reg_mode = k_reg_data + 0x8;
constexpr uint32_t k_reg_ctrl = k_reg_data + 0xA;
constexpr uint32_t k_reg_baud = k_reg_data + 0xE;

constexpr uint16_t k_stat_tx_ready = 0x0001;  // transmitter ready for a byte
constexpr uint16_t k_stat_rx_ready = 0x0002;  // a received byte waits in the data register
constexpr uint16_t k_stat_tx_done = 0x0004;   // transmission finished
constexpr uint16_t k_stat_ack = 0x0080;       // the device pulsed its acknowledge line
constexpr uint16_t k_stat_irq = 0x0200;       // interrupt request
constexpr uint16_t k_stat_idle = k_stat_tx_ready | k_stat_tx_done;
constexpr uint16_t k_stat_reset = 0x0005;
// What a device handler always ORs in after a byte.
constexpr uint16_t k_stat_byte_done = k_stat_tx_ready | k_stat_rx_ready | k_stat_tx_done;

constexpr uint16_t k_ctrl_tx_enable = 0x0001;
constexpr uint16_t k_ctrl_select = 0x0002;   // held for one device conversation
constexpr uint16_t k_ctrl_ack = 0x0010;      // clears status ACK and IRQ
constexpr uint16_t k_ctrl_reset = 0x0040;
constexpr uint16_t k_ctrl_ack_irq_enable = 0x1000;
constexpr uint16_t k_ctrl_port2 = 0x2000;    // clear: port 1, set: port 2

constexpr uint8_t k_addr_pad = 0x01;   // first byte of a pad conversation
constexpr uint8_t k_addr_card = 0x81;  // first byte of a memory-card conversation

constexpr int32_t k_byte_cycles = 1088;        // one byte on the wire
constexpr int32_t k_ack_delay = 170;           // acknowledge after the byte ends
constexpr int32_t k_card_ack_retry = 16;       // a card ACK waits this long while IRQ 7 is pending
constexpr int32_t k_direct_pad_ack = 1258;     // direct pad mode: byte and acknowledge together
constexpr uint32_t k_irq_sio0_bit = 0x80u;     // IRQ 7 in I_STAT and I_MASK

enum Device : uint32_t { k_dev_none = 0, k_dev_pad = 1, k_dev_card = 2 };
enum BusOwner : uint32_t { k_owner_none = 0, k_owner_card = 1, k_owner_pad = 2, k_owner_other = 3 };
enum IrqSource : uint8_t { k_src_card = 1, k_src_pad = 2 };

// ---- memory card ----
constexpr int k_card_sector_bytes = 128;
constexpr uint16_t k_card_sectors = 1024;
constexpr uint8_t k_card_flag_fresh = 0x08;  // FLAG of a card not written since power-on

// The card state machine's state, as the working copy and as each port's saved record.
struct CardRecord {
    int32_t state = 0;
    uint8_t cmd = 0;
    uint16_t sector = 0;
    uint8_t msb = 0, lsb = 0;
    uint8_t data[k_card_sector_bytes] = {};
    int32_t data_idx = 0;  // 0..128: the next byte of `data` a read sends or a write stores
    uint8_t checksum = 0;  // the read checksum; for a write, the end code once known
    uint8_t flag = k_card_flag_fresh;
};

struct CardMachine : CardRecord {
    uint32_t slot = 0;  // port of the card being talked to
};

// ---- pads ----
constexpr int k_pad_reply_max = 8;
constexpr int k_rumble_map_len = 6;
constexpr uint8_t k_rumble_none = 0xFF;

struct Pad {
    // Host-fed input: not saved.
    uint16_t buttons = 0xFFFF;  // active low
    uint8_t stick[4] = {0x80, 0x80, 0x80, 0x80};  // left X, left Y, right X, right Y
    uint8_t supports_config = 1;
    uint8_t locked = 0;         // the guest locked the mode (not saved either)
    // Guest-changed state.
    uint8_t analog = 0;
    uint8_t in_config = 0;
    int8_t type_req = -1;       // host request: -1 none, 0 digital, 1 analog
    uint8_t rumble_map[k_rumble_map_len] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t rumble_small = 0, rumble_large = 0;
};

enum PadPhase : uint32_t { k_pad_idle = 0, k_pad_addressed = 1, k_pad_replying = 2 };

struct PadExchange {
    uint32_t state = k_pad_idle;
    uint32_t active_logical = 0xFFFFFFFFu;  // pad of the exchange
    uint8_t cmd = 0;
    uint8_t response[k_pad_reply_max] = {};
    uint8_t len = 0;
    uint8_t idx = 0;  // the next reply byte
};

// ---- transfer timing ----
struct Timing {
    uint32_t shift_active = 0;
    int32_t shift_remaining = 0;
    uint8_t shift_byte = 0;
    uint32_t shift_ack_irq_en = 0;
    uint32_t tx_buffered = 0;
    uint8_t tx_buffer = 0;
    uint32_t tx_buffer_ack_irq_en = 0;
    uint32_t pending_ack = 0;
    int32_t ack_remaining = 0;
    uint32_t pending_ack_irq_en = 0;
    uint32_t bus_owner = k_owner_none;
    uint32_t bus_byte_index = 0;
    uint32_t ack_visible_reads = 0;
    uint32_t irq_pending = 0;    // the restored countdown
    uint32_t irq_countdown = 0;
    // The most recent byte's ACK, for the interrupt records and the snapshot.
    uint8_t irq_source = 0;
    uint8_t irq_slot = 0;
    uint8_t irq_delay = 0;
    uint8_t irq_mc_state = 0;
    uint32_t irq_byte_seq = 0;
};

struct SioState {
    uint8_t tx_data = 0;
    uint8_t rx_data = 0xFF;
    uint16_t stat = k_stat_reset;
    uint16_t mode = 0, ctrl = 0, baud = 0;
    uint32_t active_device = k_dev_none;
    uint32_t selected_slot = 0;

    uint8_t pad_connected = 0;  // bit n: pad n plugged in
    Pad pads[2];
    PadExchange pad_x;

    CardMachine mc;
    CardRecord mc_slots[2];

    Timing t;
};

// The port's one instance (sio.cpp).
SioState& state();

// ---- between the files of the device ----
// Pad and card handlers: one received byte each, under the port's handler contract.
void pad_process_byte(uint8_t b);
void pad_exchange_reset();
void pad_reset_all();  // power-on state of both pads and the exchange
void mc_process_byte(uint8_t b);
void mc_load_slot(int port);
void mc_idle_all();    // working state and both saved records idle, each keeping its FLAG
void mc_reset_all();   // power-on state: idle and FLAG 0x08 everywhere
bool card_busy();      // working state or either saved record not idle

// Card counters kept by the protocol and read by the diagnostics.
struct CardCounters {
    uint32_t probes = 0, acks = 0, cmds = 0, reads = 0, reads_done = 0, aborts = 0;
    int32_t abort_state = 0;
    uint16_t abort_ctrl = 0;
    int32_t max_state = 0;
    uint32_t last_caller = 0;
};
CardCounters& card_counters();

// Port counters kept by the port and read by the diagnostics.
struct PortCounters {
    uint32_t tx_writes = 0, tx_gated = 0;  // data-register writes, those with transmit disabled
    uint16_t last_ctrl_on_tx = 0;
    uint64_t advance_called = 0, advance_with_work = 0;
    uint64_t shift_completions = 0, ack_fires = 0, buffered_writes = 0, dropped_busy = 0, promoted = 0,
             promoted_card_owner = 0, pad_bytes_in_card_data = 0;
};
extern PortCounters g_port_counters;
inline PortCounters& port_counters() { return g_port_counters; }

// Diagnostics (sio_diag.cpp).
inline uint32_t trace_seq() { return g_trace_seq; }
void set_trace_seq(uint32_t seq);
void trace_byte(uint8_t sent, uint8_t reply, uint8_t mc_before, uint8_t mc_after, uint8_t dev_before,
                uint8_t dev_after, uint8_t aborted);
void irq_ring_record(uint32_t istat_before);
bool txn_is_open();
void txn_open_if_none(uint32_t port);
void txn_note_byte(uint8_t sent, uint8_t reply, bool acked);
void txn_close(uint8_t reason);
enum TxnReason : uint8_t { k_txn_done = 1, k_txn_port_reset = 3, k_txn_refused = 5, k_txn_cut = 6 };
void diag_reset();  // the open transaction record closed without a trace

// Card workaround and hand-off log (sio_card_workaround.cpp).
void handoff_note_data_write(uint8_t b, uint16_t ctrl);
enum HandoffKind : uint8_t {
    k_ho_pattern = 1, k_ho_imask_set = 2, k_ho_imask_clear = 3, k_ho_data_write = 4, k_ho_card_irq = 5,
    k_ho_pulse = 6, k_ho_deselect_ack = 7, k_ho_ack_deferred = 8, k_ho_pattern_pulse = 9, k_ho_imask_hold = 10,
};
void handoff_record(uint8_t kind, uint8_t byte);  // only while logging is armed
void card_ack_raised();                           // pushes the thread-switch deferral
void workaround_on_txn_close(const uint8_t* sent, uint16_t count, uint8_t reason);
void workaround_after_txn_stored();

}  // namespace vx::sio
