// CD-ROM read path: the read stream started by ReadN/ReadS, one sector per period at drive speed
// (or an accelerated period), an eight-slot ring of sector buffers that the data port and DMA
// channel 3 read from, the data-ready interrupt (INT1) deferred while another interrupt is
// outstanding, and the controller's face towards the device-service schedule.
//
// Only the newest sector is ever announced: when the guest falls behind, older unread slots are
// overwritten and a deferred INT1 is replaced by the newer one. Nothing here allocates; a sector
// costs at most two copies of its bytes plus the history capture.
#include <algorithm>
#include <cstring>

#include "core/dma.h"
#include "core/psx_cycles.h"
#include "diagnostics/event_ring.h"
#include "disc/cdrom_internal.h"
#include "core/host_state.h"
#include "sound_input/spu_cd_input.h"

namespace cdrom {

namespace {

constexpr int k_event_detail_read_start = 0x12;
constexpr uint32_t k_tick_cycles = 33868;  // one millisecond

uint32_t normal_period() { return (cd.mode_reg & MODE_DOUBLE_SPEED) ? k_sector_2x : k_sector_1x; }

bool stream_timing_exempt() { return cd.xa.active || (cd.mode_reg & MODE_STREAM_BITS); }

// The guest has not taken the previous sector yet.
bool consumer_busy() { return cd.pending_dataready || (cd.irq_flag != 0 && !dma_cdrom_transfer_active()); }

// The warm-route hold: the read timer stops without limit while the consumer is busy.
bool warm_route_hold() { return warm_route_active() && consumer_busy(); }

void advance_read_position() {
    if (++cd.read_sect >= 75) {
        cd.read_sect = 0;
        if (++cd.read_sec > 59) {
            cd.read_sec = 0;
            ++cd.read_min;
        }
    }
}

// Reads the sector at the given absolute time into the ring; 1 when a data sector went in.
int read_sector_at(int min, int sec, int sect) {
    const int lba = msf_to_lba(min, sec, sect);
    uint8_t raw[k_raw_bytes];
    uint8_t cooked[k_user_bytes];
    const uint8_t* user = cooked;
    SectorHeader h{};
    bool have_raw = false;
    std::memset(raw, 0, sizeof raw);
    if (disc && iso_read_raw_sector(disc, lba, raw, k_raw_bytes)) {
        have_raw = true;
        user = raw + k_raw_user_offset;
        h.mode = raw[15];
        if (h.mode == 2) {
            h.file = raw[16];
            h.channel = raw[17];
            h.submode = raw[18];
            h.coding = raw[19];
        }
    } else if (!disc || !iso_read_sector(disc, lba, cooked, k_user_bytes)) {
        std::memset(cooked, 0, sizeof cooked);  // a failed read still delivers a (zero) sector
    }

    const bool xa_audio = maybe_deliver_xa_audio(raw, lba, h) != 0;
    const bool rt_audio = (cd.mode_reg & MODE_XA_FILTER) && h.mode == 2 && (h.submode & SUBMODE_RT_AUDIO) == SUBMODE_RT_AUDIO;
    const bool delivered = !xa_audio && !rt_audio;
    LastSector& last = cd.last;
    int size = k_user_bytes;
    if (!delivered) {
        std::memcpy(last.buffer, user, k_user_bytes);
        std::memset(last.buffer + k_user_bytes, 0, k_slot_bytes - k_user_bytes);
        last.size = k_user_bytes;
    } else {
        const int m = (cd.ring_write + 1) % k_ring_slots;
        RingSlot& slot = cd.ring[m];
        if (slot.unread()) ++counters.ring_dropped;
        std::memset(slot.data, 0, sizeof slot.data);
        if (!(cd.mode_reg & MODE_WHOLE_SECTOR)) {
            std::memcpy(slot.data, user, k_user_bytes);
            size = k_user_bytes;
        } else if (have_raw) {
            std::memcpy(slot.data, raw + k_raw_header_offset, k_slot_bytes);
            size = k_slot_bytes;
        } else {
            // A 2,048-byte image: the header is made up, the subheader stays zero.
            slot.data[0] = to_bcd(min);
            slot.data[1] = to_bcd(sec);
            slot.data[2] = to_bcd(sect);
            slot.data[3] = 0x02;
            std::memcpy(slot.data + 12, user, k_user_bytes);
            size = k_user_bytes + 12;
        }
        slot.size = size;
        slot.read_pos = 0;
        cd.ring_write = m;
        std::memcpy(last.buffer, slot.data, size_t(size));
        burst_note_sector();
        last.size = size;
    }
    last.lba = lba;
    last.header = h;
    last.frame = uint32_t(host_frame_count());
    last.mode = cd.mode_reg;
    last.have_raw = have_raw ? 1 : 0;
    sector_history(lba, delivered ? size : k_user_bytes, h, delivered, xa_audio,
                   delivered ? cd.ring[cd.ring_write].data : user);
    trace('S', 0, uint32_t(lba), 0);
    if (!delivered)
        trace('s', 0, uint32_t(h.file) << 24 | uint32_t(h.channel) << 16 | uint32_t(h.submode) << 8 | h.coding, 0);
    return delivered ? 1 : 0;
}

// Step 5 of an advance: the read timer, and a sector when one is due. Kept out of line, as the
// other steps' rare work: every device service advances the drive, and the advance itself is
// then a few tests.
// Accelerated reads wait for the guest, but never longer than one drive period.
bool accelerated_read_waits() {
    return !cd.xa.active && !(cd.mode_reg & MODE_HOLD_EXEMPT_BITS) && g_disc_speed_divisor != 1 && consumer_busy() &&
           cd.accel_block_accum < int32_t(normal_period());
}

[[gnu::noinline]] void advance_read_stream(uint32_t n) {
    if (warm_route_hold()) {
        warm_route_count_wait(n);
        return;
    }
    if (accelerated_read_waits()) {
        // Accelerated reads wait for the guest, but never longer than one drive period. The read
        // timer stands still meanwhile though its delay is the drive's next event.
        psx_devices_note_change();
        cd.accel_block_accum += int32_t(std::min<uint32_t>(n, 0x7FFFFFFF - uint32_t(cd.accel_block_accum)));
        ++counters.accel_consumer_waits;
        counters.accel_consumer_wait_cycles += n;
        return;
    }
    cd.read_delay -= int32_t(std::min<uint32_t>(n, 0x3FFFFFFF));
    if (cd.read_delay > 0) return;
    psx_devices_note_change();  // a sector: the next one's delay, perhaps an interrupt

    const uint64_t rec = timing_open(msf_to_lba(cd.read_min, cd.read_sec, cd.read_sect));
    const bool delivered = read_sector_at(cd.read_min, cd.read_sec, cd.read_sect) != 0;
    advance_read_position();
    if (cd.irq_flag != 0 && dma_cdrom_transfer_active()) {
        // A running DMA takes the new sector without an interrupt.
        if (delivered) {
            cd.ring_read = cd.ring_write;
            timing_mark(rec, CDROM_TIMING_DELIVERED | CDROM_TIMING_DMA_REFILL);
        }
    } else if (cd.irq_flag != 0) {
        if (delivered) {
            cd.ring_read = cd.ring_write;
            if (cd.pending_dataready) {
                ++counters.int1_lost;
                trace('P', 0, uint32_t(cd.last.lba), 0);
                timing_replace_deferred();
            }
            cd.pending_dataready = 1;
            cd.pending_dataready_stat = cd.stat_reg;
            cd.pending_dataready_slot = cd.ring_write;
            ++counters.int1_pended;
            timing_deferred(rec);
        }
    } else {
        if (current_slot().unread()) trace('O', 0, uint32_t(current_slot().read_pos), 0);
        if (delivered) {
            cd.ring_read = cd.ring_write;
            answer({cd.stat_reg}, INT1);
            ++counters.dataready_fires;
            timing_mark_armed(rec);
        }
    }
    cd.accel_block_accum = 0;
    const uint32_t p = stream_timing_exempt() ? normal_period() : accelerated_sector_period(normal_period());
    cd.read_delay += int32_t(p);
    if (cd.read_delay <= 0) cd.read_delay = int32_t(p);
    cd.next_due = now() + uint32_t(cd.read_delay);
}

[[gnu::noinline]] void fire_deferred_dataready() {
    cd.ring_read = cd.pending_dataready_slot;
    cd.pending_dataready = 0;
    answer({cd.pending_dataready_stat}, INT1);
    timing_arm_deferred();
    ++counters.dataready_fires;
}

// Step 4 of an advance: a deferred data-ready once the guest has acknowledged.
void deliver_deferred_dataready() {
    if (cd.pending_present_due != 0 && now() >= cd.pending_present_due) {
        psx_devices_note_change();
        cd.pending_present_due = 0;
    }
    if (!cd.pending_dataready || cd.irq_flag != 0 || cd.pending_present_due != 0) return;
    fire_deferred_dataready();
}

// The lid and interrupt steps of an advance. Every device service advances the drive, mostly with
// the lid shut and no interrupt flagged or one already latched, where both would do nothing: they
// are not called then.
void settle_lid_and_irq() {
    if (cd.lid_irq_pending || cd.lid.open) process_lid_state();
    if (cd.irq_flag != 0 && !cd.intc_request_latched) present_irq();
}

// Nothing in an advance but the read stream and the CD audio timers can act: no lid or interrupt
// to settle, no second response due or command queued, no deferred data-ready. Most device
// services find the drive so; the advance is then those timers and the final settle alone.
bool only_timers_act() {
    return !(cd.lid_irq_pending | cd.lid.open | cd.pending.active | cd.queued_cmd.queued | cd.pending_dataready) &&
           cd.pending_present_due == 0 && (cd.irq_flag == 0 || cd.intc_request_latched);
}

}  // namespace

void clear_deferred_dataready() {
    cd.pending_dataready = 0;
    cd.pending_dataready_stat = 0;
    cd.pending_dataready_slot = 0;
    cd.pending_present_due = 0;
}

void reset_read_state() {
    for (RingSlot& s : cd.ring) {
        std::memset(s.data, 0, sizeof s.data);
        s.size = 0;
        s.read_pos = 0;
    }
    cd.ring_read = cd.ring_write = 0;
    stop_reading();
    cd.read_min = cd.read_sec = cd.read_sect = 0;
    cd.accel_block_accum = 0;
    std::memset(&cd.last, 0, sizeof cd.last);
    cd.last.lba = -1;
}

void start_read_stream(uint8_t k) {
    cd.request_reg &= uint8_t(~REQUEST_DATA);
    stop_cdda();
    for (RingSlot& s : cd.ring) s.size = s.read_pos = 0;
    cd.stat_reg &= uint8_t(~STAT_PLAYING);
    cd.ring_read = cd.ring_write = 0;
    clear_deferred_dataready();
    if (cd.mode_reg & MODE_XA_ADPCM) {
        reset_xa();
        spu_cd_audio_reset();
    }
    cd.read_cmd = k;
    cd.setloc_pending = 0;
    cd.read_min = cd.seek_min;
    cd.read_sec = cd.seek_sec;
    cd.read_sect = cd.seek_sect;
    uint32_t d = (cd.mode_reg & MODE_DOUBLE_SPEED) ? k_first_sector_2x : k_first_sector_1x;
    if (!stream_timing_exempt()) d = accelerated_sector_period(d);
    cd.read_delay = int32_t(d);
    cd.accel_block_accum = 0;
    cd.stat_reg |= STAT_READING;
    cd.next_due = now() + d;
    cd.reading = 1;
    timing_note_stream_start(d);
    event_ring_record_aux(EVT_ENQ, k_event_detail_read_start, d);
    log_read_start(d, msf_to_lba(cd.read_min, cd.read_sec, cd.read_sect));
}

int read_continues_current_stream() {
    if (!cd.reading) return 0;
    const int32_t at = cd.read_min * 4500 + cd.read_sec * 75 + cd.read_sect;
    if (cd.setloc_pending && at != cd.setloc_lba + k_lead_in) return 0;
    cd.setloc_pending = 0;
    answer({cd.stat_reg}, INT3, false);
    return 1;
}

}  // namespace cdrom

using namespace cdrom;

extern "C" {

void cdrom_advance(uint32_t n) {
    if (only_timers_act()) {
        // With neither timer running nothing moves: the settle would find what the test found.
        if (!(cd.reading | cd.cdda.playing | cd.cdda.data_end_pending)) return;
        if (cd.reading) advance_read_stream(n);
        if (cd.cdda.playing | cd.cdda.data_end_pending) process_cdda_stream(int(std::min<uint32_t>(n, 0x7FFFFFFF)));
        settle_lid_and_irq();  // a sector may have armed its interrupt
        return;
    }
    settle_lid_and_irq();
    bool queue_may_run = true;
    if (cd.pending.active && now() >= cd.pending.due_cycle) {
        if (cd.irq_flag != 0) queue_may_run = false;
        else process_pending();
    }
    if (queue_may_run && cd.queued_cmd.queued && cd.irq_flag == 0) run_queued_command();
    deliver_deferred_dataready();
    if (cd.reading) advance_read_stream(n);
    process_cdda_stream(int(std::min<uint32_t>(n, 0x7FFFFFFF)));
    settle_lid_and_irq();
}

int cdrom_busy(void) { return !only_timers_act() || (cd.reading | cd.cdda.playing | cd.cdda.data_end_pending) != 0; }

int cdrom_quiet_for(uint32_t n) {
    if (!only_timers_act() || cd.cdda.data_end_pending) return 0;
    if (cd.cdda.playing && int64_t(n) >= cd.cdda.delay) return 0;
    // Both holds of a read wait on a busy consumer: asked first, a read whose sector the guest has
    // taken is quiet without them (the schedule asks at every device access).
    if (cd.reading && (int64_t(n) >= cd.read_delay || (consumer_busy() && (warm_route_hold() || accelerated_read_waits()))))
        return 0;
    return 1;
}

void cdrom_tick(void) { cdrom_advance(k_tick_cycles); }

uint32_t cdrom_cycles_to_irq(uint32_t imask) {
    if (!(imask & (1u << 2))) return 0xFFFFFFFFu;
    const uint64_t t = now();
    uint32_t r = 0xFFFFFFFFu;
    auto until = [t](uint64_t due) { return uint32_t(std::min<uint64_t>(due - t, 0x7FFFFFFF)); };
    if (cd.irq_flag & cd.irq_enable & 7) {
        // Once raised and latched, nothing more can happen until the guest acknowledges.
        if (!cd.intc_request_latched) r = t >= cd.irq_present_due ? 0 : until(cd.irq_present_due);
        if (cd.pending.active && t < cd.pending.due_cycle) r = std::min(r, until(cd.pending.due_cycle));
    } else if (cd.pending.active) {
        if (t < cd.pending.due_cycle) r = until(cd.pending.due_cycle);
        else r = cd.irq_flag == 0 ? 0 : 0xFFFFFFFFu;
    }
    if (cd.pending_present_due != 0) r = t >= cd.pending_present_due ? 0 : std::min(r, until(cd.pending_present_due));
    if (cd.reading && !warm_route_hold() && cd.read_delay > 0) r = std::min(r, uint32_t(cd.read_delay));
    return r;
}

uint32_t cdrom_cycles_to_audio_event(void) {
    if (cd.cdda.data_end_pending) return 0;
    if (!cd.cdda.playing) return 0xFFFFFFFFu;
    return cd.cdda.delay <= 0 ? 0 : uint32_t(cd.cdda.delay);
}

int cdrom_dma_ready(void) {
    RingSlot& s = current_slot();
    if ((cd.request_reg & REQUEST_DATA) && s.read_pos + 3 < s.size) return 1;
    if (!s.unread() && cd.ring_read != cd.ring_write) ++counters.ring_starved;
    return 0;
}

uint32_t cdrom_dma_read(void) {
    if (!cdrom_dma_ready()) return 0;
    RingSlot& s = current_slot();
    const uint8_t* p = s.data + s.read_pos;
    const uint32_t w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    s.read_pos += 4;
    if (dma_trace_on()) trace('D', 0, w, 4);
    return w;
}

uint32_t cdrom_dma_sector_word_count(void) {
    const RingSlot& s = current_slot();
    if (s.size > 0) return uint32_t(s.size + 3) / 4;
    return (cd.mode_reg & MODE_WHOLE_SECTOR) ? 585 : 512;
}

int32_t cdrom_get_setloc_lba(void) { return cd.setloc_lba; }
int32_t cdrom_get_delivered_lba(void) { return cd.last.lba; }

}  // extern "C"
