// The built-in bezel plugin "psx.bezel": the artwork the user selected for the feature that
// enabled it becomes the picture around the game.
#include <cstdio>

#include "mod_runtime/mod_builtin_plugins.h"
#include "mod_runtime/mod_host_settings.h"
#include "mods/mod_plugins.h"
#include "mod_runtime/mod_plugin_api.h"

extern "C" {

void builtin_bezel_activate(void) {
    char path[1024];
    if (!psx_mod_current_resource_path("artwork", path, sizeof path)) {
        std::printf("vantrelix: bezel artwork enabled with no image selected\n");
        return;
    }
    g_psx_mod_settings->set_bezel_artwork(path);
}

__attribute__((constructor)) void psx_register_builtin_bezel_plugin(void) {
    psx_mod_register_activation_plugin("psx.bezel", builtin_bezel_activate);
}
}
