#include "gpu/gpu.h"

extern "C" {
void gpu_set_gp0_source(uint32_t) {}
void gpu_write_gp0(uint32_t) {}
void gpu_write_gp1(uint32_t) {}
uint32_t gpu_read_gpuread(void) { return 0; }
void gpu_vblank_tick(void) {}
// Ready for commands, VRAM transfers and DMA blocks, as an idle GPU reports.
uint32_t gpu_read_gpustat(void) { return 0x1C000000u; }
}
