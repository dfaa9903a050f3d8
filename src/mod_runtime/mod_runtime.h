// Mod runtime hooks called from the guest execution core and the GPU.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {
void mod_runtime_on_dispatch(uint32_t pc);
void mod_runtime_on_vblank(void);
int psx_mod_function_entry(CPUState* ctx, uint32_t pc);
void text_xlate_on_dispatch(CPUState* ctx, uint32_t pc);
int text_xlate_vram_upload(int x, int y, int w, int h);
}
