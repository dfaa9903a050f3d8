// The overlay shard loader's interface to the runtime. No overlay shards are loaded in this
// build: every query answers "none", so guest code outside the translated text is interpreted.
#include "overlay/overlay_loader.h"

namespace {
template <class T> void zero(T* p) {
    if (p) *p = T();
}
}  // namespace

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
void overlay_regs_snap(overlay_reg_snapshot*, const CPUState*) {}
void overlay_fp_log(uint32_t, const overlay_reg_snapshot*, const CPUState*, int) {}
void overlay_loader_note_code_write(void) {}
void overlay_loader_active_write_check(uint32_t, uint32_t) {}
void overlay_loader_resync_validation_after_restore(void) {}
void overlay_loader_shadow_escape_fixup(uint64_t, uint32_t) {}
void overlay_loader_shadow_scheduler_escape_fixup(void) {}
int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const void*) {}

uint32_t overlay_loader_get_inprogress(void) { return 0; }
// Overlay loading frozen while the rollback self-check compares runs; nothing loads in this stub.
static int s_load_freeze = 0;
void overlay_loader_set_load_freeze(int on) { s_load_freeze = on ? 1 : 0; }
int overlay_loader_load_frozen(void) { return s_load_freeze; }
void overlay_loader_clear_lazy_miss(void) {}
int overlay_loader_registered_count(void) { return 0; }

void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* cache_dir,
                               int cache_dir_size, char* game_id, int game_id_size, uint32_t*, int,
                               int* checked_count, uint32_t* last_crc, int* last_file_found) {
    zero(active), zero(valid_count), zero(regions_checked), zero(checked_count), zero(last_crc);
    zero(last_file_found);
    if (cache_dir && cache_dir_size > 0) cache_dir[0] = 0;
    if (game_id && game_id_size > 0) game_id[0] = 0;
}

void overlay_loader_get_counters(int* loads, int* invalidations, int* no_manifest, uint64_t* disp_native,
                                 uint64_t* disp_interp, uint64_t* stale_blocked, uint32_t* last_write_pc,
                                 uint32_t* last_write_addr, uint32_t* last_write_size, int* loads_again,
                                 int* revalidations) {
    zero(loads), zero(invalidations), zero(no_manifest), zero(disp_native), zero(disp_interp);
    zero(stale_blocked), zero(last_write_pc), zero(last_write_addr), zero(last_write_size);
    zero(loads_again), zero(revalidations);
}
}
