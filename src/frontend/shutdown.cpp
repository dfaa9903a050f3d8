// Stop paths and the runtime shutdown (see shutdown.h). The exit trace is a small JSON file that
// shows where the guest's top level went when it returned, the usual sign of a boot that left the
// game: the last function-trace records and the stack around sp.
#include "frontend/shutdown.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/cpu_state.h"
#include "core/psx_switch.h"
#include "core/fntrace.h"
#include "debug/debug_server.h"
#include "diagnostics/crash_trace.h"
#include "diagnostics/debug_hooks.h"
#include "frontend/host_window.h"
#include "interp/dirty_ram_interp.h"
#include "interp/precise_slice.h"
#include "overlay/overlay_capture.h"
#include "platform/host_paths.h"
#include "sound_input/host_players.h"
#include "sound_input/memcard.h"
#include "sound_input/psx_sdl_audio.h"
#include "state/psx_netplay.h"

namespace {

constexpr uint64_t kExitTraceTail = 128;
constexpr uint32_t kExitTraceStackWords = 40;
// 0x40 bytes are 16 words, so of the 40 words dumped 16 lie below sp and 24 start at sp and go up.
constexpr uint32_t kExitTraceStackBelowSp = 0x40;

// Adds one formatted piece of at most 255 characters. snprintf returns the length it wanted, hence
// the minimum; an error adds nothing. A longer piece is cut, which in a record line would lose the
// closing brace and break the JSON.
template <class... Args>
void append(std::string& out, const char* fmt, Args... args) {
    char line[256];
    const int n = std::snprintf(line, sizeof line, fmt, args...);
    if (n > 0) out.append(line, size_t(std::min<int>(n, int(sizeof line) - 1)));
}

}  // namespace

void shutdown_runtime() {
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    overlay_pipeline_shutdown();
    sdl_audio_close_device();
    close_players();
    debug_server_shutdown();
}

std::string exit_trace_text(const CPUState& ctx) {
    std::string out;
    // By MIPS convention register 29 is sp and register 31, used below, is ra.
    const uint32_t sp = ctx.gpr[29];
    append(out, "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n", ctx.pc,
           ctx.gpr[31], sp);
    append(out, "  \"fntrace_seq\": %llu,\n  \"tail\": [\n", (unsigned long long)g_fntrace_seq);
    // Taking the smaller value keeps the start from going below zero: a count of 5 lists records 0
    // to 4, a count of 1000 lists 872 to 999. With none the list stays empty, which is still valid
    // JSON.
    const uint64_t count = g_fntrace_seq < kExitTraceTail ? g_fntrace_seq : kExitTraceTail;
    for (uint64_t seq = g_fntrace_seq - count; seq < g_fntrace_seq; ++seq) {
        // The mask works as a remainder only while FNTRACE_RING is a power of two, and the ring
        // must hold at least the 128 records listed.
        const fntrace_rec& r = g_fntrace_ring[seq & (FNTRACE_RING - 1)];
        append(out,
               "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\","
               "\"a1\":\"0x%08X\"}%s\n",
               (unsigned long long)seq, r.frame, r.pc, r.ra, r.sp, r.a[0], r.a[1], seq + 1 < g_fntrace_seq ? "," : "");
    }
    out += "  ],\n  \"stack\": [\n";
    // Rounded down to a word boundary. For sp 0x801FFF00 the dump runs from 0x801FFEC0 to the word
    // at 0x801FFF5C.
    const uint32_t start = (sp - kExitTraceStackBelowSp) & ~3u;
    for (uint32_t i = 0; i < kExitTraceStackWords; ++i) {
        const uint32_t addr = start + 4 * i;
        append(out, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, ctx.read_word(addr),
               i + 1 < kExitTraceStackWords ? "," : "");
    }
    out += "  ]\n}\n";
    return out;
}

bool write_exit_trace(const CPUState& ctx, const char* path) {
    const std::string text = exit_trace_text(ctx);
    return vx::platform::write_file_atomic(path, text.data(), text.size());
}

int finish_guest_run(CPUState& ctx) {
    // Comes first because the halt below does not return. The result is ignored, so a failed write
    // does not stop the orderly end.
    write_exit_trace(ctx, k_exit_trace_file);
    if (psx_switch_on_nonempty("PSX_EXIT_HALT", 0))
        psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
    std::printf("vantrelix runtime: execution completed, PC=0x%08X\n", ctx.pc);
    std::printf("vantrelix runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
                "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken,
                (unsigned long long)g_dirty_ram_insns_run, g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter,
                g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text, g_slice_exit_want);
    // Pushes the lines out before the teardown, so they are visible even if a later step hangs.
    std::fflush(stdout);
    // Must precede the host teardown: the audio device and controllers closed here belong to SDL,
    // which that call shuts down.
    shutdown_runtime();
    host_window_teardown();
    return 0;
}
