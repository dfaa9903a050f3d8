// Debug commands for liveness and ending the program, the stepping commands that were removed
// (they answer why), and the switches and counters of runtime accelerations and self-checks. Each
// is a thin adapter: it reads its request keys, calls the module that owns the feature and wraps
// that module's answer in the reply. Integer switches act only on 0 or 1; any other value, or
// none, leaves the setting alone and only reports.
#include <cassert>
#include <cstdio>
#include <cstring>

#include "board/vsync_query_hle.h"
#include "core/dirty_ram.h"
#include "core/host_state.h"
#include "core/psx_cycles.h"
#include "debug/debug_commands.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "diagnostics/crash_trace.h"
#include "diagnostics/data_shards.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/stack_profile.h"
#include "disc/cdrom.h"
#include "gpu/gpu_vk_renderer.h"
#include "interp/interp_probes.h"
#include "interp/ls_shadow.h"
#include "mod_runtime/game_options.h"
#include "mod_runtime/text_xlate.h"

namespace vx::debug {

namespace {

// Text of another module's JSON producer; commands never nest, so one buffer serves all. The
// largest is the translation report (its capture inventory can list tens of thousands of strings).
char s_text[1 << 20];

// Runs `produce(buffer, size)` over the first `size` bytes of s_text and returns the text, always
// NUL-terminated however the producer treats a full buffer.
template <class Producer> const char* produced(size_t size, Producer produce) {
    assert(size > 0 && size <= sizeof s_text);
    s_text[0] = 0;
    produce(s_text, size);
    s_text[size - 1] = 0;
    return s_text;
}

// "{"id":N,"ok":true,<members>}" followed by `tail`. A producer that wrote no members must not
// leave a dangling comma: the reply would no longer parse.
void send_members(int id, const char* members, const char* tail = "") {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}%s", id, members[0] ? "," : "", members, tail);
}

// "{"id":N,"ok":true,"<name>":<json>}", with null for a producer that wrote nothing.
void send_named(int id, const char* name, const char* json) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, name, json[0] ? json : "null");
}

bool is_switch(int v) { return v == 0 || v == 1; }

}  // namespace

void cmd_ping(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,"
                          "\"dispatch_miss_unique\":%d}",
                          id, (unsigned long long)host_frame_count(), (unsigned long long)crash_trace_unknown_seq_get(),
                          crash_trace_unknown_unique_count());
}

void cmd_quit(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    psx_crash_trace_set_exit_origin("tcp_quit");
    debug_server_quit_after_reply();
}

void cmd_pause(int id, const char*) {
    debug_server_send_error(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, "
                                "etc.) instead of synthesizing a snapshot");
}

void cmd_continue(int id, const char*) {
    debug_server_send_error(id, "continue is removed (pause is removed; nothing to resume)");
}

void cmd_step(int id, const char*) {
    debug_server_send_error(id, "step is removed; query a ring buffer over the window of interest instead of "
                                "advancing N frames synchronously");
}

void cmd_run_to_frame(int id, const char*) {
    debug_server_send_error(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame "
                                "ring buffer instead");
}

// Answers nothing: the client sees the connection close without a reply.
void cmd_synth_recurse(int, const char*) {}

void cmd_data_shards(int id, const char* line) {
    const int enable = json_get_int(line, "enable", -1);
    if (is_switch(enable)) ds_set_enabled(enable);
    send_members(id, produced(1024, ds_stats_json));
}

void cmd_vsync_query_hle(int id, const char* line) {
    const int enable = json_get_int(line, "enable", -1);
    const int horizon = json_get_int(line, "horizon", -1);
    const int extra = json_get_int(line, "extra", -1);
    if (is_switch(enable)) psx_vsync_query_hle_set_enabled(enable);
    if (is_switch(horizon)) psx_vsync_query_hle_set_horizon_enabled(horizon);
    if (is_switch(extra)) psx_vsync_query_hle_set_extra_horizon_enabled(extra);
    send_members(id, produced(512, psx_vsync_query_hle_stats_json));
}

void cmd_warm_cd_route(int id, const char* line) {
    const int enable = json_get_int(line, "enable", -1);
    if (is_switch(enable)) cdrom_warm_route_set_enabled(enable);
    // This reply ends in an empty line.
    send_members(id, produced(512, [](char* b, size_t n) { cdrom_warm_route_stats_json(b, int(n)); }), "\n");
}

void cmd_idle_skip(int id, const char* line) {
    const int enable = json_get_int(line, "enable", -1);
    if (is_switch(enable)) g_idle_skip_enabled = enable;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,"
                          "\"last_pc\":\"0x%08X\",\"last_quantum\":%u}",
                          id, g_idle_skip_enabled, (unsigned long long)g_idle_skip_count,
                          (unsigned long long)g_idle_skip_cycles, g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

namespace {

// Both load/store checks (block level and function level) take the same keys: "record_only" when
// 0 or more, the frame window [lo, hi] only when both bounds are given.
struct LockstepCheck {
    const char* member;
    void (*set_record_only)(int);
    void (*set_window)(uint32_t, uint32_t);
    int (*json)(char*, size_t);
    size_t json_size;
};

void lockstep_command(int id, const char* line, const LockstepCheck& check) {
    const int lo = json_get_int(line, "lo", -1);
    const int hi = json_get_int(line, "hi", -1);
    const int record_only = json_get_int(line, "record_only", -1);
    if (record_only >= 0) check.set_record_only(record_only);
    if (lo >= 0 && hi >= 0) check.set_window(uint32_t(lo), uint32_t(hi));
    send_named(id, check.member, produced(check.json_size, check.json));
}

}  // namespace

void cmd_lockstep(int id, const char* line) {
    lockstep_command(id, line, {"lockstep", ls_set_record_only, ls_set_window, ls_get_diverge_json, 4096});
}

void cmd_lockstep_func(int id, const char* line) {
    lockstep_command(id, line, {"lockstep_func", ls_func_set_record_only, ls_func_set_window, ls_get_func_json, 8192});
}

// "count" selects how many frames a presenter reports; the absent Vulkan presenter has none.
void cmd_vk_perf(int id, const char*) {
    send_named(id, "vk_perf", produced(49152, [](char* b, size_t n) { vk_perf_json(b, int(n)); }));
}

void cmd_stack_profile(int id, const char*) { send_named(id, "sp", produced(24576, stack_profile_json)); }

void cmd_xprobe(int id, const char*) { send_named(id, "xprobe", produced(56000, dirty_ram_xprobe_json)); }

void cmd_xprobe_arm(int id, const char* line) {
    const int frame_trip = json_get_int(line, "frame_trip", 0);
    const int stk_kb = json_get_int(line, "stk_kb", 0);
    const int warmup = json_get_int(line, "warmup", 0);
    dirty_ram_xprobe_arm(frame_trip, stk_kb, warmup);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip,
                          stk_kb, warmup);
}

void cmd_xprobe_watch(int id, const char* line) {
    constexpr size_t k_list_stop = 744;  // no address is added once the list is this long
    char targets[512];
    if (json_get_str(line, "targets", targets, sizeof targets)) dirty_ram_xprobe_watch_set(targets);
    const int count = dirty_ram_xprobe_watch_count();
    char list[800];
    size_t len = 0;
    list[0] = 0;
    uint32_t addr = 0;
    for (int i = 0; i < count && len < k_list_stop && dirty_ram_xprobe_watch_get(i, &addr); ++i)
        len += size_t(std::snprintf(list + len, sizeof list - len, "%s\"0x%08X\"", i ? "," : "", addr));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, count, list,
                          count ? ""
                                : ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless "
                                  "of what the game calls; pass targets=0x... to watch\"");
}

// "sub" names the report ("stats" when absent); see text_xlate_debug_json.
void cmd_xlate(int id, const char* line) {
    char sub[32];
    const char* mode = json_get_str(line, "sub", sub, sizeof sub) ? sub : "stats";
    send_named(id, "xlate", produced(1 << 20, [mode](char* b, size_t n) { text_xlate_debug_json(mode, b, int(n)); }));
}

void cmd_game_options(int id, const char*) {
    send_named(id, "go", produced(3072, [](char* b, size_t n) { game_options_debug_json(b, int(n)); }));
}

void cmd_ce_profile(int id, const char*) { send_named(id, "ce", produced(49152, ce_profile_json)); }

void cmd_kernel_bless(int id, const char*) {
    psx_kernel_bless_stats_rec r = {};
    psx_kernel_bless_stats(&r);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,"
                          "\"native_hits\":%llu,\"verifies\":%llu,\"invalidations\":%llu}",
                          id, (unsigned long long)r.entries, (unsigned long long)r.clean,
                          (unsigned long long)r.mismatch, (unsigned long long)r.native_hits,
                          (unsigned long long)r.verifies, (unsigned long long)r.invalidations);
}

}  // namespace vx::debug
