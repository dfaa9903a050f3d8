// Least on-screen images until the save-state menu is built: no message, volume or rewind image
// exists in this system, and the menu never opens, so no source offers an image. Every source
// answers "none" (null pixels, size 0, result 0). Kept apart from the volume so the sources can be
// replaced as one.
#include "state/host_osd.h"

namespace {

int no_image(const uint32_t** pixels, int* w, int* h) {
    if (pixels) *pixels = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    return 0;
}

}  // namespace

extern "C" {
int host_osd_image(const uint32_t** pixels, int* w, int* h) { return no_image(pixels, w, h); }
int host_osd_volume_image(const uint32_t** pixels, int* w, int* h) { return no_image(pixels, w, h); }
int psx_rewind_overlay_image(const uint32_t** pixels, int* w, int* h) { return no_image(pixels, w, h); }
float psx_rewind_slide(void) { return 0.0f; }
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* w, int* h) { return no_image(pixels, w, h); }
int host_osd_needs_present(void) { return 0; }
void host_osd_present_done(void) {}
}
