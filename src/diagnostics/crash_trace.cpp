// The fatal halt and the last-run report. Every ending of the process leaves
// "psx_last_run_report.json" behind: the reason, the guest state and the diagnostics rings. The
// report is built in static storage without allocation or stdio, and checkpointed to disk before
// any step that may fault, so that it can be written after heap corruption or from a signal
// handler.
#include "diagnostics/crash_trace.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/machine_hooks.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/diag_sources.h"
#include "diagnostics/freeze_heartbeat.h"
#include "diagnostics/guest_peeks.h"
#include "diagnostics/report_text.h"
#include "core/host_state.h"
#include "platform/crash_handler.h"
#include "platform/host_paths.h"

using vx::debug::CtlChars;
using vx::debug::FixedText;
using vx::platform::CrashFault;

extern "C" {
// First fatal reason of the run. Three kinds of ending meet around it: psx_fatal_halt and the
// signal path both set it and call dump_report, while a plain exit leaves it null, which is how
// psx_atexit_handler knows that it still has to write the report. dump_report runs the section
// functions in a fixed order over one shared buffer, and exit_process is the gate through which
// this code calls exit().
const char* g_psx_fatal_reason = nullptr;
static uint32_t g_psx_recursion_func = 0;
static uint32_t g_psx_recent_fn[64] = {};
static uint32_t g_psx_recent_fn_i = 0;
}

namespace {

constexpr const char* kReportPath = "psx_last_run_report.json";

// Holds the caller's pointer, not a copy, and is read while a report is built, possibly at process
// exit, so the string must live as long as the process.
const char* s_exit_origin = "unknown";
// Set by the first psx_fatal_halt and not cleared again, so a further call while halted skips the
// report and goes straight to exiting or polling.
int s_halted = 0;
std::atomic<bool> s_exiting{false};
std::atomic<pthread_t> s_exiting_thread{};  // the thread running exit(), once s_exiting is set
std::atomic<bool> s_atexit_registered{false};
// Lets one dump at a time use the static buffers below; a caller that finds it set gets 0 from
// dump_report.
std::atomic<int> s_dumping{0};
// Static because signal_reason hands out its address and set_fatal_reason_once keeps that pointer.
char s_signal_reason[64];

// Everything a report needs lives here, so that it can be written after heap corruption or from
// a signal handler: no allocation, no stdio.
constexpr size_t kReportCap = size_t(8) << 20;
char s_report[kReportCap];
// Length of the document so far. Between appends s_report[s_pos] is 0 and s_pos is at most
// kReportCap - 1, which leaves room for that terminator.
size_t s_pos = 0;
char s_fixed_site_text[8192];
char s_stack_profile_text[24576];
char s_xprobe_text[1 << 20];
char s_ce_profile_text[49152];
constexpr int kMaxFrames = 1 << 16;
// 65,536 pointers take 512 KiB with 8-byte addresses, far too much for a signal handler's stack,
// hence static.
void* s_frames[kMaxFrames];

// ---- report buffer ----

// Appends a piece only if it fits whole with one byte to spare; a piece that does not is dropped.
bool put(const char* p, size_t n) {
    // Checked before copying, so a rejected piece leaves both the text and the position as they
    // were.
    if (s_pos + n > kReportCap - 1) return false;
    std::memcpy(s_report + s_pos, p, n);
    s_pos += n;
    s_report[s_pos] = 0;
    return true;
}
bool put(const char* s) { return put(s, std::strlen(s)); }
// An overflowed text has lost part of its content and could end inside a string or an object, so
// the whole batch is left out rather than its beginning.
bool put(const FixedText& t) { return !t.overflowed() && put(t.data(), t.size()); }
// Several pieces that only make sense together (key, value, separator).
bool put_all(const char* a, const char* b, size_t bn, const char* c) {
    // The sum is tested first, so none of the three appends below can fail halfway and leave a key
    // without its value.
    const size_t an = std::strlen(a), cn = std::strlen(c);
    if (s_pos + an + bn + cn > kReportCap - 1) return false;
    return put(a, an) && put(b, bn) && put(c, cn);
}

void write_report(size_t len) { vx::platform::write_file_atomic(kReportPath, s_report, len); }

// Writes the document so far, closed with a null native stack, without advancing the position:
// a complete report is on disk before any step that may fault or hang.
void write_checkpoint() {
    // Every section that runs before a checkpoint ends with a comma and a newline, so this last
    // member and the closing brace complete the document. A new section placed before a checkpoint
    // must keep to that.
    static const char kTail[] = "  \"native_stack\": null\n}\n";
    const size_t n = sizeof(kTail) - 1;
    if (s_pos + n > kReportCap - 1) return;
    std::memcpy(s_report + s_pos, kTail, n);
    write_report(s_pos + n);
    // Puts the terminator back at the unchanged position; the next append then overwrites the
    // temporary tail.
    s_report[s_pos] = 0;
}

// ---- values ----

void format_utc(char* out, size_t cap) {
    FixedText t(out, cap);
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return;
    const int64_t secs = ts.tv_sec;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    int64_t z = secs / 86400 + 719468;
    // Days are counted from 1 March of year 0 and split into 400-year eras of 146,097 days.
    // Starting the year in March puts the leap day at its end, so month lengths need no leap-year
    // case. For 1970-01-01, z is 719468, which gives era 4 and doe 135080.
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days already passed before dividing by 365. With doe 135080 this is
    // (135080 - 92 + 3 - 0) / 365 = 369, and the next line gives day of year 306.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month index with March as 0. For doy 306 it is 1532 / 153 = 10; the day is then 306 - 306 +
    // 1 = 1 and the month 10 - 9 = 1.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so they add one: 369 + 1600 + 1
    // = 1970.
    const int64_t year = yoe + era * 400 + (month <= 2);
    const int64_t sod = secs % 86400;
    // Writes exactly two digits and so needs a value from 0 to 99. A second of day of 3725 comes
    // out as 01:02:05.
    auto two = [&t](int64_t v) { t.ch(char('0' + v / 10)).ch(char('0' + v % 10)); };
    t.dec(uint64_t(year)).ch('-');
    two(month), t.ch('-'), two(day), t.ch('T');
    two(sod / 3600), t.ch(':'), two(sod / 60 % 60), t.ch(':'), two(sod % 60), t.ch('Z');
    // A stamp that does not fit becomes an empty string instead of a cut-off date.
    if (t.overflowed()) out[0] = 0;
}

// Returns a pointer into `path`, or `path` itself when it has no slash.
const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

const char* signal_name(int signo) {
    switch (signo) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "?";
    }
}

// ---- report sections ----

void section_header(const char* reason) {
    char line[2048];
    FixedText t(line, sizeof(line));
    char why[400];
    // The reason goes into the JSON by plain put below, without further escaping, so it must be
    // escaped here; when that fails a fixed word takes its place.
    if (!vx::debug::json_escape(why, 383, reason, CtlChars::drop)) std::strcpy(why, "(unknown)");
    // Zeroed first, so a field the backend does not fill reads as 0 or null. A null
    // autocompile_degraded means not degraded and gives 0 below.
    psx_overlay_report ovl{};
    g_psx_overlay->report(&ovl);
    const char* ac = ovl.autocompile_degraded;
    char stamp[64];
    format_utc(stamp, sizeof(stamp));

    // Opens the root object. Either the tail of write_checkpoint or the end of
    // section_dispatch_tails closes it.
    put("{\n");
    t.put("  \"reason\": \"").put(why).put("\",\n");
    t.put("  \"exit_origin\": ").str(s_exit_origin, 127).put(",\n");
    t.put("  \"autocompile_degraded\": ").dec(ac ? 1 : 0).put(",\n");
    t.put("  \"autocompile_degraded_reason\": ").str(ac, 639, CtlChars::blank).put(",\n");
    t.put("  \"build\": ").str(psx_build_identity(), 127).put(",\n");
    t.put("  \"timestamp\": ").str(stamp).put(",\n");
    // The header goes out in three batches because `line` holds 2,048 bytes and a batch that
    // overflows is dropped whole; splitting limits the loss to one batch.
    put(t);
    t.clear();
    t.put("  \"frame\": ").dec(host_frame_count()).put(",\n");
    t.put("  \"dispatch_depth\": ").sdec(g_psx_dispatch_depth).put(",\n");
    t.put("  \"last_func_addr\": \"").hex32(g_debug_current_func_addr).put("\",\n");
    t.put("  \"last_store_pc\": \"").hex32(g_debug_last_store_pc).put("\",\n");
    put(t);
    t.clear();
    const auto u = vx::debug::sources::interp_unsupported();
    t.put("  \"interp_unsupported\": {\n");
    t.put("    \"midblock_count\": ").dec(u.midblock_count).put(",\n");
    t.put("    \"pc\": \"").hex32(u.pc).put("\",\n");
    t.put("    \"insn\": \"").hex32(u.insn).put("\",\n");
    t.put("    \"reason\": ").str(u.reason ? u.reason : "(none)", 383).put(",\n");
    t.put("    \"block_entry\": \"").hex32(u.block_entry).put("\",\n");
    t.put("    \"entry_ra\": \"").hex32(u.entry_ra).put("\",\n");
    t.put("    \"entry_sp\": \"").hex32(u.entry_sp).put("\",\n");
    t.put("    \"insns_into_block\": ").dec(u.insns_into_block).put("\n  },\n");
    put(t);
}

// First captured frame at the faulting instruction (the frames before it are the handler's).
int fault_frame_index(int nframes, uintptr_t pc) {
    // The match must be exact. When the faulting address is not among the captured frames the
    // answer is 0, and the listing then starts at the first captured frame, the handler's own ones
    // included.
    for (int i = 0; i < nframes; ++i)
        if (reinterpret_cast<uintptr_t>(s_frames[i]) == pc) return i;
    return 0;
}

void section_fault(const CrashFault& f, int nframes, int first) {
    char line[4096];
    FixedText t(line, sizeof(line));
    const bool memory_fault = f.signo == SIGSEGV || f.signo == SIGBUS;
    static const char* const kAccess[] = {"read", "write", "execute"};
    uintptr_t stack_base = 0, stack_limit = 0;
    vx::platform::crash_stack_bounds(&stack_base, &stack_limit);
    vx::platform::CrashModule mod = {"", 0};
    const bool have_mod = vx::platform::crash_module_for(f.pc, &mod);

    t.put("  \"seh\": {\n");
    t.put("    \"code\": \"").hex32(uint32_t(f.signo)).put("\",\n");
    t.put("    \"signal\": ").str(signal_name(f.signo)).put(",\n");
    t.put("    \"address\": \"").ptr(f.pc).put("\",\n");
    // f.access indexes kAccess, so it must be 0, 1 or 2 when known; a negative value, or a signal
    // other than SIGSEGV, prints "?".
    t.put("    \"access\": ").str(f.signo == SIGSEGV && f.access >= 0 ? kAccess[f.access] : "?").put(",\n");
    // An address counts as the faulting one for SIGSEGV and SIGBUS alone; other signals print 0
    // here.
    t.put("    \"fault_addr\": \"").ptr(memory_fault ? f.fault_addr : 0).put("\",\n");
    t.put("    \"rip\": \"").hex(f.pc).put("\",\n");
    t.put("    \"rsp\": \"").hex(f.sp).put("\",\n");
    t.put("    \"stack_base\": \"").hex(stack_base).put("\",\n");
    t.put("    \"stack_limit\": \"").hex(stack_limit).put("\",\n");
    t.put("    \"thread_id\": ").dec(uint64_t(f.thread_id)).put(",\n");
    t.put("    \"registers\": {\"rax\":\"").hex(f.rax).put("\",\"rcx\":\"").hex(f.rcx);
    t.put("\",\"rdx\":\"").hex(f.rdx).put("\",\"r8\":\"").hex(f.r8).put("\",\"r9\":\"").hex(f.r9).put("\"},\n");
    t.put("    \"module\": ").str(have_mod ? mod.path : "", 519).put(",\n");
    t.put("    \"module_base\": \"").ptr(mod.base).put("\",\n");
    t.put("    \"module_offset\": \"").hex(have_mod ? f.pc - mod.base : 0).put("\",\n");
    t.put("    \"stack_scan\": [");
    put(t);
    int listed = 0;
    for (int i = first; i < nframes && listed < 24; ++i, ++listed) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(s_frames[i]);
        // These defaults stay when the lookup fills nothing in: the module is then "?" and, with
        // base 0, the offset is the raw address.
        vx::platform::CrashModule m = {"?", 0};
        vx::platform::crash_module_for(p, &m);
        t.clear();
        t.put(listed ? ",\n      " : "\n      ").put("{\"module\": ").str(base_name(m.path), 519);
        t.put(", \"offset\": \"").hex(p - m.base).put("\"}");
        // Written frame by frame, so the 4,096-byte line has to hold a single entry, not the list
        // of up to 24.
        put(t);
    }
    put("\n    ]\n  },\n");
}

void section_cpu() {
    char line[2048];
    FixedText t(line, sizeof(line));
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) {
        // Keeps the key with a null value, so a reader can tell a missing CPU state from a dropped
        // section.
        put("  \"cpu\": null,\n");
        return;
    }
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    t.put("  \"cpu\": {\n");
    t.put("    \"pc\": \"").hex32(cpu->pc).put("\",\n");
    t.put("    \"hi\": \"").hex32(cpu->hi).put("\",\n");
    t.put("    \"lo\": \"").hex32(cpu->lo).put("\",\n");
    t.put("    \"sr\": \"").hex32(sr).put("\",\n");
    t.put("    \"cause\": \"").hex32(cpu->cop0[PSX_COP0_CAUSE]).put("\",\n");
    t.put("    \"epc\": \"").hex32(cpu->cop0[PSX_COP0_EPC]).put("\",\n");
    // Bit 0 of the status register is the current interrupt enable and bit 10 the mask bit for the
    // hardware interrupt line. An sr of 0x00000401 prints 1 for both.
    t.put("    \"iec\": ").dec(sr & 1).put(",\n");
    t.put("    \"im2\": ").dec((sr >> 10) & 1).put(",\n");
    t.put("    \"gpr\": [");
    for (int i = 0; i < 32; ++i) t.put(i ? ",\"" : "\"").hex32(cpu->gpr[i]).ch('"');
    t.put("]\n  },\n");
    put(t);
}

void section_ram_peeks() {
    char line[8192];
    FixedText t(line, sizeof(line));
    t.put("  \"ram_peeks\": {");
    vx::debug::put_context_peeks(t, debug_cpu_ptr);
    t.ch(',');
    vx::debug::put_peek(t, "scratchpad", 0x1F800000u, PSX_SCRATCH_SIZE);
    t.put("},\n");
    // One batch for the whole block: if the peeks outgrow `line`, the key disappears with them and
    // the document around it stays well formed.
    put(t);
}

void section_overlay_loader() {
    psx_overlay_report r{};
    g_psx_overlay->report(&r);
    const int frozen = r.load_frozen;
    const int resim = g_psx_netplay->resimulating() ? 1 : 0;
    char line[2048];
    FixedText t(line, sizeof(line));
    t.put("  \"overlay_loader\": {\n");
    t.put("    \"inprogress\": \"").hex32(g_psx_overlay->inprogress()).put("\",\n");
    t.put("    \"load_freeze\": ").dec(frozen).put(",\n");
    t.put("    \"resimulating\": ").dec(resim).put(",\n");
    // 1 when neither condition above holds; a load freeze or a netplay resimulation is enough to
    // make it 0.
    t.put("    \"loads_allowed\": ").dec(!frozen && !resim).put(",\n");
    t.put("    \"active\": ").sdec(r.active).put(",\n");
    t.put("    \"valid_count\": ").sdec(r.valid_count).put(",\n");
    t.put("    \"registered\": ").sdec(r.registered).put(",\n");
    t.put("    \"regions_checked\": ").sdec(r.regions_checked).put(",\n");
    t.put("    \"last_crc\": \"").hex32(r.last_crc).put("\",\n");
    t.put("    \"last_file_found\": ").sdec(r.last_file_found).put(",\n");
    // This counter and the two after it are cut to their low 32 bits, so a very large count shows
    // modulo 2^32.
    t.put("    \"loads\": ").dec(uint32_t(r.loads)).put(",\n");
    t.put("    \"invalidations\": ").dec(uint32_t(r.invalidations)).put(",\n");
    t.put("    \"revalidations\": ").dec(uint32_t(r.revalidations)).put(",\n");
    t.put("    \"stale_blocked\": ").dec(r.stale_blocked).put(",\n");
    t.put("    \"disp_native\": ").dec(r.disp_native).put(",\n");
    t.put("    \"disp_interp\": ").dec(r.disp_interp).put("\n  },\n");
    put(t);
}

void section_recent_functions() {
    char line[2048];
    FixedText t(line, sizeof(line));
    const uint32_t total = g_psx_recent_fn_i;
    const uint32_t count = total < 64 ? total : 64;
    t.put("  \"recursion_func\": \"").hex32(g_psx_recursion_func).put("\",\n");
    t.put("  \"recent_fn\": {\n    \"total\": ").dec(total).put(",\n    \"count\": ").dec(count);
    t.put(",\n    \"addrs\": [");
    // Oldest first. With a total of 70 the count is 64 and the slots run 6, 7, up to 63, then 0 to
    // 5; with a total of 10 they run 0 to 9.
    for (uint32_t i = 0; i < count; ++i) t.put(i ? ",\"" : "\"").hex32(g_psx_recent_fn[(total - count + i) & 63]).ch('"');
    t.put("\n    ]\n  },\n");
    put(t);
}

// Length of a producer's text: what it says it wrote, bounded by its buffer and its NUL.
size_t produced_length(int n, const char* buf, size_t cap) {
    // A producer may return the length it wanted instead of the length it wrote. For 9000 with an
    // 8,192-byte buffer at most 8,191 bytes are searched for the terminator; zero or a negative
    // result means no text.
    if (n <= 0) return 0;
    return strnlen(buf, size_t(n) < cap - 1 ? size_t(n) : cap - 1);
}

void section_sub_reports() {
    namespace src = vx::debug::sources;
    // Each buffer gets an empty string before its producer runs, so a producer that returns a
    // length but writes nothing counts as length 0 and text from an earlier dump is not reported
    // again.
    std::memset(s_fixed_site_text, 0, 1);
    size_t n = produced_length(src::re954_json(s_fixed_site_text, sizeof(s_fixed_site_text)), s_fixed_site_text,
                               sizeof(s_fixed_site_text));
    if (n) put(s_fixed_site_text, n);  // carries its own keys and trailing comma
    s_stack_profile_text[0] = 0;
    n = produced_length(src::stack_profile(s_stack_profile_text, sizeof(s_stack_profile_text)), s_stack_profile_text,
                        sizeof(s_stack_profile_text));
    // The text goes in unquoted as the member's value, so it has to be valid JSON itself. With no
    // text the key is left out.
    if (n) put_all("  \"stack_profile\": ", s_stack_profile_text, n, ",\n");
    s_xprobe_text[0] = 0;
    n = produced_length(src::xprobe_json(s_xprobe_text, sizeof(s_xprobe_text)), s_xprobe_text, sizeof(s_xprobe_text));
    if (n) put_all("  \"xprobe\": ", s_xprobe_text, n, ",\n");
    s_ce_profile_text[0] = 0;
    n = produced_length(ce_profile_json(s_ce_profile_text, sizeof(s_ce_profile_text)), s_ce_profile_text,
                        sizeof(s_ce_profile_text));
    if (n) put_all("  \"ce_profile\": ", s_ce_profile_text, n, ",\n");
}

// Return addresses into the executable's own code, run-length coded in stack order, with a
// histogram of the first 24 distinct ones.
void section_native_stack(int nframes, int first) {
    char line[512];
    FixedText t(line, sizeof(line));
    uintptr_t base = 0, lo = 0, hi = 0;
    // lo and hi are offsets from base, not addresses. Without them the loop below does not run,
    // and the frame list stays empty with a total of 0.
    const bool have_text = vx::platform::crash_self_text(&base, &lo, &hi);
    t.put("  \"native_stack\": {\n");
    t.put("    \"text_lo_rva\": \"").hex(lo).put("\",\n");
    t.put("    \"text_hi_rva\": \"").hex(hi).put("\",\n");
    t.put("    \"module_base\": \"").hex(base).put("\",\n");
    t.put("    \"frames\": [");
    put(t);

    struct Bin {
        uint32_t rva, n;
    };
    Bin hist[24];
    int bins = 0, total = 0, runs = 0;
    uint32_t run_rva = 0;
    int run_n = 0;
    // Writes the run collected so far and empties it. Past 256 runs nothing more is listed, but
    // the total and the bins go on counting. Stack order A, A, A, B, A gives the runs A 3, B 1, A
    // 1, a total of 5, and bins of A 4 and B 1.
    auto emit_run = [&]() {
        if (run_n == 0) return;
        if (runs < 256) {
            t.clear();
            t.put(runs ? ",{\"rva\":\"" : "{\"rva\":\"").hex(run_rva).put("\",\"n\":").dec(uint64_t(run_n)).ch('}');
            put(t);
            ++runs;
        }
        run_n = 0;
    };
    for (int i = first; have_text && i < nframes; ++i) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(s_frames[i]);
        // Frames outside the executable's code are skipped without ending the current run, so A, a
        // library frame, A counts as one run of 2.
        if (p < base + lo + 7 || p >= base + hi) continue;
        const uint32_t rva = uint32_t(p - base);
        ++total;
        if (run_n && rva == run_rva) {
            ++run_n;
        } else {
            emit_run();
            run_rva = rva;
            run_n = 1;
        }
        // Linear search over at most 24 bins. Once they are taken, a new address still counts in
        // the total and the runs but gets no bin.
        int b = 0;
        while (b < bins && hist[b].rva != rva) ++b;
        if (b < bins) ++hist[b].n;
        else if (bins < 24) hist[bins++] = {rva, 1};
    }
    // The loop writes a run when a different address follows it, so the last one has to be written
    // here.
    emit_run();
    t.clear();
    t.put("\n    ],\n    \"total_frames\": ").dec(uint64_t(total)).put(",\n    \"runs_emitted\": ").dec(uint64_t(runs));
    t.put(",\n    \"histogram\": [");
    for (int b = 0; b < bins; ++b) t.put(b ? ",{\"rva\":\"" : "{\"rva\":\"").hex(hist[b].rva).put("\",\"n\":").dec(hist[b].n).ch('}');
    t.put("\n    ]\n  },\n");
    put(t);
}

void section_dispatch_tails() {
    char line[4096];
    FixedText t(line, sizeof(line));
    const uint64_t dtotal = crash_trace_dispatch_seq_get();
    const uint64_t dcount = dtotal < 256 ? dtotal : 256;
    t.put("  \"dispatch_tail\": {\n    \"total\": ").dec(dtotal).put(",\n    \"count\": ").dec(dcount);
    t.put(",\n    \"addrs\": [");
    put(t);
    for (uint64_t i = 0; i < dcount; ++i) {
        t.clear();
        // The sequence number is reduced to a slot of a 65,536-entry ring. With a total of 300 the
        // entries are 44 to 299, oldest first.
        t.put(i ? ",\"" : "\"").hex32(crash_trace_dispatch_ring_get(uint32_t((dtotal - dcount + i) & 0xFFFF))).ch('"');
        put(t);
    }
    put("\n    ]\n  },\n");

    const uint64_t utotal = crash_trace_unknown_seq_get();
    const uint64_t ucount = utotal < 50 ? utotal : 50;
    t.clear();
    t.put("  \"unknown_dispatch_tail\": {\n    \"total\": ").dec(utotal).put(",\n    \"count\": ").dec(ucount);
    t.put(",\n    \"entries\": [");
    put(t);
    for (uint64_t i = 0; i < ucount; ++i) {
        psx_unknown_dispatch_rec r;
        // Takes the record's sequence number, not a slot: with a total of 60 this asks for 10 to
        // 59.
        crash_trace_unknown_get(utotal - ucount + i, &r);
        t.clear();
        t.put(i ? ",{\"seq\":" : "{\"seq\":").dec(r.seq).put(",\"addr\":\"").hex32(r.addr);
        t.put("\",\"phys\":\"").hex32(r.phys).put("\",\"ra\":\"").hex32(r.ra).put("\",\"a0\":\"").hex32(r.a0);
        t.put("\",\"a1\":\"").hex32(r.a1).put("\",\"frame\":").dec(r.frame).ch('}');
        put(t);
    }
    put("\n    ]\n  },\n");

    const uint64_t btotal = vx::debug::sources::dirty_block_total();
    t.clear();
    t.put("  \"dirty_block_tail\": {\n    \"total\": ").dec(btotal).put(",\n    \"count\": ").dec(btotal ? 1 : 0);
    // Holds the newest block at most, so the count is 0 or 1 however large the total is.
    t.put(",\n    \"entries\": [");
    if (btotal) {
        const auto b = vx::debug::sources::dirty_block_last();
        t.put("{\"seq\":").dec(b.seq).put(",\"target\":\"").hex32(b.target).put("\",\"ra\":\"").hex32(b.ra);
        t.put("\",\"a0\":\"").hex32(b.a0).put("\",\"a1\":\"").hex32(b.a1).put("\",\"frame\":").dec(b.frame).ch('}');
    }
    // Ends the root object without a trailing comma, so this section has to stay the last one.
    t.put("\n    ]\n  }\n}\n");
    put(t);
}

int dump_report(const char* reason, const CrashFault* fault, bool in_signal) {
    int idle = 0;
    // A fault inside a running dump comes back here through the signal handler and returns 0 at
    // once, which leaves the last checkpoint on disk as the report.
    if (!s_dumping.compare_exchange_strong(idle, 1)) return 0;
    if (!in_signal) vx::platform::crash_modules_refresh();
    s_pos = 0;
    s_report[0] = 0;
    const int nframes = vx::platform::crash_capture_backtrace(s_frames, kMaxFrames);
    // Without a fault record there is no frame to look for, and the stack is listed from the first
    // captured frame.
    const int first = fault ? fault_frame_index(nframes, fault->pc) : 0;

    section_header(reason);
    if (fault) section_fault(*fault, nframes, first);
    section_cpu();
    section_ram_peeks();
    section_overlay_loader();
    section_recent_functions();
    write_checkpoint();  // before calling into other modules' text producers
    section_sub_reports();
    write_checkpoint();  // before the stack scan
    section_native_stack(nframes, first);
    section_dispatch_tails();
    // Replaces the checkpoint, whose native stack was null, with the full document.
    write_report(s_pos);
    // Opens the buffers to a later dump, which starts again from position 0 and writes to the same
    // path.
    s_dumping.store(0);
    return 1;
}

// Stores only over null, so the first reason stays and later callers change nothing. The pointer
// is kept as given and must stay valid for the rest of the process.
void set_fatal_reason_once(const char* reason) {
    const char* none = nullptr;
    __atomic_compare_exchange_n(&g_psx_fatal_reason, &none, reason, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

const char* signal_reason(int signo) {
    FixedText t(s_signal_reason, sizeof(s_signal_reason));
    t.put("signal_").dec(uint64_t(signo));
    return s_signal_reason;
}

void announce_signal(const char* reason) {
    vx::platform::crash_write_stderr("vantrelix: fatal: ");
    vx::platform::crash_write_stderr(reason);
    vx::platform::crash_write_stderr(" (report in psx_last_run_report.json)\n");
}

// A fatal signal, from its handler: the report (with the fault record when there is one), the
// fatal reason, the freeze dump and a line on standard error. `reason` lives for the process.
void report_fatal_signal(const char* reason, const CrashFault* fault) {
    // The report comes first, so trouble in the steps after it finds the file already written.
    // Those steps run even when the dump returned 0 because another was under way.
    dump_report(reason, fault, true);
    set_fatal_reason_once(reason);
    freeze_heartbeat_fatal_dump(reason);
    announce_signal(reason);
}

// Abort, and a repeated exit request that the main thread did not act on: "signal_<n>".
void psx_signal_handler(int signo) { report_fatal_signal(signal_reason(signo), nullptr); }

// Stand-in for the unhandled-exception filter: a fatal processor fault (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE) is reported as "seh", the signal itself in the report's "seh" block.
void psx_fault_handler(const CrashFault& fault) { report_fatal_signal("seh", &fault); }

// Registered before every other exit handler, so it runs last; a fatal stop already wrote the
// report and keeps it.
void psx_atexit_handler() {
    if (!psx_crash_trace_fatal_reason()) dump_report("atexit", nullptr, false);
}

void ensure_atexit_report() {
    // The exchange lets one caller through, so the handler is registered once although several
    // entry points ask for it.
    if (!s_atexit_registered.exchange(true)) std::atexit(psx_atexit_handler);
}

[[noreturn]] void exit_process(int status) {
    // The first caller goes on to exit(); calling exit() a second time is undefined, so later
    // callers are kept from it here. _Exit skips the remaining exit handlers, which is why a fatal
    // stop must have written its report before it gets here.
    if (s_exiting.exchange(true)) {
        // A fatal stop from inside an exit handler must not start a second exit(); on another
        // thread, the exit under way ends the process once its handlers have run.
        if (s_exiting_thread.load() == pthread_self()) std::_Exit(status);
        for (;;) pause();
    }
    // Stored before exit() starts, so a call from one of its handlers recognises its own thread
    // above.
    s_exiting_thread.store(pthread_self());
    std::exit(status);
}

const char* exit_origin_for(int signo) {
    switch (signo) {
    case SIGINT: return "sigint";
    case SIGTERM: return "sigterm";
    case SIGHUP: return "sighup";
    default: return "signal";
    }
}

// A stop request that no frame acted on within the grace (start-up stuck in a read, a guest that
// never reaches a vblank): ends the run from the grace thread as the frame would have.
void psx_stop_overdue(int signo) {
    if (s_exiting.load()) return;  // a frame acted on it: the exit is under way
    vx::platform::crash_write_stderr("vantrelix: no frame came after the stop request; ending the run now\n");
    psx_crash_trace_set_exit_origin(exit_origin_for(signo));
    // A frame may still begin the exit after the check above; exit_process then parks this thread
    // and the other one finishes.
    exit_process(0);
}

// Filled by position. The last two handlers have the same signature, so the compiler may not
// notice if they are swapped.
constexpr vx::platform::CrashCallbacks k_callbacks = {psx_fault_handler, psx_signal_handler, psx_stop_overdue};

}  // namespace

extern "C" {

void psx_crash_trace_install_handlers(void) {
    vx::platform::crash_handlers_install(k_callbacks);
    ensure_atexit_report();
}

// Does not register the exit report, unlike psx_crash_trace_install_handlers.
void psx_crash_trace_install_exit_handlers(void) { vx::platform::crash_exit_handlers_install(k_callbacks); }

int psx_crash_trace_register_exit_handler(void (*handler)(void)) {
    if (!handler) return 0;
    // Exit handlers run in reverse order of registration, so the report's own handler has to be in
    // place before the caller's; it then runs after it and reports the state that it left.
    ensure_atexit_report();
    if (std::atexit(handler) != 0) {
        std::fprintf(stderr, "vantrelix: cannot register an exit handler\n");
        return 0;
    }
    return 1;
}

// Returns 0 when no stop was requested and otherwise does not return. The exit handler then writes
// the report with the reason "atexit", and the exit origin tells which signal asked for the stop.
int psx_crash_trace_service_exit_request(void) {
    const int signo = vx::platform::crash_exit_request_signal();
    if (signo == 0) return 0;
    psx_crash_trace_set_exit_origin(exit_origin_for(signo));
    exit_process(0);
}

// Does not return: it ends the process with status 1 when no debug server is listening and
// otherwise serves that server until a stop request. A null reason becomes "(fatal)".
void psx_fatal_halt(const char* reason) {
    if (!s_halted) {
        s_halted = 1;
        if (!reason) reason = "(fatal)";
        set_fatal_reason_once(reason);
        std::fprintf(stderr, "vantrelix: fatal: %s\n", reason);
        std::fflush(stderr);
        dump_report(reason, nullptr, false);
        // Passes the stored reason, which is an earlier one if something set it before this call.
        freeze_heartbeat_fatal_dump(psx_crash_trace_fatal_reason());
    }
    int listening = 0, port = 0;
    g_psx_debug->status(&listening, &port, nullptr);
    if (!listening) exit_process(1);
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem "
                 "ring queries.\n",
                 psx_crash_trace_fatal_reason(), port);
    std::fflush(stderr);
    freeze_heartbeat_pause_begin();  // halted for inspection, not frozen
    for (;;) {
        debug_server_poll();
        // A halted run has no frames: a stop request ends it here, at once.
        psx_crash_trace_service_exit_request();
        // One millisecond between polls, so the halted process does not spin.
        const struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
}

// Returns 1 when the report was written and 0 when another dump was running. It takes the path
// that refreshes the module list, so a signal handler should go through report_fatal_signal
// instead.
int psx_crash_trace_dump(const char* reason, const CrashFault* fault) { return dump_report(reason, fault, false); }

void psx_crash_trace_set_exit_origin(const char* origin) {
    // A null origin is ignored and the previous one stays. The release store pairs with the
    // acquire load in the getter below, so another thread that sees the pointer also sees its
    // text.
    if (origin) __atomic_store_n(&s_exit_origin, origin, __ATOMIC_RELEASE);
}

const char* psx_crash_trace_exit_origin(void) { return __atomic_load_n(&s_exit_origin, __ATOMIC_ACQUIRE); }

const char* psx_crash_trace_fatal_reason(void) { return __atomic_load_n(&g_psx_fatal_reason, __ATOMIC_ACQUIRE); }
}
