// Card read summary and card data-write watch (see card_data_writes.h). The summary keeps only the
// first reads after a reset because the start of a card session is what goes wrong; the watch is
// armed by a data-register read during a card read's data phase and answers the question "where
// did that byte go" with the store that wrote it to RAM.
#include "diagnostics/card_data_writes.h"

#include <cassert>
#include <cstring>

#include "core/psx_cycles.h"
#include "core/store_observers.h"
#include "diagnostics/debug_hooks.h"

extern "C" {
int g_card_data_writes_armed = 0;
}

namespace {

card_read_summary_rec s_summary[CARD_READ_SUMMARY_CAP];
int s_summary_count = 0;
uint64_t s_summary_seq = 0;

struct Armed {
    uint8_t value;
    uint16_t card_state;
    uint8_t data_idx;
    uint8_t port;
};
Armed s_armed;

// The bus's store path sees the watch through its observer bit, kept with the flag here.
void set_armed(bool on) {
    g_card_data_writes_armed = on ? 1 : 0;
    psx_store_observer_set(PSX_STORE_OBS_CARD_DATA, on);
}

card_data_write_rec s_writes[CARD_DATA_WRITES_CAP];
uint32_t s_writes_head = 0;
uint64_t s_writes_seq = 0;

}  // namespace

extern "C" {

void card_read_summary_record(uint8_t port, uint8_t cmd, uint16_t sector, uint8_t checksum, uint8_t data_idx,
                              const uint8_t* data) {
    if (s_summary_count >= CARD_READ_SUMMARY_CAP) return;
    card_read_summary_rec& r = s_summary[s_summary_count++];
    std::memset(&r, 0, sizeof r);
    r.seq = s_summary_seq++;
    r.cycle = psx_get_cycle_count();
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.sector = sector;
    r.port = port;
    r.cmd = cmd;
    r.checksum = checksum;
    r.data_idx = data_idx;
    if (data) std::memcpy(r.first16, data, sizeof r.first16);
}

int card_read_summary_get(const card_read_summary_rec** ring) {
    if (ring) *ring = s_summary;
    return s_summary_count;
}

void card_read_summary_reset(void) {
    std::memset(s_summary, 0, sizeof s_summary);
    s_summary_count = 0;
    s_summary_seq = 0;
}

void card_read_summary_set_dest(uint32_t dest) {
    if (s_summary_count > 0) s_summary[s_summary_count - 1].dest = dest;
}

void card_data_writes_arm(uint8_t value, uint16_t card_state, uint8_t data_idx, uint8_t port) {
    s_armed = {value, card_state, data_idx, port};
    set_armed(true);
}

int card_data_writes_check(uint32_t off, uint32_t value, uint8_t size) {
    if (!g_card_data_writes_armed || uint8_t(value) != s_armed.value) return 0;
    assert(s_writes_head == s_writes_seq % CARD_DATA_WRITES_CAP);  // the next slot of the ring
    card_data_write_rec& r = s_writes[s_writes_head];
    r.seq = s_writes_seq++;
    r.cycle = psx_get_cycle_count();
    r.ram_off = off & 0x1FFFFFu;
    r.store_pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.value = value;
    r.card_state = s_armed.card_state;
    r.data_idx = s_armed.data_idx;
    r.width = size;
    r.port = s_armed.port;
    s_writes_head = (s_writes_head + 1) % CARD_DATA_WRITES_CAP;
    set_armed(false);
    return 1;
}

int card_data_writes_get(const card_data_write_rec** ring, uint64_t* total, uint32_t* head) {
    if (ring) *ring = s_writes;
    if (total) *total = s_writes_seq;
    if (head) *head = s_writes_head;
    return s_writes_seq < CARD_DATA_WRITES_CAP ? int(s_writes_seq) : CARD_DATA_WRITES_CAP;
}

void card_data_writes_reset(void) {
    std::memset(s_writes, 0, sizeof s_writes);
    s_writes_head = 0;
    s_writes_seq = 0;
    set_armed(false);
}

}  // extern "C"
