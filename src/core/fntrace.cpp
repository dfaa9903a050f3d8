// Per-dispatch hook and function trace.
#include "core/fntrace.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/exec_state.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_switch.h"
#include "core/psx_tables.h"
#include "core/traps.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/parity_trace.h"
#include "core/host_state.h"

extern "C" {
// Takes one dispatch at a time through fntrace_record, which appends to up to three rings and
// looks for the game's start on the way. The sequence counters only grow until cleared and are
// masked to a slot, so the newest record sits at counter minus one and a full ring overwrites its
// oldest. The function trace is written for armed addresses, a record-all flag or a cached switch,
// and stops while the instruction log is frozen. Game start is latched until
// fntrace_set_game_range rearms it.
fntrace_disp_rec g_disp_tail[FNTRACE_DISP_TAIL];
uint64_t g_disp_tail_seq = 0;
fntrace_spdom_rec g_spdom_ring[FNTRACE_SPDOM_RING];
uint64_t g_spdom_seq = 0;
// 144 MiB that the process never touches until records are written.
fntrace_rec g_fntrace_ring[FNTRACE_RING];
uint64_t g_fntrace_seq = 0;
}

namespace {

constexpr int ARM_MAX = 32;
uint32_t s_arm_targets[ARM_MAX];
int s_arm_count = 0;
int s_arm_record_all = 0;
// -1 until boot_all first asks; the answer is then kept, so a dispatch does not look the switch up
// again.
int s_boot_all = -1;
int s_game_started = 0;
uint32_t s_game_entry_phys = 0;
uint32_t s_spdom_prev_sp = 0;
uint64_t s_last_flat = 0;

bool boot_all() {
    if (s_boot_all < 0) s_boot_all = psx_switch_on_nonempty("PSX_FNTRACE_ALL", 0);
    return s_boot_all == 1;
}

// Compares whole addresses, segment bits included: arming 0x80010000 does not match a dispatch to
// 0xA0010000.
bool is_armed(uint32_t pc) {
    for (int i = 0; i < s_arm_count; ++i)
        if (s_arm_targets[i] == pc) return true;
    return false;
}

// The current guest thread: the first word of the kernel's process block, 0 without one.
uint32_t current_thread(CPUState* ctx) {
    const uint32_t pcb = ctx->read_word(0x80000108u);
    return pcb ? ctx->read_word(pcb) : 0;
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';'; }

}  // namespace

extern "C" {

void fntrace_reset_switches(void) { s_boot_all = -1; }

// Rearms detection for a new entry; an entry whose low 29 bits are 0 leaves
// fntrace_maybe_mark_game_started idle.
void fntrace_set_game_range(uint32_t entry, uint32_t) {
    s_game_started = 0;
    s_game_entry_phys = entry & 0x1FFFFFFFu;
}

int fntrace_is_game_started(void) { return s_game_started; }

void fntrace_mark_game_started(CPUState* ctx) {
    if (s_game_started) return;
    // Latched before the calls below, so a nested call returns at once; the capture comes last and
    // follows the clearing.
    s_game_started = 1;
    dirty_ram_clear_image_baseline();
    memory_clear_low_boot_scratch();
    g_psx_exec.game_started();
    g_psx_savestate->game_start_capture(ctx);
}

void fntrace_maybe_mark_game_started(CPUState* ctx, uint32_t pc) {
    if (s_game_started || !s_game_entry_phys) return;
    // Either the entry itself is dispatched, through any segment, or execution is already inside
    // registered text that may run natively.
    if ((pc & 0x1FFFFFFFu) == s_game_entry_phys ||
        (dirty_ram_text_image_registered() && psx_game_address_in_text(pc) && psx_game_text_native_ok(pc)))
        fntrace_mark_game_started(ctx);
}

void fntrace_record(CPUState* ctx, uint32_t pc) {
    psx_notify_dispatch(ctx, pc);
    const uint32_t ra = ctx->gpr[PSX_REG_RA], sp = ctx->gpr[PSX_REG_SP];
    const uint64_t now = psx_get_cycle_count();
    g_disp_tail[g_disp_tail_seq++ & (FNTRACE_DISP_TAIL - 1)] = {now, pc, ra, sp};
    // True when the upper halves differ: 0x801FFF00 to 0x801FFE80 gives 0x180 and is ignored,
    // 0x801FFF00 to 0x80200010 gives 0x3FFF10 and is recorded. The first nonzero value only sets
    // the baseline.
    if ((sp ^ s_spdom_prev_sp) > 0xFFFF) {
        if (s_spdom_prev_sp) {
            const uint64_t seq = g_spdom_seq++;
            g_spdom_ring[seq & (FNTRACE_SPDOM_RING - 1)] = {seq, now, s_spdom_prev_sp, sp, pc, ra, current_thread(ctx),
                                                            uint32_t(host_frame_count())};
        }
        s_spdom_prev_sp = sp;
    }
    if (parity_trace_is_armed()) parity_trace_record(0, pc, ra, sp, pc, parity_rw_cb, ctx);
    if (g_psx_bail_flattened != s_last_flat) {
        s_last_flat = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, sp, pc, ra);
    }
    fntrace_maybe_mark_game_started(ctx, pc);
    // Read before the freeze below, so the dispatch into physical 0 to 0x3F that sets it is still
    // traced and later ones are not.
    const int frozen = g_insn_log_frozen;
    if ((pc & 0x1FFFFFC0u) == 0) g_insn_log_frozen = 1;
    if (!frozen && (boot_all() || s_arm_record_all || is_armed(pc))) {
        const uint32_t* r = ctx->gpr;
        g_fntrace_ring[g_fntrace_seq++ & (FNTRACE_RING - 1)] = {
            uint32_t(host_frame_count()), pc, ra, {r[4], r[5], r[6], r[7]}, r[19], sp};
    }
}

void fntrace_arm(uint32_t pc) {
    if (pc == 0) {
        fntrace_arm_clear();
    } else if (pc == 0xFFFFFFFFu) {
        s_arm_record_all = 1;
    } else if (!is_armed(pc) && s_arm_count < ARM_MAX) {
        // A duplicate, or an address beyond the 32nd, is dropped silently.
        s_arm_targets[s_arm_count++] = pc;
    }
}

void fntrace_arm_clear(void) {
    s_arm_count = 0;
    s_arm_record_all = 0;
    std::memset(s_arm_targets, 0, sizeof s_arm_targets);
}

int fntrace_arm_count(void) { return s_arm_count; }
uint32_t fntrace_arm_get(int i) { return (i >= 0 && i < s_arm_count) ? s_arm_targets[i] : 0; }

void fntrace_arm_from_env(const char* name) {
    const char* s = psx_switch_text(name);
    if (!s) return;
    while (*s) {
        if (is_separator(*s)) {
            ++s;
            continue;
        }
        if ((s[0] == 'A' || s[0] == 'a') && (s[1] == 'L' || s[1] == 'l') && (s[2] == 'L' || s[2] == 'l') &&
            (s[3] == 0 || is_separator(s[3]))) {
            s_arm_record_all = 1;
            s += 3;
            continue;
        }
        char* end = nullptr;
        const unsigned long v = std::strtoul(s, &end, 0);
        if (end != s && (*end == 0 || is_separator(*end))) {
            // Base 0 accepts 0x80010000 as well as decimal; a 0 token clears whatever earlier
            // tokens armed.
            fntrace_arm(uint32_t(v));
            s = end;
            continue;
        }
        while (*s && !is_separator(*s)) ++s;
    }
}

// Old records stay in the ring; only the counter tells which are valid.
void fntrace_clear(void) { g_fntrace_seq = 0; }

uint32_t parity_rw_cb(CPUState* ctx, uint32_t addr) { return ctx->read_word(addr); }
uint32_t parity_host_frame(void) { return uint32_t(host_frame_count()); }
uint64_t parity_host_cycle(void) { return psx_get_cycle_count(); }
}
