// Overlay shard loader: native code for guest overlays loaded at run time.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {
extern int g_psx_cps_mode;
extern void (*g_overlay_flush_pending_cycles)(void);
extern int g_call_unit_depth;
extern int g_shadow_mmio_watch;
extern int g_idle_note_suppress;

int overlay_loader_dispatch(CPUState* ctx, uint32_t pc);
int overlay_loader_is_candidate(uint32_t phys);
int overlay_loader_call_native(CPUState* ctx, uint32_t target);
int overlay_fp_enabled(void);
void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(uint32_t addr, uint32_t size);
void overlay_loader_resync_validation_after_restore(void);
void overlay_loader_shadow_escape_fixup(uint64_t epoch, uint32_t pc);
void overlay_loader_shadow_scheduler_escape_fixup(void);
int overlay_loader_shadow_native_thread_switch_bail(void);
void overlay_capture_before_dma(uint32_t addr, uint32_t length);
void overlay_capture_on_dma(uint32_t addr, uint32_t length, const void* host);
}
