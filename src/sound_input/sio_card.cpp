// The memory card behind each controller port as the guest sees it through the SIO0 port: the
// read ('R'), write ('W') and identify ('S') commands, byte by byte, with the FLAG byte, the XOR
// checksum and the end codes.
//
// One state machine serves both ports. Each port keeps a saved copy of it, loaded when a
// conversation starts and given back the FLAG byte when it ends, so each card keeps its own FLAG
// (0x08 from power-on until the card's first write command). Sectors come from and go to the card
// images; an accepted write is written through to the card's file at once.
#include "diagnostics/card_data_writes.h"
#include "sound_input/memcard.h"
#include "sound_input/sio_internal.h"

namespace vx::sio {

namespace {

CardCounters s_counters;

enum CardCommand : uint8_t { k_cmd_read = 0x52, k_cmd_write = 0x57, k_cmd_id = 0x53 };

constexpr uint8_t k_end_good = 0x47;     // 'G'
constexpr uint8_t k_end_bad_sum = 0x4E;  // 'N'
constexpr uint8_t k_end_bad_sector = 0xFF;

// Card states; the numbers are part of the saved state.
enum CardState : int32_t {
    k_idle = 0, k_cmd = 1, k_id1 = 2, k_id2 = 3, k_msb = 4, k_lsb = 5,
    k_read_ack1 = 6, k_read_ack2 = 7, k_read_msb = 8, k_read_lsb = 9, k_read_data = 10, k_read_sum = 11,
    k_read_end = 12,
    k_write_first = 13, k_write_data = 14, k_write_sum = 15, k_write_ack1 = 16, k_write_ack2 = 17, k_write_end = 18,
    k_info1 = 19, k_info2 = 20, k_info3 = 21, k_info4 = 22,
};

uint8_t sector_checksum(const CardMachine& mc) {
    uint8_t x = mc.msb ^ mc.lsb;
    for (uint8_t b : mc.data) x ^= b;
    return x;
}

// Idle, keeping the FLAG byte (and the last sector's bytes, which nothing reads while idle).
void idle_record(CardRecord& r) {
    const uint8_t flag = r.flag;
    r.state = k_idle;
    r.cmd = 0;
    r.sector = 0;
    r.msb = r.lsb = 0;
    r.data_idx = 0;
    r.checksum = 0;
    r.flag = flag;
}

void read_setup(CardMachine& mc) {
    mc.sector = uint16_t(mc.msb << 8 | mc.lsb);
    if (mc.sector >= k_card_sectors || memcard_read_sector(int(mc.slot), mc.sector, mc.data) != 0)
        for (uint8_t& b : mc.data) b = 0xFF;
    mc.checksum = sector_checksum(mc);
    mc.data_idx = 0;
}

void read_end(const CardMachine& mc) {
    ++s_counters.reads_done;
    card_read_summary_record(uint8_t(mc.slot), mc.cmd, mc.sector, mc.checksum, uint8_t(mc.data_idx), mc.data);
}

// Checks the received checksum and writes the sector through to the card's file.
void write_end(CardMachine& mc, uint8_t received_sum) {
    mc.sector = uint16_t(mc.msb << 8 | mc.lsb);
    if (mc.sector >= k_card_sectors) {
        mc.checksum = k_end_bad_sector;
    } else if (received_sum != sector_checksum(mc)) {
        mc.checksum = k_end_bad_sum;
    } else {
        if (memcard_write_sector(int(mc.slot), mc.sector, mc.data) == 0) memcard_flush(int(mc.slot));
        mc.checksum = k_end_good;
    }
}

}  // namespace

CardCounters& card_counters() { return s_counters; }

void mc_process_byte(uint8_t b) {
    SioState& s = state();
    CardMachine& mc = s.mc;
    if (mc.state > s_counters.max_state) s_counters.max_state = mc.state;
    uint8_t reply = 0xFF;
    int32_t next = k_idle;
    bool ack = true;
    switch (mc.state) {
        case k_idle:
            mc.slot = s.selected_slot;
            ack = memcard_is_present(int(mc.slot)) != 0;
            if (ack) {
                ++s_counters.acks;
                next = k_cmd;
            }
            break;
        case k_cmd:
            if (b == k_cmd_read || b == k_cmd_write || b == k_cmd_id) {
                ++s_counters.cmds;
                if (b == k_cmd_read) ++s_counters.reads;
                mc.cmd = b;
                reply = mc.flag;
                next = k_id1;
            } else {
                ack = false;
            }
            break;
        case k_id1: reply = 0x5A, next = k_id2; break;
        case k_id2: reply = 0x5D, next = mc.cmd == k_cmd_id ? k_info1 : k_msb; break;
        case k_msb:
            mc.msb = b;
            reply = 0x00, next = k_lsb;
            break;
        case k_lsb:
            mc.lsb = b;
            mc.sector = uint16_t(mc.msb << 8 | mc.lsb);
            if (mc.cmd == k_cmd_write) {
                reply = mc.msb, next = k_write_first;
                mc.data_idx = 0;
            } else {
                read_setup(mc);
                reply = 0x00, next = k_read_ack1;
            }
            break;
        case k_read_ack1: reply = 0x5C, next = k_read_ack2; break;
        case k_read_ack2: reply = 0x5D, next = k_read_msb; break;
        case k_read_msb: reply = mc.msb, next = k_read_lsb; break;
        case k_read_lsb:
            reply = mc.lsb, next = k_read_data;
            mc.data_idx = 0;
            break;
        case k_read_data:
            if (mc.data_idx < 0 || mc.data_idx >= k_card_sector_bytes) {  // not reachable; never index outside
                ack = false;
                break;
            }
            reply = mc.data[mc.data_idx++];
            next = mc.data_idx == k_card_sector_bytes ? k_read_sum : k_read_data;
            break;
        case k_read_sum: reply = mc.checksum, next = k_read_end; break;
        case k_read_end:
            reply = mc.sector < k_card_sectors ? k_end_good : k_end_bad_sector;
            ack = false;
            read_end(mc);
            break;
        case k_write_first:
            mc.data[0] = b;
            mc.data_idx = 1;
            reply = mc.lsb, next = k_write_data;
            break;
        case k_write_data:
            if (mc.data_idx < 0 || mc.data_idx >= k_card_sector_bytes) {
                ack = false;
                break;
            }
            mc.data[mc.data_idx++] = b;
            reply = 0x00;
            next = mc.data_idx == k_card_sector_bytes ? k_write_sum : k_write_data;
            break;
        case k_write_sum:
            write_end(mc, b);
            reply = 0x00, next = k_write_ack1;
            break;
        case k_write_ack1: reply = 0x5C, next = k_write_ack2; break;
        case k_write_ack2: reply = 0x5D, next = k_write_end; break;
        case k_write_end:
            reply = mc.checksum;  // the end code
            mc.flag = 0x00;       // whatever the end code: the card has seen a write command
            ack = false;
            break;
        case k_info1: reply = 0x04, next = k_info2; break;
        case k_info2: reply = 0x00, next = k_info3; break;
        case k_info3: reply = 0x00, next = k_info4; break;
        case k_info4:
            reply = 0x80;
            ack = false;
            break;
        default: ack = false; break;
    }
    mc.state = next;
    s.rx_data = reply;
    if (ack) s.stat |= k_stat_ack;
    s.stat |= k_stat_byte_done;
}

void mc_load_slot(int port) {
    CardMachine& mc = state().mc;
    static_cast<CardRecord&>(mc) = state().mc_slots[port & 1];
}

void mc_idle_all() {
    SioState& s = state();
    idle_record(s.mc);
    for (CardRecord& r : s.mc_slots) idle_record(r);
}

void mc_reset_all() {
    SioState& s = state();
    s.mc = CardMachine{};
    for (CardRecord& r : s.mc_slots) r = CardRecord{};
}

bool card_busy() {
    const SioState& s = state();
    return s.mc.state != k_idle || s.mc_slots[0].state != k_idle || s.mc_slots[1].state != k_idle;
}

}  // namespace vx::sio
