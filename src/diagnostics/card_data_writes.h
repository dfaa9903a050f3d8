// Two memory-card diagnostics: a summary of the first card reads that complete, and a watch that
// finds where the guest stores a byte it has just read from a card's data phase. Both are fixed
// static arrays; emulation thread only.
#pragma once
#include <cstdint>

constexpr int CARD_READ_SUMMARY_CAP = 32;
constexpr int CARD_DATA_WRITES_CAP = 4096;

extern "C" {

struct card_read_summary_rec {
    uint64_t seq;
    uint64_t cycle;
    uint32_t func;
    uint32_t store_pc;
    uint16_t sector;
    uint8_t port;
    uint8_t cmd;
    uint8_t checksum;
    uint8_t data_idx;
    uint32_t dest;        // 0 unless card_read_summary_set_dest stored one
    uint8_t first16[16];  // the sector's first 16 bytes
};

// Appends while fewer than 32 reads are recorded since the last reset; `data` may be null.
void card_read_summary_record(uint8_t port, uint8_t cmd, uint16_t sector, uint8_t checksum, uint8_t data_idx,
                              const uint8_t* data);
int card_read_summary_get(const card_read_summary_rec** ring);  // returns the count
void card_read_summary_reset(void);
void card_read_summary_set_dest(uint32_t dest);  // into the newest record

struct card_data_write_rec {
    uint64_t seq;
    uint64_t cycle;
    uint32_t ram_off;     // 0..0x1FFFFF
    uint32_t store_pc;
    uint32_t func;
    uint32_t value;
    uint16_t card_state;  // at arming
    uint8_t data_idx;     // at arming
    uint8_t width;        // 1, 2 or 4
    uint8_t port;         // at arming
};

// Non-zero while a byte read from a card waits to be seen stored; the bus calls
// card_data_writes_check for RAM stores only then.
extern int g_card_data_writes_armed;
void card_data_writes_arm(uint8_t value, uint16_t card_state, uint8_t data_idx, uint8_t port);
// A RAM store of `size` bytes: when armed and the value's low byte is the armed byte, records it,
// disarms and returns 1; otherwise 0.
int card_data_writes_check(uint32_t off, uint32_t value, uint8_t size);
// The ring, the total recorded and the write index; returns the valid records (at most 4,096).
int card_data_writes_get(const card_data_write_rec** ring, uint64_t* total, uint32_t* head);
void card_data_writes_reset(void);
}
