#include "overlay/overlay_loader.h"

// No overlay shards are loaded: every query answers "none" and guest code is interpreted.
extern "C" {
int g_psx_cps_mode = 0;
void (*g_overlay_flush_pending_cycles)(void) = nullptr;
int g_call_unit_depth = 0;
int g_shadow_mmio_watch = 0;
int g_idle_note_suppress = 0;

int overlay_loader_dispatch(CPUState*, uint32_t) { return 0; }
int overlay_loader_is_candidate(uint32_t) { return 0; }
int overlay_loader_call_native(CPUState*, uint32_t) { return 0; }
int overlay_fp_enabled(void) { return 0; }
void overlay_loader_note_code_write(void) {}
void overlay_loader_active_write_check(uint32_t, uint32_t) {}
void overlay_loader_resync_validation_after_restore(void) {}
void overlay_loader_shadow_escape_fixup(uint64_t, uint32_t) {}
void overlay_loader_shadow_scheduler_escape_fixup(void) {}
int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const void*) {}
}
