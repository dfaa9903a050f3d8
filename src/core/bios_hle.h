// High-level emulation of BIOS kernel calls and of the BIOS shell (boot skip).
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {

struct psx_bios_hle_plan_in {
    int hle_requested;
    int keep_intro;
    int fast_boot;
    int deliver_event_anchor;
    int shell_anchor;
    int game_entry_known;
};
struct psx_bios_hle_plan_out {
    int apply_call_tier;
    int warn_call_tier_unavailable;
    int skip_wanted;
    int apply_boot_skip;
    int warn_boot_skip_unavailable;
};

struct psx_hle_ring_rec {
    uint64_t seq;
    uint64_t first_cycle;
    uint64_t last_cycle;
    uint32_t vector;
    uint32_t function;
    uint32_t a[4];
    uint32_t ra;
    uint32_t result;
    uint32_t repeat;
    uint32_t thread;
    uint8_t handled;  // 0 passed on, 1 served, 2 shell skipped
    uint8_t in_exception;
};

typedef int (*psx_bios_hle_hook_fn)(CPUState* ctx, uint32_t phys_pc);
extern psx_bios_hle_hook_fn g_psx_bios_hle_hook;

void psx_bios_hle_configure(int call_hle, int boot_skip);
psx_bios_hle_plan_out psx_bios_hle_plan(psx_bios_hle_plan_in in);
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
const char* psx_bios_hle_backend_name(void);
int psx_bios_hle_boot_turbo_active(void);
uint64_t psx_hle_ring_seq(void);
// Record i, or null when it is not written yet or was overwritten.
const psx_hle_ring_rec* psx_hle_ring_entry(uint64_t i);
int bios_hle_dispatch(CPUState* ctx, uint32_t phys_pc);
}
