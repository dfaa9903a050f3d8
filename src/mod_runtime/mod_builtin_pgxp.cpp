// The built-in precise-geometry plugin "psx.pgxp": geometry and texture correction on, and the
// CPU-side tracking mode from its package's "cpu_mode" option.
#include "gpu/gpu.h"
#include "gte/gte_ext.h"
#include "gte/pgxp.h"
#include "mod_runtime/mod_builtin_plugins.h"
#include "mods/mod_plugins.h"

namespace {
constexpr uint32_t kFlagBytes = 16;  // buffer for the boolean "cpu_mode"
}

extern "C" {

void builtin_pgxp_activate(void) {
    gte_geometry_correction_set(1);
    gpu_texture_correction_set(1);
    pgxp_set_cpu_mode(VantrelixV4::builtin_option_true("psx.enhancement.pgxp", "pgxp", "cpu_mode", kFlagBytes) ? 1 : 0);
}

__attribute__((constructor)) void psx_register_builtin_pgxp_plugin(void) {
    psx_mod_register_activation_plugin("psx.pgxp", builtin_pgxp_activate);
}
}
