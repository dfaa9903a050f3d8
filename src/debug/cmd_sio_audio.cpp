// Debug commands of the serial port (SIO0) with its pads and memory cards, the card transaction
// and interrupt rings, the interrupt-mask log around the card interrupt bit, the SPU, and the host
// audio path. The devices own their state and rings; these handlers read them through the
// devices' debug accessors. The chain, SIO PC and control-register traces belong to the server and
// have no producer, so they answer empty.
//
// Streamed replies append the opening, each entry, the separating commas and the closing as
// separate pieces (the line feeds between them are JSON whitespace).
#include <cstdlib>
#include <string>

#include "core/memory.h"
#include "debug/cmd_util.h"
#include "debug/debug_commands.h"
#include "debug/debug_paths.h"
#include "debug/debug_request.h"
#include "diagnostics/card_data_writes.h"
#include "diagnostics/report_text.h"
#include "debug/trace_stores.h"
#include "sound_input/audio_trace.h"
#include "sound_input/memcard.h"
#include "sound_input/psx_sdl_audio.h"
#include "sound_input/sio.h"
#include "sound_input/sio_diag.h"
#include "sound_input/spu_debug.h"

namespace vx::debug {

namespace {

// Bounds the offset and length of a card dump; an offset equal to it is the end of the image and
// leaves nothing to read.
constexpr uint32_t k_card_bytes = 131072;

// Slot of the record `back` places behind the newest of a ring written through a wrapping index.
uint32_t slot_back(int index, uint32_t back, uint32_t capacity) {
    // index is the next slot to be written, so back = 1 is the newest record. With index 3, back 5
    // and capacity 64 the result is 62. Reducing `back` first keeps the unsigned subtraction from
    // wrapping; back = capacity yields index itself, the oldest record of a full ring.
    return (uint32_t(index) + capacity - back % capacity) % capacity;
}

// Sends the object without a separator; callers send the comma first. Some reply names differ from
// the fields: "abort" is card_abort, "irq_cd" the countdown and "ctr" bios_byte.
void send_sio_trace_entry(const sio_trace_rec& r) {
    debug_server_send_fmt("{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,"
                          "\"dev_post\":%d,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,"
                          "\"in_exc\":%d,\"ctr\":%d,\"sr\":\"0x%08X\",\"slot0\":%d,\"slot1\":%d}",
                          r.seq, r.sent, r.reply, r.mc_state_before, r.mc_state_after, r.device_before,
                          r.device_after, r.ctrl, r.func, r.card_abort, r.countdown, r.in_exception, r.bios_byte, r.sr,
                          r.slot_state[0], r.slot_state[1]);
}

// The SPU and audio commands answer an allocation failure with "err".
void send_alloc_err(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", id); }

// The same codes serve as the "src" filter of the two interrupt commands: 1 selects card and 2
// pad.
const char* sio_irq_source(uint8_t src) { return src == 1 ? "card" : src == 2 ? "pad" : "unknown"; }

// Like the trace entry, it leaves the comma to the caller. ctrl is masked to 16 bits so that the
// four-digit format cannot grow, and "counter_7514" carries bios_byte.
void send_sio_irq_entry(const sio_irq_rec& r) {
    debug_server_send_fmt("{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
                          "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
                          "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
                          r.irq_seq, sio_irq_source(r.source), r.port, r.delay, r.byte_seq, r.mc_state,
                          r.active_device, r.ctrl & 0xFFFFu, r.func, r.bios_byte, r.istat_before, r.istat_after);
}

const char* txn_end_reason(uint8_t code) {
    static const char* const names[] = {"open",      "success",       "abort_reselect", "abort_reset",
                                        "abort_slot", "abort_bad_cmd", "abort_other"};
    // The table has seven names for codes 0 to 6; a new code needs its name here as well as a
    // higher bound, or it prints as "unknown".
    return code <= 6 ? names[code] : "unknown";
}

// Writes the inside of a JSON array, without the brackets. The comma goes ahead of each byte but
// the first, so n = 0 sends nothing and leaves an empty list.
void send_bytes_as_pieces(const uint8_t* bytes, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("\"0x%02X\"", bytes[i]);
    }
}

// Used for closed transactions and for the one still in progress, which `live` marks. The sector
// is cut to 16 bits, so a value of -1 shows as 0xFFFF.
void send_card_txn(const sio_card_txn_rec& t, bool live) {
    debug_server_send_fmt("{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,"
                          "\"acks\":%u,\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\","
                          "\"end_func\":\"0x%08X\",\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
                          t.txn_seq, t.port, t.cmd, unsigned(uint16_t(t.sector)), t.bytes, t.acks, t.open_byte_seq,
                          t.last_byte_seq, t.open_func, t.close_func, txn_end_reason(t.close_reason), t.close_state,
                          tf(live));
    // "bytes" reports the full length of the transaction, while the record holds at most
    // SIO_TXN_BYTES_KEPT of them. A longer transaction therefore lists fewer bytes than it counts,
    // in tx and rx alike.
    const unsigned n = t.bytes < SIO_TXN_BYTES_KEPT ? t.bytes : unsigned(SIO_TXN_BYTES_KEPT);
    send_bytes_as_pieces(t.sent, n);
    debug_server_send_line("],\"rx\":[");
    send_bytes_as_pieces(t.reply, n);
    debug_server_send_line("]}");
}

// Kind 0 and kinds above 10 both print as "?", so the reply does not tell them apart.
const char* handoff_kind(uint8_t kind) {
    static const char* const names[] = {"?",   "probe_abort", "b7_set",  "b7_clear", "tx", "card_ack", "unstick",
                                        "select_flush_ack", "ack_deferred_istat7", "nest_irq_pulse", "b7_hold"};
    return kind <= 10 ? names[kind] : "?";
}

// Types count from 1, hence the shift: type 1 is KEYON and type 5 is IRQ. Without the lower bound,
// type 0 would index before the table.
const char* spu_event_kind(uint8_t type) {
    static const char* const names[] = {"KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    return type >= 1 && type <= 5 ? names[type - 1] : "?";
}

// Kinds count from 1 as for the SPU events; the upper bound of 10 has to grow with the table.
const char* audio_event_kind(uint16_t kind) {
    static const char* const names[] = {"REG", "RENDER", "SKIP",     "UNDERRUN", "MUTE",
                                        "UNMUTE", "CD_PUSH", "DMA", "XA_ZERO", "SINK_DROP"};
    return kind >= 1 && kind <= 10 ? names[kind - 1] : "?";
}

// The first two bytes of a card image as printable characters: anything else shows as '?', so a
// zero byte cannot end the reply early and no byte can break the string.
void card_magic_text(const uint8_t first2[2], char* out /* 16 bytes */) {
    char raw[3];
    // 0x20 to 0x7E pass through. A quote or a backslash is in that range too, so the escaping
    // below is still needed.
    for (int i = 0; i < 2; ++i) raw[i] = first2[i] >= 0x20 && first2[i] < 0x7F ? char(first2[i]) : '?';
    raw[2] = 0;
    // Two characters, even if both are escaped with a backslash, take four bytes and a terminator,
    // well within the 15 allowed.
    json_escape(out, 15, raw, CtlChars::drop);
}

// A 64-bit request value given as a string (automatic base) or, failing that, as an integer.
int64_t wide_field(const char* line, const char* key, int64_t def) {
    // Base 0 lets the prefix decide: "0x100" gives 256, "100" gives 100 and "010" gives 8. Text
    // that does not start with a number gives 0, not the default.
    char text[32];
    if (json_get_str(line, key, text, sizeof text) && text[0]) return std::strtoll(text, nullptr, 0);
    // This path is limited to the range of int, for the value and the default alike. Larger
    // positions have to be sent as strings; the defaults in use, -1 and 0, fit.
    return json_get_int(line, key, int(def));
}

// The lower and upper bounds of a byte-sequence window (before counts as 0 when negative; after
// negative gives the centre).
void window_bounds(int64_t center, int before, int after, int64_t* lo, int64_t* hi) {
    *lo = center - (before < 0 ? 0 : before);
    *hi = after < 0 ? center : center + after;
}

// Here the separator belongs to the entry and `first` suppresses it, unlike the other entry
// senders, whose callers send the comma.
void send_sio_ctrl_entry(const sio_ctrl_reg_entry& e, bool first) {
    debug_server_send_fmt("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"value\":\"0x%08X\",\"byte_seq\":%u,"
                          "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                          "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\","
                          "\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"width\":%u,\"in_exc\":%u,"
                          "\"ctr\":%u}",
                          first ? "" : ",", (unsigned long long)e.seq, e.pc, e.func, e.value, e.byte_seq, e.cpu_pc,
                          e.ra, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.sr, e.epc, e.istat, e.imask, e.width,
                          e.in_exc, e.ctr);
}

}  // namespace

// ---- serial port and cards ----

void cmd_sio_state(int id, const char*) {
    // The counters are converted to int to match %d, so the argument types and the format have to
    // be changed together.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
        "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,\"mc_read_done\":%d,"
        "\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,\"mc_abort_ctrl\":\"0x%04X\","
        "\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(), int(sio_get_mc_probe_count()),
        int(sio_get_mc_ack_count()), int(sio_get_mc_cmd_count()), int(sio_get_mc_read_count()),
        int(sio_get_mc_read_done()), sio_get_mc_last_caller(), int(sio_get_mc_abort_count()), sio_get_mc_abort_state(),
        sio_get_mc_abort_ctrl(), sio_get_mc_max_state(), int(sio_get_tx_writes()), int(sio_get_tx_gated()),
        sio_get_last_ctrl_on_tx());
}

void cmd_mc_status(int id, const char*) {
    // One fixed buffer holds both slots; the escaped path, with up to 1024 bytes per slot, is the
    // largest part of it.
    HeapText t(4096);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true", id);
    for (int slot = 0; slot < 2; ++slot) {
        const char* path = nullptr;
        // Cleared for each slot, so values from slot 0 cannot show up under slot 1.
        uint8_t first2[2] = {0, 0};
        int present = 0, dirty = 0;
        memcard_debug_info(slot, &path, first2, &present, &dirty);
        char escaped[1024], magic[16];
        json_escape_string(escaped, path);
        card_magic_text(first2, magic);
        // The magic is given as text and as hex because the text replaces unprintable bytes with
        // '?'; bytes 00 and 41 show as "?A" next to "0041".
        t.add(",\"slot%d\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":\"%02X%02X\"}",
              slot, tf(present), tf(dirty), escaped, magic, first2[0], first2[1]);
    }
    t.add("}");
    t.send();
}

// Checks slot, offset and length before allocating, cuts the length at the end of the card, and
// answers with the number of bytes that were really read.
void cmd_card_buffer_dump(int id, const char* line) {
    const int slot = json_get_int(line, "slot", 0);
    const int offset = json_get_int(line, "offset", 0);
    int len = json_get_int(line, "len", 256);
    if (slot != 0 && slot != 1) return debug_server_send_error(id, "bad slot");
    // An offset equal to the card size passes this test; the length then shrinks to 0 and is
    // rejected below.
    if (offset < 0 || uint32_t(offset) > k_card_bytes) return debug_server_send_error(id, "bad offset");
    if (len <= 0) return debug_server_send_error(id, "bad len");
    // Offset 131000 with length 256 is cut to 72 bytes. The comparison is made in 64 bits and by
    // subtraction, so a huge length cannot overflow.
    if (int64_t(len) > int64_t(k_card_bytes) - offset) len = int(int64_t(k_card_bytes) - offset);
    if (len <= 0) return debug_server_send_error(id, "slot empty or read failed");  // offset at the end
    HeapArray<uint8_t> bytes{size_t(len)};
    // Two hex digits per byte, plus 128 for the members around them.
    HeapText t(size_t(len) * 2 + 128);
    if (!bytes.ok() || !t.ok()) return debug_server_send_error(id, "alloc failed");
    const uint32_t got = memcard_debug_read_buffer(slot, uint32_t(offset), uint32_t(len), bytes.get());
    if (got == 0) return debug_server_send_error(id, "slot empty or read failed");
    // "len" is the number of bytes read, not the number requested, and matches the hex string that
    // follows.
    t.add("{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", id, slot, offset, int(got));
    for (uint32_t i = 0; i < got; ++i) t.add("%02x", bytes[i]);
    t.add("\"}");
    t.send();
}

void cmd_sio_arm_audit(int id, const char*) {
    // Three devices with seven values each; the count has to agree with the loop and the stride
    // below.
    uint32_t a[21] = {};
    sio_get_card_arm_audit(a);
    static const char* const names[3] = {"card", "pad", "none"};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                          sio_get_card_arm_countdown_after());
    for (int d = 0; d < 3; ++d) {
        // The block of device d starts at 7 * d, so pad uses elements 7 to 13. The first four
        // values are printed as counts, the last three as 16-bit register values.
        const uint32_t* v = a + 7 * d;
        debug_server_send_fmt("%s\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,"
                              "\"ctrl_last\":\"0x%04X\",\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                              d ? "," : "", names[d], v[0], v[1], v[2], v[3], v[4] & 0xFFFFu, v[5] & 0xFFFFu,
                              v[6] & 0xFFFFu);
    }
    debug_server_send_line("}}\n");
}

void cmd_sio_burst_stats(int id, const char*) {
    sio_burst_stats b = {};
    sio_get_burst_stats(&b);
    // Codes other than 1, 2 and 3, including the 0 of the cleared structure, read as "n/a".
    const char* reason = b.last_break_reason == 1   ? "idle"
                         : b.last_break_reason == 2 ? "mode_clear"
                         : b.last_break_reason == 3 ? "capped"
                                                    : "n/a";
    using ull = unsigned long long;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,"
                          "\"break_idle\":%llu,\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,"
                          "\"last_iters\":%llu,\"last_break_reason\":\"%s\"}\n",
                          id, ull(b.calls), ull(b.total_iterations), ull(b.max_iterations), ull(b.breaks_idle),
                          ull(b.breaks_mode_clear), ull(b.breaks_capped), ull(b.irqs_in_burst), ull(b.last_iterations),
                          reason);
}

void cmd_pace_state(int id, const char*) {
    // The values come back by position, so their meaning is fixed by the argument order of the
    // reply below. Inserting one shifts the indices after it.
    int64_t v[16] = {};
    sio_get_pace_state(v);
    // Element 7 is turned into a name here and is therefore skipped in the numeric arguments,
    // which go from v[6] to v[8].
    const char* owner = v[7] == 0 ? "none" : v[7] == 1 ? "card" : v[7] == 2 ? "pad" : "unknown";
    using ll = long long;
    // timing_active is the one value taken from a global instead of the array, and it sits between
    // v[1] and v[2] in the argument list.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%lld,\"timing_active\":%d,"
        "\"shift_active\":%lld,\"shift_remaining\":%lld,\"tx_buffered\":%lld,\"ack_active\":%lld,"
        "\"ack_remaining\":%lld,\"bus_owner\":\"%s\",\"bus_byte_index\":%lld,\"tx_writes_buffered\":%lld,"
        "\"tx_writes_dropped_busy\":%lld,\"tx_writes_dropped_cross_device\":%lld,\"tx_buffer_promoted\":%lld,"
        "\"tx_buffer_promoted_during_card\":%lld,\"pad_byte_processed_in_card_data\":%lld,"
        "\"cross_device_pad_during_card\":%lld}",
        id, v[0] ? "cycle_paced" : "access_legacy", ll(v[1]), int(g_sio_timing_active), ll(v[2]), ll(v[3]), ll(v[4]),
        ll(v[5]), ll(v[6]), owner, ll(v[8]), ll(v[9]), ll(v[10]), ll(v[11]), ll(v[12]), ll(v[13]), ll(v[14]),
        ll(v[15]));
}

void cmd_chain_trace(int id, const char* line) {
    json_get_int(line, "count", 200);  // accepted; no chain trace is kept
    // Total and available are constants. The reply keeps the shape of the other traces, so a
    // client can read it the same way and finds an empty list.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[", id, 0ull, 0);
    debug_server_send_line("]}");
}

void cmd_sio_trace(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 64), 1, SIO_TRACE_CAP);
    // The ring stays with the device: the accessor hands out a pointer into it and the next write
    // slot, and nothing is copied before formatting.
    const sio_trace_rec* ring = nullptr;
    int index = 0;
    const uint32_t total = sio_get_trace(&ring, &index);
    uint32_t n = uint32_t(count);
    // Before the ring has filled, slots beyond `total` hold no record, so n is held down to what
    // was written.
    if (total < n) n = total;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, int(n));
    for (uint32_t k = 0; k < n; ++k) {
        if (k) debug_server_send_line(",");
        // k = 0 reads n places back and k = n - 1 reads one place back, so the entries go out
        // oldest first and end with the newest.
        send_sio_trace_entry(ring[slot_back(index, n - k, SIO_TRACE_CAP)]);
    }
    debug_server_send_line("]}\n");
}

// Shows the trace around one position instead of its tail. Positions count from 0 over the whole
// recording and are mapped back to ring slots by their distance from the total.
void cmd_sio_trace_window(int id, const char* line) {
    // Tested by presence, not by value, because position 0 is a valid request.
    if (!has_field(line, "seq")) return debug_server_send_error(id, "missing seq");
    const int seq = json_get_int(line, "seq", 0);
    const sio_trace_rec* ring = nullptr;
    int index = 0;
    const uint32_t total = sio_get_trace(&ring, &index);
    // Position of the oldest record still held: 0 until the ring has filled, then rising with each
    // new record.
    const uint32_t kept = total < uint32_t(SIO_TRACE_CAP) ? total : uint32_t(SIO_TRACE_CAP), oldest = total - kept;
    int64_t lo, hi;
    // With the defaults, seq 100 asks for positions 92 to 116, both ends included.
    window_bounds(seq, json_get_int(line, "before", 8), json_get_int(line, "after", 16), &lo, &hi);
    // Clipping to the kept range keeps the slot arithmetic valid. A window that lies wholly
    // outside it ends with lo above hi, so the loop does not run and the list is empty. The same
    // happens with an empty trace, where hi becomes -1.
    if (lo < int64_t(oldest)) lo = oldest;
    if (hi > int64_t(total) - 1) hi = int64_t(total) - 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, total,
                          oldest, seq);
    int emitted = 0;
    for (int64_t k = lo; k <= hi; ++k) {
        if (emitted) debug_server_send_line(",");
        // The newest position is total - 1, which is one place behind the write index; position k
        // is therefore total - k places behind it.
        send_sio_trace_entry(ring[slot_back(index, uint32_t(int64_t(total) - k), SIO_TRACE_CAP)]);
        ++emitted;
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void cmd_sio_pc_trace(int id, const char* line) {
    json_get_int(line, "count", 200);  // accepted with the address bounds; no SIO PC trace is kept
    // The fixed zeros and the empty list give clients the usual reply shape.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[", id, 0ull, 0);
    debug_server_send_line("]}\n");
}

void cmd_sio_pc_window(int id, const char* line) {
    // The field is still required and echoed, although the list that follows is empty.
    if (!has_field(line, "byte_seq")) return debug_server_send_error(id, "missing byte_seq");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                          0ull, 0ull, json_get_int(line, "byte_seq", 0));
    debug_server_send_fmt("],\"emitted\":%d}\n", 0);
}

void cmd_sio_ctrl_reg_trace(int id, const char* line) {
    const SeqRing<sio_ctrl_reg_entry>& ring = trace_stores().sio_ctrl;
    // Zero is allowed here, unlike in most of the dumps: it returns the totals with an empty list.
    const int count = clamp_int(json_get_int(line, "count", 200), 0, int(k_sio_ctrl_capacity));
    const uint64_t total = ring.seq, available = kept_of(total, k_sio_ctrl_capacity);
    const uint64_t n = available < uint64_t(count) ? available : uint64_t(count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)available);
    // This ring is addressed by sequence number, not by a separate write index: record s is in
    // slot s modulo the capacity. Starting at total - n puts the oldest entry first.
    for (uint64_t k = 0; k < n; ++k) send_sio_ctrl_entry(ring.rec[(total - n + k) % k_sio_ctrl_capacity], k == 0);
    debug_server_send_line("]}\n");
}

// Selects control-register records by the serial byte they belong to. A record's place in the ring
// is not its byte number, so the kept records are scanned from end to end instead of being
// computed as in the byte trace window.
void cmd_sio_ctrl_reg_window(int id, const char* line) {
    if (!has_field(line, "byte_seq")) return debug_server_send_error(id, "missing byte_seq");
    const int center = json_get_int(line, "byte_seq", 0);
    int64_t lo, hi;
    window_bounds(center, json_get_int(line, "before", 8), json_get_int(line, "after", 16), &lo, &hi);
    const SeqRing<sio_ctrl_reg_entry>& ring = trace_stores().sio_ctrl;
    const uint64_t total = ring.seq, available = kept_of(total, k_sio_ctrl_capacity);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)available, center);
    int emitted = 0;
    for (uint64_t k = total - available; k < total; ++k) {
        const sio_ctrl_reg_entry& e = ring.rec[k % k_sio_ctrl_capacity];
        // byte_seq is widened to a signed 64-bit value because lo can be negative when the window
        // starts before byte 0.
        if (int64_t(e.byte_seq) < lo || int64_t(e.byte_seq) > hi) continue;
        // Uses the number emitted, not k, so that skipped records do not leave a leading comma.
        send_sio_ctrl_entry(e, emitted == 0);
        ++emitted;
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

// Passes the clearing function along, so that the clearing and its reply are handled in one
// helper.
void cmd_sio_ctrl_reg_clear(int id, const char*) { reply_cleared(id, clear_sio_ctrl_trace); }

// ---- card traces, transactions and the SIO interrupt ring ----

void cmd_card_trace_dump(int id, const char* line) {
    int count = json_get_int(line, "count", 200);
    // Only the upper end is limited; the count is echoed in the reply and selects nothing, as the
    // list is empty.
    if (count > 65536) count = 65536;
    // One bound is enough to report the request as filtered.
    const bool filtered = has_field(line, "addr_lo") || has_field(line, "addr_hi");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"filtered\":%d,\"entries\":[", id, 0ull,
                          count, filtered ? 1 : 0);
    debug_server_send_line("]}\n");
}

// Lists the newest closed transactions, oldest first, followed by the one in progress. Reading the
// list from top to bottom thus follows the order in time.
void cmd_card_txn_dump(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 16), 1, SIO_TXN_CAP);
    const int slot = json_get_int(line, "slot", -1);
    const sio_card_txn_rec* ring = nullptr;
    int index = 0, open = 0;
    const uint32_t closed = sio_get_card_txns(&ring, &index, &open);
    // Null stands for "no open transaction", and the "open" member and the final emit both go by
    // this pointer.
    const sio_card_txn_rec* live = open ? sio_get_card_txn_live() : nullptr;
    uint32_t n = closed < uint32_t(SIO_TXN_CAP) ? closed : uint32_t(SIO_TXN_CAP);
    if (uint32_t(count) < n) n = uint32_t(count);
    // "count" is the number of closed transactions considered, before the slot filter and without
    // the live one; "emitted" at the end is what was listed.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,"
                          "\"entries\":[",
                          id, closed, tf(live), slot, int(n));
    int emitted = 0;
    // Shared by closed and live transactions, so the slot filter and the comma follow one rule and
    // the comma depends on what was really sent.
    const auto emit = [&](const sio_card_txn_rec& t, bool is_live) {
        if (slot >= 0 && t.port != slot) return;
        if (emitted) debug_server_send_line(",");
        send_card_txn(t, is_live);
        ++emitted;
    };
    for (uint32_t k = 0; k < n; ++k) emit(ring[slot_back(index, n - k, SIO_TXN_CAP)], false);
    if (live) emit(*live, true);
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void cmd_card_read_summary(int id, const char*) {
    const card_read_summary_rec* recs = nullptr;
    const int count = card_read_summary_get(&recs);
    HeapText t(16384);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[", id, unsigned(count), CARD_READ_SUMMARY_CAP);
    // Stops while at least 513 of the 16384 bytes remain, which leaves room for one more entry and
    // the closing brackets.
    for (int i = 0; i < count && i < CARD_READ_SUMMARY_CAP && t.size() <= 15871; ++i) {
        const card_read_summary_rec& r = recs[i];
        // Sixteen bytes as two digits each, plus the terminator.
        char peek[33];
        // The size of 3 covers two digits and a terminator. Each call overwrites the terminator of
        // the one before, and the last lands in peek[32].
        for (int b = 0; b < 16; ++b) std::snprintf(peek + 2 * b, 3, "%02X", r.first16[b]);
        t.add("%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
              "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
              "\"data_peek\":\"%s\"}",
              i ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.port, r.cmd, r.sector,
              r.checksum, r.data_idx, r.func, r.store_pc, r.dest, peek);
    }
    t.add("]}");
    t.send();
}

void cmd_card_read_summary_reset(int id, const char*) {
    card_read_summary_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_card_data_writes(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 256), 1, CARD_DATA_WRITES_CAP);
    const card_data_write_rec* ring = nullptr;
    uint64_t total = 0;
    uint32_t head = 0;
    // head is the next slot to be written, as with the serial port rings, so slot_back applies to
    // it unchanged.
    card_data_writes_get(&ring, &total, &head);
    const uint32_t avail = uint32_t(kept_of(total, CARD_DATA_WRITES_CAP));
    const uint32_t n = avail < uint32_t(count) ? avail : uint32_t(count);
    HeapText t(65536);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[", id,
          (unsigned long long)total, avail, int(n));
    // Keeps more than 512 bytes free for the next entry and the closing. "count" was written
    // before the loop, so the list can be shorter than it says when this limit is reached.
    for (uint32_t k = 0; k < n && t.size() < 65024; ++k) {
        const card_data_write_rec& r = ring[slot_back(int(head), n - k, CARD_DATA_WRITES_CAP)];
        t.add("%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
              "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
              k ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.ram_off, r.value, r.width,
              r.card_state, r.data_idx, r.port, r.store_pc, r.func);
    }
    t.add("]}");
    t.send();
}

void cmd_card_data_writes_reset(int id, const char*) {
    card_data_writes_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// The newest records are chosen first and the source filter is applied to them afterwards, so with
// "src" set the reply may hold fewer entries than "shown"; "emitted" gives the real number.
void cmd_sio_irq_dump(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 64), 1, SIO_IRQ_CAP);
    const int src = json_get_int(line, "src", -1);
    const sio_irq_rec* ring = nullptr;
    int index = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &index);
    uint32_t shown = total < uint32_t(SIO_IRQ_CAP) ? total : uint32_t(SIO_IRQ_CAP);
    if (uint32_t(count) < shown) shown = uint32_t(count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id,
                          total, int(shown), src);
    int emitted = 0;
    for (uint32_t k = 0; k < shown; ++k) {
        const sio_irq_rec& r = ring[slot_back(index, shown - k, SIO_IRQ_CAP)];
        if (src >= 0 && r.source != src) continue;
        if (emitted) debug_server_send_line(",");
        send_sio_irq_entry(r);
        ++emitted;
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void cmd_sio_irq_window(int id, const char* line) {
    const int center = json_get_int(line, "byte_seq", -1);
    // The default of -1 doubles as the mark of a missing field, so an explicit negative number
    // gets the same answer.
    if (center < 0) return debug_server_send_error(id, "missing byte_seq");
    const int src = json_get_int(line, "src", -1);
    int64_t lo, hi;
    window_bounds(center, json_get_int(line, "before", 8), json_get_int(line, "after", 16), &lo, &hi);
    if (lo < 0) lo = 0;
    const sio_irq_rec* ring = nullptr;
    int index = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &index);
    const uint32_t kept = total < uint32_t(SIO_IRQ_CAP) ? total : uint32_t(SIO_IRQ_CAP);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,"
                          "\"entries\":[",
                          id, total, kept, center, src);
    int emitted = 0;
    // The whole ring is searched, because the window is given in serial byte numbers and the
    // records are placed by interrupt. Here "available" is the number searched.
    for (uint32_t k = 0; k < kept; ++k) {
        const sio_irq_rec& r = ring[slot_back(index, kept - k, SIO_IRQ_CAP)];
        // Both ends of the window are included, and a negative src lets the records of either
        // source through.
        if (int64_t(r.byte_seq) < lo || int64_t(r.byte_seq) > hi || (src >= 0 && r.source != src)) continue;
        if (emitted) debug_server_send_line(",");
        send_sio_irq_entry(r);
        ++emitted;
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

// ---- interrupt-mask trace and card hand-off ----

void cmd_imask_trace(int id, const char* line) {
    const int count = json_get_int(line, "count", 64);
    const bool only_b7c = json_get_int(line, "only_b7c", 0) != 0;
    int index = 0, total = 0;
    const psx_imask_trace_rec* ring = memory_get_imask_trace(&index, &total);
    // slot_back wraps at this figure, so it has to equal the length of the ring that
    // memory_get_imask_trace returns.
    constexpr int k_cap = 4096;
    const int kept = total < k_cap ? total : k_cap;
    // Requests below 1 are raised to 1; n still becomes 0 when nothing has been recorded.
    const int want = count < 1 ? 1 : count;
    const int n = want < kept ? want : kept;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,"
                          "\"entries\":[",
                          id, int(memory_get_imask_bit7_set_count()), int(memory_get_imask_bit7_clear_count()), total,
                          n);
    int emitted = 0;
    for (int k = 0; ring && k < n; ++k) {
        const psx_imask_trace_rec& r = ring[slot_back(index, uint32_t(n - k), k_cap)];
        // Applied after the newest n records are chosen, so "count" in the reply can be larger
        // than the number of entries listed.
        if (only_b7c && !r.cleared) continue;
        // Counts entries sent, not records visited, so the first one that passes the filter has no
        // comma in front.
        if (emitted++) debug_server_send_line(",");
        debug_server_send_fmt("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,"
                              "\"b7s\":%d,\"b7c\":%d,\"exc\":%d}",
                              r.old_mask, r.new_mask, r.func, r.pc, r.width, r.set, r.cleared, r.in_exception);
    }
    debug_server_send_line("]}\n");
}

void cmd_card_handoff(int id, const char* line) {
    const int count = json_get_int(line, "count", 64);
    int index = 0, total = 0;
    const sio_card_handoff_rec* ring = sio_get_card_handoff(&index, &total);
    // The capacity is asked of the device, so this loop follows the ring if its length changes.
    const int cap = sio_card_handoff_cap();
    int n = count < cap ? count : cap;
    if (total < n) n = total;
    // Covers a count of zero or less, an empty ring and a null pointer in one place; the reply
    // still reports the armed state and the total.
    if (n <= 0 || !ring) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":0,\"entries\":[", id,
                              sio_card_handoff_armed(), total);
        return debug_server_send_line("]}\n");
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                          sio_card_handoff_armed(), total, n);
    for (int k = 0; k < n; ++k) {
        // n is at most cap, so adding cap keeps the sum from going negative. With index 2, cap 64
        // and n 3 the slots are 63, 0 and 1, oldest first.
        const sio_card_handoff_rec& r = ring[(index + cap - n + k) % cap];
        if (k) debug_server_send_line(",");
        debug_server_send_fmt("{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\","
                              "\"func\":\"0x%08X\",\"a6c10\":\"0x%08X\",\"b4e30\":\"0x%08X\",\"b4e38\":\"0x%08X\","
                              "\"cyc\":%llu}",
                              handoff_kind(r.kind), r.byte, r.imask, r.store_pc, r.func, r.word_a, r.word_b, r.word_c,
                              (unsigned long long)r.cycle);
    }
    debug_server_send_line("]}\n");
}

// ---- SPU and audio ----

void cmd_spu_status(int id, const char*) {
    // The reply joins two structures fetched one after the other: volumes, peaks and frame counts
    // come from the first, and the flag masks, reverb, noise and sweep values from the second.
    // Both start cleared, so a member left unset prints as 0.
    SpuDebugInfo d = {};
    SpuGlobalState g = {};
    spu_debug_info(&d);
    spu_get_global_state(&g);
    using ull = unsigned long long;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%u,"
        "\"cd_r\":%u,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%u,\"peak\":%u,"
        "\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,"
        "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
        "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
        "\"capture_pos\":%u,\"noise_lfsr\":%u,\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
        "\"sweep_main\":%u}",
        id, d.ctrl, d.active_mask, d.main_l, d.main_r, d.cd_l, d.cd_r, d.key_on_count, ull(d.render_frames),
        ull(d.nonzero_frames), d.last_peak, d.peak, d.cd_frames, ull(d.cd_push_frames), ull(d.cd_overflow_frames),
        ull(d.cd_underflow_frames), g.pmon, g.non, g.eon, g.endx, g.irq_flag, g.irq_addr, g.reverb_on, g.reverb_mbase,
        g.reverb_cur, g.capture_pos, g.noise_lfsr, g.sweep_l_mask, g.sweep_r_mask, g.sweep_main);
}

void cmd_spu_voices(int id, const char*) {
    HeapText t(16384);
    if (!t.ok()) return send_alloc_err(id);
    SpuGlobalState g = {};
    spu_get_global_state(&g);
    t.add("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
          "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
          "\"active_mask\":\"0x%06X\",\"voices\":[",
          id, g.ctrl, g.main_l, g.main_r, g.kon, g.koff, g.pmon, g.non, g.eon, g.endx, g.active_mask);
    for (int v = 0; v < 24; ++v) {
        // Cleared anew for every voice, so nothing carries over from the one before.
        SpuVoiceState s = {};
        spu_get_voice_state(v, &s);
        t.add("%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\",\"start\":\"0x%05X\","
              "\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"cur_addr\":\"0x%05X\","
              "\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,\"phase\":\"0x%04X\",\"env\":\"0x%04X\","
              "\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
              v ? "," : "", v, int(s.active), s.vol_l, s.vol_r, s.pitch, s.start, s.loop, s.adsr_lo, s.adsr_hi,
              s.cur_addr, s.repeat_addr, s.flags, s.sample_idx, s.phase, s.env, s.env_phase, s.vol_cur_l, s.vol_cur_r);
    }
    t.add("]}");
    t.send();
}

void cmd_spu_ram(int id, const char* line) {
    // The number is taken as unsigned, so a negative address becomes a very large one; it is
    // passed on and echoed without a range check here.
    const uint32_t addr = uint32_t(json_get_int(line, "addr", 0));
    const int len = clamp_int(json_get_int(line, "len", 16), 1, 4096);
    HeapArray<uint8_t> bytes{size_t(len)};
    HeapText t(size_t(len) * 2 + 128);
    if (!bytes.ok() || !t.ok()) return send_alloc_err(id);
    // May return fewer bytes than requested; the reply gives this number as "len" and prints that
    // many.
    const size_t got = spu_ram_peek(addr, bytes.get(), size_t(len));
    t.add("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"", id, addr, unsigned(got));
    for (size_t i = 0; i < got; ++i) t.add("%02X", bytes[i]);
    t.add("\"}");
    t.send();
}

void cmd_spu_events(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 256), 1, 4096);
    HeapArray<SpuEvent> events{size_t(count)};
    // Allows 256 characters per event, so the buffer follows the request: 65792 bytes for the
    // default of 256 events, 1048832 for the maximum.
    HeapText t(size_t(count) * 256 + 256);
    if (!events.ok() || !t.ok()) return send_alloc_err(id);
    const int n = spu_event_get(events.get(), count);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
          (unsigned long long)spu_event_total(), unsigned(n));
    for (int i = 0; i < n; ++i) {
        const SpuEvent& e = events[i];
        // One 32-bit field holds both halves of the envelope setting: 0x12345678 prints as adsr_lo
        // 0x5678 and adsr_hi 0x1234. "addr" carries the event's value.
        t.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
              "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
              i ? "," : "", (unsigned long long)e.seq, e.frame, spu_event_kind(e.type), int(e.voice), e.pitch,
              uint32_t(e.value), e.adsr & 0xFFFFu, e.adsr >> 16, e.vol_l, e.vol_r);
    }
    t.add("]}");
    t.send();
}

void cmd_spu_events_reset(int id, const char*) {
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_audio_stats(int id, const char*) {
    AudioTraceStats s = {};
    audio_trace_get_stats(&s);
    double fill = 0, target = 0, correction = 0;
    uint64_t underruns = 0, drops = 0;
    int legacy = 0, host_rate = 0;
    // A second source next to the trace counters. The "underruns" inside "out" come from here,
    // while the member of the same name outside it comes from the trace.
    const int active = psx_audio_out_stats(&fill, &target, &underruns, &drops, &correction, &legacy, &host_rate);
    HeapText t(4096);
    if (!t.ok()) return send_alloc_err(id);
    using ull = unsigned long long;
    // The position in this table is the tap number that audio_trace_tap_rate takes, so the order
    // must not be changed on its own.
    static const char* const taps[3] = {"spu_out", "cd_in", "host"};
    t.add("{\"id\":%d,\"ok\":true,\"taps\":[", id);
    for (int i = 0; i < 3; ++i)
        t.add("%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
              i ? "," : "", taps[i], ull(s.frames[i]), ull(s.nonzero[i]), ull(s.audible[i]), s.peak[i],
              audio_trace_tap_rate(i));
    // Closes the tap list and nests the host output under "out", hence the two braces at the end.
    t.add("],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,\"queue_lowater\":%u,"
          "\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,\"out\":{\"active\":%d,\"mode\":\"%s\","
          "\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%llu,\"overflow_drops\":%llu,"
          "\"correction\":%.5f}}",
          ull(s.pump_calls), ull(s.pump_skips), ull(s.underruns), s.queue_hiwater, s.queue_lowater, ull(s.mutes),
          ull(s.unmutes), ull(s.events_total), active, legacy ? "legacy-push" : "bridge-pull", host_rate, fill, target,
          ull(underruns), ull(drops), correction);
    t.send();
}

void cmd_audio_wav(int id, const char* line) {
    char path[512];
    // Unlike the other audio commands, this one needs a field; without a path it answers with an
    // error and writes nothing.
    if (!json_get_str(line, "path", path, sizeof path)) {
        return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"missing path\"}", id);
    }
    OutputPath confined;
    std::string why;
    // On refusal the reason is placed in the reply, and it is escaped first because it goes inside
    // a JSON string.
    if (!confined.confine(path, why)) {
        char escaped[1024];
        json_escape_string(escaped, why.c_str());
        return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, escaped);
    }
    const int tap = json_get_int(line, "tap", 0);
    // Read through wide_field because sample positions are 64-bit; one beyond the range of int has
    // to be sent as a string.
    const int64_t start = wide_field(line, "start", -1), count = wide_field(line, "count", 0);
    // Uses the target produced by the confinement, not the path from the request. Passing the raw
    // path here would bypass the check above.
    const int64_t frames = audio_trace_dump_wav(tap, confined.target(), start, count);
    // A negative result is the failure signal and gets one common error text; zero frames still
    // counts as success.
    if (frames < 0)
        return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}",
                                     id);
    // "frames" is what went into the file, while "tap_total" is read from the trace after the
    // dump.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id, tap,
                          (long long)frames, audio_trace_tap_rate(tap), (unsigned long long)audio_trace_tap_total(tap));
}

void cmd_audio_events(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 256), 1, 8192);
    HeapArray<AudioEvent> events{size_t(count)};
    // Allows 160 characters per event: 41216 bytes for the default of 256 events and 1310976 for
    // the maximum of 8192.
    HeapText t(size_t(count) * 160 + 256);
    if (!events.ok() || !t.ok()) return send_alloc_err(id);
    const int n = audio_trace_events_get(events.get(), count);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
          (unsigned long long)audio_trace_events_total(), unsigned(n));
    for (int i = 0; i < n; ++i) {
        const AudioEvent& e = events[i];
        // The two operands are printed as plain hex without padding, as their meaning depends on
        // the kind of event.
        t.add("%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}", i ? "," : "",
              (unsigned long long)e.seq, (unsigned long long)e.smp, e.frame, audio_event_kind(e.kind), e.a, e.b);
    }
    t.add("]}");
    t.send();
}

}  // namespace vx::debug
