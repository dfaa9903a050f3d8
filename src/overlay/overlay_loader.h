// Overlay shard loader: native code for guest overlays loaded at run time.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {
// Guest registers copied before a native call, for register fingerprints.
struct overlay_reg_snapshot {
    uint32_t gpr[32];
    uint32_t hi;
    uint32_t lo;
};

extern int g_psx_cps_mode;
extern void (*g_overlay_flush_pending_cycles)(void);
extern int g_call_unit_depth;
extern int g_shadow_mmio_watch;
extern int g_idle_note_suppress;

int overlay_loader_dispatch(CPUState* ctx, uint32_t pc);
int overlay_loader_is_candidate(uint32_t phys);
int overlay_loader_call_native(CPUState* ctx, uint32_t target);
int overlay_fp_enabled(void);
void overlay_regs_snap(overlay_reg_snapshot* snap, const CPUState* ctx);
// Appends a register fingerprint record (phase 1 after a native run, 0 after an interpreted one).
void overlay_fp_log(uint32_t pc, const overlay_reg_snapshot* snap, const CPUState* ctx, int phase);
void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(uint32_t addr, uint32_t size);
void overlay_loader_resync_validation_after_restore(void);
void overlay_loader_shadow_escape_fixup(uint64_t epoch, uint32_t pc);
void overlay_loader_shadow_scheduler_escape_fixup(void);
int overlay_loader_shadow_native_thread_switch_bail(void);
void overlay_capture_before_dma(uint32_t addr, uint32_t length);
void overlay_capture_on_dma(uint32_t addr, uint32_t length, const void* host);

// Diagnostics accessors (crash report, event ring). Every out-pointer may be null.
uint32_t overlay_loader_get_inprogress(void);  // native overlay function running, 0 when none
int overlay_loader_load_frozen(void);
// While frozen no new overlay code is loaded (the self-check keeps the machine's code fixed).
void overlay_loader_set_load_freeze(int on);
// Forgets the addresses that had no native code, after a state reload.
void overlay_loader_clear_lazy_miss(void);
int overlay_loader_registered_count(void);
void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* cache_dir,
                               int cache_dir_size, char* game_id, int game_id_size, uint32_t* checked,
                               int checked_cap, int* checked_count, uint32_t* last_crc, int* last_file_found);
void overlay_loader_get_counters(int* loads, int* invalidations, int* no_manifest, uint64_t* disp_native,
                                 uint64_t* disp_interp, uint64_t* stale_blocked, uint32_t* last_write_pc,
                                 uint32_t* last_write_addr, uint32_t* last_write_size, int* loads_again,
                                 int* revalidations);
}
