// CD-ROM controller diagnostics: what the guest asked of the drive and how the drive answered.
// Fixed static rings (register and event trace, command history, sector history, per-sector
// timing records, read bursts), each with a running sequence number so a reader can tell a live
// record from an overwritten one; accessors for the debug server; and the console switches.
// Nothing here changes what the guest sees.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/psx_switch.h"
#include "diagnostics/debug_hooks.h"
#include "disc/cdrom_internal.h"
#include "core/host_state.h"
#include "platform/host_clock.h"

// The accessors hand out plain pointers into these rings, so record sizes are part of the
// interface; a field change that alters one stops the build here. At 64 bytes each, 4 MiB holds
// 65,536 trace records.
static_assert(sizeof(CdromTraceRecord) == 64, "trace records are 64 bytes (4 MiB ring)");
static_assert(sizeof(CdromCommandRecord) == 72, "command records are 72 bytes");
static_assert(sizeof(CdromSectorRecord) == 160, "sector records are 160 bytes");
static_assert(sizeof(CdromTimingRecord) == 56, "timing records are 56 bytes");

namespace cdrom {

namespace {

// A sector joins the current burst while it comes at most this many frames after the previous one:
// after frame 100, frame 130 still joins and frame 131 opens a new burst.
constexpr uint32_t k_burst_gap_frames = 30;
// One single-speed sector period, 33,868,800 / 75 = 451,584 cycles. The statistics count
// interrupts that took longer than this to be raised.
constexpr uint64_t k_exposure_1x = k_sector_1x;

// A record ring: record n lives in slot n mod N; `seq` counts every record ever written.
template <class T, uint32_t N> struct Ring {
    T slots[N];
    // Both the number of records written and the number the next one gets, so the newest record is
    // seq - 1 and the oldest still held is seq - N, or 0 before the ring has wrapped.
    uint64_t seq;
    // The slot of the next record, with its sequence number set.
    T& append() {
        // Only the sequence number is set here. The slot still holds the record it replaces, so
        // the caller must fill or clear the other fields.
        T& r = slots[seq % N];
        r.seq = seq++;
        return r;
    }
    // Hands out the live storage, not a copy, in slot order rather than age order. The returned
    // total is needed to read it: a zeroed slot 0 looks like record 0 until the total is above 0.
    uint64_t get(const T** out) const {
        if (out) *out = slots;
        return seq;
    }
    // A ring nothing wrote since it was last cleared (or since the process started) is still
    // zero: clearing it again would only make its pages resident.
    void clear() {
        if (seq != 0) std::memset(slots, 0, sizeof slots);
        // Numbering starts again at 0, so a sequence number saved before a clear no longer
        // identifies the same record.
        seq = 0;
    }
};

Ring<CdromTraceRecord, CDROM_TRACE_SLOTS> s_trace;
Ring<CdromCommandRecord, CDROM_COMMAND_HISTORY_SLOTS> s_commands;
Ring<CdromSectorRecord, CDROM_SECTOR_HISTORY_SLOTS> s_sectors;

// Kept apart from Ring because a record is completed in stages: it is opened when the sector is
// handled, then found again by number when its INT1 is deferred, armed or raised.
CdromTimingRecord s_timing[CDROM_TIMING_SLOTS];
uint64_t s_timing_total = 0;
// Start of the statistics window. A reset moves this mark and leaves the records and their
// numbering alone.
uint64_t s_timing_reset_seq = 0;
uint64_t s_timing_reset_cycle = 0;
uint64_t s_timing_stream_starts = 0;
int64_t s_timing_pending_seq = -1;  // the record whose INT1 is deferred
int64_t s_timing_irq_seq = -1;      // the record whose INT1 was armed last

// Counts and summed delays of read starts and of scheduled second responses.
struct Probe {
    // The delays are summed as they were scheduled, not measured when the response arrives.
    uint64_t count, cycles;
};
Probe s_probe_read_start, s_probe_pause, s_probe_seek, s_probe_motor, s_probe_stop;

CdromBurst s_bursts[CDROM_BURST_SLOTS];
// Counts bursts ever opened, not those held; the newest is in slot (count - 1) mod
// CDROM_BURST_SLOTS.
uint32_t s_burst_count = 0;

// An environment switch, read once: on when set and not starting with '0'.
struct EnvSwitch {
    const char* name;
    // -1 until the first call of on(), then the result of the lookup. Later changes to the
    // environment therefore have no effect.
    int state = -1;
    bool on() {
        if (state < 0) state = psx_switch_on(name, 0);
        return state == 1;
    }
};
EnvSwitch s_dma_trace{"PSX_CD_DMA_TRACE"};
EnvSwitch s_bisect{"PSX_RB_CD_BISECT"};

// Keeps the low eight bits, so a state field of -1 would be recorded as 0xFF.
uint8_t u8_of(int32_t v) { return uint8_t(v); }

// Finds a timing record by number, or returns null if it was never written or has been
// overwritten. The -1 of the two remembered numbers also gives null, so callers need no test of
// their own.
CdromTimingRecord* timing_at(int64_t seq) {
    // The oldest number still held is total - CDROM_TIMING_SLOTS; anything below it has lost its
    // slot to a newer record.
    if (seq < 0 || uint64_t(seq) >= s_timing_total || s_timing_total - uint64_t(seq) > CDROM_TIMING_SLOTS) return nullptr;
    CdromTimingRecord& r = s_timing[uint64_t(seq) % CDROM_TIMING_SLOTS];
    return r.seq == uint64_t(seq) ? &r : nullptr;
}

// 0 means either that nothing is scheduled or that the response is due now; pending_active,
// recorded beside it, tells the two apart.
int32_t pending_due_in() { return cd.pending.active ? cycles_until(cd.pending.due_cycle) : 0; }

// "aa,bb,.." or "-".
void hex_list(char* out, size_t cap, const uint8_t* p, int n) {
    if (n <= 0) {
        std::snprintf(out, cap, "-");
        return;
    }
    size_t len = 0;
    out[0] = 0;
    // Each pass writes at most a comma, two digits and the terminator. Requiring four bytes and
    // one to spare rules out truncation, so the length snprintf returns is the length really
    // written. A full FIFO of 16 values takes 2 + 15 * 3 = 47 characters and fits the 64-byte
    // buffers of log_command.
    for (int i = 0; i < n && len + 4 < cap; ++i) len += size_t(std::snprintf(out + len, cap - len, i ? ",%02x" : "%02x", p[i]));
}

}  // namespace

// Records one event together with the controller's registers at the moment of the call, so whether
// it shows the state before or after a register change depends on where the caller places it.
void trace(uint8_t kind, uint32_t address, uint32_t value, uint8_t extra) {
    CdromTraceRecord& r = s_trace.append();
    // Read position, size and unread flag come from the slot the guest is reading, which need not
    // be the slot written last.
    const RingSlot& slot = current_slot();
    r.address = address;
    r.value = value;
    r.func = g_debug_current_func_addr;
    r.pc = g_debug_last_store_pc;
    r.frame = uint32_t(host_frame_count());
    r.i_stat = i_stat;
    r.kind = kind;
    r.extra = extra;
    r.index_reg = cd.index_reg;
    r.stat_reg = cd.stat_reg;
    r.irq_enable = cd.irq_enable;
    r.irq_flag = cd.irq_flag;
    r.param_count = u8_of(cd.param_count);
    r.response_read = u8_of(cd.response_read);
    r.response_count = u8_of(cd.response_count);
    r.slot_unread = slot.unread() ? 1 : 0;
    r.request_reg = cd.request_reg;
    r.mode_reg = cd.mode_reg;
    r.pending_cmd = cd.pending.cmd;
    r.pending_active = u8_of(cd.pending.active);
    r.reading = u8_of(cd.reading);
    r.read_cmd = cd.read_cmd;
    r.read_pos = slot.read_pos;
    r.size = slot.size;
    r.pending_due_in = pending_due_in();
    r.read_delay = cd.read_delay;
}

void command_history(uint8_t kind, uint8_t command, const uint8_t* params, int count) {
    CdromCommandRecord& r = s_commands.append();
    // append() has already stamped the number and the memset would wipe it, so it is saved and put
    // back. The memset keeps parameters of the overwritten record from showing behind a shorter
    // list.
    const uint64_t seq = r.seq;
    std::memset(&r, 0, sizeof r);
    // Bounds the copy below to the 16 bytes of a parameter FIFO and turns a negative count into 0,
    // which would otherwise become a huge size_t.
    count = std::clamp(count, 0, k_fifo_size);
    r.seq = seq;
    r.cycle = now();
    r.frame = uint32_t(host_frame_count());
    r.func = g_debug_current_func_addr;
    r.pc = g_debug_last_store_pc;
    r.i_stat = i_stat;
    r.kind = kind;
    r.command = command;
    r.param_count = uint8_t(count);
    std::memcpy(r.params, params, size_t(count));
    r.stat_reg = cd.stat_reg;
    r.request_reg = cd.request_reg;
    r.irq_enable = cd.irq_enable;
    r.irq_flag = cd.irq_flag;
    r.mode_reg = cd.mode_reg;
    r.seek_min = cd.seek_min;
    r.seek_sec = cd.seek_sec;
    r.seek_sect = cd.seek_sect;
    r.read_min = u8_of(cd.read_min);
    r.read_sec = u8_of(cd.read_sec);
    r.read_sect = u8_of(cd.read_sect);
    r.read_cmd = cd.read_cmd;
    r.reading = u8_of(cd.reading);
    r.pending_cmd = cd.pending.cmd;
    r.pending_active = u8_of(cd.pending.active);
    r.queued_cmd = cd.queued_cmd.cmd;
    r.queued = u8_of(cd.queued_cmd.queued);
}

void sector_history(int lba, int size, const SectorHeader& h, bool delivered, bool xa_audio, const uint8_t* data) {
    CdromSectorRecord& r = s_sectors.append();
    r.lba = lba;
    r.size = size;
    r.frame = uint32_t(host_frame_count());
    r.mode_reg = cd.mode_reg;
    // Taken from cd.last and not from an argument, so it describes this sector only if the caller
    // has already updated cd.last.
    r.have_raw = cd.last.have_raw;
    r.header_mode = h.mode;
    r.file = h.file;
    r.channel = h.channel;
    r.submode = h.submode;
    r.coding = h.coding;
    r.delivered = delivered ? 1 : 0;
    r.xa_audio = xa_audio ? 1 : 0;
    r.not_delivered = delivered ? 0 : 1;
    // The capture length is fixed and does not follow `size`, so `data` must have at least this
    // many readable bytes.
    r.captured = CDROM_SECTOR_CAPTURE_BYTES;
    std::memcpy(r.data, data, CDROM_SECTOR_CAPTURE_BYTES);
}

void clear_sector_history_ring() { s_sectors.clear(); }

// Opens the record of a sector being handled and returns its number, which the caller passes to
// the marking functions below.
uint64_t timing_open(int lba) {
    const uint64_t n = s_timing_total++;
    CdromTimingRecord& r = s_timing[n % CDROM_TIMING_SLOTS];
    r = CdromTimingRecord{};
    r.seq = n;
    // next_due is 0 when no read is running. The current cycle then stands in as the deadline, and
    // the sector counts as exactly on time.
    r.due_cycle = cd.next_due ? cd.next_due : now();
    r.handled_cycle = now();
    r.frame = uint32_t(host_frame_count());
    r.lba = lba;
    return n;
}

// Adds flags to those already set. If the record has been overwritten in the meantime, the mark is
// dropped silently.
void timing_mark(uint64_t seq, uint8_t flags) {
    if (CdromTimingRecord* r = timing_at(int64_t(seq))) r->flags |= flags;
}

// For an INT1 armed as soon as its sector was handled; one that had to wait goes through
// timing_deferred and timing_arm_deferred instead.
void timing_mark_armed(uint64_t seq) {
    if (CdromTimingRecord* r = timing_at(int64_t(seq))) {
        r->flags |= CDROM_TIMING_DELIVERED | CDROM_TIMING_ARMED;
        r->armed_cycle = now();
    }
    // Set even when the record is gone, so that the next raise is not credited to an earlier
    // sector.
    s_timing_irq_seq = int64_t(seq);
}

// The sector was delivered but its INT1 has to wait. The number is remembered because
// timing_arm_deferred and timing_replace_deferred take no argument.
void timing_deferred(uint64_t seq) {
    timing_mark(seq, CDROM_TIMING_DELIVERED | CDROM_TIMING_DEFERRED);
    s_timing_pending_seq = int64_t(seq);
}

// Marks the waiting record as lost. The remembered number stays in place until timing_deferred
// stores the successor's, so this has to be called before timing_deferred or the new record would
// be marked.
void timing_replace_deferred() {
    if (CdromTimingRecord* r = timing_at(s_timing_pending_seq)) r->flags |= CDROM_TIMING_LOST;
}

// Moves the waiting record to armed. With none waiting, both remembered numbers end up -1 and a
// following raise is credited to no record.
void timing_arm_deferred() {
    if (CdromTimingRecord* r = timing_at(s_timing_pending_seq)) {
        r->flags |= CDROM_TIMING_ARMED;
        r->armed_cycle = now();
    }
    s_timing_irq_seq = s_timing_pending_seq;
    s_timing_pending_seq = -1;
}

void timing_mark_raised() {
    CdromTimingRecord* r = timing_at(s_timing_irq_seq);
    // Only the first raise after arming sets the time; a repeated one would make the exposure
    // delay look longer than it was.
    if (!r || (r->flags & CDROM_TIMING_RAISED)) return;
    r->flags |= CDROM_TIMING_RAISED;
    r->raised_cycle = now();
}

void timing_note_stream_start(uint32_t first_delay) {
    ++s_probe_read_start.count;
    s_probe_read_start.cycles += first_delay;
    ++s_timing_stream_starts;
}

// Adds a scheduled second response to the sums of its command group. Both seek commands share one
// sum, and commands outside the four groups are not counted.
void probe_note_schedule(uint8_t cmd, uint32_t delay) {
    Probe* p = nullptr;
    switch (cmd) {
    case CMD_MOTORON: p = &s_probe_motor; break;
    case CMD_STOP: p = &s_probe_stop; break;
    case CMD_PAUSE: p = &s_probe_pause; break;
    case CMD_SEEKL:
    case CMD_SEEKP: p = &s_probe_seek; break;
    default: return;
    }
    ++p->count;
    p->cycles += delay;
}

// Adds a sector to the newest burst, or opens another burst when there is none or the pause since
// its last sector was too long.
void burst_note_sector() {
    const uint32_t frame = uint32_t(host_frame_count());
    const uint64_t tick = vx::platform::host_tick_ms();
    CdromBurst* b = s_burst_count ? &s_bursts[(s_burst_count - 1) % CDROM_BURST_SLOTS] : nullptr;
    // The sum is formed in 64 bits so that it cannot wrap when the frame counter is near the top
    // of its 32-bit range.
    if (!b || uint64_t(b->last_frame) + k_burst_gap_frames < frame) {
        b = &s_bursts[s_burst_count++ % CDROM_BURST_SLOTS];
        *b = CdromBurst{frame, frame, tick, tick, 0, 0, 0};
    }
    ++b->sectors;
    b->last_frame = frame;
    b->last_tick = tick;
    // Rate and divisor are rewritten for each sector, so a finished burst shows the values of its
    // last one. A divisor of 0 marks a sector read while a warm route was active.
    b->rate = burst_rate();
    b->divisor = warm_route_active() ? 0 : g_disc_speed_divisor;
    // Comes last, so that anything this changes in the route first shows in the next sector's
    // values.
    warm_route_count_sector();
}

namespace {
// Interrupt overwrites since start-up (a diagnostic count: a reset of the controller keeps it).
CdromIrqOverwrites s_overwrites = {};
}  // namespace

void note_irq_overwrite(uint8_t prev_int, uint8_t new_int) {
    const uint32_t frame = uint32_t(host_frame_count());
    // The first_* fields are written once, while the old count is still 0; the last_* fields
    // follow each overwrite.
    if (s_overwrites.count++ == 0) {
        s_overwrites.first_prev = prev_int;
        s_overwrites.first_new = new_int;
        s_overwrites.first_frame = frame;
    }
    s_overwrites.last_prev = prev_int;
    s_overwrites.last_new = new_int;
    s_overwrites.last_frame = frame;
}

// A result of 0 may be a real frame number, so the caller must look at `any`, which must not be
// null.
int32_t latest_burst_last_frame(bool* any) {
    *any = s_burst_count != 0;
    return *any ? int32_t(s_bursts[(s_burst_count - 1) % CDROM_BURST_SLOTS].last_frame) : 0;
}

bool dma_trace_on() { return s_dma_trace.on(); }

void log_read_start(uint32_t first_delay, int lba) {
    // This line has its own environment switch, whereas log_command asks the netplay object.
    if (!s_bisect.on()) return;
    std::fprintf(stderr,
                 "vantrelix: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 (unsigned long long)now(), interrupts_get_cycles_since_vblank(), int(first_delay), cd.mode_reg,
                 g_disc_speed_divisor, cd.read_cmd, lba, cd.seek_min, cd.seek_sec, cd.seek_sect, cd.irq_flag,
                 cycles_until(cd.irq_present_due));
    std::fflush(stderr);
}

void log_command(const char* phase, uint8_t cmd, const uint8_t* params, int count) {
    if (!g_psx_netplay->cd_bisect()) return;
    count = std::clamp(count, 0, k_fifo_size);
    char ptext[64], rtext[64];
    hex_list(ptext, sizeof ptext, params, count);
    hex_list(rtext, sizeof rtext, cd.response_fifo, std::clamp(cd.response_count, 0, k_fifo_size));
    // 0 and -1 stand for "not looked up"; only Gettn and Gettd with a parameter replace them.
    int tracks = 0, td_lba = -1;
    if (cmd == CMD_GETTN) {
        tracks = iso_track_count(disc);
    } else if (cmd == CMD_GETTD && count >= 1) {
        const uint8_t p = params[0];
        // Track 0 and 0xAA both ask for the end of the disc, which is its sector count. 0xAA needs
        // its own test because from_bcd turns it into 10 * 10 + 10 = 110; an ordinary 0x12 gives
        // track 12.
        td_lba = (p == 0xAA || from_bcd(p) == 0) ? int(iso_sector_count(disc)) : int(iso_track_start_lba(disc, from_bcd(p)));
    }
    std::fprintf(stderr,
                 "vantrelix: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
                 "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
                 "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
                 phase, g_psx_netplay->sim_tick(), (unsigned long long)now(), interrupts_get_cycles_since_vblank(), cmd,
                 count, ptext, cd.stat_reg, cd.response_count, rtext, cd.irq_flag, cd.mode_reg, cd.reading,
                 cd.pending.active, pending_due_in(), cd.pending.active ? cd.pending.cmd : 0, cd.seek_min,
                 cd.seek_sec, cd.seek_sect, cd.setloc_lba, cd.read_min, cd.read_sec, cd.read_sect, tracks, td_lba,
                 g_psx_netplay->resimulating() ? 1 : 0);
    std::fflush(stderr);
}

}  // namespace cdrom

using namespace cdrom;

extern "C" {

uint64_t cdrom_debug_get_trace(const CdromTraceRecord** out) { return s_trace.get(out); }
void cdrom_debug_clear_trace(void) { s_trace.clear(); }
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out) { return s_commands.get(out); }
void cdrom_debug_clear_command_history(void) { s_commands.clear(); }
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out) { return s_sectors.get(out); }
void cdrom_debug_clear_sector_history(void) { s_sectors.clear(); }

// Copies part of the last sector and returns the number of bytes copied. `info` is filled even
// when nothing is copied, so a caller can pass a null `dst` to ask for the state alone.
uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t length, uint8_t* dst, CdromLastSectorInfo* info) {
    const RingSlot& slot = current_slot();
    if (info) {
        // The first three fields describe the slot the guest is reading and the others the last
        // sector read from the disc; with eight ring slots these can be different sectors.
        info->slot_unread = slot.unread() ? 1 : 0;
        info->read_pos = slot.read_pos;
        info->size = slot.size;
        info->last_sector_lba = cd.last.lba;
        info->last_sector_size = cd.last.size;
        info->last_sector_frame = cd.last.frame;
        info->last_sector_mode = cd.last.mode;
        info->last_sector_have_raw = cd.last.have_raw;
    }
    // Keeps the range inside the buffer whatever the size field holds; a negative size counts as
    // empty.
    const uint32_t size = uint32_t(std::clamp(cd.last.size, 0, k_slot_bytes));
    if (!dst || offset >= size) return 0;
    // The offset test above keeps this subtraction from wrapping. With 2,048 bytes held, offset
    // 2,040 and length 100 give 8 bytes.
    const uint32_t n = std::min(length, size - offset);
    std::memcpy(dst, cd.last.buffer + offset, n);
    return n;
}

CdromDebugState* cdrom_debug_snapshot(CdromDebugState* out) {
    if (!out) return nullptr;
    // Clears padding as well as fields, so two snapshots of the same state also match byte for
    // byte.
    std::memset(out, 0, sizeof *out);
    const RingSlot& slot = current_slot();
    CdromDebugState& d = *out;
    d.trace_seq = s_trace.seq;
    d.index_reg = cd.index_reg;
    d.stat_reg = cd.stat_reg;
    d.request_reg = cd.request_reg;
    d.irq_enable = cd.irq_enable;
    d.irq_flag = cd.irq_flag;
    d.mode_reg = cd.mode_reg;
    d.seek_min = cd.seek_min;
    d.seek_sec = cd.seek_sec;
    d.seek_sect = cd.seek_sect;
    d.pending_cmd = cd.pending.cmd;
    d.queued_cmd = cd.queued_cmd.cmd;
    d.queued = u8_of(cd.queued_cmd.queued);
    d.queued_count = u8_of(cd.queued_cmd.count);
    d.disc_present = has_disc() ? 1 : 0;
    d.param_count = cd.param_count;
    d.response_read = cd.response_read;
    d.response_count = cd.response_count;
    d.read_pos = slot.read_pos;
    d.slot_unread = slot.unread() ? 1 : 0;
    d.size = slot.size;
    d.reading = cd.reading;
    d.read_min = cd.read_min;
    d.read_sec = cd.read_sec;
    d.read_sect = cd.read_sect;
    d.read_cmd = cd.read_cmd;
    d.filter_file = cd.filter_file;
    d.filter_channel = cd.filter_channel;
    d.cd_muted = cd.cd_muted;
    d.read_delay = cd.read_delay;
    // Like the other countdown, relative to the current cycle: 0 when the time is reached or none
    // is set.
    d.irq_present_in = cycles_until(cd.irq_present_due);
    d.pending_active = cd.pending.active;
    d.pending_due_in = pending_due_in();
    d.pending_phase = cd.pending.phase;
    d.disc_speed_divisor = g_disc_speed_divisor;
    d.i_stat = i_stat;
    d.last_sector_lba = cd.last.lba;
    d.last_sector_size = cd.last.size;
    d.last_sector_frame = cd.last.frame;
    d.last_sector_mode = cd.last.mode;
    d.last_sector_have_raw = cd.last.have_raw;
    // These totals live outside `cd`, so they run on across a controller initialisation and a
    // snapshot restore.
    d.int1_pended = counters.int1_pended;
    d.int1_lost = counters.int1_lost;
    d.ring_starved = counters.ring_starved;
    d.ring_dropped = counters.ring_dropped;
    d.accel_consumer_waits = counters.accel_consumer_waits;
    d.accel_consumer_wait_cycles = counters.accel_consumer_wait_cycles;
    d.pending_dataready = cd.pending_dataready;
    return out;
}

// Takes a whole snapshot and keeps five fields. The LBA is that of the last sector read, while
// size and position belong to the guest's current slot.
void cdrom_dma_probe(CdromDmaProbe* out) {
    if (!out) return;
    CdromDebugState d;
    cdrom_debug_snapshot(&d);
    *out = CdromDmaProbe{d.last_sector_lba, d.size, d.read_pos, uint8_t(d.slot_unread), d.mode_reg};
}

int cdrom_get_bursts(CdromBurst* out, int capacity) {
    if (!out || capacity <= 0) return 0;
    // The capacity was checked to be positive before this conversion; a negative one would become
    // a very large unsigned limit.
    const uint32_t n = std::min({uint32_t(capacity), s_burst_count, uint32_t(CDROM_BURST_SLOTS)});
    // Newest first: after five bursts in a ring that has not wrapped, the output takes slots 4, 3,
    // 2 and so on.
    for (uint32_t k = 0; k < n; ++k) out[k] = s_bursts[(s_burst_count - 1 - k) % CDROM_BURST_SLOTS];
    return int(n);
}

uint32_t cdrom_get_burst_total(void) { return s_burst_count; }

// Starts a new statistics window without touching the records, so numbers held for a deferred or
// armed INT1 stay valid. With 500 records written, the statistics then begin at record 500. Bursts
// and the interrupt counters are not reset.
uint64_t cdrom_timing_reset(void) {
    s_timing_reset_seq = s_timing_total;
    s_timing_reset_cycle = now();
    s_timing_stream_starts = 0;
    s_probe_read_start = s_probe_pause = s_probe_seek = s_probe_motor = s_probe_stop = Probe{};
    return s_timing_reset_cycle;
}

uint64_t cdrom_timing_total(void) { return s_timing_total; }

// Copies one record out and returns 1, or returns 0 when the record is no longer held or `out` is
// null.
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out) {
    const CdromTimingRecord* r = timing_at(int64_t(seq));
    if (!r || !out) return 0;
    *out = *r;
    return 1;
}

// Writes the members of a JSON object without the enclosing braces, which the caller has to add.
// It only reads, so repeated calls work on the same window.
int cdrom_timing_stats_json(char* buf, int size) {
    const uint64_t total = s_timing_total;
    const uint64_t records = total - s_timing_reset_seq;
    const uint64_t dropped = records > CDROM_TIMING_SLOTS ? records - CDROM_TIMING_SLOTS : 0;
    // The window starts at the reset or at the oldest record held, whichever is later. If the ring
    // had 1,000 slots, a reset at 200 and a total of 1,500 would give 1,300 records, 300 of them
    // dropped, and a first of 500.
    const uint64_t first = std::max(s_timing_reset_seq, total > CDROM_TIMING_SLOTS ? total - CDROM_TIMING_SLOTS : 0);
    uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, over_1x = 0;
    uint64_t pended = 0, lost = 0, refills = 0, lowest_due = UINT64_MAX, highest_handled = 0;
    for (uint64_t s = first; s < total; ++s) {
        const CdromTimingRecord* r = timing_at(int64_t(s));
        // Sectors that were never marked delivered are left out of all the sums below, though they
        // still count in "records".
        if (!r || !(r->flags & CDROM_TIMING_DELIVERED)) continue;
        ++data;
        lowest_due = std::min(lowest_due, r->due_cycle);
        highest_handled = std::max(highest_handled, r->handled_cycle);
        // Tested first because the unsigned difference below would wrap. Early sectors are only
        // counted and enter neither the lateness sum nor the bins.
        if (r->handled_cycle < r->due_cycle) {
            ++early;
        } else {
            const uint64_t d = r->handled_cycle - r->due_cycle;
            if (d == 0) ++exact;
            else ++late;
            late_sum += d;
            late_max = std::max(late_max, d);
            // The bins are exact, 1 to 64, 65 to 1,024, 1,025 to 5,000 and above 5,000 cycles
            // late; a delay of 64 falls in the second and 65 in the third.
            ++bins[d == 0 ? 0 : d <= 64 ? 1 : d <= 1024 ? 2 : d <= 5000 ? 3 : 4];
        }
        if (r->flags & CDROM_TIMING_ARMED) {
            const uint64_t a = r->armed_cycle - r->handled_cycle;
            ++armed;
            arm_sum += a;
            arm_max = std::max(arm_max, a);
        }
        if (r->flags & CDROM_TIMING_RAISED) {
            // Measured from the handling of the sector, not from the arming, so the time an INT1
            // spent deferred is included.
            const uint64_t e = r->raised_cycle - r->handled_cycle;
            ++exposed;
            exp_sum += e;
            exp_max = std::max(exp_max, e);
            if (e > k_exposure_1x) ++over_1x;
        }
        if (r->flags & CDROM_TIMING_DEFERRED) ++pended;
        if (r->flags & CDROM_TIMING_LOST) ++lost;
        if (r->flags & CDROM_TIMING_DMA_REFILL) ++refills;
    }
    if (!buf || size <= 0) return 0;
    // Without delivered sectors the lowest deadline is still UINT64_MAX, and the subtraction would
    // give a meaningless span.
    const uint64_t span = data ? highest_handled - lowest_due : 0;
    // A plain sum of scheduled delays, in which delays that overlapped in time are counted in
    // full.
    const uint64_t latency = s_probe_read_start.cycles + s_probe_pause.cycles + s_probe_seek.cycles +
                             s_probe_motor.cycles + s_probe_stop.cycles;
    // Integer average, 0 when nothing was counted. Lateness is averaged over late sectors only,
    // since exact ones add nothing to the sum.
    auto avg = [](uint64_t sum, uint64_t n) { return n ? sum / n : 0; };
    using ull = unsigned long long;
    // snprintf returns the length the whole text needs, so a result of `size` or more means the
    // output was cut short.
    return std::snprintf(
        buf, size_t(size),
        "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
        "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
        "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
        "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
        "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
        "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,"
        "\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
        ull(s_timing_stream_starts), ull(records), ull(dropped), ull(data), ull(exact), ull(early), ull(late),
        ull(avg(late_sum, late)), ull(late_max), ull(bins[0]), ull(bins[1]), ull(bins[2]), ull(bins[3]), ull(bins[4]),
        ull(armed), ull(avg(arm_sum, armed)), ull(arm_max), ull(exposed), ull(avg(exp_sum, exposed)), ull(exp_max),
        ull(over_1x), ull(pended), ull(lost), ull(refills), ull(span), ull(now() - s_timing_reset_cycle),
        ull(s_probe_read_start.count), ull(s_probe_read_start.cycles), ull(s_probe_pause.count),
        ull(s_probe_pause.cycles), ull(s_probe_seek.count), ull(s_probe_seek.cycles), ull(s_probe_motor.count),
        ull(s_probe_motor.cycles), ull(s_probe_stop.count), ull(s_probe_stop.cycles), ull(latency));
}

uint64_t cdrom_get_dataready_fires(void) { return counters.dataready_fires; }

void cdrom_get_irq_overwrites(CdromIrqOverwrites* out) {
    if (out) *out = cdrom::s_overwrites;
}

}  // extern "C"
