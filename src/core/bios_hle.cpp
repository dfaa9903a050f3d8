// BIOS-call HLE: a few kernel calls (the event calls of table B0) served natively instead of
// running the translated BIOS, and the skip of the BIOS shell at boot. Every call that reaches
// the hook is recorded in a ring for the debug server, with repeats folded into the last record
// so that a polling loop does not flush the ring.
#include "core/bios_hle.h"

#include "core/cpu_state.h"
#include "core/exceptions.h"
#include "core/exec_state.h"
#include "core/fntrace.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"

extern "C" {
// Answers guest jumps to the BIOS call vectors and to the shell entry through a hook that is
// installed only while something is switched on. psx_bios_hle_configure turns on the two features
// as far as psx_bios_image supports them; bios_hle_dispatch then returns 1 when it did the work
// itself and 0 when the BIOS must run. Served event calls work directly on the kernel's own event
// table in guest memory, so no second copy of the events has to be kept in step.
psx_bios_hle_hook_fn g_psx_bios_hle_hook = nullptr;
}

namespace {

int s_call_hle_on = 0;
int s_boot_skip_on = 0;
int s_shell_skipped = 0;
// Must stay a power of two, since a slot is the sequence number masked with kRingSize - 1: record
// 16384 lands on slot 0 and replaces record 0.
constexpr uint64_t kRingSize = 16384;
psx_hle_ring_rec s_ring[kRingSize];
uint64_t s_ring_seq = 0;

constexpr uint32_t kEvStatusDisabled = 0x1000, kEvStatusEnabled = 0x2000, kEvStatusDelivered = 0x4000;
constexpr uint32_t kEvEntryBytes = 28;

uint32_t current_thread(CPUState* ctx) {
    // The word at 0x108 points to a block whose first word is taken as the thread. A null pointer,
    // or one beyond the first 2 MB, gives 0 instead of being followed.
    const uint32_t pb = ctx->read_word(0xA0000108u);
    return (pb && (pb & 0x1FFFFFFFu) < 0x200000u) ? ctx->read_word(0xA0000000u | (pb & 0x1FFFFFu)) : 0;
}

void hle_record(uint32_t vector, uint32_t function, CPUState* ctx, uint32_t result, uint8_t handled) {
    const uint64_t now = psx_get_cycle_count();
    psx_hle_ring_rec cand{};
    cand.vector = vector;
    cand.function = function;
    for (int i = 0; i < 4; ++i) cand.a[i] = ctx->gpr[PSX_REG_A0 + i];
    cand.ra = ctx->gpr[PSX_REG_RA];
    cand.result = result;
    cand.thread = current_thread(ctx);
    cand.handled = handled;
    cand.in_exception = uint8_t(psx_get_in_exception() ? 1 : 0);
    // A call repeated within the last 8 records only bumps that record.
    for (uint64_t back = 1; back <= 8 && back <= s_ring_seq; ++back) {
        // Looking back 8 records rather than 1 also folds a loop that polls several events in
        // turn: testing two handles alternately ends as two records with rising repeat counts. A
        // folded record keeps its place, so the ring is ordered by first sight.
        psx_hle_ring_rec& r = s_ring[(s_ring_seq - back) & (kRingSize - 1)];
        if (r.vector == cand.vector && r.function == cand.function && r.handled == cand.handled &&
            r.a[0] == cand.a[0] && r.a[1] == cand.a[1] && r.a[2] == cand.a[2] && r.a[3] == cand.a[3] &&
            r.ra == cand.ra && r.result == cand.result && r.thread == cand.thread && r.in_exception == cand.in_exception) {
            ++r.repeat;
            r.last_cycle = now;
            return;
        }
    }
    cand.seq = s_ring_seq;
    cand.first_cycle = cand.last_cycle = now;
    cand.repeat = 1;
    s_ring[s_ring_seq & (kRingSize - 1)] = cand;
    ++s_ring_seq;
}

// View of the event table in guest memory. The words of an entry are class at +0, status at +4 (0
// means free), kind at +8, mode at +12 and handler at +16.
struct EventTable {
    uint32_t base, count;
    uint32_t entry(uint32_t i) const { return base + i * kEvEntryBytes; }
};

void set_event_status(CPUState* ctx, const EventTable& t, uint32_t handle, uint32_t status) {
    // The low half of a handle is the entry index: 0xF1000003 names entry 3. A free entry keeps
    // its status 0, because any other value would make OpenEvent pass over it as taken.
    const uint32_t i = handle & 0xFFFFu;
    if (i >= t.count) return;
    if (ctx->read_word(t.entry(i) + 4)) ctx->write_word(t.entry(i) + 4, status);
}

// Kernel event calls B0:07..0D (not 0A) served natively; returns the cycles they cost.
uint32_t serve_event_call(CPUState* ctx, uint32_t f, const EventTable& t) {
    uint32_t* r = ctx->gpr;
    switch (f) {
        case 7: {  // DeliverEvent(class, kind)
            for (uint32_t i = 0; i < t.count; ++i) {
                const uint32_t e = t.entry(i);
                // An entry already marked delivered fails the status check, so several deliveries
                // before a TestEvent count as one.
                if (ctx->read_word(e + 4) != kEvStatusEnabled || ctx->read_word(e) != r[PSX_REG_A0] ||
                    ctx->read_word(e + 8) != r[PSX_REG_A1])
                    continue;
                const uint32_t mode = ctx->read_word(e + 12), handler = ctx->read_word(e + 16);
                if (mode == 0x2000) {
                    ctx->write_word(e + 4, kEvStatusDelivered);
                } else if (mode == 0x1000 && handler && psx_bios_image.deliver_event_ret) {
                    // The handler is guest code run as a nested call. Its ra must equal the return
                    // address given to psx_dispatch_call, and both ra and the phase are put back
                    // for the rest of the scan and for the caller.
                    const uint32_t saved_ra = r[PSX_REG_RA];
                    const int saved_phase = g_exec_phase;
                    r[PSX_REG_RA] = psx_bios_image.deliver_event_ret;
                    g_exec_phase = EXEC_PHASE_CALL;
                    psx_dispatch_call(ctx, handler, psx_bios_image.deliver_event_ret);
                    r[PSX_REG_RA] = saved_ra;
                    g_exec_phase = saved_phase;
                }
            }
            r[PSX_REG_V0] = 0;
            // The whole table is scanned, so the cost follows its size: 16 entries cost 12 * 16 +
            // 36 = 228 cycles.
            return 12 * t.count + 36;
        }
        case 8: {  // OpenEvent(class, kind, mode, handler)
            for (uint32_t i = 0; i < t.count; ++i) {
                const uint32_t e = t.entry(i);
                if (ctx->read_word(e + 4) != 0) continue;
                ctx->write_word(e, r[PSX_REG_A0]);
                ctx->write_word(e + 8, r[PSX_REG_A1]);
                ctx->write_word(e + 12, r[PSX_REG_A2]);
                ctx->write_word(e + 16, r[PSX_REG_A3]);
                // The non-zero status marks the entry as taken, yet the event receives nothing
                // until it is enabled.
                ctx->write_word(e + 4, kEvStatusDisabled);
                r[PSX_REG_V0] = 0xF1000000u | i;
                return 6 * i + 46;
            }
            r[PSX_REG_V0] = 0xFFFFFFFFu;
            return 6 * t.count + 40;
        }
        case 9: {  // CloseEvent(event)
            const uint32_t i = r[PSX_REG_A0] & 0xFFFFu;
            if (i < t.count) ctx->write_word(t.entry(i) + 4, 0);
            r[PSX_REG_V0] = 1;
            return 36;
        }
        case 11: {  // TestEvent(event)
            const uint32_t i = r[PSX_REG_A0] & 0xFFFFu;
            r[PSX_REG_V0] = 0;
            // Testing consumes the delivery: the entry goes back to enabled, so the next test
            // answers 0 until the event is delivered again.
            if (i < t.count && ctx->read_word(t.entry(i) + 4) == kEvStatusDelivered) {
                ctx->write_word(t.entry(i) + 4, kEvStatusEnabled);
                r[PSX_REG_V0] = 1;
            }
            return 40;
        }
        case 12:  // EnableEvent(event)
        case 13:  // DisableEvent(event)
            set_event_status(ctx, t, r[PSX_REG_A0], f == 12 ? kEvStatusEnabled : kEvStatusDisabled);
            r[PSX_REG_V0] = 1;
            return 40;
    }
    return 0;
}

}  // namespace

extern "C" {

void psx_bios_hle_configure(int call_hle, int boot_skip) {
    // deliver_event_ret is the return address serve_event_call gives to handlers; an image without
    // one keeps this feature off even when it is asked for.
    s_call_hle_on = call_hle && psx_bios_image.deliver_event_ret != 0;
    s_boot_skip_on = boot_skip && psx_bios_image.shell_entry_phys != 0;
    g_psx_bios_hle_hook = (s_call_hle_on || s_boot_skip_on) ? bios_hle_dispatch : nullptr;
    s_shell_skipped = 0;
}

// Decides from its input alone and changes no state. fast_boot outweighs keep_intro, so the skip
// is wanted with both set, but never without a known game entry. A wish whose anchor is absent
// turns into a warning flag instead of an apply flag.
psx_bios_hle_plan_out psx_bios_hle_plan(psx_bios_hle_plan_in in) {
    psx_bios_hle_plan_out out{};
    out.apply_call_tier = in.hle_requested && in.deliver_event_anchor;
    out.warn_call_tier_unavailable = in.hle_requested && !in.deliver_event_anchor;
    out.skip_wanted = in.game_entry_known && ((in.hle_requested && !in.keep_intro) || in.fast_boot);
    out.apply_boot_skip = out.skip_wanted && in.shell_anchor;
    out.warn_boot_skip_unavailable = out.skip_wanted && !in.shell_anchor;
    return out;
}

int psx_bios_hle_enabled(void) { return s_call_hle_on; }
int psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip_on; }
const char* psx_bios_hle_backend_name(void) { return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)"; }
int psx_bios_hle_boot_turbo_active(void) { return s_boot_skip_on && !fntrace_is_game_started(); }
uint64_t psx_hle_ring_seq(void) { return s_ring_seq; }
const psx_hle_ring_rec* psx_hle_ring_entry(uint64_t i) {
    // With s_ring_seq at 16385, record 0 is gone (16385 - 0 > 16384) while record 1 can still be
    // read.
    if (i >= s_ring_seq || s_ring_seq - i > kRingSize) return nullptr;
    return &s_ring[i & (kRingSize - 1)];
}

int bios_hle_dispatch(CPUState* ctx, uint32_t pc) {
    if (pc == 0xA0 || pc == 0xC0) {
        // Register 9 carries the function number of a BIOS call. The result is recorded as 0
        // because the BIOS has yet to run the call.
        hle_record(pc, ctx->gpr[9], ctx, 0, 0);
        return 0;
    }
    const uint32_t shell = psx_bios_image.shell_entry_phys;
    if (shell && pc == shell) {
        // Happens once per configure and only before the game has started; a later jump to the
        // shell runs it normally.
        if (s_boot_skip_on && !s_shell_skipped && !fntrace_is_game_started()) {
            s_shell_skipped = 1;
            ctx->gpr[PSX_REG_V0] = 0;
            hle_record(shell, 0, ctx, 0, 2);
            return 1;
        }
        return 0;
    }
    if (pc == 0xB0) {
        const uint32_t f = ctx->gpr[9];
        const EventTable t{ctx->read_word(0xA0000120u), ctx->read_word(0xA0000124u) / kEvEntryBytes};
        // The table size is kept in bytes, so 448 bytes make 448 / 28 = 16 entries. A null base or
        // an implausible count, as before the kernel has built the table, leaves the call to the
        // BIOS.
        if (s_call_hle_on && t.base && t.count >= 1 && t.count <= 4096 && f >= 7 && f <= 13 && f != 10) {
            const uint32_t cycles = serve_event_call(ctx, f, t);
            psx_advance_cycles(cycles);
            hle_record(0xB0, f, ctx, ctx->gpr[PSX_REG_V0], 1);
            return 1;
        }
        hle_record(0xB0, f, ctx, 0, 0);
        return 0;
    }
    return 0;
}
}
