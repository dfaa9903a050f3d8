// The guest thread scheduler: the run loop the frontend enters once, and ChangeThread carried out
// either by saving and restoring thread control blocks in guest RAM (the default, deterministic
// mode) or by switching host fibers. Every escape back to the run loop (thread switch, state
// restore, the guest returning, a fatal stop) goes through one jump buffer, and is recorded.
#include "core/psx_sched.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/exceptions.h"
#include "core/exec_state.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_fiber.h"
#include "core/psx_switch.h"
#include "core/traps.h"
#include "diagnostics/crash_trace.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/parity_trace.h"
#include "core/host_state.h"

extern "C" {
// The request the run loop reads at the top of each pass. Code that wants an escape fills it in
// before jumping, and the loop sets the kind back to PSX_SCHED_NONE before it dispatches, so a
// request is carried out once.
psx_sched_escape_req g_sched_escape = {0, 0, 0};
jmp_buf g_scheduler_jmpbuf;
// Set while psx_scheduler_run is on the host stack. The jump buffer is usable only then, so
// psx_request_return_to_lobby tests this before it jumps.
static int g_in_scheduler_run = 0;
static int g_sched_top_level_resume = 0;
// The thread that made the latest HLE switch. If the dispatch then returns normally, the run loop
// goes back to this thread once and clears the field.
static uint32_t g_sched_return_tcb = 0;
static int g_return_to_lobby_req = 0;
uint32_t g_pc0_reason = 0;
static psx_sched_escape_rec g_sched_escape_ring[256];
static uint64_t g_sched_escape_seq = 0;
psx_thread_ctx_rec g_thread_ctx_ring[256];
uint64_t g_thread_ctx_ring_seq = 0;
}

namespace {

// The register area fits below the other fields: register i is at 0x08 + 4 * i, so register 31
// ends at 0x88, where the resume PC starts.
constexpr uint32_t kTcbSize = 192;
constexpr uint32_t kStatusInUse = 0x4000, kStatusFree = 0x1000;

enum ThreadEvent : int {
    EV_SAVE = 1, EV_RESTORE = 2, EV_CHANGE_ENTER = 3, EV_INVALID = 4, EV_SAME = 5, EV_INACTIVE_CURRENT = 6,
    EV_TARGET_MISSING = 7, EV_SWITCH_TO = 8, EV_SWITCH_BACK = 9, EV_FIBER_ENTRY = 10, EV_FIBER_DONE = 11,
    EV_FIBER_RETURN_RESTORE = 12, EV_FIBER_DISPATCH_EXIT = 13, EV_SYSCALL3_ENTER = 20,
    EV_SYSCALL3_ENTER_IN_EXC = 24, EV_FIBER_DISPATCH_EXIT_IN_EXC = 26,
};

int s_hle_sched_default = 1;
// Both cached answers are -1 until first use, so the environment is read once for each.
int s_mode = -1;
int s_fiber_kb = -1;

// One guest thread's host stack in fiber mode. A finished thread keeps its slot, so that a later
// switch to the same TCB finds it and gives it a new fiber; slots become free again only in
// drop_guest_fibers.
struct HostThread {
    uint32_t tcb;
    psx_fiber fiber;
    // Where psx_thread_fiber_entry goes when the thread's code returns. Each switch to the thread
    // rewrites it, so it names the latest switcher, not the creator.
    psx_fiber return_fiber;
    uint32_t return_tcb;
    CPUState* ctx;
    uint32_t in_use;
    // 1 when the fiber is not the main one and may therefore be destroyed.
    uint32_t owned;
    // 1 when the fiber must not be entered again; the next switch to this TCB replaces it.
    uint32_t finished;
};
psx_fiber s_main_fiber = nullptr;
HostThread s_host_threads[32];
// A scheduler escape requested on a guest thread's fiber: the run loop's jump buffer lives on the
// main fiber's stack, so the escape is carried out there.
int s_escape_via_main = 0;

// A longjmp may not cross from one fiber's stack to another's. From a guest fiber this only sets
// the flag and switches to the main fiber, which wakes inside change_thread_fiber, sees the flag
// and makes the jump. The lines after the switch run only if that hand-over failed.
[[noreturn]] void scheduler_longjmp() {
    if (s_main_fiber && psx_fiber_current() != s_main_fiber) {
        s_escape_via_main = 1;
        psx_fiber_switch(s_main_fiber);
        std::fprintf(stderr, "vantrelix: scheduler escape could not reach the main fiber\n");
        std::exit(1);
    }
    longjmp(g_scheduler_jmpbuf, 1);
}

// On the main fiber after a routed escape: the other fibers' guest frames are abandoned.
void drop_guest_fibers() {
    // Must run on the main fiber, since destroying the running fiber would remove the stack in
    // use. The main fiber's own slot is wiped too, and is claimed again at the next switch.
    for (HostThread& s : s_host_threads) {
        if (s.in_use && s.owned && s.fiber && s.fiber != s_main_fiber) psx_fiber_destroy(s.fiber);
        s = HostThread{};
    }
}

// One line to "psx_crash.txt", then the common fatal stop.
[[noreturn]] void sched_fatal(const char* text) {
    trap_crash(text);
    std::fprintf(stderr, "%s\n", text);
    std::exit(1);
}

// A TCB's resume PC must never be the exception-return sentinel.
[[noreturn]] void sentinel_in_tcb_fatal(uint32_t tcb, const char* where) {
    char text[160];
    std::snprintf(text, sizeof text, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                  PSX_EXC_RETURN_SENTINEL, tcb, where);
    sched_fatal(text);
}

// The pc argument is the TCB's resume PC, while sp, ra, SR and EPC come from ctx. A restore
// therefore records after loading the registers, so that the entry shows the incoming thread.
void ctx_record(uint8_t kind, CPUState* ctx, uint32_t tcb, uint32_t pc) {
    psx_thread_ctx_rec& r = g_thread_ctx_ring[g_thread_ctx_ring_seq & 255];
    r = {uint32_t(g_thread_ctx_ring_seq), uint32_t(host_frame_count()), kind, tcb, pc, ctx->gpr[PSX_REG_SP],
         ctx->gpr[PSX_REG_RA], ctx->cop0[PSX_COP0_SR], ctx->cop0[PSX_COP0_EPC]};
    ++g_thread_ctx_ring_seq;
}

void escape_record(CPUState* ctx, uint32_t tcb, uint32_t target) {
    psx_sched_escape_rec& r = g_sched_escape_ring[g_sched_escape_seq & 255];
    r = {uint32_t(g_sched_escape_seq), uint32_t(host_frame_count()), 1, tcb, target, 0, ctx->pc, ctx->gpr[PSX_REG_RA],
         ctx->gpr[PSX_REG_SP]};
    ++g_sched_escape_seq;
}

uint32_t tcb_status(CPUState* ctx, uint32_t tcb) { return ctx->read_word(tcb); }

// Resume the current thread from its TCB (or return from the exception when there is none)
// instead of switching.
void resume_current(CPUState* ctx) {
    const uint32_t cur = psx_sched_current_tcb(ctx);
    uint32_t& sr = ctx->cop0[PSX_COP0_SR];
    if (!cur) {
        // Pops the SR mode stack as a return from exception does: bits 2-5 move down to bits 0-3,
        // and bits 4-5 stay. For example, low bits 0x14 become 0x15.
        sr = (sr & ~0x0Fu) | ((sr >> 2) & 0x0Fu);
        ctx->pc = ctx->cop0[PSX_COP0_EPC];
    } else {
        // Register 0 is skipped because it is constant zero. Register 26 is loaded from its own
        // slot here, whereas psx_restore_context_from_tcb fills it with the resume PC.
        for (int i = 1; i < 32; ++i) ctx->gpr[i] = ctx->read_word(cur + 0x08 + 4 * i);
        ctx->hi = ctx->read_word(cur + 0x8C);
        ctx->lo = ctx->read_word(cur + 0x90);
        ctx->pc = ctx->read_word(cur + 0x88);
        sr = psx_sr_pop_mode(ctx->read_word(cur + 0x94));
    }
    // ctx must be complete by now, because inside an exception the jump abandons the handler's
    // host frames. Outside one, the function simply returns with the new state in ctx.
    if (psx_get_in_exception()) {
        g_exc_escape_reason = 2;
        g_rfe_escape_pending = 0;
        psx_exception_longjmp();
    }
}

HostThread* slot_for(uint32_t tcb) {
    for (HostThread& s : s_host_threads)
        if (s.in_use && s.tcb == tcb) return &s;
    return nullptr;
}

// Never returns null: a full table is fatal. The slot comes back with tcb 0, so the caller must
// set it before slot_for can find the thread.
HostThread* claim_slot() {
    for (HostThread& s : s_host_threads)
        if (!s.in_use) {
            s = HostThread{};
            s.in_use = 1;
            return &s;
        }
    sched_fatal("BIOS thread fiber table full");
}

// Returns 1 when ctx was reloaded by resume_current or the overlay bailed out, and 0 when the
// target is already current. A real switch does not return: it leaves through the jump buffer, and
// the run loop loads the target from its TCB.
int change_thread_hle(CPUState* ctx, uint32_t cur, uint32_t target) {
    debug_server_log_thread_event(EV_CHANGE_ENTER, ctx, cur, target, 0);
    if (!psx_sched_tcb_valid(ctx, cur) || !psx_sched_tcb_valid(ctx, target)) {
        debug_server_log_thread_event(EV_INVALID, ctx, cur, target, 0);
        resume_current(ctx);
        return 1;
    }
    if (target == cur) {
        debug_server_log_thread_event(EV_SAME, ctx, target, target, ctx->gpr[PSX_REG_RA]);
        return 0;
    }
    if (tcb_status(ctx, target) != kStatusInUse) {
        debug_server_log_thread_event(EV_TARGET_MISSING, ctx, cur, target, 0);
        resume_current(ctx);
        return 1;
    }
    // Asked before the first write to guest RAM, so a bail leaves the TCBs and the current-thread
    // pointer untouched.
    if (g_psx_overlay->thread_switch_bail()) return 1;
    // The caller continues after its ChangeThread call when it is next dispatched.
    if (tcb_status(ctx, cur) == kStatusInUse) psx_save_context_to_tcb(ctx, cur, ctx->gpr[PSX_REG_RA]);
    // This write is what selects the next thread. The run loop has no branch for
    // PSX_SCHED_THREAD_SWITCH; it restores whichever TCB is current, and the target in the request
    // is informational.
    psx_sched_set_current_tcb(ctx, target);
    g_sched_escape = {PSX_SCHED_THREAD_SWITCH, target, 0};
    g_sched_return_tcb = cur;
    escape_record(ctx, cur, target);
    debug_server_log_thread_event(EV_SWITCH_TO, ctx, cur, target, 0);
    if (parity_trace_is_armed())
        parity_trace_record(3, ctx->pc, ctx->gpr[PSX_REG_RA], ctx->gpr[PSX_REG_SP], target, traps_parity_rw, ctx);
    longjmp(g_scheduler_jmpbuf, 1);
}

// Here the outgoing thread keeps its host frames on its own fiber, and this call returns only when
// something switches back to that fiber. The shared ctx is saved to and loaded from the TCBs
// around the switch.
int change_thread_fiber(CPUState* ctx, uint32_t cur, uint32_t target) {
    ds_note_thread_switch();
    debug_server_log_thread_event(EV_CHANGE_ENTER, ctx, cur, target, 0);
    if (!psx_sched_tcb_valid(ctx, cur) || !psx_sched_tcb_valid(ctx, target)) {
        debug_server_log_thread_event(EV_INVALID, ctx, cur, target, 0);
        resume_current(ctx);
        return 1;
    }
    if (target == cur) {
        debug_server_log_thread_event(EV_SAME, ctx, target, target, ctx->gpr[PSX_REG_RA]);
        g_pc0_reason = 1;
        ctx->pc = 0;
        return 0;
    }
    if (g_psx_overlay->thread_switch_bail()) return 1;
    // The first host stack to switch threads becomes the main fiber. The conversion must come
    // before psx_fiber_current is asked for the running fiber.
    if (!s_main_fiber) {
        s_main_fiber = psx_fiber_convert_thread();
        if (!s_main_fiber) {
            trap_crash("psx_fiber_convert_thread failed");
            std::exit(1);
        }
    }
    psx_fiber running = psx_fiber_current();
    HostThread* cs = slot_for(cur);
    if (!cs) cs = claim_slot();
    cs->tcb = cur;
    cs->fiber = running;
    cs->owned = running != s_main_fiber;
    cs->ctx = ctx;
    cs->in_use = 1;
    cs->finished = 0;
    // Remembers whether the TCB holds this thread's state, since only then may it be loaded again
    // after the switch comes back.
    bool saved = false;
    const uint32_t cur_status = tcb_status(ctx, cur);
    if (cur_status == kStatusInUse) {
        psx_save_context_to_tcb(ctx, cur, ctx->gpr[PSX_REG_RA]);
        saved = true;
    } else {
        // A thread that was freed before switching away will not be continued, so if its TCB is
        // used again the new thread gets a fresh fiber.
        if (cur_status == kStatusFree) cs->finished = 1;
        debug_server_log_thread_event(EV_INACTIVE_CURRENT, ctx, cur, target, 0);
    }
    // Tested after the save, so for a thread in use resume_current reads back the registers just
    // written, with pc equal to ra.
    if (tcb_status(ctx, target) != kStatusInUse) {
        debug_server_log_thread_event(EV_TARGET_MISSING, ctx, cur, target, 0);
        resume_current(ctx);
        return 1;
    }
    HostThread* ts = slot_for(target);
    if (!ts) ts = claim_slot();
    // A live fiber is re-entered where it stopped. Otherwise a new one is built, and the old one
    // is destroyed first unless it is the stack now running.
    if (!(ts->fiber && !ts->finished)) {
        if (ts->fiber && ts->owned && ts->fiber != running) psx_fiber_destroy(ts->fiber);
        ts->tcb = target;
        ts->ctx = ctx;
        ts->return_fiber = nullptr;
        ts->return_tcb = 0;
        ts->owned = 1;
        ts->finished = 0;
        // The new fiber keeps the slot's address as its parameter, which stays valid because the
        // slots are a static array.
        ts->fiber = psx_fiber_create(size_t(psx_sched_fiber_stack_kb()) * 1024, psx_thread_fiber_entry, ts);
        if (!ts->fiber) {
            trap_crash("psx_fiber_create failed for BIOS thread");
            std::exit(1);
        }
    }
    ts->return_fiber = cs->fiber;
    ts->return_tcb = cur;
    psx_sched_set_current_tcb(ctx, target);
    psx_restore_context_from_tcb(ctx, target);
    debug_server_log_thread_event(EV_SWITCH_TO, ctx, cur, target, 0);
    psx_fiber_switch(ts->fiber);
    // Back on this thread's fiber.
    if (s_escape_via_main && psx_fiber_current() == s_main_fiber) {
        // Leaves before the restore below, which would overwrite the ctx and the current-thread
        // pointer that the requested escape is to continue with.
        s_escape_via_main = 0;
        drop_guest_fibers();
        longjmp(g_scheduler_jmpbuf, 1);
    }
    // ctx is shared by all threads and holds another one's registers at this point. The TCB is
    // validated again because the guest may have changed its thread table in the meantime.
    if (saved && psx_sched_tcb_valid(ctx, cur)) {
        psx_sched_set_current_tcb(ctx, cur);
        psx_restore_context_from_tcb(ctx, cur);
    }
    // An exception escape left pending for this fiber. Only the owner may carry it out, because
    // exception_jmpbuf refers to a frame on the owner's stack. The code is copied first, as the
    // pending field is cleared before the jump.
    if (g_pending_exception_longjmp && g_exception_owner_fiber == psx_fiber_current()) {
        const int code = g_pending_exception_longjmp;
        g_pending_exception_longjmp = 0;
        g_psx_overlay->escape_fixup(g_exc_setjmp_epoch, ctx->pc);
        longjmp(exception_jmpbuf, code);
    }
    debug_server_log_thread_event(EV_SWITCH_BACK, ctx, target, cur, 0);
    g_pc0_reason = 2;
    ctx->pc = 0;
    return 0;
}

}  // namespace

extern "C" {

int psx_sched_fiber_stack_kb(void) {
    if (s_fiber_kb < 0) {
        // Values below 256 are raised to 256, so 64 gives 256. A negative setting is raised too,
        // so the cache cannot stay at its unread value.
        const int kb = psx_switch_int("PSX_FIBER_STACK_KB", 1024);
        s_fiber_kb = kb < 256 ? 256 : kb;
    }
    return s_fiber_kb;
}

// Has an effect only before the first call of psx_hle_scheduler_enabled, which caches its answer,
// and only when PSX_HLE_SCHEDULER is unset or empty.
void psx_hle_scheduler_set_default(int flag) { s_hle_sched_default = flag != 0; }

int psx_hle_scheduler_enabled(void) {
    if (s_mode < 0) s_mode = psx_switch_on_nonempty("PSX_HLE_SCHEDULER", s_hle_sched_default);
    return s_mode;
}

// Accepts only the start of an entry in the kernel's table, whose base and byte size are at 0x110
// and 0x114. The unsigned difference also rejects addresses below the base. With base 0x8000E000
// and size 0x300, 0x8000E0C0 gives offset 0xC0 and passes, while 0x8000DF40 wraps to 0xFFFFFF40
// and fails.
int psx_sched_tcb_valid(CPUState* ctx, uint32_t tcb) {
    const uint32_t table = ctx->read_word(0x110), size = ctx->read_word(0x114);
    if (!table || !size) return 0;
    const uint32_t off = tcb - table;
    return off < size && off % kTcbSize == 0;
}

// Two steps: the word at 0x108 points to a block whose first word is the current TCB. Gives 0
// while that pointer is null, which psx_sched_tcb_valid rejects unless the subtraction happens to
// land in the table.
uint32_t psx_sched_current_tcb(CPUState* ctx) {
    const uint32_t pb = ctx->read_word(0x108);
    return pb ? ctx->read_word(pb) : 0;
}

void psx_sched_set_current_tcb(CPUState* ctx, uint32_t tcb) {
    const uint32_t pb = ctx->read_word(0x108);
    if (pb) ctx->write_word(pb, tcb);
}

// Stores resume_pc, not ctx->pc, as the place to continue. The sentinel is refused before anything
// is written. SR is stored with its mode pushed, and both restore paths pop it, so the two sides
// must be changed together.
void psx_save_context_to_tcb(CPUState* ctx, uint32_t tcb, uint32_t resume_pc) {
    if (resume_pc == PSX_EXC_RETURN_SENTINEL) sentinel_in_tcb_fatal(tcb, "save_context_to_tcb");
    for (int i = 1; i < 32; ++i)
        if (i != 26) ctx->write_word(tcb + 0x08 + 4 * i, ctx->gpr[i]);
    ctx->write_word(tcb + 0x88, resume_pc);
    ctx->write_word(tcb + 0x8C, ctx->hi);
    ctx->write_word(tcb + 0x90, ctx->lo);
    ctx->write_word(tcb + 0x94, psx_sr_push_mode(ctx->cop0[PSX_COP0_SR]));
    ctx->write_word(tcb + 0x98, ctx->cop0[PSX_COP0_CAUSE]);
    ctx_record(0, ctx, tcb, resume_pc);
    debug_server_log_thread_event(EV_SAVE, ctx, tcb, tcb, resume_pc);
}

void psx_sched_save_context(CPUState* ctx, uint32_t tcb, uint32_t resume_pc) { psx_save_context_to_tcb(ctx, tcb, resume_pc); }

// Loads everything except ctx->pc: the resume PC is returned, and the caller must dispatch it or
// store it.
uint32_t psx_restore_context_from_tcb(CPUState* ctx, uint32_t tcb) {
    for (int i = 1; i < 32; ++i)
        if (i != 26) ctx->gpr[i] = ctx->read_word(tcb + 0x08 + 4 * i);
    ctx->hi = ctx->read_word(tcb + 0x8C);
    ctx->lo = ctx->read_word(tcb + 0x90);
    ctx->cop0[PSX_COP0_SR] = psx_sr_pop_mode(ctx->read_word(tcb + 0x94));
    ctx->cop0[PSX_COP0_CAUSE] = ctx->read_word(tcb + 0x98);
    // Must follow the load of Cause, which would otherwise overwrite the refreshed bit with the
    // value from the time of the save.
    psx_irq_refresh_cause_ip2();
    const uint32_t resume = ctx->read_word(tcb + 0x88);
    ctx->gpr[26] = resume;  // as the kernel's own exception return leaves it
    if (resume == PSX_EXC_RETURN_SENTINEL) sentinel_in_tcb_fatal(tcb, "restore_context_from_tcb");
    ctx_record(1, ctx, tcb, resume);
    debug_server_log_thread_event(EV_RESTORE, ctx, psx_sched_current_tcb(ctx), tcb, resume);
    return resume;
}

int psx_sched_change_thread(CPUState* ctx) {
    const uint32_t cur = psx_sched_current_tcb(ctx), target = ctx->gpr[PSX_REG_A1];
    const int in_exc = psx_get_in_exception();
    debug_server_log_thread_event(in_exc ? EV_SYSCALL3_ENTER_IN_EXC : EV_SYSCALL3_ENTER, ctx, cur, target, ctx->pc);
    // No switch is made inside an exception: the target is ignored and the current thread is
    // resumed.
    if (in_exc) {
        resume_current(ctx);
        return 1;
    }
    return psx_hle_scheduler_enabled() ? change_thread_hle(ctx, cur, target) : change_thread_fiber(ctx, cur, target);
}

// The bottom frame of a guest thread's fiber. It runs the thread until its dispatch returns, then
// loads the thread that last switched here and moves to its fiber. It must not return, so running
// on past the switch is fatal.
void psx_thread_fiber_entry(void* param) {
    HostThread* slot = static_cast<HostThread*>(param);
    CPUState* ctx = slot->ctx;
    debug_server_log_thread_event(EV_FIBER_ENTRY, ctx, psx_sched_current_tcb(ctx), slot->tcb, 0);
    psx_sched_set_current_tcb(ctx, slot->tcb);
    const uint32_t resume = psx_restore_context_from_tcb(ctx, slot->tcb);
    if (resume == PSX_EXC_RETURN_SENTINEL) sched_fatal("thread_fiber_entry dispatch");
    g_pc0_reason = 0;
    // A resume PC of 0 runs nothing, and the thread counts as finished at once.
    if (resume) psx_dispatch(ctx, resume);
    debug_server_log_thread_event(psx_get_in_exception() ? EV_FIBER_DISPATCH_EXIT_IN_EXC : EV_FIBER_DISPATCH_EXIT, ctx,
                                  psx_sched_current_tcb(ctx), slot->tcb, g_pc0_reason);
    debug_server_log_thread_event(EV_FIBER_DONE, ctx, psx_sched_current_tcb(ctx), slot->tcb, 0);
    // Set before the switch, since this fiber is not expected to run again; change_thread_fiber
    // then knows to replace it.
    slot->finished = 1;
    if (slot->return_fiber) {
        if (psx_sched_tcb_valid(ctx, slot->return_tcb)) {
            psx_sched_set_current_tcb(ctx, slot->return_tcb);
            psx_restore_context_from_tcb(ctx, slot->return_tcb);
        }
        debug_server_log_thread_event(EV_FIBER_RETURN_RESTORE, ctx, slot->tcb, slot->return_tcb, 0);
        psx_fiber_switch(slot->return_fiber);
    }
    sched_fatal("BIOS thread fiber returned with no scheduler target");
}

void psx_scheduler_run(CPUState* ctx) {
    g_in_scheduler_run = 1;
    g_sched_escape.kind = PSX_SCHED_NONE;
    for (;;) {
        // Armed again on each pass, so the buffer always refers to this live frame. A direct call
        // gives 0 and skips the resets, which are needed only when guest frames were cut off by a
        // jump.
        if (setjmp(g_scheduler_jmpbuf) != 0) {
            // Every host frame of guest code was unwound: reset what counts host nesting.
            g_psx_overlay->scheduler_escape_fixup();
            g_psx_call_bail = 0;
            g_psx_dispatch_depth = 0;
            psx_cycles_escape_reset();
            g_call_unit_depth = 0;
            g_psx_exec.precise_slice_escape_reset();
            // The escaped frames never put back the execution tags they had set.
            g_exec_phase = EXEC_PHASE_NONE;
            g_dirty_interp_active = 0;
        }
        // A kind beyond the known range is treated as no request, which continues the current
        // thread.
        const uint32_t kind = g_sched_escape.kind > PSX_SCHED_FATAL ? PSX_SCHED_NONE : g_sched_escape.kind;
        uint32_t start;
        if (kind == PSX_SCHED_GUEST_RETURNED || kind == PSX_SCHED_RETURN_TO_LOBBY) {
            g_in_scheduler_run = 0;
            return;
        }
        if (kind == PSX_SCHED_FATAL) {
            g_in_scheduler_run = 0;
            sched_fatal("scheduler: structured FATAL escape");
        }
        // Continues with ctx as it stands, without loading a TCB over it. A request with pc 0
        // takes the TCB path below instead.
        if (kind == PSX_SCHED_RESUME_AT && g_sched_escape.pc) {
            g_sched_escape.kind = PSX_SCHED_NONE;
            start = ctx->pc = g_sched_escape.pc;
            psx_irq_arm_compiled_resume_pc(start);
        } else {
            const uint32_t tcb = psx_sched_current_tcb(ctx);
            g_sched_escape.kind = PSX_SCHED_NONE;
            if (!psx_sched_tcb_valid(ctx, tcb)) {
                // Without a valid current thread, for instance while the table pointer is still
                // zero, execution starts at ctx->pc.
                start = ctx->pc;
            } else {
                const uint32_t resume = psx_restore_context_from_tcb(ctx, tcb);
                if (!psx_is_dispatchable(resume)) {
                    char text[128];
                    std::snprintf(text, sizeof text, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", tcb,
                                  resume);
                    sched_fatal(text);
                }
                start = ctx->pc = resume;
            }
        }
        psx_dispatch(ctx, start);
        // The dispatch returned without a jump. If thread A switched to B and B's code returned, A
        // is made current and the next pass restores it from its TCB. Clearing the field first
        // prevents going back to A twice.
        const uint32_t back = g_sched_return_tcb;
        if (back && psx_sched_tcb_valid(ctx, back) && back != psx_sched_current_tcb(ctx)) {
            g_sched_return_tcb = 0;
            const uint32_t from = psx_sched_current_tcb(ctx);
            psx_sched_set_current_tcb(ctx, back);
            g_sched_escape.kind = PSX_SCHED_THREAD_SWITCH;
            escape_record(ctx, from, back);
            continue;
        }
        uint32_t recover = 0;
        // A recovered address of 0 is not accepted, because a resume request with pc 0 would not
        // be honoured.
        if (g_psx_netplay->recover_null_pc(ctx, &recover) && recover) {
            g_sched_escape = {PSX_SCHED_RESUME_AT, 0, recover};
            continue;
        }
        g_sched_escape.kind = PSX_SCHED_GUEST_RETURNED;
        g_in_scheduler_run = 0;
        return;
    }
}

// Needs an active run loop, since it jumps without testing for one. The address is checked before
// the request is stored, and the top-level resume flag stays set until
// psx_scheduler_top_level_resume_clear.
void psx_scheduler_resume_at(uint32_t pc) {
    if (!psx_is_dispatchable(pc)) {
        char text[96];
        std::snprintf(text, sizeof text, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
        trap_crash(text);
        std::exit(1);
    }
    g_sched_escape = {PSX_SCHED_RESUME_AT, 0, pc};
    g_sched_top_level_resume = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    scheduler_longjmp();
}

// Inside the run loop this does not return to its caller. Outside it, only the flag is set, and it
// stays set until psx_clear_return_to_lobby.
void psx_request_return_to_lobby(void) {
    g_return_to_lobby_req = 1;
    if (g_in_scheduler_run) {
        g_sched_escape = {PSX_SCHED_RETURN_TO_LOBBY, 0, 0};
        scheduler_longjmp();
    }
}
void psx_clear_return_to_lobby(void) { g_return_to_lobby_req = 0; }
int psx_return_to_lobby_requested(void) { return g_return_to_lobby_req; }
int psx_scheduler_top_level_resume_active(void) { return g_sched_top_level_resume; }
void psx_scheduler_top_level_resume_clear(void) { g_sched_top_level_resume = 0; }
}
