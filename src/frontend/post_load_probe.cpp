// The post-load probe (see post_load_probe.h). Every counter is read as a difference from its
// value when the probe was armed, so the lines show what happened since the load, whatever ran
// before it. Where a neighbour keeps no counter for a field, the field reads 0.
#include "frontend/post_load_probe.h"

#include <SDL.h>

#include <cinttypes>
#include <cstdio>

#include "board/vsync_query_hle.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_sched.h"
#include "core/psx_switch.h"
#include "diagnostics/debug_hooks.h"
#include "disc/cdrom.h"
#include "core/host_state.h"
#include "frontend/present_frame.h"
#include "gpu/gpu.h"
#include "interp/dirty_ram_interp.h"
#include "core/overlay_abi.h"
#include "overlay/overlay_loader.h"
#include "renderer_gl/gpu_gl_renderer.h"

namespace {

// Length of the probe window in vblanks. The armed message in post_load_probe_arm() spells out 300
// as text, so a new value has to be changed there too.
constexpr int kProbeVblanks = 300;
// Distinct addresses one PcSet can hold; once eight are stored, a ninth new one is dropped while
// the stored ones go on counting.
constexpr int kPcSetSize = 8;
constexpr uint32_t kSrIec = 1u << 0, kSrIm2 = 1u << 10;
// These are offsets added to the guest's gp register, not addresses; the trace line labels the two
// words gp9f8 and gpA48.
constexpr uint32_t kGpWordA = 0x9F8, kGpWordB = 0xA48;  // two words of the game's globals near gp
constexpr int kRegGp = 28, kRegRa = 31, kCop0Sr = 12, kCop0Cause = 13;

// Everything the probe reports as "since arming".
struct Counters {
    // The order of both arrays is the argument order of the calls in read_counters() and also the
    // order of the chk(...) and ci(...) labels, so all three places must change together.
    uint64_t chk[6];   // interrupt-check paths: entry, fast SR, fast none, checks, evaluations, delivered
    uint64_t ci[6];    // overlay call-unit skips: unit, suppressed, none, sr, delivery, entered
    uint64_t hz_n, hz_cyc;
    uint64_t gp0;
    uint64_t vb_raise, vb_deliver, vb_ack;
    uint64_t stores;
    uint64_t dirty_blocks, dirty_insns, dirty_pumps;
    uint64_t idle_n, idle_cyc;
    uint64_t cycles;
    uint64_t services;
};

// Distinct addresses with a saturating count each.
struct PcSet {
    // Only the first n entries mean anything. clear() just sets n to 0, and note() writes both
    // arrays again when it reuses a slot.
    uint32_t pc[kPcSetSize];
    uint32_t count[kPcSetSize];
    int n;
    void clear() { n = 0; }
    void note(uint32_t v) {
        for (int i = 0; i < n; ++i)
            if (pc[i] == v) {
                if (count[i] != UINT32_MAX) ++count[i];
                return;
            }
        // The comma operator runs left to right, so the address goes into slot n before n++ moves
        // on; each new address starts with a count of 1.
        if (n < kPcSetSize) pc[n] = v, count[n++] = 1;
    }
};

int s_enabled = -1;  // PSX_POST_LOAD_PROBE, -1 until read
// Vblanks still to trace. A value above 0 is what "armed" means everywhere in this file.
int s_remaining = 0;
int s_index = 0;
// s_base is taken at arming and gives the since-load differences; s_prev moves on every probed
// vblank and gives the GP0 words of that vblank alone.
Counters s_base{}, s_prev{};
// s_stall_pcs mixes interrupt-check and function addresses, while s_live_pcs holds the guest PC.
// Both cover the current stall only.
PcSet s_stall_pcs{}, s_live_pcs{};
int s_stall_len = 0;
// Sums over the window, needed because each tick takes the presenter's counts separately and the
// closing line reports them together.
uint64_t s_swap_tot = 0, s_skip_tot = 0, s_dirty_tot = 0;
uint64_t s_last_counter = 0;

// The environment is read once and the answer kept, so a later change of the variable goes
// unnoticed until post_load_probe_reset() puts -1 back.
bool enabled() {
    if (s_enabled < 0) s_enabled = psx_switch_begins_1("PSX_POST_LOAD_PROBE");
    return s_enabled == 1;
}

// Returns raw running totals, not differences. It serves both for the baseline at arming and for
// each vblank's reading, so a new field is filled in one place.
Counters read_counters() {
    Counters c{};
    psx_interrupt_check_path_diag(&c.chk[0], &c.chk[1], &c.chk[2], &c.chk[3], &c.chk[4], &c.chk[5]);
    overlay_loader_get_ci_skip_diag(&c.ci[0], &c.ci[1], &c.ci[2], &c.ci[3], &c.ci[4], &c.ci[5]);
    psx_vsync_query_hle_horizon_totals(&c.hz_n, &c.hz_cyc);
    c.gp0 = gpu_get_gp0_count();
    c.vb_raise = g_vblank_raise_count, c.vb_deliver = g_vblank_deliver_count, c.vb_ack = g_vblank_ack_count;
    c.stores = g_guest_store_count;
    c.dirty_blocks = g_dirty_ram_blocks_run, c.dirty_insns = g_dirty_ram_insns_run, c.dirty_pumps = g_dirty_pump_count;
    c.idle_n = g_idle_skip_count, c.idle_cyc = g_idle_skip_cycles;
    c.cycles = psx_get_cycle_count();
    c.services = g_plp_svc_calls;
    return c;
}

// Falls back to the compiled code's resume address when the last interrupt check left no PC (0).
uint32_t irq_pc() {
    const uint32_t pc = psx_last_irq_check_pc();
    return pc ? pc : psx_compiled_irq_resume_pc();
}

void print_set(const char* name, const PcSet& set, const char* when) {
    if (set.n == 0) return;
    std::fprintf(stderr, "post_load_probe %s (%s):", name, when);
    for (int i = 0; i < set.n; ++i) std::fprintf(stderr, " 0x%08X\u00D7%u", set.pc[i], set.count[i]);
    std::fprintf(stderr, "\n");
}

void print_sets(const char* when) {
    print_set("stall_pcs", s_stall_pcs, when);
    print_set("live_pcs", s_live_pcs, when);
}

// Swap, skip, dirty_marks, gp0 and host_ms describe this vblank alone, whereas the counters passed
// through d() run since arming. Without a CPU state the register fields print as 0 and the rest is
// still reported.
void print_vblank(const CPUState* ctx, const Counters& now, uint64_t gp0_words, int turbo, int presented,
                  uint64_t skips, uint64_t swaps, uint64_t marks, double host_ms) {
    const uint32_t live = ctx ? ctx->pc : 0, ra = ctx ? ctx->gpr[kRegRa] : 0;
    const uint32_t sr = ctx ? ctx->cop0[kCop0Sr] : 0, cause = ctx ? ctx->cop0[kCop0Cause] : 0;
    const uint32_t gp = ctx ? ctx->gpr[kRegGp] : 0;
    // Reads guest memory through the CPU state's own accessor, which is checked first because it
    // is a pointer that may be unset; the field then prints 0.
    const uint32_t gp_a = ctx && ctx->read_word ? ctx->read_word(gp + kGpWordA) : 0;
    const uint32_t gp_b = ctx && ctx->read_word ? ctx->read_word(gp + kGpWordB) : 0;
    const uint32_t tcb = ctx ? psx_sched_current_tcb(const_cast<CPUState*>(ctx)) : 0;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // Asks about the rectangle now on display, so the display info has to be fetched first.
    const int rect_dirty = gl_renderer_present_rect_dirty(info.display_x, info.display_y, info.width, info.height);
    CdromDebugState cd{};
    cdrom_debug_snapshot(&cd);
    uint64_t checks = 0, cooldown = 0, entries = 0, reentry = 0;
    int dispatch_count = 0, in_exc = 0;
    psx_get_freeze_diag(&checks, &dispatch_count, &in_exc, &cooldown, &entries, &reentry);
    const Counters& b = s_base;
    // Unsigned subtraction, so a difference stays right even if a counter wraps between the two
    // readings.
    auto d = [](uint64_t x, uint64_t y) { return x - y; };
    // Arguments are matched to the format by position alone. A new field needs its conversion and
    // its argument at the same place, with 64-bit values printed through PRIu64.
    std::fprintf(
        stderr,
        "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X idle=0x%08X"
        " unit=%d disp=%d turbo=%d reached=%d swap=%" PRIu64 " skip=%" PRIu64 " dirty_marks=%" PRIu64
        " force=%d rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%" PRIu64
        " cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d xa=%d wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X"
        " vb(r=%" PRIu64 " d=%" PRIu64 " a=%" PRIu64 ") tcb=0x%08X gp9f8=%d gpA48=%d dirty_blks=%" PRIu64
        " dins=%" PRIu64 " dpump=%" PRIu64 " stores=%" PRIu64 " sr=0x%08X iec=%d im2=%d cause=0x%08X cyc=%" PRIu64
        " host_ms=%.2f chk(e=%" PRIu64 " fsr=%" PRIu64 " fn=%" PRIu64 " mid=%" PRIu64 " eval=%" PRIu64 " irq=%" PRIu64
        ") ci(unit=%" PRIu64 " supp=%" PRIu64 " none=%" PRIu64 " sr=%" PRIu64 " deliv=%" PRIu64 " enter=%" PRIu64
        ") adv(n=%" PRIu64 " sum=%" PRIu64 " max=%u svc=%" PRIu64 ") idle_skip(n=%" PRIu64 " cyc=%" PRIu64
        ") hz(n=%" PRIu64 " cyc=%" PRIu64 ")\n",
        s_index, live, ra, irq_pc(), psx_compiled_irq_resume_pc(), g_debug_current_func_addr, g_debug_last_store_pc,
        g_idle_skip_last_pc, g_call_unit_depth, g_psx_dispatch_depth, turbo, presented, swaps, skips, marks,
        present_force_after_load_pending(), rect_dirty, unsigned(info.width), unsigned(info.height), unsigned(info.display_x),
        unsigned(info.display_y), int(info.disabled), int(info.depth24), gp0_words, int(cd.pending_active),
        unsigned(cd.pending_cmd), int(cd.pending_due_in), int(cd.reading), int(cd.read_delay), cdrom_xa_stream_active(),
        cdrom_savestate_cd_wait_active(), cdrom_savestate_boost_vblanks_remaining(), in_exc, int(cooldown), i_stat,
        i_mask, d(now.vb_raise, b.vb_raise), d(now.vb_deliver, b.vb_deliver), d(now.vb_ack, b.vb_ack), tcb,
        int(gp_a), int(gp_b), d(now.dirty_blocks, b.dirty_blocks), d(now.dirty_insns, b.dirty_insns),
        d(now.dirty_pumps, b.dirty_pumps), d(now.stores, b.stores), sr, int(sr & kSrIec ? 1 : 0),
        int(sr & kSrIm2 ? 1 : 0), cause, d(now.cycles, b.cycles), host_ms, d(now.chk[0], b.chk[0]),
        d(now.chk[1], b.chk[1]), d(now.chk[2], b.chk[2]), d(now.chk[3], b.chk[3]), d(now.chk[4], b.chk[4]),
        d(now.chk[5], b.chk[5]), d(now.ci[0], b.ci[0]), d(now.ci[1], b.ci[1]), d(now.ci[2], b.ci[2]),
        d(now.ci[3], b.ci[3]), d(now.ci[4], b.ci[4]), d(now.ci[5], b.ci[5]), uint64_t(0), uint64_t(0), 0u,
        d(now.services, b.services), d(now.idle_n, b.idle_n), d(now.idle_cyc, b.idle_cyc), d(now.hz_n, b.hz_n),
        d(now.hz_cyc, b.hz_cyc));
}

}  // namespace

// Every load starts the window afresh: a second load at vblank 120 takes a new baseline, returns
// the index to 0 and allows 300 more vblanks.
void post_load_probe_arm() {
    if (!enabled()) {
        g_plp_cycle_diag = 0;
        s_remaining = 0;
        return;
    }
    // Setting s_prev to the baseline as well makes the first probed vblank count its GP0 words
    // from the load.
    s_base = s_prev = read_counters();
    s_stall_pcs.clear();
    s_live_pcs.clear();
    s_stall_len = 0;
    s_index = 0;
    s_swap_tot = s_skip_tot = s_dirty_tot = 0;
    s_last_counter = SDL_GetPerformanceCounter();
    // Clears the presenter's probe counts so that the first take does not include swaps and skips
    // from before the load.
    gl_renderer_present_probe_reset();
    g_plp_cycle_diag = 1;
    s_remaining = kProbeVblanks;
    std::fprintf(stderr, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

// Runs in three parts: update the stall record, print the vblank's line, then close the window if
// this was the last one. While disarmed it returns at once.
void post_load_probe_on_vblank(int turbo, int presented) {
    if (s_remaining <= 0) return;
    --s_remaining;
    ++s_index;
    const Counters now = read_counters();
    const uint64_t gp0_words = now.gp0 - s_prev.gp0;
    const CPUState* ctx = debug_cpu_ptr;
    const uint32_t live = ctx ? ctx->pc : 0;
    // A vblank without GP0 words extends the stall. Three such vblanks with the same check address
    // A and function B leave A and B with a count of 3 each, since both go into s_stall_pcs.
    if (gp0_words == 0) {
        s_stall_pcs.note(irq_pc());
        s_stall_pcs.note(g_debug_current_func_addr);
        s_live_pcs.note(live);
        ++s_stall_len;
    } else if (s_stall_len > 0) {
        std::fprintf(stderr,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                     s_index, s_stall_len, irq_pc(), psx_compiled_irq_resume_pc(), g_debug_current_func_addr, live,
                     ctx ? ctx->gpr[kRegRa] : 0, g_call_unit_depth, g_psx_dispatch_depth);
        print_sets("end");
        // Emptied after printing so the next stall lists its own addresses only.
        s_stall_pcs.clear();
        s_live_pcs.clear();
        s_stall_len = 0;
    }
    uint64_t skips = 0, swaps = 0, marks = 0;
    int forced = 0;
    // Taken every probed vblank so that the counts belong to one tick; the totals are added up
    // here for the closing line.
    gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
    s_swap_tot += swaps, s_skip_tot += skips, s_dirty_tot += marks;
    const uint64_t counter = SDL_GetPerformanceCounter(), freq = SDL_GetPerformanceFrequency();
    // Host time since the previous probed vblank, or since arming for the first. At a frequency of
    // 10,000,000, a difference of 166,700 gives 16.67 ms.
    const double host_ms = freq ? double(counter - s_last_counter) * 1000.0 / double(freq) : 0.0;
    s_last_counter = counter;
    print_vblank(ctx, now, gp0_words, turbo, presented, skips, swaps, marks, host_ms);
    s_prev = now;
    if (s_remaining > 0) return;
    // A stall that is still open has had no STALL_END line, so its addresses are printed here or
    // they would be lost.
    if (s_stall_len > 0) print_sets("done-still-stalled");
    g_plp_cycle_diag = 0;
    std::fprintf(stderr,
                 "post_load_probe DONE: n=%d swap_tot=%" PRIu64 " skip_tot=%" PRIu64 " dirty_tot=%" PRIu64
                 " gp0_tot=%" PRIu64 "\n",
                 s_index, s_swap_tot, s_skip_tot, s_dirty_tot, now.gp0 - s_base.gp0);
}

int post_load_probe_active() { return s_remaining > 0; }

// Leaves the baseline, address sets and totals as they are, because post_load_probe_arm() sets
// them all again before they are next used.
void post_load_probe_reset() {
    s_enabled = -1;
    s_remaining = 0;
    g_plp_cycle_diag = 0;
}
