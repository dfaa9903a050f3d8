// Guest thread scheduler: the run loop the frontend enters once, thread switches between the
// kernel's thread control blocks (HLE mode) or host fibers (fiber mode), and the escapes back to it.
#pragma once
#include <csetjmp>
#include <cstdint>

struct CPUState;

enum psx_scheduler_escape : uint32_t {
    PSX_SCHED_NONE = 0, PSX_SCHED_THREAD_SWITCH = 1, PSX_SCHED_RESUME_AT = 2, PSX_SCHED_GUEST_RETURNED = 3,
    PSX_SCHED_RETURN_TO_LOBBY = 4, PSX_SCHED_FATAL = 5,
};

extern "C" {

struct psx_sched_escape_req {
    uint32_t kind;
    uint32_t target;  // TCB, informational
    uint32_t pc;
};

struct psx_sched_escape_rec {
    uint32_t seq, frame, kind, tcb, target, zero, pc, ra, sp;
};
struct psx_thread_ctx_rec {
    uint32_t seq, frame;
    uint8_t kind;  // 0 save, 1 restore
    uint32_t tcb, pc, sp, ra, sr, epc;
};

extern psx_sched_escape_req g_sched_escape;
extern jmp_buf g_scheduler_jmpbuf;
extern uint32_t g_pc0_reason;  // 1 same-thread ChangeThread, 2 fiber switch came back, 3 critical section, 4 unknown dispatch survived
extern psx_thread_ctx_rec g_thread_ctx_ring[256];
extern uint64_t g_thread_ctx_ring_seq;

void psx_scheduler_run(CPUState* ctx);
[[noreturn]] void psx_scheduler_resume_at(uint32_t pc);
void psx_request_return_to_lobby(void);
void psx_clear_return_to_lobby(void);
int psx_return_to_lobby_requested(void);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);
void psx_hle_scheduler_set_default(int flag);
int psx_hle_scheduler_enabled(void);
int psx_sched_tcb_valid(CPUState* ctx, uint32_t tcb);
uint32_t psx_sched_current_tcb(CPUState* ctx);
void psx_sched_set_current_tcb(CPUState* ctx, uint32_t tcb);
void psx_sched_save_context(CPUState* ctx, uint32_t tcb, uint32_t resume_pc);
void psx_save_context_to_tcb(CPUState* ctx, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_restore_context_from_tcb(CPUState* ctx, uint32_t tcb);
// The ChangeThread system call (a0 = 3, a1 = target TCB); the result is psx_syscall's.
int psx_sched_change_thread(CPUState* ctx);
void psx_thread_fiber_entry(void* slot);
// Stack size of the fibers fiber mode creates, in KiB (PSX_FIBER_STACK_KB, at least 256).
int psx_sched_fiber_stack_kb(void);
}
