// GPU register interface: GP0/GP1 ports, GPUREAD and GPUSTAT.
#pragma once
#include <cstdint>

extern "C" {
// The guest address the next GP0 word comes from (the port, or the RAM word a BIOS routine sends).
void gpu_set_gp0_source(uint32_t addr);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpuread(void);
uint32_t gpu_read_gpustat(void);
// Vblank event: toggles the field, raises IRQ 0 and runs the frontend's per-frame callback.
void gpu_vblank_tick(void);
// Precise geometry: re-derives whether PGXP tracking is needed (texture correction, geometry
// correction or precise NCLIP); called when geometry correction changes.
void gpu_pgxp_rederive_enable(void);
// Whether the GTE's NCLIP should re-evaluate the winding from precise coordinates.
int gpu_ws_precise_nclip_enabled(void);
// Drops a per-frame callback deferred by the vblank tick (state restore).
void gpu_vblank_clear_deferred_present(void);
}
