#include "gpu/gpu.h"

#include "gte/gte_ext.h"
#include "gte/pgxp.h"

extern "C" {
void gpu_set_gp0_source(uint32_t) {}
void gpu_write_gp0(uint32_t) {}
void gpu_write_gp1(uint32_t) {}
uint32_t gpu_read_gpuread(void) { return 0; }
void gpu_vblank_tick(void) {}
void gpu_vblank_clear_deferred_present(void) {}
// Ready for commands, VRAM transfers and DMA blocks, as an idle GPU reports.
uint32_t gpu_read_gpustat(void) { return 0x1C000000u; }
// Texture correction and precise NCLIP are off until the GPU core provides them.
void gpu_pgxp_rederive_enable(void) { pgxp_set_enabled(gte_geometry_correction_enabled()); }
int gpu_ws_precise_nclip_enabled(void) { return 0; }
}
