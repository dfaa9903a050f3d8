// Diagnostic records of the SIO0 port and its memory-card path: a trace of every routed byte, a
// ring of the SIO interrupts, a log of card transactions, counters, and the direct pad mode's
// arm audit. None of it changes what the guest sees, except that closing a card transaction
// drives the card workaround. Every ring is a fixed array written through a wrapping index with a
// separate running sequence; nothing is allocated at run time. Emulation thread only.
#pragma once
#include <cstdint>

constexpr int SIO_TRACE_CAP = 1048576;
constexpr int SIO_IRQ_CAP = 1048576;
constexpr int SIO_TXN_CAP = 65536;
constexpr int SIO_TXN_BYTES_KEPT = 256;

extern "C" {

// One byte routed by the port.
struct sio_trace_rec {
    uint32_t seq;
    uint8_t sent;
    uint8_t reply;
    uint8_t mc_state_before;
    uint8_t mc_state_after;  // 0 for pad and unclaimed bytes
    uint8_t device_before;   // 1 pad, 2 card, 0 none
    uint8_t device_after;
    uint16_t ctrl;
    uint32_t func;           // guest function running
    uint8_t card_abort;      // this byte ended a card command without completing it
    uint8_t countdown;       // the restored interrupt countdown, capped at 255
    uint8_t in_exception;
    uint8_t bios_byte;       // guest byte at 0x00007514 (a BIOS variable)
    uint32_t sr;
    uint8_t slot_state[2];   // each port's saved card state
};

// One IRQ 7 raised by the port.
struct sio_irq_rec {
    uint32_t irq_seq;
    uint32_t byte_seq;       // byte that caused it
    uint32_t istat_before;
    uint32_t istat_after;
    uint32_t mc_state;       // card state at that byte
    uint32_t active_device;
    uint32_t ctrl;
    uint32_t func;
    uint32_t bios_byte;
    uint8_t source;          // 1 card, 2 pad
    uint8_t port;
    uint8_t delay;           // 170
};

// One card transaction: from an address byte to the command's end, a port reset or a deselect.
struct sio_card_txn_rec {
    uint32_t txn_seq;
    uint32_t open_byte_seq;
    uint32_t last_byte_seq;
    uint32_t open_func;
    uint32_t close_func;
    uint8_t port;
    uint8_t cmd;             // first non-zero command byte seen
    int16_t sector;          // -1 until known
    uint16_t acks;
    uint8_t close_state;
    uint8_t close_reason;    // 1 completed, 3 port reset, 5 command refused, 6 cut in the middle
    uint16_t bytes;          // bytes exchanged (saturating)
    uint8_t sent[SIO_TXN_BYTES_KEPT];
    uint8_t reply[SIO_TXN_BYTES_KEPT];
};

// Burst statistics: not kept in this build (always zero).
struct sio_burst_stats {
    uint64_t calls, total_iterations, max_iterations, breaks_idle, breaks_mode_clear, breaks_capped,
        irqs_in_burst, last_iterations, last_break_reason, other;
};

// Each returns its ring's sequence and sets the ring pointer and write index (null outputs skipped).
uint32_t sio_get_trace(const sio_trace_rec** ring, int* index);
uint32_t sio_get_irq_ring(const sio_irq_rec** ring, int* index);
uint32_t sio_get_card_txns(const sio_card_txn_rec** ring, int* index, int* open);
const sio_card_txn_rec* sio_get_card_txn_live(void);  // null when none is open

uint32_t sio_get_mc_probe_count(void);
uint32_t sio_get_mc_ack_count(void);
uint32_t sio_get_mc_cmd_count(void);
uint32_t sio_get_mc_read_count(void);
uint32_t sio_get_mc_read_done(void);
uint32_t sio_get_mc_abort_count(void);
int sio_get_mc_abort_state(void);
uint16_t sio_get_mc_abort_ctrl(void);
int sio_get_mc_max_state(void);
uint32_t sio_get_mc_last_caller(void);
uint32_t sio_get_tx_writes(void);
uint32_t sio_get_tx_gated(void);
uint16_t sio_get_last_ctrl_on_tx(void);
uint64_t sio_get_advance_called(void);
uint64_t sio_get_advance_with_work(void);
// 1, 64, shift active, shift remaining, byte buffered, ACK pending, ACK remaining, bus owner, bus
// byte index, buffered writes, writes dropped busy, 0, promotions, promotions while the card owns
// the bus, pad bytes during a card read's data phase, 0.
void sio_get_pace_state(int64_t out[16]);
void sio_get_burst_stats(sio_burst_stats* out);
// Per record card, pad, none: count, ACKs scheduled, no acknowledge, interrupt disabled, last
// control, status before, status after.
void sio_get_card_arm_audit(uint32_t out[21]);
int sio_get_card_arm_countdown_after(void);
void sio_card_arm_audit_record(int device, int armed, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after,
                               int countdown);
}
