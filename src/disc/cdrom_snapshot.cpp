// CD-ROM controller snapshot block: 4,931 little-endian bytes with no gaps, a stored format that
// two machines in the same state must write identically. One field list (`walk`) serves the size,
// the writer and the reader. Deadlines are stored as delays from the cycle counter at saving, so
// a block restores the same whatever the counter then is.
//
// A restore is read into a copy of the controller, checked, and committed whole: a block whose
// counts or indexes break their limits is refused with nothing changed.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/psx_cycles.h"
#include "core/snapshot_section.h"
#include "disc/cdrom_internal.h"

namespace cdrom {

namespace {

// The block's values that are not the controller's own fields as they stand.
struct Derived {
    int32_t present_delay;  // cycles until irq_present_due
    RingSlot current;       // the slot the guest reads
    int32_t current_unread;
    uint8_t reserved[16];
    uint32_t last_frame;    // written as 0
    int32_t pending_delay;  // cycles until the second response
    int32_t speed_divisor, game_divisor, instant_rate;
};

// The shared field-list cursor: counts, writes or reads, and stops at the first field that would
// pass the end.
using Cursor = SectionCursor;

// The block's fields in their stored order.
void walk(Cursor& k, Controller& c, Derived& d) {
    k.field(c.index_reg);
    k.field(c.stat_reg);
    k.field(c.request_reg);
    k.field(c.irq_enable);
    k.field(c.irq_flag);
    k.field(c.intc_request_latched);
    k.field(c.irq_generation);
    k.field(c.intc_latched_generation);
    k.field(d.present_delay);
    k.bytes(c.param_fifo, sizeof c.param_fifo);
    k.field(c.param_count);
    k.bytes(c.response_fifo, sizeof c.response_fifo);
    k.field(c.response_read);
    k.field(c.response_count);
    k.bytes(d.current.data, sizeof d.current.data);
    k.field(d.current.read_pos);
    k.field(d.current_unread);
    k.field(d.current.size);
    k.bytes(c.last.buffer, sizeof c.last.buffer);
    k.field(c.last.lba);
    k.field(c.last.size);
    k.bytes(d.reserved, sizeof d.reserved);
    k.field(d.last_frame);
    k.field(c.last.mode);
    k.field(c.last.have_raw);
    k.field(c.last.header.mode);
    k.field(c.last.header.file);
    k.field(c.last.header.channel);
    k.field(c.last.header.submode);
    k.field(c.last.header.coding);
    k.field(c.seek_min);
    k.field(c.seek_sec);
    k.field(c.seek_sect);
    k.field(c.setloc_lba);
    k.field(c.setloc_seek_far);
    k.field(c.reading);
    k.field(c.read_min);
    k.field(c.read_sec);
    k.field(c.read_sect);
    k.field(c.mode_reg);
    k.field(c.read_cmd);
    k.field(c.read_delay);
    k.field(c.filter_file);
    k.field(c.filter_channel);
    k.field(c.cd_muted);
    k.field(c.cdda.playing);
    k.field(c.cdda.track);
    k.field(c.cdda.lba);
    k.field(c.cdda.delay);
    k.field(c.cdda.data_end_pending);
    k.field(c.cdda.sectors_played);
    k.field(c.xa.hist_l[0]);
    k.field(c.xa.hist_l[1]);
    k.field(c.xa.hist_r[0]);
    k.field(c.xa.hist_r[1]);
    k.field(c.xa.file);
    k.field(c.xa.channel);
    k.field(c.xa.coding);
    k.field(c.xa.active);
    k.field(d.speed_divisor);
    k.field(d.game_divisor);
    k.field(d.instant_rate);
    k.field(c.pending.cmd);
    k.field(c.pending.active);
    k.field(d.pending_delay);
    k.field(c.pending.phase);
    k.field(c.queued_cmd.cmd);
    k.bytes(c.queued_cmd.params, sizeof c.queued_cmd.params);
    k.field(c.queued_cmd.count);
    k.field(c.queued_cmd.queued);
    k.field(c.pending_dataready);
    k.field(c.pending_dataready_stat);
}

uint32_t block_size() {
    static const uint32_t size = [] {
        Cursor k = Cursor::counter();
        Controller c{};
        Derived d{};
        walk(k, c, d);
        return uint32_t(k.count());
    }();
    return size;
}

Derived capture(const Controller& c) {
    Derived d{};
    d.present_delay = cycles_until(c.irq_present_due);
    d.current = c.ring[c.ring_read];
    d.current_unread = d.current.unread() ? 1 : 0;
    d.last_frame = 0;
    d.pending_delay = c.pending.active ? cycles_until(c.pending.due_cycle) : 0;
    d.speed_divisor = g_disc_speed_divisor;
    d.game_divisor = g_game_divisor;
    d.instant_rate = g_instant_max_per_frame;
    return d;
}

// Counts and indexes the controller relies on: a block breaking any of them is refused.
bool within_limits(const Controller& c, const Derived& d) {
    auto in = [](int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; };
    return c.index_reg <= 3 && in(c.param_count, 0, k_fifo_size) && in(c.response_count, 0, k_fifo_size) &&
           in(c.response_read, 0, c.response_count) && in(c.queued_cmd.count, 0, k_fifo_size) &&
           in(c.last.size, 0, k_slot_bytes) && in(d.instant_rate, 1, 4096);
}

// Turns the stored delays and the current slot back into controller state.
void rebuild(Controller& c, const Derived& d) {
    const uint64_t t = now();
    RingSlot& slot0 = c.ring[0];
    slot0 = d.current;
    if (slot0.size < 0 || slot0.size > k_slot_bytes) slot0.size = 0;
    if (slot0.read_pos < 0 || slot0.read_pos > slot0.size) slot0.read_pos = 0;
    for (int i = 1; i < k_ring_slots; ++i) c.ring[i].size = c.ring[i].read_pos = 0;
    c.ring_read = c.ring_write = 0;
    // A restored deferred data-ready is scheduled again by the next acknowledge.
    c.pending_dataready_slot = 0;
    c.pending_present_due = 0;
    c.last.frame = d.last_frame;
    c.setloc_pending = 0;
    c.irq_present_due = d.present_delay > 0 ? t + uint32_t(d.present_delay) : 0;
    c.pending.due_cycle = c.pending.active ? t + uint32_t(std::max(d.pending_delay, 0)) : 0;
    if (c.reading && c.read_delay > 0) c.next_due = t + uint32_t(c.read_delay);
    else if (!c.reading) c.next_due = 0;
    c.lid = Lid{};
    c.lid_irq_pending = 0;
    if (disc) {
        if ((c.stat_reg & (STAT_ERROR | STAT_SHELL_OPEN)) == (STAT_ERROR | STAT_SHELL_OPEN)) {
            // Saved with the lid open: it stays open for another two seconds.
            c.lid.open = 1;
            c.lid.shell_latch = 1;
            c.lid.close_due = t + k_lid_open_cycles;
        } else if (c.stat_reg & STAT_SHELL_OPEN) {
            c.lid.shell_latch = 1;
        }
    }
}

}  // namespace

}  // namespace cdrom

using namespace cdrom;

extern "C" {

uint32_t cdrom_snapshot_bytes(void) { return block_size(); }

void cdrom_snapshot_write(void* buf) {
    if (!buf) return;
    Derived d = capture(cd);
    Cursor k = Cursor::writer(static_cast<uint8_t*>(buf), block_size());
    walk(k, cd, d);
}

int cdrom_snapshot_read(const void* buf, uint32_t size) {
    if (!buf) return 0;
    if (size != block_size()) {
        std::fprintf(stderr, "vantrelix: cdrom snapshot refused: %u bytes, expected %u\n", size, block_size());
        return 0;
    }
    static Controller staged;  // large: kept off the stack
    staged = cd;
    Derived d{};
    Cursor k = Cursor::reader(static_cast<const uint8_t*>(buf), size);
    walk(k, staged, d);
    if (!k.complete() || !within_limits(staged, d)) {
        std::fprintf(stderr, "vantrelix: cdrom snapshot refused: a count or index is out of range\n");
        return 0;
    }
    rebuild(staged, d);
    cd = staged;
    psx_devices_note_change();
    g_disc_speed_divisor = d.speed_divisor;
    g_game_divisor = d.game_divisor;
    g_instant_max_per_frame = d.instant_rate;
    return 1;
}

}  // extern "C"
