#include "renderer_gl/gpu_gl_renderer.h"

// The OpenGL renderer is not built yet: no table.
extern "C" const GpuBackend* gl_backend_get(void) { return nullptr; }
