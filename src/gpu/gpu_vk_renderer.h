// Vulkan presenter: not part of this build. The frontend and the debug server call these at fixed
// points; each ignores its arguments.
#pragma once
#include <cstdint>

#include "gpu/gpu_render.h"

extern "C" {
// No table: a vulkan request falls back to software.
const GpuBackend* vk_backend_get(void);
int vk_renderer_init_context(void* window);
void vk_renderer_shutdown(void);
int vk_renderer_present_vram(int x, int y, int w, int h);
int vk_renderer_present_wide(int base_x, int y, int h);
void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h);
void vk_renderer_present_blank(void);
void vk_renderer_sync_cpu(void);
void vk_renderer_restage_vram_after_savestate(void);
void vk_renderer_set_present_mode(int mode);
// Writes "[]" when the buffer holds it with its terminator (capacity above 2) and returns 2; else 0.
int vk_perf_json(char* buf, int capacity);
}
