// The SIO0 port's block in a machine snapshot: registers, pad exchange and guest-set pad state,
// the memory-card state machine with both ports' saved records, transfer timing, the last
// acknowledge's description and the rumble state, 557 bytes little-endian with no gaps. Savestate
// files carry it, so the layout is a stored format; the older 541-byte block without the rumble
// section is still read.
//
// One emitter per section drives the size, the section ends, the writer and the reader, so they
// cannot disagree. A read parses into a copy of the port and commits it only when the copy is one
// the port can run from: the card's port and data index are bounds-checked, since the state
// machine indexes its saved records and its 128-byte sector buffer with them. Host-fed pad input,
// the mode lock, the card images and the diagnostic records are not in the block.
#include <cassert>
#include <cstring>

#include "core/psx_cycles.h"
#include "sound_input/sio.h"
#include "sound_input/sio_internal.h"

namespace vx::sio {

namespace {

constexpr uint32_t k_block_bytes = 557;
constexpr uint32_t k_block_bytes_no_rumble = 541;

// Write position (null while only counting) or read position, the end, and the bytes walked. A
// field that would cross the end stops the walk.
struct Cursor {
    uint8_t* w = nullptr;
    const uint8_t* r = nullptr;
    const uint8_t* end = nullptr;
    uint32_t count = 0;
    bool ok = true;

    void bytes(uint8_t* p, uint32_t n) {
        if (!ok) return;
        if (w || r) {
            const uint8_t* at = w ? w : r;
            if (uint32_t(end - at) < n) {
                ok = false;
                return;
            }
            if (w) std::memcpy(w, p, n), w += n;
            else std::memcpy(p, r, n), r += n;
        }
        count += n;
    }
    void u8(uint8_t& v) { bytes(&v, 1); }
    template <typename T> void le(T& v) {
        uint8_t b[sizeof(T)];
        for (unsigned i = 0; i < sizeof(T); ++i) b[i] = uint8_t(uint64_t(v) >> (8 * i));
        bytes(b, sizeof(T));
        if (r) {
            uint64_t x = 0;
            for (unsigned i = 0; i < sizeof(T); ++i) x |= uint64_t(b[i]) << (8 * i);
            v = T(x);
        }
    }
    void u16(uint16_t& v) { le(v); }
    void u32(uint32_t& v) { le(v); }
    void i32(int32_t& v) {
        uint32_t u = uint32_t(v);
        le(u);
        v = int32_t(u);
    }
    // A type request travels sign-extended to 16 bits; the low byte is what comes back.
    void i8_as_i16(int8_t& v) {
        uint16_t u = uint16_t(int16_t(v));
        le(u);
        v = int8_t(uint8_t(u));
    }
};

void header(Cursor& c, SioState& s) {
    c.u8(s.tx_data), c.u8(s.rx_data), c.u16(s.stat), c.u16(s.mode), c.u16(s.ctrl), c.u16(s.baud);
}

void pads(Cursor& c, SioState& s) {
    c.u8(s.pads[0].analog), c.u8(s.pads[1].analog), c.u8(s.pad_connected);
    c.u32(s.pad_x.state), c.u32(s.selected_slot);
    c.bytes(s.pad_x.response, k_pad_reply_max);
    c.u8(s.pad_x.len), c.u8(s.pad_x.idx), c.u8(s.pad_x.cmd);
    c.u8(s.pads[0].in_config), c.u8(s.pads[1].in_config);
    c.i8_as_i16(s.pads[0].type_req), c.i8_as_i16(s.pads[1].type_req);
}

void card_record(Cursor& c, CardRecord& m) {
    c.i32(m.state), c.u8(m.cmd), c.u16(m.sector), c.u8(m.msb), c.u8(m.lsb);
    c.bytes(m.data, k_card_sector_bytes);
    c.i32(m.data_idx), c.u8(m.checksum), c.u8(m.flag);
}

void card(Cursor& c, SioState& s) {
    c.i32(s.mc.state), c.u32(s.mc.slot), c.u8(s.mc.cmd), c.u16(s.mc.sector), c.u8(s.mc.msb), c.u8(s.mc.lsb);
    c.bytes(s.mc.data, k_card_sector_bytes);
    c.i32(s.mc.data_idx), c.u8(s.mc.checksum), c.u8(s.mc.flag);
    card_record(c, s.mc_slots[0]);
    card_record(c, s.mc_slots[1]);
    c.u32(s.active_device);
}

void pacing(Cursor& c, SioState& s, uint32_t& timing_active) {
    Timing& t = s.t;
    c.u32(timing_active), c.u32(t.shift_active), c.u8(t.shift_byte), c.i32(t.shift_remaining);
    c.u32(t.tx_buffered), c.u8(t.tx_buffer), c.u32(t.shift_ack_irq_en), c.u32(t.tx_buffer_ack_irq_en);
    c.u32(t.pending_ack), c.i32(t.ack_remaining), c.u32(t.pending_ack_irq_en);
    c.u32(t.bus_owner), c.u32(t.bus_byte_index), c.u32(t.irq_pending), c.u32(t.irq_countdown);
    c.u32(t.ack_visible_reads);
}

void irq_description(Cursor& c, SioState& s) {
    c.u8(s.t.irq_source), c.u8(s.t.irq_slot), c.u8(s.t.irq_delay), c.u8(s.t.irq_mc_state), c.u32(s.t.irq_byte_seq);
}

void rumble(Cursor& c, SioState& s) {
    c.bytes(s.pads[0].rumble_map, k_rumble_map_len), c.bytes(s.pads[1].rumble_map, k_rumble_map_len);
    c.u8(s.pads[0].rumble_small), c.u8(s.pads[1].rumble_small);
    c.u8(s.pads[0].rumble_large), c.u8(s.pads[1].rumble_large);
}

// Walks the block; `ends` (may be null) receives the five section ends.
void walk(Cursor& c, SioState& s, uint32_t& timing_active, bool with_rumble, uint32_t* ends) {
    header(c, s);
    if (ends) ends[0] = c.count;
    pads(c, s);
    if (ends) ends[1] = c.count;
    card(c, s);
    if (ends) ends[2] = c.count;
    pacing(c, s, timing_active);
    if (ends) ends[3] = c.count;
    irq_description(c, s);
    if (with_rumble) rumble(c, s);
    if (ends) ends[4] = c.count;
}

bool record_restorable(const CardRecord& r) { return r.data_idx >= 0 && r.data_idx <= k_card_sector_bytes; }

// States the port can run from: the card's port indexes the saved records, the data index the
// 128-byte sector buffer.
bool restorable(const SioState& s) {
    return s.mc.slot <= 1 && record_restorable(s.mc) && record_restorable(s.mc_slots[0]) &&
           record_restorable(s.mc_slots[1]);
}

}  // namespace

}  // namespace vx::sio

using namespace vx::sio;

extern "C" {

uint32_t sio_snapshot_bytes(void) {
    Cursor c;
    SioState s = state();
    uint32_t ta = g_sio_timing_active;
    walk(c, s, ta, true, nullptr);
    assert(c.count == k_block_bytes);
    return c.count;
}

void sio_snapshot_write(uint8_t* buf) {
    if (!buf) return;
    Cursor c;
    c.w = buf;
    c.end = buf + k_block_bytes;
    walk(c, state(), g_sio_timing_active, true, nullptr);
}

int sio_snapshot_read(const uint8_t* buf, uint32_t size) {
    if (!buf || (size != k_block_bytes && size != k_block_bytes_no_rumble)) return 0;
    const bool with_rumble = size == k_block_bytes;
    SioState s = state();
    uint32_t timing_active = g_sio_timing_active;
    Cursor c;
    c.r = buf;
    c.end = buf + size;
    walk(c, s, timing_active, with_rumble, nullptr);
    if (!c.ok || c.count != size || !restorable(s)) return 0;

    s.pad_x.active_logical = s.selected_slot <= 1 ? s.selected_slot : 0xFFFFFFFFu;
    if (s.pad_x.len > k_pad_reply_max) s.pad_x = PadExchange{0, s.pad_x.active_logical, 0, {}, 0, 0};
    if (!with_rumble) {
        // Older blocks: the usual map (second byte after a poll's command drives the small motor,
        // the third the large one), motors stopped.
        for (Pad& p : s.pads) {
            const uint8_t map[k_rumble_map_len] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
            std::memcpy(p.rumble_map, map, sizeof map);
            p.rumble_small = p.rumble_large = 0;
        }
    }
    state() = s;
    g_sio_timing_active = timing_active;
    set_trace_seq(s.t.irq_byte_seq);
    if (g_sio_timing_active) psx_devices_reschedule();  // a restored byte or ACK is due on its cycle
    return 1;
}

void sio_snapshot_section_ends(uint32_t out[5]) {
    if (!out) return;
    Cursor c;
    SioState s = state();
    uint32_t ta = g_sio_timing_active;
    walk(c, s, ta, true, out);
}

}  // extern "C"
