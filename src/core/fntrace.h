// Per-dispatch hook: feeds the mod runtime and text translation, keeps the dispatch tail, the
// stack-domain ring and the function trace, notes call bails and detects game start.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {

struct fntrace_disp_rec {
    uint64_t cycle;
    uint32_t pc;
    uint32_t ra;
    uint32_t sp;
};
struct fntrace_spdom_rec {
    uint64_t seq;
    uint64_t cycle;
    uint32_t prev_sp;
    uint32_t new_sp;
    uint32_t pc;
    uint32_t ra;
    uint32_t thread;
    uint32_t frame;
};
struct fntrace_rec {
    uint32_t frame;
    uint32_t pc;
    uint32_t ra;
    uint32_t a[4];  // registers 4 to 7
    uint32_t s3;
    uint32_t sp;
};
static_assert(sizeof(fntrace_rec) == 36);

constexpr uint32_t FNTRACE_DISP_TAIL = 128;
constexpr uint32_t FNTRACE_SPDOM_RING = 512;
constexpr uint32_t FNTRACE_RING = 4194304;

extern fntrace_disp_rec g_disp_tail[FNTRACE_DISP_TAIL];
extern uint64_t g_disp_tail_seq;
extern fntrace_spdom_rec g_spdom_ring[FNTRACE_SPDOM_RING];
extern uint64_t g_spdom_seq;
extern fntrace_rec g_fntrace_ring[FNTRACE_RING];
extern uint64_t g_fntrace_seq;

void fntrace_record(CPUState* ctx, uint32_t pc);
void fntrace_set_game_range(uint32_t entry, uint32_t range);
int fntrace_is_game_started(void);
void fntrace_maybe_mark_game_started(CPUState* ctx, uint32_t pc);
void fntrace_mark_game_started(CPUState* ctx);
void fntrace_arm(uint32_t pc);
void fntrace_arm_clear(void);
int fntrace_arm_count(void);
uint32_t fntrace_arm_get(int i);
void fntrace_arm_from_env(const char* name);
void fntrace_clear(void);
// Re-reads PSX_FNTRACE_ALL on next use (tests).
void fntrace_reset_switches(void);

uint32_t parity_rw_cb(CPUState* ctx, uint32_t addr);
uint32_t parity_host_frame(void);
uint64_t parity_host_cycle(void);
}
