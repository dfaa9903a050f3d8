// Debug commands of the interrupt controller, root counters, vblank pacing, CD-ROM controller and
// DMA unit, with the history rings those devices keep; the CD-ROM sector-timing dump; and the
// disc-loading accelerations (instant-read rate, bursts, interrupt overwrites, turbo loads, the
// audio sink, load transitions). The devices own every value; these handlers only read them
// through the devices' debug accessors and format them. Ring dumps check that a slot still holds
// the record number asked for, so records overwritten meanwhile are skipped.
#include <cstdlib>

#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timers.h"
#include "debug/cmd_util.h"
#include "debug/debug_commands.h"
#include "debug/debug_frontend.h"
#include "diagnostics/debug_hooks.h"
#include "debug/debug_request.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "sound_input/psx_sdl_audio.h"
#include "sound_input/sio.h"

namespace vx::debug {

namespace {

// COP0 status bits the interrupt report names.
constexpr uint32_t k_sr_iec = 1u << 0;
// Status bit 10 masks the processor interrupt line that the PlayStation interrupt controller
// drives, so a pending I_STAT bit reaches the CPU only while both this bit and IEc are set.
constexpr uint32_t k_sr_im2 = 1u << 10;
// With BEV set, the processor takes its exceptions through the vectors in ROM instead of those in
// RAM.
constexpr uint32_t k_sr_bev = 1u << 22;

// A kind byte outside the two known letters still yields a plain word, so the caller can put the
// result between JSON quotes without escaping it.
const char* cd_command_kind(uint8_t kind) { return kind == 'C' ? "exec" : kind == 'Q' ? "queued" : "unknown"; }

// Letter case matters here: 'S' is a sector record and 's' a skipped one, and the pairs 'A'/'a'
// and 'F'/'f' differ in the same way. Folding the case would merge different events.
const char* cd_trace_kind(uint8_t kind) {
    switch (kind) {
    case 'A': return "xa_audio";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
    }
}

// The names are matched in turn, and a kind that matches none of the three gives "unknown". A DICR
// write is reported simply as "write", since the entry carries the register's values before and
// after it.
const char* dma_trace_kind(uint32_t kind) {
    return kind == DMA_TRACE_START ? "start" : kind == DMA_TRACE_DICR_WRITE ? "write"
                                           : kind == DMA_TRACE_COMPLETE   ? "complete"
                                                                          : "unknown";
}

// "frame_lo" and "frame_hi" of the history dumps: -1 (or any negative) is no bound.
struct FrameRange {
    // Both ends are inclusive. They are signed so that a negative value can mean an open end.
    int lo, hi;
    // A field missing from the request takes the default -1, so a request with neither field lets
    // all frames through.
    explicit FrameRange(const char* line)
        : lo(json_get_int(line, "frame_lo", -1)), hi(json_get_int(line, "frame_hi", -1)) {}
    // The sign is tested before the cast because uint32_t(-1) is 4294967295, which as a lower
    // bound would reject nearly all frames. With frame_lo 100 and no frame_hi, frame 99 fails and
    // frame 100 passes.
    bool passes(uint32_t frame) const {
        return (lo < 0 || frame >= uint32_t(lo)) && (hi < 0 || frame <= uint32_t(hi));
    }
};

// Opens a ring dump in a buffer of `per_entry` bytes per asked entry; null (reply sent) on failure.
bool open_dump(HeapText& t, int id, uint64_t total, uint64_t oldest) {
    // The error reply goes out here, so a caller that gets false must return without sending
    // anything more.
    if (!t.ok()) {
        debug_server_send_error(id, "oom");
        return false;
    }
    // The text stops inside the open "entries" array. After a true result the caller has to add
    // its entries and then call close_dump, or the JSON stays unfinished and unsent.
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)oldest);
    return true;
}

// The count follows the array because it is known only once the loop has ended. It can be lower
// than the count asked for when records were filtered out, overwritten, or left out for lack of
// room.
void close_dump(HeapText& t, int emitted) {
    t.add("],\"emitted\":%d}", emitted);
    t.send();
}

}  // namespace

// ---- interrupts, pacing, counters ----

void cmd_irq_state(int id, const char*) {
    // Without a CPU pointer the status register counts as 0, so IEc, IM2 and BEV are all reported
    // as 0 while the interrupt controller's values are still real.
    const uint32_t sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[PSX_COP0_SR] : 0;
    // "pending" is the part of I_STAT that the mask lets through: i_stat 0x05 with i_mask 0x04
    // gives pending 0x04.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
                          "\"cop0_sr\":\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\","
                          "\"dicr\":\"0x%08X\"}",
                          id, i_stat, i_mask, i_stat & i_mask, sr, (sr & k_sr_iec) ? 1 : 0, (sr & k_sr_im2) ? 1 : 0,
                          (sr & k_sr_bev) ? 1 : 0, dma_get_dpcr(), dma_get_dicr());
}

// No rate is worked out here. The reply carries the counters as they stand, so a client that wants
// a rate has to ask twice and divide the difference by the time between.
void cmd_vblank_rate(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,"
                          "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u}",
                          id, (unsigned long long)g_vblank_raise_count, (unsigned long long)g_vblank_deliver_count,
                          (unsigned long long)g_pollhack_vblank_count, g_doff_min_last, g_doff_max_last,
                          unsigned(g_doff_cnt_last));
}

// The four device figures are asked with the same i_mask that the reply prints, so they can be set
// beside the combined figure to see which device sets the next deadline.
void cmd_cycles_to_next_event(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
                          "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                          id, i_stat, i_mask, cycles_to_next_event(), timers_cycles_to_irq(i_mask),
                          cdrom_cycles_to_irq(i_mask), dma_cycles_to_irq(i_mask), sio_cycles_to_irq(i_mask));
}

void cmd_timers_state(int id, const char*) {
    uint16_t counters[3], targets[3];
    uint32_t modes[3], toggles[3], fracs[3];
    // One call fills five parallel arrays, each indexed by the counter's number from 0 to 2, so
    // element i of each array belongs to the same counter.
    timers_get_snapshot(counters, modes, targets, toggles, fracs);
    HeapText t(1024);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"timers\":[", id);
    // The comma goes in front of each element but the first, which keeps the array valid without
    // trimming its end. The mode is cut to 16 bits to match its four hex digits.
    for (int i = 0; i < 3; ++i)
        t.add("%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}",
              i ? "," : "", i, counters[i], modes[i] & 0xFFFFu, targets[i], int(toggles[i]), fracs[i]);
    t.add("]}");
    t.send();
}

// ---- CD-ROM controller ----

void cmd_cdrom_state(int id, const char*) {
    // The struct starts as zeros, so a field the snapshot leaves alone prints as 0 and not as
    // stack garbage.
    CdromDebugState s = {};
    cdrom_debug_snapshot(&s);
    // Several keys differ from the fields behind them: "sector_available" is slot_unread,
    // "read_hold_cycles" is irq_present_in and "int1_pending_now" is pending_dataready.
    // "read_hold_events" is a literal 0 inside the format and takes no argument, so count the
    // conversions with care when adding a key.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":\"0x%02X\",\"stat\":\"0x%02X\","
        "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
        "\"param_count\":%d,\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,"
        "\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,\"read_msf\":[%u,%u,%u],\"read_cmd\":%u,"
        "\"read_delay\":%d,\"read_hold_cycles\":%d,\"read_hold_events\":0,\"int1_pended\":%llu,\"int1_lost\":%llu,"
        "\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,"
        "\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,"
        "\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
        "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
        "\"i_stat\":\"0x%08X\"}",
        id, (unsigned long long)s.trace_seq, s.disc_present, s.index_reg, s.stat_reg, s.request_reg, s.irq_enable,
        s.irq_flag, s.mode_reg, s.param_count, s.response_read, s.response_count, s.slot_unread, s.read_pos, s.size,
        s.reading, unsigned(s.read_min), unsigned(s.read_sec), unsigned(s.read_sect), s.read_cmd, s.read_delay,
        s.irq_present_in, (unsigned long long)s.int1_pended, (unsigned long long)s.int1_lost, s.pending_dataready,
        (unsigned long long)s.accel_consumer_waits, (unsigned long long)s.accel_consumer_wait_cycles,
        (unsigned long long)s.ring_starved, (unsigned long long)s.ring_dropped, s.filter_file, s.filter_channel,
        s.cd_muted, s.seek_min, s.seek_sec, s.seek_sect, s.pending_cmd, s.pending_active, s.pending_due_in,
        s.pending_phase, s.last_sector_lba, s.last_sector_size, s.last_sector_frame, s.last_sector_mode,
        s.last_sector_have_raw, s.i_stat);
}

// Copies a stretch of the last sector out of the controller and prints it as hex, together with
// the state of the current sector. A negative offset is taken as 0, and the length is held between
// 1 and 2340 bytes.
void cmd_cdrom_sector_dump(int id, const char* line) {
    int offset = json_get_int(line, "offset", 0);
    if (offset < 0) offset = 0;
    const int len = clamp_int(json_get_int(line, "len", 128), 1, 2340);
    HeapArray<uint8_t> bytes{size_t(len)};
    // Each byte becomes two hex digits, and 512 bytes are added for the header and the closing
    // text: the default length of 128 asks for 768 bytes.
    HeapText t(size_t(len) * 2 + 512);
    if (!bytes.ok() || !t.ok()) return debug_server_send_error(id, "oom");
    CdromLastSectorInfo info = {};
    // The controller returns how many bytes it copied. That number, not the requested length,
    // bounds the hex loop and is reported as "len", so bytes that were not filled in are not
    // printed.
    const uint32_t copied = cdrom_debug_copy_last_sector(uint32_t(offset), uint32_t(len), bytes.get(), &info);
    t.add("{\"id\":%d,\"ok\":true,\"current\":{\"available\":%u,\"read_pos\":%d,\"size\":%d},\"last\":{\"lba\":%d,"
          "\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%d,\"len\":%u,\"hex\":\"",
          id, info.slot_unread, info.read_pos, info.size, info.last_sector_lba, info.last_sector_size,
          info.last_sector_frame, info.last_sector_mode, info.last_sector_have_raw, offset, copied);
    for (uint32_t i = 0; i < copied; ++i) t.add("%02x", bytes[i]);
    t.add("\"}");
    t.send();
}

// Lists the newest sectors first. The walk goes back through the ring until it has `count` matches
// or reaches the oldest record, so a filter on lba searches the whole ring and not just the last
// `count` records.
void cmd_cdrom_sector_history(int id, const char* line) {
    const CdromSectorRecord* ring = nullptr;
    // The ring pointer starts as null and the loop below tests it, so an accessor that sets no
    // ring gives an empty but valid dump.
    const uint64_t total = cdrom_debug_get_sector_history(&ring), oldest = oldest_of(total, CDROM_SECTOR_HISTORY_SLOTS);
    const int count = clamp_int(json_get_int(line, "count", 64), 1, int(CDROM_SECTOR_HISTORY_SLOTS));
    uint32_t lba = 0;
    // The flag records whether the request had an lba at all, which lets a client ask for lba 0.
    const bool by_lba = field_hex(line, "lba", &lba);
    // Allowance for one entry, hex bytes included. It sizes the buffer, 64 entries giving 64 * 768
    // + 256 = 49408 bytes, and the loop stops once no more than this much room is left.
    constexpr size_t k_entry = 768;
    HeapText t(size_t(count) * k_entry + 256);
    if (!open_dump(t, id, total, oldest)) return;
    int emitted = 0;
    // k stays one above the record number, so the unsigned counter can reach record 0 without
    // wrapping: with total 10 and oldest 0, k runs from 10 down to 1 and visits records 9 to 0.
    for (uint64_t k = total; ring && k > oldest && emitted < count && t.capacity() - t.size() > k_entry; --k) {
        const CdromSectorRecord& r = ring[(k - 1) % CDROM_SECTOR_HISTORY_SLOTS];
        // The slot is shared by all record numbers that are equal modulo the ring size, so the
        // stored number has to be compared before the other fields mean anything. Skipped records
        // do not use up `count`.
        if (r.seq != k - 1 || (by_lba && r.lba != int32_t(lba))) continue;
        // An entry is built from many adds, and one that fails halfway would leave broken JSON.
        // The mark is taken before the leading comma, so going back to it removes the comma as
        // well.
        const size_t mark = t.size();
        bool ok = t.add("%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                        "\"raw_mode\":%u,\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                        "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
                        "\"bytes_len\":%u,\"hex\":\"",
                        emitted ? "," : "", (unsigned long long)r.seq, r.lba, r.size, r.frame, r.mode_reg, r.have_raw,
                        r.header_mode, r.file, r.channel, r.submode, r.coding, r.delivered, r.xa_audio,
                        r.not_delivered, unsigned(r.captured));
        // The hex loop is held to the capture size, whatever the record claims, to keep the index
        // inside the captured data. "bytes_len" still prints the recorded number unchanged.
        const unsigned n = r.captured < unsigned(CDROM_SECTOR_CAPTURE_BYTES) ? r.captured : unsigned(CDROM_SECTOR_CAPTURE_BYTES);
        for (unsigned i = 0; ok && i < n; ++i) ok = t.add("%02x", r.data[i]);
        // The entry counts only when its closing quote and brace went in too. Otherwise the text
        // goes back to the mark, and the next entry starts from a clean end.
        if (ok && t.add("\"}")) ++emitted;
        else t.truncate(mark);
    }
    close_dump(t, emitted);
}

void cmd_cdrom_sector_history_clear(int id, const char*) { reply_cleared(id, cdrom_debug_clear_sector_history); }

// Walks from the newest command back to the oldest, like the sector history, with the frame range
// as its filter. Matches are counted after filtering, so a narrow range can still bring up old
// commands.
void cmd_cdrom_command_history(int id, const char* line) {
    const CdromCommandRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_command_history(&ring);
    const uint64_t oldest = oldest_of(total, CDROM_COMMAND_HISTORY_SLOTS);
    const int count = clamp_int(json_get_int(line, "count", 128), 1, int(CDROM_COMMAND_HISTORY_SLOTS));
    const FrameRange frames(line);
    constexpr size_t k_entry = 768;
    HeapText t(size_t(count) * k_entry + 256);
    if (!open_dump(t, id, total, oldest)) return;
    int emitted = 0;
    for (uint64_t k = total; ring && k > oldest && emitted < count && t.capacity() - t.size() > k_entry; --k) {
        const CdromCommandRecord& r = ring[(k - 1) % CDROM_COMMAND_HISTORY_SLOTS];
        if (r.seq != k - 1 || !frames.passes(r.frame)) continue;
        // The parameter list makes this entry a matter of several adds, so it needs the same way
        // back on failure.
        const size_t mark = t.size();
        bool ok = t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\","
                        "\"param_count\":%u,\"params\":[",
                        emitted ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame,
                        cd_command_kind(r.kind), r.command, r.param_count);
        // At most 16 parameters are read from the record, while "param_count" shows the recorded
        // number as it is.
        const unsigned n = r.param_count < 16 ? r.param_count : 16;
        for (unsigned i = 0; ok && i < n; ++i) ok = t.add("%s\"0x%02X\"", i ? "," : "", r.params[i]);
        // The && keeps the rest of the entry from being added after a failed parameter. Then `ok`
        // speaks for the whole entry, and one test decides between counting it and cutting it off.
        ok = ok && t.add("],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                         "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":%u,"
                         "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\","
                         "\"queued\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\"}",
                         r.stat_reg, r.request_reg, r.irq_enable, r.irq_flag, r.mode_reg, r.seek_min, r.seek_sec,
                         r.seek_sect, r.read_min, r.read_sec, r.read_sect, r.read_cmd, r.reading, r.pending_cmd,
                         r.pending_active, r.queued_cmd, r.queued, r.func, r.pc, r.i_stat);
        if (ok) ++emitted;
        else t.truncate(mark);
    }
    close_dump(t, emitted);
}

void cmd_cdrom_command_history_clear(int id, const char*) { reply_cleared(id, cdrom_debug_clear_command_history); }

// Unlike the command history, this dump picks its window first and filters afterwards, and it
// lists the oldest record first. A frame range outside the last `count` records therefore gives an
// empty list even if older matches are still in the ring.
void cmd_cdrom_trace_dump(int id, const char* line) {
    const CdromTraceRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring), oldest = oldest_of(total, CDROM_TRACE_SLOTS);
    const int count = clamp_int(json_get_int(line, "count", 256), 1, int(CDROM_TRACE_SLOTS));
    const FrameRange frames(line);
    constexpr size_t k_entry = 640;
    HeapText t(size_t(count) * k_entry + 256);
    if (!open_dump(t, id, total, oldest)) return;
    int emitted = 0;
    // Takes the last `count` records, or all kept ones when there are fewer. With total 1000,
    // oldest 0 and count 256 the walk starts at 744 and ends with 999.
    const uint64_t from = total - oldest > uint64_t(count) ? total - uint64_t(count) : oldest;
    // No test against `count` is needed, because the start was chosen so that at most that many
    // record numbers remain.
    for (uint64_t k = from; ring && k < total && t.capacity() - t.size() > k_entry; ++k) {
        const CdromTraceRecord& r = ring[k % CDROM_TRACE_SLOTS];
        if (r.seq != k || !frames.passes(r.frame)) continue;
        // The entry goes in with a single add, and the loop has already made sure of 640 free
        // bytes, so the result of that one call decides whether it is counted.
        if (t.add("%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
                  "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\","
                  "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
                  "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,"
                  "\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,"
                  "\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                  emitted ? "," : "", (unsigned long long)r.seq, cd_trace_kind(r.kind), r.address, r.value, r.extra,
                  r.func, r.pc, r.frame, r.i_stat, r.index_reg, r.stat_reg, r.request_reg, r.irq_enable, r.irq_flag,
                  r.mode_reg, r.param_count, r.response_read, r.response_count, r.slot_unread, r.read_pos, r.size,
                  r.pending_cmd, r.pending_active, r.pending_due_in, r.reading, r.read_cmd, r.read_delay))
            ++emitted;
    }
    close_dump(t, emitted);
}

void cmd_cdrom_trace_clear(int id, const char*) { reply_cleared(id, cdrom_debug_clear_trace); }

// Sends the reply piece by piece and not from one buffer, so it has no out-of-memory answer and no
// "emitted" count. Once the header is out, the closing bracket must follow on all paths.
void cmd_cdrom_timing_dump(int id, const char* line) {
    const int tail = clamp_int(json_get_int(line, "tail", 1024), 1, int(CDROM_TIMING_SLOTS));
    // Both bounds are inclusive, and a negative value leaves that side open.
    const int lba_lo = json_get_int(line, "lba_lo", -1), lba_hi = json_get_int(line, "lba_hi", -1);
    const uint64_t total = cdrom_timing_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    bool first = true;
    // The comparison guards the unsigned subtraction, which would wrap while fewer records exist
    // than were asked for. With total 5000 and tail 1024 the walk starts at 3976.
    for (uint64_t k = total > uint64_t(tail) ? total - uint64_t(tail) : 0; k < total; ++k) {
        CdromTimingRecord r = {};
        // The controller hands out a copy by record number, and a number it cannot supply is
        // skipped, so gaps in "seq" are normal.
        if (!cdrom_timing_record(k, &r)) continue;
        if ((lba_lo >= 0 && r.lba < lba_lo) || (lba_hi >= 0 && r.lba > lba_hi)) continue;
        // Turns a masked flag into 0 or 1, since the mask alone would give the flag's own value.
        const auto bit = [&](uint8_t flag) { return (r.flags & flag) ? 1u : 0u; };
        // The four cycle stamps follow one sector: when it was due, when it was handled
        // ("buffer"), when its interrupt was armed and when it was raised ("intc").
        debug_server_send_fmt("%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,"
                              "\"intc\":%llu,\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,"
                              "\"intc_seen\":%u}",
                              first ? "" : ",", (unsigned long long)r.seq, r.lba, r.frame,
                              (unsigned long long)r.due_cycle, (unsigned long long)r.handled_cycle,
                              (unsigned long long)r.armed_cycle, (unsigned long long)r.raised_cycle,
                              bit(CDROM_TIMING_DELIVERED), bit(CDROM_TIMING_DMA_REFILL), bit(CDROM_TIMING_DEFERRED),
                              bit(CDROM_TIMING_LOST), bit(CDROM_TIMING_ARMED), bit(CDROM_TIMING_RAISED));
        // Cleared only after an entry was sent. The first numbers of the window can be skipped, so
        // the comma cannot be worked out from k.
        first = false;
    }
    debug_server_send_line("]}\n");
}

// ---- DMA ----

void cmd_dma_state(int id, const char*) {
    DmaDebugState s = {};
    dma_debug_get_state(&s);
    HeapText t(2048);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, s.dpcr, s.dicr);
    // The loop index is the hardware channel number, 0 to 6, for the seven channels of the
    // PlayStation's DMA unit.
    for (int i = 0; i < 7; ++i) {
        const DmaDebugChannel& c = s.channels[i];
        t.add("%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
              "\"remaining_words\":%u,\"cycles_accum\":%u}",
              i ? "," : "", i, c.madr, c.bcr, c.chcr, c.active, c.remaining_words, c.cycles_accum);
    }
    t.add("]}");
    t.send();
}

// Lists the last `count` entries, oldest first. There is no frame filter, so a short list comes
// from an overwritten slot, a ring that holds fewer entries, or a full buffer.
void cmd_dma_trace_dump(int id, const char* line) {
    const DmaTraceEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_trace(&ring), oldest = oldest_of(total, DMA_TRACE_SLOTS);
    const int count = clamp_int(json_get_int(line, "count", 256), 1, int(DMA_TRACE_SLOTS));
    constexpr size_t k_entry = 448;
    HeapText t(size_t(count) * k_entry + 256);
    if (!open_dump(t, id, total, oldest)) return;
    int emitted = 0;
    // The window is chosen in the same way as in the CD-ROM trace dump, so the walk covers `count`
    // numbers at most.
    const uint64_t from = total - oldest > uint64_t(count) ? total - uint64_t(count) : oldest;
    for (uint64_t k = from; ring && k < total && t.capacity() - t.size() > k_entry; ++k) {
        const DmaTraceEntry& r = ring[k % DMA_TRACE_SLOTS];
        if (r.seq != k) continue;
        if (t.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\","
                  "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
                  "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
                  "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                  emitted ? "," : "", (unsigned long long)r.seq, r.frame, dma_trace_kind(r.kind), r.channel, r.words,
                  r.madr, r.bcr, r.chcr, r.dpcr, r.dicr_before, r.dicr_after, r.i_stat_before, r.i_stat_after, r.func,
                  r.pc))
            ++emitted;
    }
    close_dump(t, emitted);
}

void cmd_dma_trace_clear(int id, const char*) { reply_cleared(id, dma_debug_clear_trace); }

// By default the walk starts at the oldest record and stops after `count` matches. With newest=1
// it starts `count` records before the end. For 1000 kept records and count 256, without a frame
// range, that means records 0 to 255 or records 744 to 999.
void cmd_dma_cdrom_history(int id, const char* line) {
    const CdromDmaHistoryEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_cdrom_history(&ring), oldest = oldest_of(total, DMA_CDROM_HISTORY_SLOTS);
    const int count = clamp_int(json_get_int(line, "count", 256), 1, int(DMA_CDROM_HISTORY_SLOTS));
    const FrameRange frames(line);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    // Much larger than in the other dumps because each entry carries two word arrays of up to 400
    // bytes besides its fixed members.
    constexpr size_t k_entry = 1536;
    HeapText t(size_t(count) * k_entry + 256);
    if (!open_dump(t, id, total, oldest)) return;
    int emitted = 0;
    // The && binds tighter than the ?:, so the start moves forward only when newest is set and
    // more than `count` records are kept. In all other cases it is the oldest record.
    const uint64_t from = newest && total - oldest > uint64_t(count) ? total - uint64_t(count) : oldest;
    char words[2][400];
    // The test on `emitted` does real work here: when the walk starts at the oldest record, many
    // more than `count` numbers can lie ahead.
    for (uint64_t k = from; ring && k < total && emitted < count && t.capacity() - t.size() > k_entry; ++k) {
        const CdromDmaHistoryEntry& r = ring[k % DMA_CDROM_HISTORY_SLOTS];
        // Only the starting frame is compared, so a transfer that began before frame_lo and ended
        // inside the range is left out.
        if (r.seq != k || !frames.passes(r.frame_start)) continue;
        size_t p0 = 0, p1 = 0;
        // The positions restart at 0 for each record, so both buffers are reused from their
        // beginning. At most 16 words are taken from each end of the transfer, whatever the stored
        // counts say.
        append_word_array(words[0], sizeof words[0], &p0, r.first_words, r.first_count < 16 ? r.first_count : 16);
        append_word_array(words[1], sizeof words[1], &p1, r.last_words, r.last_count < 16 ? r.last_count : 16);
        // The two word arrays are already JSON text, which is why they go in through a bare %s
        // with no quotes around it.
        if (t.add("%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\","
                  "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\","
                  "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\","
                  "\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                  "\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,\"sector_read_pos_end\":%d,"
                  "\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,\"completed\":%u,"
                  "\"first_words\":%s,\"last_words\":%s}",
                  emitted ? "," : "", (unsigned long long)r.seq, r.frame_start, r.frame_end, r.start_addr,
                  r.final_addr, r.requested_words, r.moved_words, r.bcr, r.chcr, r.dpcr, r.dicr_start, r.dicr_end,
                  r.i_stat_start, r.i_stat_end, r.func, r.pc, r.lba, r.sector_size, r.sector_read_pos_start,
                  r.sector_read_pos_end, r.mode, r.sector_available_start, r.sector_available_end, r.completed,
                  words[0], words[1]))
            ++emitted;
    }
    close_dump(t, emitted);
}

// ---- disc-loading accelerations ----

void cmd_cdrom_instant_rate(int id, const char* line) {
    // Without "n" the value is 0, which changes nothing, so the same command also serves as a
    // query. The reply reads the rate back from the controller and shows what it really uses.
    const int n = json_get_int(line, "n", 0);
    if (n > 0) cdrom_set_instant_rate(n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}", id, cdrom_get_instant_rate());
}

// Details are given for the first and the last overwrite, and those in between show up in the
// count alone.
void cmd_cd_overwrite(int id, const char*) {
    CdromIrqOverwrites o = {};
    cdrom_get_irq_overwrites(&o);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,"
                          "\"frame\":%u},\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}",
                          id, o.count, o.first_prev, o.first_new, o.first_frame, o.last_prev, o.last_new,
                          o.last_frame);
}

void cmd_cdrom_bursts(int id, const char* line) {
    // The limit equals the size of the array below, so the controller is not asked for more bursts
    // than the array can hold.
    const int count = clamp_int(json_get_int(line, "count", 32), 1, int(CDROM_BURST_SLOTS));
    CdromBurst bursts[CDROM_BURST_SLOTS];
    const int n = cdrom_get_bursts(bursts, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          cdrom_get_burst_total(), cdrom_get_instant_rate());
    // Uses the number the controller returned, because the elements after it were not filled in.
    for (int i = 0; i < n; ++i) {
        const CdromBurst& b = bursts[i];
        // Both end frames belong to the burst, hence the + 1: frames 100 to 104 make 5. "ms" is
        // the plain difference of the two ticks, with no conversion.
        debug_server_send_fmt("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,"
                              "\"rate\":%d,\"divisor\":%d}",
                              i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
                              (unsigned long long)(b.last_tick - b.first_tick), b.sectors, b.rate, b.divisor);
    }
    debug_server_send_line("]}");
}

void cmd_cdrom_timing(int id, const char* line) {
    // The reset comes before the statistics are read, so a reply to reset=1 shows the freshly
    // cleared values. To keep the old ones, a client has to ask for them first.
    if (json_get_int(line, "reset", 0) == 1) cdrom_timing_reset();
    char members[2048];
    // An empty string set beforehand, and a terminator forced into the last byte afterwards, keep
    // the text well formed whatever the statistics function writes inside the buffer.
    members[0] = 0;
    cdrom_timing_stats_json(members, int(sizeof members));
    members[sizeof members - 1] = 0;
    // The comma depends on the first character, so an empty text gives a plain {"id":…,"ok":true}
    // with no stray comma.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, members[0] ? "," : "", members);
}

void cmd_turbo_loads(int id, const char* line) {
    // The default -1 makes a bare request a query. Numbers other than 0 and 1 also change nothing
    // and still get an ok reply, so a client should check "enabled" to see what took effect.
    const int n = json_get_int(line, "n", -1);
    // The frontend's table of functions is used directly, so it has to be installed before this
    // command can run.
    const debug_frontend_ops& fe = *g_debug_frontend;
    if (n == 0 || n == 1) fe.set_turbo_loads(n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                          "\"turbo_frames\":%llu}",
                          id, fe.turbo_loads(), cdrom_load_in_progress(), fntrace_is_game_started(),
                          (unsigned long long)fe.turbo_loads_frames());
}

// Works like the turbo-load switch: 0 or 1 sets it, anything else just reads it. "enabled" is the
// setting and "active" the sink's present state, and the discarded-frame total comes from a global
// and not from the frontend.
void cmd_turbo_audio_sink(int id, const char* line) {
    const int n = json_get_int(line, "n", -1);
    const debug_frontend_ops& fe = *g_debug_frontend;
    if (n == 0 || n == 1) fe.set_turbo_audio_sink(n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}", id,
                          fe.turbo_audio_sink(), fe.turbo_audio_sink_active(),
                          (unsigned long long)g_turbo_audio_sink_frames);
}

void cmd_load_transitions(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 128), 1, 512);  // the frontend keeps 512
    const uint64_t total = g_debug_frontend->load_transition_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, (unsigned long long)total);
    bool first = true;
    // Starts at 0 while no more than `count` transitions exist. With total 600 and the default
    // count of 128 it starts at 472.
    for (uint64_t k = total > uint64_t(count) ? total - uint64_t(count) : 0; k < total; ++k) {
        LoadTransitionRecord r = {};
        // The frontend may refuse a number, so the comma again depends on `first` and not on k.
        if (!g_debug_frontend->load_transition_get(k, &r)) continue;
        debug_server_send_fmt("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,"
                              "\"load_run\":%u}",
                              first ? "" : ",", (unsigned long long)k, r.frame, r.host_ms, r.read, r.load, r.turbo,
                              r.load_run);
        first = false;
    }
    debug_server_send_line("]}");
}

}  // namespace vx::debug
