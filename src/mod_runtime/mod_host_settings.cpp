// The host's plugin settings table and its off table (see mod_host_settings.h).
#include "mod_runtime/mod_host_settings.h"

namespace {

// Zero is the refused answer; the arguments are dropped, so a value offered now is not replayed
// after an install.
int refuse_disc_speed(uint32_t, uint32_t) { return 0; }
int refuse_load_acceleration(uint32_t, uint32_t) { return 0; }
int refuse_bezel_artwork(const char*) { return 0; }

}  // namespace

extern "C" {

static const psx_mod_settings_ops psx_mod_settings_off = {refuse_disc_speed, refuse_load_acceleration,
                                                          refuse_bezel_artwork};
// Constant initialisation sets this before any static constructor runs.
const psx_mod_settings_ops* g_psx_mod_settings = &psx_mod_settings_off;

// Keeps the pointer, not a copy: `ops` must outlive its installation.
void psx_mod_settings_install(const psx_mod_settings_ops* ops) { g_psx_mod_settings = ops ? ops : &psx_mod_settings_off; }
}
