// OpenGL renderer backend.
#pragma once
#include "gpu/gpu_render.h"

extern "C" {
// The OpenGL backend table, or null while the OpenGL renderer is not built (a request for it then
// falls back to software).
const GpuBackend* gl_backend_get(void);
}
