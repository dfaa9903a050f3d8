// The interpreter's dispatch fallback: the dispatcher hands it every guest address it cannot run
// from the translated tables, and it decides, in order, whether the address still runs natively
// (translated game code whose RAM copy is unchanged), as a compiled overlay function, or
// interpreted (interp/interp_run.cpp runs it). It also owns the protocol by which interpreted calls
// run native code and continue after it, the host-stack budget of such nested calls, the
// dispatcher's recursion guard, and the PC table of interpreted entries.
#include "interp/dirty_ram_interp.h"

#include <pthread.h>

#include <cstdio>

#include "core/dirty_ram.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/machine_hooks.h"
#include "core/psx_bios_backend.h"
#include "core/psx_switch.h"
#include "core/psx_tables.h"
#include "core/traps.h"
#include "diagnostics/crash_trace.h"
#include "core/host_state.h"
#include "interp/interp_core.h"
#include "interp/interp_run.h"

extern "C" {
dirty_ram_pc_slot g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SLOTS];
}

using namespace vx_interp;

namespace {

uint32_t s_interp_entry_poll = 0;
int s_recursion_limit = -1;
int s_recursion_tripped = 0;
int s_entry_poll = -1;
int s_mixed_owner = -1;
long s_mixed_stack_kb = -1;
uintptr_t s_stack_base = 0;

bool entry_poll_on() {
    if (s_entry_poll < 0) s_entry_poll = psx_switch_on("PSX_DIRTY_ENTRY_POLL", 1);
    return s_entry_poll == 1;
}

bool mixed_owner_on() {
    if (s_mixed_owner < 0) s_mixed_owner = psx_switch_on("PSX_MIXED_OWNER", 1);
    return s_mixed_owner == 1;
}

inline bool word_is_code(uint32_t w) { return w != 0xFFFFFFFFu && w != 0xFFFFFFFDu && dirty_ram_word_looks_decodable(w); }

dirty_ram_pc_slot* pc_table_slot(uint32_t phys) {
    const uint32_t h = phys * 0x9E3779B1u;
    for (uint32_t i = 0; i < 128; ++i) {
        dirty_ram_pc_slot& s = g_dirty_ram_pc_table[(h + i) & (DIRTY_RAM_PC_TABLE_SLOTS - 1)];
        if (s.pc == phys) return &s;
        if (s.pc == 0) {
            s.pc = phys;
            pc_table_used = true;
            return &s;
        }
    }
    return nullptr;
}

// Native run of translated game code from the interpreter (the bookkeeping around every such call).
int run_game_compiled(CPUState* ctx, uint32_t pc) {
    ++g_mixed_depth;
    ls_func_enter(pc, ctx);
    const int saved_phase = g_exec_phase;
    g_exec_phase = EXEC_PHASE_CALL;
    const int r = psx_dispatch_game_compiled(ctx, pc);
    g_exec_phase = saved_phase;
    ls_func_exit(pc, ctx, r);
    --g_mixed_depth;
    return r;
}

// After a nested call that returned to the interpreter: continue after it or leave.
int continue_after_call(CPUState* ctx, uint32_t ret, uint32_t* next) {
    if (dirty_ram_pump_boundary(ctx, ret, PUMP_SITE_NESTED_CALL)) return 1;
    ctx->pc = 0;
    *next = ret;
    return 0;
}

// The end of an interpreted run (step bookkeeping shared by every way out of the loop).
void end_run(CPUState* ctx, dirty_ram_pc_slot* slot, uint32_t count, bool want_fp, uint32_t entry,
             const psx_reg_snapshot* snap) {
    ++g_dirty_ram_blocks_run;
    if (slot) slot->insns += count;
    g_dirty_interp_chain_target = ctx->pc;
    dirty_ram_ld_delay_flush(ctx);
    if (want_fp) g_psx_overlay->fp_log(entry, snap, ctx, 0);
}

// The dispatcher's recursion guard: a runaway self-call stops the program, once.
void check_recursion() {
    if (s_recursion_tripped || g_psx_dispatch_depth <= dirty_ram_recursion_limit()) return;
    s_recursion_tripped = 1;
    static const char kGuard[] =
        "dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + "
        "dirty_block cycle for the recursing PC)";
    uint32_t code = 0, at = 0;
    const int nested = psx_syscall_nesting(&code, &at);
    if (nested > 0) {
        // Unhandled SYSCALLs nest one dispatch each: say so instead of blaming a self-call.
        char reason[256];
        std::snprintf(reason, sizeof reason, "%s; cause: SYSCALL %u @ PC=0x%08X left %d nested handler dispatches",
                      kGuard, code, at, nested);
        psx_fatal_halt(reason);
    }
    psx_fatal_halt(kGuard);
}

// The sentinel return address: a handler returning through it escapes to its delivery (does not
// return); otherwise a pending asynchronous RFE resumes, else nothing is left to dispatch.
void reach_sentinel(CPUState* ctx) {
    ++g_sentinel_reach_dirty;
    if (!psx_get_in_exception()) ++g_sentinel_reach_traps;
    ctx->pc = 0;
    g_sentinel_reach_async = g_async_rfe_resume_pc;
    if (psx_get_in_exception()) psx_exception_longjmp();
    if (g_async_rfe_resume_pc) {
        ++g_async_rfe_fire_count;
        ctx->pc = g_async_rfe_resume_pc;
    }
}

// An address that is neither on a changed page nor in the translated text is interpreted only when
// it lies in RAM outside the translated text and holds what looks like code.
bool accept_as_code(uint32_t pc, uint32_t phys) {
    const bool in_ram = (pc & 0x1FE00000u) == 0;
    const bool outside_text = phys >= g_overlay_region_floor || (phys >= 0x10000 && phys < g_text_image_lo);
    return in_ram && outside_text && word_is_code(fetch_word(phys));
}

// The entry poll: now when an enabled interrupt is pending and can be taken, else every 64th entry.
// True when the handler moved the PC elsewhere (the run ends before it starts).
bool entry_poll_moved(CPUState* ctx, uint32_t pc) {
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    bool poll = (i_stat & i_mask) && !psx_get_in_exception() && (sr & 1) && (sr & 0x400);
    if (!poll) poll = ((++s_interp_entry_poll) & 63) == 0;
    if (!poll) return false;
    ctx->pc = pc;
    note_poll();
    psx_check_interrupts_at(ctx, pc);
    return ctx->pc != 0 && ((ctx->pc ^ pc) & 0x1FFFFFFFu);
}

// The decision for pc: native, overlay or interpreted. 0 when the address is not code the
// interpreter takes (nothing was run), 1 when handled.
int run_fallback(CPUState* ctx, uint32_t pc, uint32_t ret) {
    if (pc == PSX_EXC_RETURN_SENTINEL) {
        reach_sentinel(ctx);
        return 1;
    }
    if (psx_game_text_native_ok(pc) && run_game_compiled(ctx, pc)) return 1;

    const uint32_t phys = pc & 0x1FFFFFFFu;
    const bool in_text = psx_game_address_in_text(pc) != 0;
    const bool page_changed = dirty_ram_is_dirty(phys) != 0;
    // Above the first 64 KiB, below the overlay region, unchanged: code the game's own text covers.
    const bool game_window = (pc & 0x1FFF0000u) && phys < g_overlay_region_floor && !page_changed;

    // Overlay code, with the register fingerprint when that is on.
    bool want_fp = false;
    psx_reg_snapshot snap{};
    const bool fp = g_psx_overlay->fp_enabled() != 0;
    if (fp && game_window) {
        if (g_psx_overlay->dispatch(ctx, pc)) return 1;
    } else if (fp && g_psx_overlay->is_candidate(phys)) {
        g_psx_overlay->regs_snap(&snap, ctx);
        interp_probe_freeze(pc);
        if (g_psx_overlay->dispatch(ctx, pc)) {
            g_psx_overlay->fp_log(pc, &snap, ctx, 1);
            return 1;
        }
        want_fp = true;
    } else if (g_psx_overlay->dispatch(ctx, pc)) {
        return 1;
    }

    if (!page_changed && !in_text) {
        if (!accept_as_code(pc, phys)) return 0;
        dirty_ram_mark_executable_range(phys, 4);
    }

    if (!game_window) ++g_dirty_window_dispatches;
    g_unsupported_seen = 0;
    g_psx_mods->function_entry(ctx->gpr, pc);

    dirty_ram_pc_slot* slot = pc_table_slot(phys);
    const uint32_t widx = (phys & 0x1FFFFFu) >> 2;
    g_dirty_ram_dispatch_pc_bitmap[widx >> 5] |= 1u << (widx & 31);
    if (slot) {
        ++slot->entries;
        if (pc != g_dirty_interp_chain_target) ++slot->non_chained;
    }
    g_dirty_interp_chain_target = 0;

    if (entry_poll_on() && entry_poll_moved(ctx, pc)) {
        end_run(ctx, slot, 0, want_fp, pc, &snap);
        return 1;
    }

    const uint32_t count = run(ctx, pc, ret, slot, in_text);
    // The first instruction is not one the interpreter runs: the dispatcher's last resort handles
    // the address.
    if (count == UINT32_MAX) return 0;
    end_run(ctx, slot, count, want_fp, pc, &snap);
    return 1;
}

// The way out of every handled dispatch: the zero-PC latch and the overdue poll.
void finish_dispatch(CPUState* ctx, uint32_t pc) {
    if (ctx->pc == 0) {
        ++g_pczero_count;
        if (!g_pczero_latched) {
            g_pczero_latched = 1;
            g_pczero_addr = pc;
            g_pczero_ra = ctx->gpr[PSX_REG_RA];
            g_pczero_in_exc = uint32_t(psx_get_in_exception());
            g_pczero_async_rfe = g_async_rfe_resume_pc;
            g_pczero_dirty_safe = g_dirty_safe_resume_pc;
        }
    }
    const uint64_t gap = insns_since_poll();
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    if (gap > POLL_GAP_INSNS) {
        ++g_dirty_pump_count;
        poll_keeping_pc(ctx, PUMP_SITE_OVERDUE);
    }
}
}  // namespace

// Bytes of the current thread's stack in use: the distance from the stack base to this frame.
uintptr_t vx_interp::host_stack_used() {
    if (!s_stack_base) {
        pthread_attr_t attr;
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &addr, &size);
            pthread_attr_destroy(&attr);
        }
        s_stack_base = reinterpret_cast<uintptr_t>(addr) + size;
    }
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return s_stack_base > here ? s_stack_base - here : 0;
}

namespace vx_interp {

// An interpreted call (JAL, or JALR linking into `link`) outside precise slices and replays: run
// the callee natively when it may, and continue after it; otherwise interpret it in this run when
// it lies on a changed page, or make a nested call through the dispatcher.
int call_after_link(CPUState* ctx, uint32_t pc, uint32_t target, uint32_t link, bool is_jal, uint32_t* next,
                    uint32_t* end) {
    const auto ended = [end](uint32_t code, int res) {
        if (end) *end = code;
        return res;
    };
    const uint32_t ret = pc + 8;
    ctx->pc = 0;
    const uint32_t sp = ctx->gpr[PSX_REG_SP];
    for (int kind = 0; kind < 2; ++kind) {
        const int ran = kind == 0 ? interp_enter_compiled(ctx, target) : g_psx_overlay->call_native(ctx, target);
        if (!ran) {
            ctx->pc = 0;
            continue;
        }
        const uint32_t base = kind == 0 ? CALL_END_NATIVE : CALL_END_OVERLAY;
        if (g_psx_call_bail) return ended(base, 1);
        if (ctx->pc) return ended(base + 1, 1);
        // The callee came back with another stack or return address: unwind as a call bail.
        if (link == 31 && psx_call_contract(ctx, ret, sp)) return ended(base + 2, 1);
        const int left = continue_after_call(ctx, ret, next);
        return ended(base + 3 + (left ? CALL_END_LEFT : 0), left);
    }
    const uint32_t phys = target & 0x1FFFFFFFu;
    if ((target & 0x1FFF0000u) && dirty_ram_is_dirty(phys) && (!is_jal || word_is_code(fetch_word(phys)))) {
        ctx->pc = target;
        return ended(CALL_END_INTERPRETED, 1);
    }
    const int res = dispatch_nonlocal_call(ctx, target, ret, next);
    return ended(uint32_t(g_nl_exit_code) + (g_nl_exit_code == 13 && res ? CALL_END_LEFT : 0), res);
}

}  // namespace vx_interp

extern "C" {

void dirty_ram_irq_ambient_resync_after_restore(void) {
    s_interp_entry_poll = 0;
    note_poll();
}

void dirty_ram_interp_reset_switches(void) {
    s_recursion_limit = -1;
    s_recursion_tripped = 0;
    s_entry_poll = -1;
    s_mixed_owner = -1;
    s_mixed_stack_kb = -1;
}

int dirty_ram_recursion_limit(void) {
    if (s_recursion_limit < 0) {
        s_recursion_limit = psx_switch_int("PSX_RECURSION_LIMIT", 256);
        if (s_recursion_limit < 32) s_recursion_limit = 32;
    }
    return s_recursion_limit;
}

uint32_t dirty_ram_mixed_stack_kb(void) {
    if (s_mixed_stack_kb < 0) {
        s_mixed_stack_kb = psx_switch_int("PSX_MIXED_STACK_KB", 700);
        if (s_mixed_stack_kb < 64) s_mixed_stack_kb = 64;
    }
    return uint32_t(s_mixed_stack_kb);
}

int psx_call_contract(CPUState* ctx, uint32_t expected_ra, uint32_t expected_sp) {
    const uint32_t sp = ctx->gpr[PSX_REG_SP], ra = ctx->gpr[PSX_REG_RA];
    if (sp == expected_sp && ((ra ^ expected_ra) & 0x1FFFFFFFu) == 0) return 0;
    ++g_psx_bail_first;
    g_psx_call_bail = 1;
    psx_bail_record(expected_ra, expected_sp, ra, sp);
    ctx->pc = ra;
    return 1;
}

int interp_enter_compiled(CPUState* ctx, uint32_t pc) {
    interp_probe_enter_compiled(pc);
    if (!psx_game_text_native_ok(pc)) return 0;
    if (mixed_owner_on() && host_stack_used() > uintptr_t(dirty_ram_mixed_stack_kb()) * 1024u) {
        ctx->pc = pc;
        g_psx_call_bail = 1;
        return 1;
    }
    return run_game_compiled(ctx, pc);
}

int dispatch_nonlocal_call(CPUState* ctx, uint32_t target, uint32_t ret, uint32_t* next) {
    const int saved_phase = g_exec_phase;
    g_exec_phase = EXEC_PHASE_CALL;
    ctx->pc = 0;
    psx_dispatch_call(ctx, target, ret);
    g_exec_phase = saved_phase;
    if (g_psx_call_bail) {
        g_nl_exit_code = 11;
        return 1;
    }
    if (ctx->pc) {
        g_nl_exit_code = 12;
        return 1;
    }
    g_nl_exit_code = 13;
    return continue_after_call(ctx, ret, next);
}

int dirty_ram_dispatch(CPUState* ctx, uint32_t pc, uint32_t ret) {
    check_recursion();
    fntrace_maybe_mark_game_started(ctx, pc);
    // The execution tags hold for the whole dispatch and are put back on its one way out, here.
    // Not by a guard object's destructor: a long jump to the exception or scheduler escape point
    // (a handler returning through the sentinel, a thread switch, a state restore) leaves through
    // this frame, and a frame a long jump skips must hold nothing with a destructor. Whoever
    // catches such a jump resets the tags.
    const int saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    interp_probe_dispatch(pc);
    g_dirty_interp_active = 1;
    g_exec_phase = EXEC_PHASE_INTERP;
    const int handled = run_fallback(ctx, pc, ret);
    if (handled) finish_dispatch(ctx, pc);
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return handled;
}
}
