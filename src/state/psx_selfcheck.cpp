// Rollback determinism self-check (see psx_selfcheck.h).
//
// A window moves through phases: 1 armed, 2 waiting for a safe point to take the snapshot,
// 3 recording, 4 waiting to reload, 5 replaying. Frame ends (psx_selfcheck_finish_frame, from the
// frontend tick) count boundaries, record and compare; the safe-point poll takes the snapshot and
// reloads when no present is pending, psx_selfcheck_flush_load reloads after the present. A
// reload restarts the guest at the snapshot's PC and does not return, so the frames that call it
// hold no object with a destructor.
#include "state/psx_selfcheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_inline.h"
#include "core/psx_sched.h"
#include "core/traps.h"
#include "core/host_state.h"
#include "gpu/gpu.h"
#include "interp/dirty_ram_interp.h"
#include "interp/ls_shadow.h"
#include "sound_input/sio.h"
#include "state/after_restore.h"
#include "state/boot_state.h"
#include "state/psx_netplay.h"
#include "state/psx_netplay_rb.h"
#include "state/savestate.h"
#include "state/state_env.h"

namespace {

// Tests whether the machine repeats itself: it records a span of frames with their pads and
// digests, then reloads one snapshot several times and feeds the same pads again.
// psx_selfcheck_finish_frame drives this, handing each replayed frame to handle_replayed and each
// completed pass to finish_pass, which asks for the next reload or prints the verdict. Optional
// priming passes come first and are not compared; then pass 1 is held against the recording, pass
// 2 against pass 1 and pass 3 against pass 2, and only the last comparison decides. All state is
// file-wide and belongs to one window at a time.
constexpr uint32_t k_max_span = 120;
constexpr uint32_t k_pad_slots = 8;
constexpr uint32_t k_first_window = 900;  // boundaries after start-up before the first window
// Counted from the request: one made at boundary 900 has the deadline 910 and is given up at
// boundary 911.
constexpr uint32_t k_arm_frames = 10;     // frames a safe point may take to come
constexpr uint32_t k_no_boundary = 0xFFFFFFFFu;

// The order matters: the query functions and the mash override compare phases with < and >=, so a
// new phase must be put where those ranges stay right.
enum Phase : int { OFF = 0, ARMED = 1, SNAP_WAIT = 2, RECORDING = 3, RELOAD_WAIT = 4, REPLAYING = 5 };

// One frame: the pads fed to it and the digests at its end.
struct FrameRecord {
    PsxNetPad pads[k_pad_slots];
    // `core` is kept for the log lines only; it is derived from the five values before it, so
    // comparing it would report the same difference twice.
    uint32_t cpu, clk, tim, ram, dirty, core, av, aux, cd, spad, dma, sio[5];
};

// The compared parts, in order, with their labels (not "core", not the fifth SIO span).
struct Part {
    const char* name;
    uint32_t FrameRecord::*field;
    int sio;  // index into sio[] when field is null
};
// The order here is the order of the names in the log. All 14 names with their commas take 60
// characters, which fits the 128-byte buffers of the callers.
const Part k_parts[] = {
    {"cpu", &FrameRecord::cpu, 0},   {"clk", &FrameRecord::clk, 0},   {"tim", &FrameRecord::tim, 0},
    {"ram", &FrameRecord::ram, 0},   {"dirty", &FrameRecord::dirty, 0}, {"av", &FrameRecord::av, 0},
    {"aux", &FrameRecord::aux, 0},   {"cd", &FrameRecord::cd, 0},     {"spad", &FrameRecord::spad, 0},
    {"dma", &FrameRecord::dma, 0},   {"sioR", nullptr, 0},            {"sioP", nullptr, 1},
    {"sioM", nullptr, 2},            {"sioT", nullptr, 3},
};

// The 12 buttons of the digital pad that random input presses.
const uint16_t sc_mash_bits[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                   0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

// ---- settings ----
uint32_t s_interval = 600, s_span = 32, s_prime = 1, s_mash_rate = 75;
// `s_fault` makes finish_pass falsify one stored digest, to show that a difference is noticed;
// `s_mash` turns the random input on.
int s_fault = 0, s_mash = 0;

// ---- window state ----
int s_phase = OFF;
// Every change of phase goes here: the machine reads whether the self-check is on from a flag.
void set_phase(int phase) {
    s_phase = phase;
    g_psx_selfcheck_on = phase != OFF;
}
// `s_boundary` counts frame ends in every phase but OFF, replayed ones included, so the interval
// between windows and the deadlines are measured on a clock that a reload does not turn back.
uint32_t s_boundary = 0, s_next_window = 0, s_arm_deadline = 0, s_window_no = 0;
// Taken together with the snapshot and handed back at each reload, so that every pass starts from
// the same distance to the vblank and the same host frame number.
uint32_t s_snap_boundary = 0, s_snap_csv = 0;
uint64_t s_snap_host_frame = 0;
// Owned here and released with std::free in drop_snapshot. It must live until the last pass,
// because each reload reads it again.
uint8_t* s_blob = nullptr;
size_t s_blob_len = 0;
// `s_replay_idx` is the next frame of the pass to be compared, `s_pass` the counted pass now
// running (1 to 3), and `s_prime_left` the priming passes still to finish, the current one
// included.
uint32_t s_replay_idx = 0, s_pass = 0, s_prime_left = 0;
// `s_warming` marks priming passes, whose frames run but are not compared. `s_load_after_present`
// makes a reload wait for psx_selfcheck_flush_load.
int s_warming = 0, s_load_after_present = 0;
uint32_t s_windows_pass = 0, s_windows_fail = 0;
// These count frames, not parts: a frame that differs in three parts adds one.
uint32_t s_mismatches = 0, s_first_bad_idx = 0, s_cold_mismatches = 0, s_cold_first_idx = 0;
uint32_t s_drift = 0, s_drift_first_idx = 0;
char s_drift_parts[128] = {};
CPUState* s_cpu = nullptr;
uint32_t s_bios_checksum = 0, s_entry_pc = 0;

// ---- records ----
FrameRecord s_rec[k_max_span], s_r1[k_max_span];
// What the digests cannot tell, kept for each frame of the previous pass: when a frame differs,
// the log can show the registers, cycle count and PC on both sides.
uint32_t s_r1_gpr[k_max_span][32];
uint64_t s_r1_cyc[k_max_span];
uint32_t s_r1_csv[k_max_span], s_r1_pc[k_max_span];
// The pads of the frame in progress. The array is cleared at the frame end, so a slot that was not
// sampled has `valid` 0 and is skipped in the replay.
PsxNetPad s_staged[k_pad_slots];
FrameRecord s_post_load_r1;
uint32_t s_post_load_r1_gpr[32], s_post_load_r1_pc = 0;
uint64_t s_post_load_r1_cyc = 0, s_post_load_r1_host_frame = 0;
int s_post_load_r1_valid = 0;

// ---- random input ----
uint32_t s_mash_rng = 12648430, s_mash_hold = 0, s_mash_latched = k_no_boundary, s_mash_edges = 0;
uint16_t s_mash_word = 0xFFFF;

uint32_t clampu(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

void clear_staged(void) { std::memset(s_staged, 0, sizeof s_staged); }

void drop_snapshot(void) {
    // Freeing null does nothing, so this may be called with no snapshot held; clearing the pointer
    // makes a second call harmless.
    std::free(s_blob);
    s_blob = nullptr;
    s_blob_len = 0;
}

// The digests of the machine now; the CPU digest leaves the resume PC out.
FrameRecord take_record(void) {
    FrameRecord r{};
    netplay_core_digest_rec core{};
    if (s_cpu) {
        // Works on a copy, since the live PC is needed to go on running. Two passes may stop at
        // different resume addresses with the same machine state, which is not to count as a
        // difference.
        CPUState copy = *s_cpu;
        copy.pc = 0;
        netplay_core_digest_parts(&copy, &core);
    }
    r.cpu = core.cpu, r.clk = core.clk, r.tim = core.tim, r.ram = core.ram, r.dirty = core.dirty, r.core = core.core;
    r.av = netplay_av_digest();
    r.aux = netplay_aux_digest();
    r.cd = netplay_cdrom_digest();
    r.spad = netplay_spad_digest();
    r.dma = netplay_dma_digest();
    netplay_sio_digest_parts(r.sio);
    return r;
}

uint32_t part_value(const FrameRecord& r, const Part& p) { return p.field ? r.*p.field : r.sio[p.sio]; }

// Names the differing parts into `out` (at most 127 characters); returns how many differ.
int sc_diff_parts(const FrameRecord& a, const FrameRecord& b, char* out, size_t size) {
    int n = 0;
    size_t len = 0;
    if (size) out[0] = '\0';
    for (const Part& p : k_parts) {
        if (part_value(a, p) == part_value(b, p)) continue;
        const int w = std::snprintf(out + len, size - len, "%s%s", n ? "," : "", p.name);
        // snprintf returns the length it wanted, not what it wrote, so the length is capped to
        // leave `size - len` at 1 or more.
        if (w > 0) len = std::min(size - 1, len + size_t(w));
        ++n;
    }
    return n;
}

void sc_dump_gpr_diff(const uint32_t ref[32], const CPUState* ctx, const char* label) {
    char list[512] = {};
    size_t len = 0;
    int items = 0;
    const char* suffix = "";
    for (int r = 0; r < 32 && ctx; ++r) {
        if (ref[r] == ctx->gpr[r]) continue;
        // Twelve entries of at most 22 characters take 264 bytes, so the list cannot outgrow its
        // 512-byte buffer. `n` in the log therefore stops at 12, and " ..." tells that more
        // registers differ.
        if (items == 12) {
            suffix = " ...";
            break;
        }
        len += size_t(std::snprintf(list + len, sizeof list - len, "%sr%d=%08x/%08x", items ? " " : "", r, ref[r],
                                    ctx->gpr[r]));
        ++items;
    }
    std::fprintf(stderr, "vantrelix: selfcheck %s gpr_diff n=%d %s%s\n", label, items, items ? list : "(none)", suffix);
}

// The way out for a window that cannot be finished. It counts as neither passed nor failed, and
// the next one is tried after a full interval.
void abort_window(const char* reason) {
    std::fprintf(stderr, "vantrelix: selfcheck win#%u aborted (%s)\n", s_window_no, reason);
    drop_snapshot();
    // The freeze was set when the window opened; leaving it set would keep it on after the window
    // has gone.
    g_psx_overlay->set_load_freeze(0);
    s_load_after_present = 0;
    s_warming = 0;
    set_phase(ARMED);
    s_next_window = s_boundary + s_interval;
}

// Only asks: the reload itself happens in psx_selfcheck_flush_load, so the frame that has just
// ended can still be presented. Without that call the deadline passes and the window is aborted.
void ask_reload(uint32_t b) {
    set_phase(RELOAD_WAIT);
    s_load_after_present = 1;
    s_arm_deadline = b + k_arm_frames;
}

void end_window(uint32_t b) {
    g_psx_overlay->set_load_freeze(0);
    drop_snapshot();
    s_load_after_present = 0;
    set_phase(ARMED);
    s_next_window = b + s_interval;
}

// ---- snapshot and reload ----

bool snapshot_pc_usable(uint32_t pc) {
    // The snapshot must restart at an aligned address the dispatcher knows, and not at an
    // exception vector, where the guest would be in the middle of taking an exception.
    if (!psx_is_dispatchable(pc) || (pc & 3) || pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u) return false;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    // Accepts the BIOS ROM, or main RAM above its first 4 KiB. 0x80010000 has the physical address
    // 0x10000 and passes; 0x80000500 has 0x500 and does not.
    return (pc >> 20) == 0xBFC || (phys >= 0x1000 && phys <= 0x1FFFFF);
}

void take_snapshot(CPUState* ctx, uint32_t hint) {
    // An interrupt that came due, or a vblank tick that moved the window on: the next safe point.
    if (!savestate_sync_to_safe_point(ctx) || s_phase != SNAP_WAIT) return;
    // Tried in this order and the first usable one wins, with the address given by the poll
    // preferred. The log adds "(picked)" if another one was taken.
    const uint32_t candidates[] = {hint, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), ctx->gpr[PSX_REG_RA],
                                   ctx->pc};
    uint32_t pc = 0;
    bool found = false;
    for (uint32_t c : candidates)
        if (!found && snapshot_pc_usable(c)) pc = c, found = true;
    // Not a failure: the phase stays SNAP_WAIT, so the next poll tries again until the deadline.
    if (!found) return;
    // The chosen PC goes into the copy that is saved; the running context keeps its own.
    CPUState copy = *ctx;
    copy.pc = pc;
    drop_snapshot();
    if (!boot_state_save_buffer_raw(&copy, s_bios_checksum, s_entry_pc, &s_blob, &s_blob_len)) {
        abort_window("snap save failed");
        return;
    }
    // Frame numbers count from here: the next frame end is this boundary plus 1 and fills record
    // 0.
    s_snap_boundary = s_boundary;
    s_snap_csv = interrupts_get_cycles_since_vblank();
    s_snap_host_frame = host_frame_count();
    set_phase(RECORDING);
    std::fprintf(stderr, "vantrelix: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
                 s_window_no, s_snap_boundary, pc, s_blob_len, s_span, s_snap_csv,
                 (unsigned long long)s_snap_host_frame, pc != hint ? " (picked)" : "");
}

// Logs values from outside the digests just before the load, thus as the previous pass left them,
// to help find what a reload does not bring back. Pass 0 stands for a priming pass.
void print_ambient(int pass, const char* via) {
    psx_kernel_bless_stats_rec kb{};
    psx_kernel_bless_stats(&kb);
    std::fprintf(stderr,
                 "vantrelix: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
                 "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
                 "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
                 s_window_no, pass, via, g_dirty_safe_resume_pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
                 (unsigned long long)psx_last_irq_check_cycle(), (unsigned long long)psx_interrupt_total_checks(),
                 psx_interrupt_fast_maintenance(), g_dirty_ram_code_gen, (unsigned long long)g_guest_store_count,
                 (unsigned long long)g_irqctx_seq, g_ls_suppress_record, g_ls_mode, g_idle_skip_enabled,
                 g_psx_overlay->registered_count(), dirty_ram_text_diverged_pages(), (unsigned long long)kb.clean,
                 (unsigned long long)kb.mismatch);
}

// Compares the machine right after the load, before the guest runs. A mismatch here means that the
// restore itself differs between passes; a match means that a later difference arose while
// replaying.
void post_load_reference(void) {
    const FrameRecord r = take_record();
    if (s_pass == 1) {
        s_post_load_r1 = r;
        std::memcpy(s_post_load_r1_gpr, s_cpu->gpr, sizeof s_post_load_r1_gpr);
        s_post_load_r1_pc = s_cpu->pc;
        s_post_load_r1_cyc = psx_cycle_count;
        s_post_load_r1_host_frame = host_frame_count();
        s_post_load_r1_valid = 1;
        std::fprintf(stderr,
                     "vantrelix: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x cpu=%08x "
                     "clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                     s_window_no, s_cpu->pc, s_span, r.core, r.ram, r.cpu, r.clk, (unsigned long long)psx_cycle_count,
                     (unsigned long long)host_frame_count(), g_psx_overlay->registered_count(), g_psx_overlay->load_frozen());
        return;
    }
    if (!s_post_load_r1_valid) return;
    char parts[128];
    const int n = sc_diff_parts(s_post_load_r1, r, parts, sizeof parts);
    const FrameRecord& a = s_post_load_r1;
    std::fprintf(stderr,
                 "vantrelix: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s core=%08x/%08x "
                 "ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d freeze=%d\n",
                 s_window_no, int(s_pass), s_cpu->pc, s_span, n ? "MISMATCH" : "MATCH", n ? parts : "-", a.core, r.core,
                 a.ram, r.ram, a.cpu, r.cpu, a.clk, r.clk, (unsigned long long)s_post_load_r1_cyc,
                 (unsigned long long)psx_cycle_count, (unsigned long long)s_post_load_r1_host_frame,
                 (unsigned long long)host_frame_count(), g_psx_overlay->registered_count(), g_psx_overlay->load_frozen());
    char label[48];
    std::snprintf(label, sizeof label, n ? "win#%u post_load" : "win#%u post_load_gpr", s_window_no);
    // The registers are also checked when all parts match, and the label tells the two cases
    // apart.
    if (n || std::memcmp(s_post_load_r1_gpr, s_cpu->gpr, sizeof s_post_load_r1_gpr) != 0)
        sc_dump_gpr_diff(s_post_load_r1_gpr, s_cpu, label);
    if (s_cpu->pc != s_post_load_r1_pc)
        std::fprintf(stderr, "vantrelix: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_window_no,
                     s_post_load_r1_pc, s_cpu->pc);
}

// Reloads the window's snapshot and restarts the guest at its PC; returns only when it aborts.
void sc_do_load(const char* via) {
    // Cleared before anything can fail or jump away, so one request leads to one load.
    s_load_after_present = 0;
    const int pass = s_warming ? 0 : int(s_pass) + 1;
    print_ambient(pass, via);
    if (!boot_state_load_buffer(s_blob, s_blob_len, s_bios_checksum, s_entry_pc, s_cpu)) {
        abort_window("snap load failed");
        return;
    }
    // Must follow the load and come before the digests are taken: the cycles since vblank enter
    // the `clk` digest, so an old value would show up as a difference.
    after_restore_run({.path = AFTER_SELFCHECK_RELOAD,
                       .ctx = s_cpu,
                       .cycles_since_vblank = s_snap_csv,
                       .host_frame = s_snap_host_frame});
    s_replay_idx = 0;
    if (s_warming) {
        set_phase(REPLAYING);
        std::fprintf(stderr, "vantrelix: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window_no,
                     s_cpu->pc, s_span, via);
    } else {
        // The counters are cleared at the first counted pass and not when the window opens; the
        // priming passes before it do not touch them.
        if (s_pass == 0) {
            s_mismatches = s_first_bad_idx = s_cold_mismatches = s_cold_first_idx = 0;
            s_drift = s_drift_first_idx = 0;
            s_drift_parts[0] = '\0';
            s_post_load_r1_valid = 0;
        }
        ++s_pass;
        // Set before the resume, because nothing after that call runs; the next frame end must
        // already find the replay phase.
        set_phase(REPLAYING);
        post_load_reference();
    }
    std::fflush(stderr);
    psx_scheduler_resume_at(s_cpu->pc);
}

// ---- replayed frames ----

void keep_reference_regs(uint32_t i) {
    std::memcpy(s_r1_gpr[i], s_cpu->gpr, sizeof s_r1_gpr[i]);
    s_r1_cyc[i] = psx_cycle_count;
    s_r1_csv[i] = interrupts_get_cycles_since_vblank();
    s_r1_pc[i] = s_cpu->pc;
}

// `s_r1` holds the previous counted pass, not always the first: pass 1 fills it, and pass 2
// compares with it and then overwrites it, so pass 3 is measured against pass 2.
void handle_replayed(uint32_t i, const FrameRecord& r) {
    char parts[128];
    char label[48];
    if (s_warming) return;
    if (s_pass == 1) {
        // The fresh record comes with empty pads, so the recorded ones are copied in after the
        // assignment, which would otherwise wipe them.
        s_r1[i] = r;
        std::memcpy(s_r1[i].pads, s_rec[i].pads, sizeof s_r1[i].pads);
        keep_reference_regs(i);
        if (sc_diff_parts(s_rec[i], r, parts, sizeof parts)) {
            // Drift between the recording and the first replay is reported but does not fail the
            // window, since the recording did not start from a reload. The names are kept for the
            // first drifting frame.
            if (s_drift++ == 0) {
                s_drift_first_idx = i;
                std::snprintf(s_drift_parts, sizeof s_drift_parts, "%s", parts);
            }
        }
    } else if (s_pass == 2) {
        if (sc_diff_parts(s_r1[i], r, parts, sizeof parts)) {
            // Only the first cold difference is logged in detail; later ones are just counted, as
            // one early difference tends to carry on through the rest of the span.
            if (s_cold_mismatches++ == 0) {
                s_cold_first_idx = i;
                std::fprintf(stderr, "vantrelix: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s_window_no, i,
                             parts, s_r1_pc[i], s_cpu->pc);
                std::snprintf(label, sizeof label, "win#%u cold idx=%u", s_window_no, i);
                sc_dump_gpr_diff(s_r1_gpr[i], s_cpu, label);
                interrupts_log_last_vblank_irqctx(label);
            }
        }
        s_r1[i] = r;
        keep_reference_regs(i);
    } else if (s_pass == 3) {
        if (sc_diff_parts(s_r1[i], r, parts, sizeof parts)) {
            const FrameRecord& a = s_r1[i];
            const uint64_t cyc = psx_cycle_count;
            // Every differing frame gets a line here, as this pass decides the verdict; registers
            // and interrupt details follow for the first one only.
            std::fprintf(stderr,
                         "vantrelix: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                         "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                         "host_f=%llu raw_pc=%08x/%08x\n",
                         s_window_no, i, parts, a.core, r.core, a.ram, r.ram, a.cpu, r.cpu, a.clk, r.clk, a.av, r.av, a.cd,
                         r.cd, a.sio[3], r.sio[3], (unsigned long long)s_r1_cyc[i], (unsigned long long)cyc,
                         (long long)(cyc - s_r1_cyc[i]), s_r1_csv[i], interrupts_get_cycles_since_vblank(),
                         (unsigned long long)host_frame_count(), s_r1_pc[i], s_cpu->pc);
            if (s_mismatches++ == 0) {
                s_first_bad_idx = i;
                std::snprintf(label, sizeof label, "win#%u idx=%u", s_window_no, i);
                sc_dump_gpr_diff(s_r1_gpr[i], s_cpu, label);
                interrupts_log_last_vblank_irqctx(label);
            }
        }
    }
}

void finish_pass(uint32_t b) {
    if (s_warming) {
        // PRIME=2 runs two priming passes: the first ends with 2 left and asks for another, the
        // second ends with 1 left and starts the counted ones.
        if (s_prime_left > 1) {
            --s_prime_left;
            std::fprintf(stderr, "vantrelix: selfcheck win#%u ambient-prime pass done (%u left)\n", s_window_no,
                         s_prime_left);
        } else {
            std::fprintf(stderr, "vantrelix: selfcheck win#%u ambient-prime done — starting counted resims\n",
                         s_window_no);
            s_warming = 0;
            s_pass = 0;
        }
        ask_reload(b);
        return;
    }
    if (s_pass == 1 && s_fault) {
        // Flips one bit in the stored RAM digest of the middle frame, index 16 for a span of 32. A
        // pass 2 that repeats pass 1 then reports `ram` as different at that frame.
        s_r1[s_span / 2].ram ^= 1;
        std::fprintf(stderr, "vantrelix: selfcheck win#%u fault injected idx=%u\n", s_window_no, s_span / 2);
    }
    // With the defaults a window takes at least 160 frame ends: 32 recorded, 32 priming and three
    // counted passes of 32.
    if (s_pass < 3) {
        ask_reload(b);
        return;
    }
    char drift[200];
    if (s_drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drift, s_span,
                      s_drift_first_idx, s_drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s_span);
    char mash[32] = "";
    if (s_mash) std::snprintf(mash, sizeof mash, " mash_edges=%u", s_mash_edges);
    // Cold differences and drift are printed in both verdicts, but only differences between passes
    // 2 and 3 make a window fail.
    if (s_mismatches == 0) {
        ++s_windows_pass;
        std::fprintf(stderr,
                     "vantrelix: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                     "(pass=%u fail=%u)%s\n",
                     s_window_no, s_span, s_span, s_cold_mismatches, s_span, drift, s_windows_pass, s_windows_fail, mash);
    } else {
        ++s_windows_fail;
        std::fprintf(stderr,
                     "vantrelix: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; cold(#1vs#2) "
                     "mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)%s\n",
                     s_window_no, s_mismatches, s_span, s_first_bad_idx, s_cold_mismatches, s_span, s_cold_first_idx,
                     drift, s_windows_pass, s_windows_fail, mash);
    }
    end_window(b);
}

// xorshift32; a state that would become 0 continues from 0xA5A5A5A5.
uint32_t mash_next(void) {
    uint32_t x = s_mash_rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s_mash_rng = x ? x : 0xA5A5A5A5u;
    return s_mash_rng;
}

}  // namespace

extern "C" {

void psx_selfcheck_init(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc) {
    using namespace vx::state;
    static constexpr psx_selfcheck_ops k_selfcheck = {psx_selfcheck_poll, psx_selfcheck_note_pad};
    // Installed even if the self-check stays off; both functions test the phase first and do
    // nothing while it is OFF.
    psx_selfcheck_install(&k_selfcheck);
    if (!env_on("PSX_RB_SELFCHECK")) return;
    // A reload restarts the guest through the scheduler, so without that one no pass could begin.
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "vantrelix: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    s_cpu = ctx;
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    s_interval = clampu(env_u32("PSX_RB_SELFCHECK_INTERVAL", 600), 120, 1000000);
    // The upper limit is the length of the record arrays, which are indexed by frame without a
    // further check in the replay.
    s_span = clampu(env_u32("PSX_RB_SELFCHECK_SPAN", 32), 4, k_max_span);
    s_fault = env_u32("PSX_RB_SELFCHECK_FAULT", 0) != 0;
    s_prime = clampu(env_u32("PSX_RB_SELFCHECK_PRIME", 1), 0, 4);
    s_mash = env_u32("PSX_RB_SELFCHECK_MASH", 0) != 0;
    s_mash_rate = clampu(env_u32("PSX_RB_SELFCHECK_MASH_RATE", 75), 1, 100);
    s_mash_rng = env_u32("PSX_RB_SELFCHECK_MASH_SEED", 12648430);
    // Zero is the one state that xorshift cannot leave, so a seed of 0 is replaced by 1.
    if (s_mash_rng == 0) s_mash_rng = 1;
    s_mash_word = 0xFFFF;
    s_mash_hold = 0;
    s_mash_latched = k_no_boundary;
    s_mash_edges = 0;
    set_phase(ARMED);
    s_next_window = k_first_window;
    if (psx_idle_skip_is_enabled()) std::fprintf(stderr, "vantrelix: selfcheck — idle_skip forced off\n");
    // Nothing here turns it on again, not even when the self-check is switched off later.
    g_idle_skip_enabled = 0;
    std::fprintf(stderr, "vantrelix: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
                 s_interval, s_span, s_fault, s_prime, s_mash, s_mash_rate, s_mash_rng);
}

int psx_selfcheck_enabled(void) { return s_phase != OFF; }
int psx_selfcheck_defer_present(void) { return s_phase >= SNAP_WAIT; }
// Already true while recording, not just in the replays, because the recorded frames must keep the
// input that is being noted for them.
int psx_selfcheck_resim_active(void) { return s_phase >= RECORDING; }
int psx_selfcheck_input_locked(void) { return s_phase >= RECORDING; }
int psx_selfcheck_replay_input(void) { return s_phase >= RELOAD_WAIT; }

void psx_selfcheck_note_pad(int slot, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int analog) {
    // Samples count only until the recording ends. The slot is checked first, as it indexes the
    // staged array.
    if (slot < 0 || slot >= int(k_pad_slots) || (s_phase != SNAP_WAIT && s_phase != RECORDING)) return;
    s_staged[slot] = {buttons, lx, ly, rx, ry, uint8_t(analog ? 1 : 0), 1};
}

int psx_selfcheck_mash_override(PsxNetPad* pad) {
    // Random input also runs between windows, while ARMED, but stops with the recording: a replay
    // must use the recorded pads and not draw new ones.
    if (!s_mash || !pad || s_phase < ARMED || s_phase > RECORDING) return 0;
    // Draws once per boundary. Further calls in the same frame, for another pad or a second
    // sample, get the same buttons and do not advance the generator.
    if (s_boundary != s_mash_latched) {
        s_mash_latched = s_boundary;
        const uint16_t old = s_mash_word;
        if (s_mash_hold > 0) {
            --s_mash_hold;
        } else if (mash_next() % 100 >= s_mash_rate) {
            s_mash_word = 0xFFFF;
            s_mash_hold = mash_next() % 3;
        } else {
            const uint32_t k = mash_next() % 3;
            uint16_t set = sc_mash_bits[mash_next() % 12];
            // Adds up to two more buttons; the same one may be drawn twice, so a press has one to
            // three of the twelve.
            for (uint32_t j = 0; j < k; ++j) set |= sc_mash_bits[mash_next() % 12];
            if (mash_next() % 100 <= 7) set |= 0x0008;  // START
            // A pressed button is a 0 bit: 0x0010 and 0x4000 together are 0x4010, which becomes
            // 0xBFEF.
            s_mash_word = uint16_t(~set);
            s_mash_hold = mash_next() % 3 + 1;
        }
        if (s_mash_word != old) ++s_mash_edges;
    }
    pad->buttons = s_mash_word;
    return 1;
}

void psx_selfcheck_finish_frame(int hold) {
    if (s_phase == OFF) return;
    if (psx_netplay_active()) {
        std::fprintf(stderr, "vantrelix: selfcheck off (netplay active)\n");
        drop_snapshot();
        g_psx_overlay->set_load_freeze(0);
        set_phase(OFF);
        return;
    }
    if (s_phase == REPLAYING) psx_scheduler_top_level_resume_clear();
    const uint32_t b = ++s_boundary;
    switch (s_phase) {
    case ARMED:
        // If a condition fails, the window is only put off: the boundary test is >=, so every
        // later frame end tries again.
        if (b >= s_next_window && !hold && fntrace_is_game_started() && !gpu_display_is_depth24() &&
            !savestate_pending()) {
            ++s_window_no;
            clear_staged();
            // Set before the snapshot is taken and kept through all passes, so that the recording
            // and its replays run under the same condition; end_window and abort_window lift it.
            g_psx_overlay->set_load_freeze(1);
            set_phase(SNAP_WAIT);
            s_arm_deadline = b + k_arm_frames;
        }
        break;
    case SNAP_WAIT:
        // Pads of a frame that ended before the snapshot came do not belong to record 0.
        clear_staged();
        if (s_arm_deadline < b) abort_window("no BB-edge save opportunity");
        break;
    case RECORDING: {
        // A savestate asked for by the user goes first: the window is given up and not mixed with
        // it.
        if (savestate_pending()) {
            abort_window("user savestate during record");
            break;
        }
        const uint32_t n = b - s_snap_boundary;
        if (n >= 1 && n - 1 < s_span) {
            s_rec[n - 1] = take_record();
            // Copied after the digests are stored, because that assignment replaces the whole
            // record, pads included.
            std::memcpy(s_rec[n - 1].pads, s_staged, sizeof s_staged);
        }
        clear_staged();
        if (n >= s_span) {
            s_pass = 0;
            s_prime_left = s_prime;
            // With PRIME=0 the first reload is already counted pass 1.
            s_warming = s_prime > 0;
            ask_reload(b);
        }
        break;
    }
    case RELOAD_WAIT:
        if (s_arm_deadline < b) abort_window("no BB-edge load opportunity");
        break;
    case REPLAYING: {
        if (savestate_pending()) {
            abort_window("user savestate during replay");
            break;
        }
        if (s_replay_idx >= s_span) {
            set_phase(ARMED);
            s_next_window = b + s_interval;
            break;
        }
        const uint32_t i = s_replay_idx;
        for (uint32_t slot = 0; slot < k_pad_slots; ++slot) {
            const PsxNetPad& p = s_rec[i].pads[slot];
            // A slot without a sample in the recording is left as it is, and not forced to
            // released buttons.
            if (!p.valid) continue;
            if (sio_pad_on_multitap(int(slot))) sio_set_pad_config_capable(int(slot), 0);
            sio_set_pad_state_slot(int(slot), p.buttons);
            sio_set_pad_sticks(int(slot), p.lx, p.ly, p.rx, p.ry);
            sio_request_pad_type(int(slot), p.analog != 0);
        }
        // The pads are applied first because the digests cover the SIO section, pads included;
        // taken earlier, they would show the previous frame's input.
        handle_replayed(i, take_record());
        s_replay_idx = i + 1;
        // Reached at the last frame of the span: finish_pass then leaves the replay phase, by
        // asking for a reload or by closing the window.
        if (s_replay_idx == s_span) finish_pass(b);
        break;
    }
    default: break;
    }
}

// Meant for the point after the frame is presented, and without effect unless a reload has been
// asked for. When it does reload, it does not come back to the caller.
void psx_selfcheck_flush_load(void) {
    if (s_phase != RELOAD_WAIT || !s_load_after_present) return;
    if (!s_cpu) {
        abort_window("load with null cpu");
        return;
    }
    if (!s_blob) {
        abort_window("no snap blob");
        return;
    }
    sc_do_load("present");
}

void psx_selfcheck_poll(CPUState* ctx, uint32_t resume_pc) {
    if (s_phase == SNAP_WAIT && ctx) {
        // May return without a snapshot; the phase is then unchanged, and the following polls
        // repeat the attempt.
        take_snapshot(ctx, resume_pc);
    } else if (s_phase == RELOAD_WAIT && !s_load_after_present) {
        if (!s_blob) abort_window("no snap blob");
        else if (s_cpu) sc_do_load("poll");
    }
}

uint32_t psx_selfcheck_windows_passed(void) { return s_windows_pass; }
uint32_t psx_selfcheck_windows_failed(void) { return s_windows_fail; }
}
