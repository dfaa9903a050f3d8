// The SIO0 port's block in a machine snapshot: registers, pad exchange and guest-set pad state,
// the memory-card state machine with both ports' saved records, transfer timing, the last
// acknowledge's description and the rumble state, 557 bytes little-endian with no gaps. Savestate
// files carry it, so the layout is a stored format; the older 541-byte block without the rumble
// section is still read.
//
// One walk per section, through the shared section cursor, drives the size, the section ends, the
// writer and the reader, so they cannot disagree. A read parses into a copy of the port and commits
// it only when the copy is one the port can run from: the card's port and data index are
// bounds-checked, since the state machine indexes its saved records and its 128-byte sector
// buffer with them. Host-fed pad input, the mode lock, the card images and the diagnostic records
// are not in the block.
#include <cstring>

#include "core/psx_cycles.h"
#include "core/snapshot_section.h"
#include "sound_input/sio.h"
#include "sound_input/sio_internal.h"

namespace vx::sio {

namespace {

constexpr void header(SectionCursor& c, SioState& s) {
    c.field(s.tx_data), c.field(s.rx_data), c.field(s.stat), c.field(s.mode), c.field(s.ctrl), c.field(s.baud);
}

constexpr void pads(SectionCursor& c, SioState& s) {
    c.field(s.pads[0].analog), c.field(s.pads[1].analog), c.field(s.pad_connected);
    c.field(s.pad_x.state), c.field(s.selected_slot);
    c.field(s.pad_x.response);
    c.field(s.pad_x.len), c.field(s.pad_x.idx), c.field(s.pad_x.cmd);
    c.field(s.pads[0].in_config), c.field(s.pads[1].in_config);
    // A type request travels sign-extended to 16 bits; the low byte is what comes back.
    c.field_as<int16_t>(s.pads[0].type_req), c.field_as<int16_t>(s.pads[1].type_req);
}

constexpr void card_record(SectionCursor& c, CardRecord& m) {
    c.field(m.state), c.field(m.cmd), c.field(m.sector), c.field(m.msb), c.field(m.lsb);
    c.field(m.data);
    c.field(m.data_idx), c.field(m.checksum), c.field(m.flag);
}

constexpr void card(SectionCursor& c, SioState& s) {
    c.field(s.mc.state), c.field(s.mc.slot), c.field(s.mc.cmd), c.field(s.mc.sector), c.field(s.mc.msb),
        c.field(s.mc.lsb);
    c.field(s.mc.data);
    c.field(s.mc.data_idx), c.field(s.mc.checksum), c.field(s.mc.flag);
    card_record(c, s.mc_slots[0]);
    card_record(c, s.mc_slots[1]);
    c.field(s.active_device);
}

constexpr void pacing(SectionCursor& c, SioState& s, uint32_t& timing_active) {
    Timing& t = s.t;
    c.field(timing_active), c.field(t.shift_active), c.field(t.shift_byte), c.field(t.shift_remaining);
    c.field(t.tx_buffered), c.field(t.tx_buffer), c.field(t.shift_ack_irq_en), c.field(t.tx_buffer_ack_irq_en);
    c.field(t.pending_ack), c.field(t.ack_remaining), c.field(t.pending_ack_irq_en);
    c.field(t.bus_owner), c.field(t.bus_byte_index), c.field(t.irq_pending), c.field(t.irq_countdown);
    c.field(t.ack_visible_reads);
}

constexpr void irq_description(SectionCursor& c, SioState& s) {
    c.field(s.t.irq_source), c.field(s.t.irq_slot), c.field(s.t.irq_delay), c.field(s.t.irq_mc_state),
        c.field(s.t.irq_byte_seq);
}

constexpr void rumble(SectionCursor& c, SioState& s) {
    c.field(s.pads[0].rumble_map), c.field(s.pads[1].rumble_map);
    c.field(s.pads[0].rumble_small), c.field(s.pads[1].rumble_small);
    c.field(s.pads[0].rumble_large), c.field(s.pads[1].rumble_large);
}

// Walks the block; `ends` (may be null) receives the five section ends.
constexpr void walk(SectionCursor& c, SioState& s, uint32_t& timing_active, bool with_rumble, uint32_t* ends) {
    header(c, s);
    if (ends) ends[0] = uint32_t(c.count());
    pads(c, s);
    if (ends) ends[1] = uint32_t(c.count());
    card(c, s);
    if (ends) ends[2] = uint32_t(c.count());
    pacing(c, s, timing_active);
    if (ends) ends[3] = uint32_t(c.count());
    irq_description(c, s);
    if (with_rumble) rumble(c, s);
    if (ends) ends[4] = uint32_t(c.count());
}

constexpr uint32_t block_bytes(bool with_rumble) {
    SioState s{};
    uint32_t timing_active = 0;
    return section_bytes([&](SectionCursor& c) { walk(c, s, timing_active, with_rumble, nullptr); });
}
// The older block lacks only the rumble section at its end.
constexpr uint32_t k_block_bytes = block_bytes(true), k_block_bytes_no_rumble = block_bytes(false);
static_assert(k_block_bytes == 557 && k_block_bytes_no_rumble == 541, "the stored layout");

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

uint32_t sio_snapshot_bytes(void) { return k_block_bytes; }

void sio_snapshot_write(uint8_t* buf) {
    if (!buf) return;
    SectionCursor c = SectionCursor::writer(buf, k_block_bytes);
    walk(c, state(), g_sio_timing_active, true, nullptr);
}

int sio_snapshot_read(const uint8_t* buf, uint32_t size) {
    if (!buf || (size != k_block_bytes && size != k_block_bytes_no_rumble)) return 0;
    const bool with_rumble = size == k_block_bytes;
    SioState s = state();
    uint32_t timing_active = g_sio_timing_active;
    SectionCursor c = SectionCursor::reader(buf, size);
    walk(c, s, timing_active, with_rumble, nullptr);
    if (!c.complete() || !restorable(s)) return 0;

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
    psx_devices_note_change();
    if (g_sio_timing_active) psx_devices_reschedule();  // a restored byte or ACK is due on its cycle
    return 1;
}

void sio_snapshot_section_ends(uint32_t out[5]) {
    if (!out) return;
    SectionCursor c = SectionCursor::counter();
    walk(c, state(), g_sio_timing_active, true, out);
}

}  // extern "C"
