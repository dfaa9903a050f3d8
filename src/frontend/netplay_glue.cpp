// Frontend glue for netplay that also runs offline (see netplay_glue.h).
#include "frontend/netplay_glue.h"

#include <cstdio>
#include <cstdlib>

#include "frontend/frontend_settings.h"
#include "frontend/shutdown.h"
#include "renderer_gl/widescreen.h"

// Applies the local-viewport settings to the widescreen layer and the shared aspect globals, and
// provides an exit that shuts the runtime down first. The viewport is switched before the aspect
// is chosen, so an aspect value outside 1 to 3 still leaves it on with the earlier aspect.
void apply_netplay_local_viewport_aspect(int netplay_requested, int local_slot) {
    if (!netplay_requested || !g_netplay_local_viewport) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, local_slot);
    switch (g_netplay_local_viewport_aspect) {
    case 1:
    case 2: {
        const unsigned num = g_netplay_local_viewport_aspect == 1 ? 16 : 21;
        g_video_aspect_num = int(num);
        g_video_aspect_den = 9;
        std::printf("vantrelix: mod selected fixed display aspect %u:%u\n", num, 9u);
        break;
    }
    case 3:
        g_video_aspect_num = 16;
        g_video_aspect_den = 9;
        std::printf("vantrelix: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n", 16, 9,
                    21u, 9u);
        break;
    default:
        break;
    }
}

void netplay_soft_exit() {
    // Called explicitly because std::exit does not unwind the stack, so destructors of local
    // objects would not run.
    shutdown_runtime();
    std::exit(0);
}
