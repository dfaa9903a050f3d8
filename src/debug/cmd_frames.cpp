// Frame recording and the frame history: the per-frame recorder (history record, display-ring
// picture, fingerprint), the one-frame recording of guest RAM reads in a watched range, and the
// commands that read them back, together with the plain register and guest-memory commands.
//
// The stores are fixed arrays indexed by a count of records ever written; frame n's history record
// lives in slot n mod 36,000 and is valid only while its frame field still holds n, so a reader
// never needs to know whether the history has wrapped. The history exists from server start on
// (it is 26 MB); until then every command treats it as empty. Guest memory is read and written
// through the bus, with the same side effects as a guest access.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_switch.h"
#include "diagnostics/debug_hooks.h"
#include "debug/debug_inspect.h"
#include "debug/debug_reply.h"
#include "debug/debug_request.h"
#include "diagnostics/freeze_traces.h"
#include "debug/inspect_internal.h"
#include "diagnostics/trace_records.h"
#include "core/host_state.h"
#include "gpu/gpu.h"
#include "sound_input/sio.h"

extern "C" {
static uint64_t g_fp_wr_hash = 1469598103934665603ull;
static uint64_t g_fp_pc_hash = 1469598103934665603ull;
static uint64_t g_fp_mmio_hash = 1469598103934665603ull;
static uint64_t g_fp_sp_hash = 1469598103934665603ull;
static uint64_t g_fp_write_count = 0;
static uint64_t g_fp_sp_count = 0;
static uint64_t g_fp_mmio_count = 0;
}

namespace vx::debug {

namespace {

// ---- one-frame read recording ----

enum RecKind : uint8_t { rec_ram_write = 0, rec_scratch_write = 1, rec_mmio_write = 2, rec_mmio_read = 3, rec_ram_read = 4 };

// One recorded access. debug_record_ram_read is the only writer, and it stores 0 in pc and ra, so
// both dump commands print zero there.
struct RecEntry {
    uint8_t kind;
    uint32_t addr, value, pc, ra;
    uint64_t cycle;
};

// Upper bound on entries per recording. Reads past it are counted in s_rec_overflow instead of
// being stored, so a full buffer keeps the earliest reads of the frame.
constexpr uint32_t k_rec_capacity = 400000;
RecEntry* s_rec_buf = nullptr;  // allocated at the first recorded read
// Stays set after the armed frame has passed, which lets the dump commands report the frame their
// entries belong to.
int64_t s_rec_frame = -1;       // -1: none armed
uint32_t s_rec_count = 0;
uint32_t s_rec_overflow = 0;
// Half-open address range, lo included and hi excluded. The initial 0,0 is empty and matches no
// address; inspect_arm_from_env is the one place that sets it.
uint32_t s_rwatch_lo = 0, s_rwatch_hi = 0;

// The table is indexed by the RecKind value, so a new kind needs its name at the same position and
// a larger bound in the check below.
const char* rec_kind_name(uint8_t kind) {
    static const char* const k_names[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind < 5 ? k_names[kind] : "?";
}

// Any negative frame becomes -1, which disarms. Arming again discards the previous recording by
// resetting the count; the buffer itself is kept and overwritten from its start.
void arm_recording(int64_t frame) {
    s_rec_frame = frame < 0 ? -1 : frame;
    s_rec_count = 0;
    s_rec_overflow = 0;
}

// ---- fingerprints ----

struct Fingerprint {
    // Taken after the frame counter has been advanced, whereas a history record takes its number
    // before the advance. Allow for this when matching the two by frame.
    uint32_t frame;
    uint64_t wr, pc, wc, mmio, mc, sp, sc, cycle;
};
constexpr uint32_t k_fp_capacity = 32768;
Fingerprint s_fp_ring[k_fp_capacity];
// Next slot to write. Once the ring has filled, this slot also holds the oldest entry, which is
// where cmd_frame_fingerprint starts reading.
uint32_t s_fp_head = 0;
uint64_t s_fp_total = 0;

// ---- frame history ----

frame_record* s_frame_history = nullptr;  // allocated at server start
// Taken from the host frame counter rather than incremented per record. It also moves on for
// frames that wrote no record, so it is a frame bound and not a number of records.
uint64_t s_history_count = 0;             // one past the last recorded frame
uint32_t s_snapshot_addrs[4] = {};
uint8_t s_snapshot_active[4] = {};
constexpr size_t k_snapshot_bytes = 128;
constexpr int k_max_range_frames = 200;

// The comparison keeps the unsigned subtraction from wrapping while the history is still filling.
// With a capacity of 36,000, a count of 36,005 gives 5 as the oldest frame still in range.
uint64_t history_oldest() {
    return s_history_count < k_frame_history_capacity ? 0 : s_history_count - k_frame_history_capacity;
}

// Tests only the range of frame numbers; it does not look at the slot. With a count of 0 it
// rejects every frame.
bool history_holds(uint64_t frame) { return frame >= history_oldest() && frame < s_history_count; }

// The record of `frame` when the history holds it and its slot still belongs to it; else null.
const frame_record* history_record(int64_t frame) {
    // The sign is tested before the cast, because a negative frame would turn into a huge unsigned
    // number.
    if (!s_frame_history || frame < 0 || !history_holds(uint64_t(frame))) return nullptr;
    const frame_record* r = &s_frame_history[uint64_t(frame) % k_frame_history_capacity];
    // A frame can be in range without having a record, since quiet frames advance the count and
    // leave their slot alone. If frame 36,005 was skipped that way, slot 5 still holds frame 5 and
    // the result is null.
    return r->frame == uint32_t(frame) ? r : nullptr;
}

// Overwrites the slot of the frame one capacity earlier. The caller must already have checked that
// the history and debug_cpu_ptr are not null, as neither is tested here.
void fill_history_record(uint64_t frame) {
    frame_record& r = s_frame_history[frame % k_frame_history_capacity];
    const CPUState* cpu = debug_cpu_ptr;
    r.frame = uint32_t(frame);
    // -1 means no verdict. It must differ from 0, because cmd_first_failure treats 0 as a failed
    // frame.
    r.verify_pass = -1;
    r.diff_count = 0;
    std::memcpy(r.gpr, cpu->gpr, sizeof r.gpr);
    r.hi = cpu->hi;
    r.lo = cpu->lo;
    r.cop0_sr = cpu->cop0[PSX_COP0_SR];
    r.cop0_cause = cpu->cop0[PSX_COP0_CAUSE];
    r.cop0_epc = cpu->cop0[PSX_COP0_EPC];
    r.i_stat = i_stat;
    r.i_mask = i_mask;
    GpuDisplayInfo d = {};
    gpu_get_display_info(&d);
    r.disp_x = uint16_t(d.display_x);
    r.disp_y = uint16_t(d.display_y);
    r.disp_w = uint16_t(d.width);
    r.disp_h = uint16_t(d.height);
    r.disp_disabled = uint8_t(d.disabled != 0);
    r.pad_buttons = sio_get_pad_buttons();
    r.sio_stat = sio_peek_stat();
    r.sio_ctrl = sio_peek_ctrl();
    r.dispatch_count = 0;
    // Holds the host frame count at recording time, and cmd_get_frame reports that number under
    // this field's name.
    r.total_dispatches = host_frame_count();
    std::snprintf(r.last_func, sizeof r.last_func, "%s", "(no tracking)");
    // Copies up to four windows of 128 bytes, so as many as 512 bus reads per frame. Inactive
    // windows are filled with zeros, which keeps bytes of the slot's previous frame from showing
    // through. The address is stored with the bytes, so a later cmd_set_snapshot does not relabel
    // old records.
    for (int s = 0; s < 4; ++s) {
        r.snapshot_addrs[s] = s_snapshot_addrs[s];
        for (size_t i = 0; i < k_snapshot_bytes; ++i)
            r.snapshot_bytes[s][i] =
                s_snapshot_active[s] && s_snapshot_addrs[s] ? uint8_t(psx_read_byte(s_snapshot_addrs[s] + uint32_t(i)))
                                                            : 0;
    }
}

// "start" and "end" of the range commands; false after answering the refusal.
bool frame_window(int id, const char* line, int* start, int* end) {
    *start = json_get_int(line, "start", -1);
    *end = json_get_int(line, "end", -1);
    // An absent field defaults to -1, so it is refused in the same way as a negative number.
    if (*start < 0 || *end < 0) {
        debug_server_send_error(id, "missing start/end");
        return false;
    }
    // The end frame is included, hence >= on the difference: 0 to 199 is 200 frames and passes, 0
    // to 200 is refused. An end before the start also passes and gives the caller's loop nothing
    // to do, so the reply is an empty list.
    if (int64_t(*end) - *start >= k_max_range_frames) {
        debug_server_send_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

}  // namespace

// ---- start-up ----

void inspect_allocate_stores() {
    // A repeated call keeps the existing buffer. If the allocation fails the pointer stays null,
    // and the recorder and the readers test for that.
    if (!s_frame_history)
        s_frame_history = static_cast<frame_record*>(std::calloc(k_frame_history_capacity, sizeof(frame_record)));
    // Resetting the count is enough to empty the history, because history_holds then rejects every
    // frame; old slots need no clearing.
    s_history_count = 0;
    // Passes the address of the count, not its value at start-up, so both the buffer and this
    // variable must stay where they are afterwards.
    freeze_traces_publish_frame_history(s_frame_history, &s_history_count);
    std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
    std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
}

// Arms the recording and the read watch from switches, so that frames too early for a command to
// reach can be captured. Each switch is independent, and an empty one counts as unset.
void inspect_arm_from_env() {
    const char* record = psx_switch_text("PSX_RECORD_FRAME");
    // Base 0 accepts decimal, 0x hexadecimal and octal with a leading zero, so 010 means frame 8.
    // A negative number leaves recording disarmed.
    if (record && record[0]) arm_recording(std::strtoll(record, nullptr, 0));
    const char* watch = psx_switch_text("PSX_READ_WATCH");
    if (watch && watch[0]) {
        // A local copy is needed because the comma is overwritten to split the text in two. Text
        // beyond 63 characters is cut off.
        char text[64];
        std::snprintf(text, sizeof text, "%s", watch);
        if (char* comma = std::strchr(text, ',')) {
            *comma = 0;
            s_rwatch_lo = uint32_t(std::strtoul(text, nullptr, 0));
            s_rwatch_hi = uint32_t(std::strtoul(comma + 1, nullptr, 0));
            // The watch flag is raised only for a non-empty range. For example, 0x1000,0x1010
            // watches 0x1000 to 0x100F, while equal or reversed bounds leave the flag as it was.
            if (s_rwatch_lo < s_rwatch_hi) g_ram_read_watch_active = 1;
        }
    }
    pc_probe_arm_from_env();
}

// ---- frame recording, registers and guest memory ----

void cmd_frame(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (unsigned long long)host_frame_count());
}

// Sets only the frame; the address range still comes from PSX_READ_WATCH. A missing or negative
// frame disarms, and either way the entries of the last recording are dropped. A frame that has
// already passed collects nothing.
void cmd_record_frame(int id, const char* line) {
    arm_recording(json_get_int(line, "frame", -1));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                          (long long)s_rec_frame, (unsigned long long)host_frame_count());
}

void cmd_record_frame_dump(int id, const char* line) {
    // The offset is a position in the buffer, applied before the kind filter. To page through one
    // kind, continue from the last returned i plus one, not from the number of entries received.
    const int offset = json_get_int(line, "offset", 0) < 0 ? 0 : json_get_int(line, "offset", 0);
    const int count = clamp_int(json_get_int(line, "count", 1500), 1, 4000);
    const int kind = json_get_int(line, "kind", -1);
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
          (long long)s_rec_frame, s_rec_count, s_rec_overflow, offset);
    int listed = 0;
    // No null check on the buffer is needed: s_rec_count only leaves zero after the buffer has
    // been allocated, and the buffer is not freed in between.
    for (uint32_t i = uint32_t(offset); i < s_rec_count && listed < count; ++i) {
        const RecEntry& e = s_rec_buf[i];
        // The filter takes the numeric RecKind value; a negative one lists all kinds.
        if (kind >= 0 && e.kind != kind) continue;
        t.sep(size_t(listed++)).fmt("{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\","
                                    "\"ra\":\"0x%08X\",\"cyc\":%llu}",
                                    i, rec_kind_name(e.kind), e.addr, e.value, e.pc, e.ra, (unsigned long long)e.cycle);
    }
    t.put("]}\n").send();
}

// Lists the RAM reads the recording holds: they are the only kind anything records.
void cmd_record_reads_dump(int id, const char* line) {
    const int offset = json_get_int(line, "offset", 0) < 0 ? 0 : json_get_int(line, "offset", 0);
    const int count = clamp_int(json_get_int(line, "count", 1500), 1, 4000);
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id, (long long)s_rec_frame,
          s_rec_count, offset);
    int skipped = 0, listed = 0;
    for (uint32_t i = 0; i < s_rec_count && listed < count; ++i) {
        const RecEntry& e = s_rec_buf[i];
        // The offset here counts matching reads, not buffer positions. The short circuit leaves
        // skipped alone for other kinds; with offset 2 the first two reads see 0 and 1 and are
        // passed over, and the third sees 2 and is listed.
        if (e.kind != rec_ram_read || skipped++ < offset) continue;
        t.sep(size_t(listed++)).fmt("{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", i, e.addr,
                                    e.value, e.pc);
    }
    t.put("]}\n").send();
}

void cmd_frame_fingerprint(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 1024), 1, int(k_fp_capacity));
    const int lo = json_get_int(line, "frame_lo", -1);
    const int hi = json_get_int(line, "frame_hi", -1);
    const uint32_t available = s_fp_total < k_fp_capacity ? uint32_t(s_fp_total) : k_fp_capacity;
    // Start of the walk from oldest to newest. After 32,770 fingerprints the head is 2, and slot 2
    // holds the oldest survivor, since slots 0 and 1 were overwritten by the last two.
    const uint32_t first = s_fp_total < k_fp_capacity ? 0 : s_fp_head;
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, (unsigned long long)s_fp_total,
          available);
    int listed = 0;
    // Because the walk starts at the oldest entry, a small count returns old frames and stops
    // before recent ones. Use frame_lo to reach the newest.
    for (uint32_t k = 0; k < available && listed < count; ++k) {
        const Fingerprint& f = s_fp_ring[(first + k) % k_fp_capacity];
        // Both bounds are inclusive, and a negative or absent bound leaves that side open.
        if (lo >= 0 && f.frame < uint32_t(lo)) continue;
        if (hi >= 0 && f.frame > uint32_t(hi)) continue;
        t.sep(size_t(listed++))
            .fmt("{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"mmio\":\"0x%016llx\",\"mc\":%llu,"
                 "\"sp\":\"0x%016llx\",\"sc\":%llu,\"cyc\":%llu}",
                 f.frame, (unsigned long long)f.wr, (unsigned long long)f.pc, (unsigned long long)f.wc,
                 (unsigned long long)f.mmio, (unsigned long long)f.mc, (unsigned long long)f.sp,
                 (unsigned long long)f.sc, (unsigned long long)f.cycle);
    }
    t.put("]}\n").send();
}

// Reports the live CPU state at the moment the command runs, unlike cmd_get_frame, which reads the
// registers saved in a history record.
void cmd_get_registers(int id, const char*) {
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) {
        debug_server_send_error(id, "no cpu");
        return;
    }
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":", id, (unsigned long long)host_frame_count()).words(cpu->gpr, 32);
    t.fmt(",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\","
          "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
          cpu->hi, cpu->lo, cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC], i_stat, i_mask,
          cpu->pc);
    t.send();
}

void cmd_read_ram(int id, const char* line) {
    uint32_t addr = 0;
    if (!get_hex_field(line, "addr", 63, &addr)) {
        debug_server_send_error(id, "missing addr");
        return;
    }
    // A missing length reads one byte, and the ceiling of 2 MiB limits both the temporary buffer
    // and the reply built from it.
    const int len = clamp_int(json_get_int(line, "len", 1), 1, 2 * 1024 * 1024);
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size_t(len)));
    if (!bytes) {
        debug_server_send_error(id, "alloc failed");
        return;
    }
    // Reads byte by byte through the bus, so pointing this at device registers can change their
    // state. The address sum wraps at 32 bits.
    for (int i = 0; i < len; ++i) bytes[i] = uint8_t(psx_read_byte(addr + uint32_t(i)));
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, addr, len)
        .bytes_hex(bytes, size_t(len))
        .put("\"}")
        .send();
    // Released only after the reply has gone out, since the reply is built from these bytes.
    std::free(bytes);
}

void cmd_write_ram(int id, const char* line) {
    uint32_t addr = 0, val = 0;
    if (!get_hex_field(line, "addr", 63, &addr)) return debug_server_send_error(id, "missing addr");
    if (!get_hex_field(line, "val", 63, &val)) return debug_server_send_error(id, "missing val");
    // Writes one byte: only the low eight bits of val are used, so 0x1234 stores 0x34.
    psx_write_byte(addr, val & 0xFFu);
    send_ok(id);
}

void cmd_mem_words(int id, const char* line) {
    uint32_t addr = 0;
    if (!get_hex_field(line, "addr", 63, &addr)) return debug_server_send_error(id, "missing addr");
    const int count = clamp_int(json_get_int(line, "count", 16), 1, 256);
    // Sized to the upper clamp of count; raising that limit means enlarging this array too.
    uint32_t words[256];
    // Issues word-sized bus reads, four bytes apart. The address is passed on as given, without an
    // alignment check here.
    for (int i = 0; i < count; ++i) words[i] = psx_read_word(addr + uint32_t(i) * 4);
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":", id, addr).words(words, count).put("}").send();
}

// ---- frame history and RAM snapshots ----

void cmd_history(int id, const char*) {
    // An empty history reports 0 for both oldest and newest, so only count tells it apart from one
    // holding frame 0. With a count of 40,000 the reply gives 4,000 and 39,999.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                          (unsigned long long)s_history_count, (unsigned long long)history_oldest(),
                          (unsigned long long)(s_history_count ? s_history_count - 1 : 0));
}

void cmd_get_frame(int id, const char* line) {
    const int frame = json_get_int(line, "frame", -1);
    if (frame < 0) return debug_server_send_error(id, "missing frame");
    // Separates two refusals: this one is for a frame outside the window, while a mismatch below
    // means the frame is in range but its slot holds another frame's record.
    if (!s_frame_history || !history_holds(uint64_t(frame))) return debug_server_send_error(id, "frame not in buffer");
    const frame_record* r = history_record(frame);
    if (!r) return debug_server_send_error(id, "frame record mismatch");
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
          "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
          "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
          "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,\"last_func\":",
          id, r->frame, r->verify_pass, r->diff_count, r->cop0_sr, r->cop0_cause, r->cop0_epc, r->i_stat, r->i_mask,
          r->disp_x, r->disp_y, r->disp_w, r->disp_h, r->disp_disabled, r->pad_buttons, r->sio_stat, r->sio_ctrl,
          r->dispatch_count, (unsigned long long)r->total_dispatches);
    // The extra zeroed byte guarantees a terminator even if the stored name fills its whole field.
    char last_func[sizeof r->last_func + 1] = {};
    std::memcpy(last_func, r->last_func, sizeof r->last_func);
    t.str(last_func).put(",\"gpr\":").words(r->gpr, 32).put("}").send();
}

void cmd_frame_range(int id, const char* line) {
    int start = 0, end = 0;
    // No reply is sent here because frame_window has already answered with the error.
    if (!frame_window(id, line, &start, &end)) return;
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"frames\":[", id);
    for (int f = start; f <= end; ++f) {
        // Every frame in the window produces an entry, available or not, so the distance from
        // start also serves as the list index.
        t.sep(size_t(f - start));
        if (const frame_record* r = history_record(f))
            t.fmt("{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}", r->frame,
                  r->verify_pass, r->cop0_sr, r->i_stat, r->pad_buttons);
        else
            t.fmt("{\"frame\":%d,\"available\":false}", f);
    }
    t.put("]}").send();
}

// A denser form of cmd_frame_range with short keys. Missing frames become null, so entry i always
// belongs to frame start + i.
void cmd_frame_timeseries(int id, const char* line) {
    int start = 0, end = 0;
    if (!frame_window(id, line, &start, &end)) return;
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"ts\":[", id);
    for (int f = start; f <= end; ++f) {
        t.sep(size_t(f - start));
        if (const frame_record* r = history_record(f))
            t.fmt("{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\","
                  "\"dc\":%u}",
                  r->frame, r->verify_pass, r->cop0_sr, r->i_stat, r->i_mask, r->pad_buttons, r->dispatch_count);
        else
            t.put("null");
    }
    t.put("]}").send();
}

void cmd_first_failure(int id, const char*) {
    // Scans from the oldest frame, so the earliest failure still in the history is reported.
    // Without a buffer the loop does not run and the reply is that no failures were found.
    for (uint64_t f = history_oldest(); s_frame_history && f < s_history_count; ++f) {
        const frame_record* r = history_record(int64_t(f));
        // Frames with verify_pass at -1 were not judged and are passed over.
        if (r && r->verify_pass == 0) {
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame,
                                  r->diff_count);
            return;
        }
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void cmd_read_frame_ram(int id, const char* line) {
    const int frame = json_get_int(line, "frame", -1);
    if (frame < 0) return debug_server_send_error(id, "missing frame");
    if (!s_frame_history) return debug_server_send_error(id, "ring buffer not allocated");
    uint32_t addr = 0;
    if (!get_hex_field(line, "addr", 31, &addr)) return debug_server_send_error(id, "missing addr");
    if (!history_holds(uint64_t(frame))) return debug_server_send_error(id, "frame not in buffer");
    const int len = clamp_int(json_get_int(line, "len", 1), 1, int(k_snapshot_bytes));
    // The slot is not checked against the frame: the windows are those the slot holds.
    const frame_record& r = s_frame_history[uint64_t(frame) % k_frame_history_capacity];
    // The first window that contains the whole request answers it, so the lowest slot wins where
    // windows overlap. A request spanning two adjacent windows is not joined together.
    for (int s = 0; s < 4; ++s) {
        // Held in 64 bits so the end comparison cannot wrap near the top of the address space. For
        // a window at 0x1000, address 0x1070 with length 16 ends exactly at 0x1080 and fits;
        // length 17 does not.
        const uint64_t a = r.snapshot_addrs[s];
        if (a == 0 || a > addr || uint64_t(addr) + uint64_t(len) > a + k_snapshot_bytes) continue;
        ReplyText t;
        t.fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, frame, addr, len)
            .bytes_hex(r.snapshot_bytes[s] + (addr - a), size_t(len))
            .put("\"}")
            .send();
        return;
    }
    debug_server_send_error(id, "address not in any snapshot region for this frame");
}

void cmd_set_snapshot(int id, const char* line) {
    const int slot = json_get_int(line, "slot", -1);
    if (slot < 0 || slot > 3) return debug_server_send_error(id, "invalid slot (0-3)");
    uint32_t addr = 0;
    if (!get_hex_field(line, "addr", 31, &addr)) return debug_server_send_error(id, "missing addr");
    // Takes effect with the next recorded frame. Records already written keep their own addresses
    // and bytes.
    s_snapshot_addrs[slot] = addr;
    // Address 0 switches the slot off, so a window cannot start at guest address 0.
    s_snapshot_active[slot] = addr != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void cmd_get_snapshots(int id, const char*) {
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"snapshots\":[", id);
    for (int s = 0; s < 4; ++s)
        t.sep(size_t(s)).fmt("{\"slot\":%d,\"addr\":\"0x%08X\",\"active\":%d}", s, s_snapshot_addrs[s],
                             s_snapshot_active[s]);
    t.put("]}").send();
}

}  // namespace vx::debug

extern "C" {

// Records the frame that is ending and advances the frame counter. The steps depend on order:
// history and display ring use the number before the advance, the fingerprint the one after it.
void debug_server_record_frame(void) {
    using namespace vx::debug;
    // In quiet mode the frame counter and the history bound still advance, but no record, picture
    // or fingerprint is stored. Those frames become gaps that history_record detects by the slot's
    // frame field.
    if (debug_server_fmv_quiet()) {
        s_history_count = host_frame_count_advance();
        return;
    }
    // Returning here also skips the advance further down, so this function moves the counter only
    // in quiet mode or when both pointers are set.
    if (!s_frame_history || !debug_cpu_ptr) return;
    fill_history_record(host_frame_count());
    display_ring_record(uint32_t(host_frame_count()));
    s_history_count = host_frame_count_advance();
    s_fp_ring[s_fp_head] = {uint32_t(host_frame_count()), g_fp_wr_hash,   g_fp_pc_hash,  g_fp_write_count,
                            g_fp_mmio_hash,          g_fp_mmio_count, g_fp_sp_hash, g_fp_sp_count,
                            psx_get_cycle_count()};
    ++s_fp_total;
    s_fp_head = (s_fp_head + 1) % k_fp_capacity;
}

// Keeps a read only if its address is in the watched range and the armed frame is the current one.
// It does not test g_ram_read_watch_active itself.
void debug_record_ram_read(uint32_t addr, uint32_t value) {
    using namespace vx::debug;
    // The test for a negative s_rec_frame must precede the cast, which would otherwise turn -1
    // into the largest 64-bit number.
    if (addr < s_rwatch_lo || addr >= s_rwatch_hi || s_rec_frame < 0 || uint64_t(s_rec_frame) != host_frame_count()) return;
    if (s_rec_count >= k_rec_capacity) {
        ++s_rec_overflow;
        return;
    }
    // Allocated on the first matching read, so runs that never record do not pay for the buffer. A
    // failed allocation counts the read as overflow, and the next matching read tries again.
    if (!s_rec_buf) {
        s_rec_buf = static_cast<RecEntry*>(std::calloc(k_rec_capacity, sizeof(RecEntry)));
        if (!s_rec_buf) {
            ++s_rec_overflow;
            return;
        }
    }
    s_rec_buf[s_rec_count++] = {rec_ram_read, addr, value, 0, 0, psx_get_cycle_count()};
}

}  // extern "C"
