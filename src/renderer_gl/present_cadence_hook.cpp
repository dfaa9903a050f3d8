// The host's cadence table and its off table (see present_cadence_hook.h).
#include "renderer_gl/present_cadence_hook.h"

namespace {

int off_vsync_owns_cadence() { return 0; }

}  // namespace

extern "C" {

static const psx_present_cadence_ops psx_present_cadence_off = {off_vsync_owns_cadence};
const psx_present_cadence_ops* g_psx_present_cadence = &psx_present_cadence_off;

void psx_present_cadence_install(const psx_present_cadence_ops* ops) {
    g_psx_present_cadence = ops ? ops : &psx_present_cadence_off;
}
}
