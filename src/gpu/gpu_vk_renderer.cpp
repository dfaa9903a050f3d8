// The Vulkan presenter's entry points. Vulkan is not part of this build: each call ignores its
// arguments, and a Vulkan request falls back to the software renderer.
#include "gpu/gpu_vk_renderer.h"

extern "C" {
const GpuBackend* vk_backend_get(void) { return nullptr; }
int vk_renderer_init_context(void*) { return 0; }
void vk_renderer_shutdown(void) {}
int vk_renderer_present_vram(int, int, int, int) { return 0; }
int vk_renderer_present_wide(int, int, int) { return 0; }
void vk_renderer_present_cpu(const uint32_t*, int, int) {}
void vk_renderer_present_blank(void) {}
void vk_renderer_sync_cpu(void) {}
void vk_renderer_restage_vram_after_savestate(void) {}
void vk_renderer_set_present_mode(int) {}

int vk_perf_json(char* buf, int capacity) {
    if (!buf || capacity <= 2) return 0;
    buf[0] = '[';
    buf[1] = ']';
    buf[2] = '\0';
    return 2;
}
}
