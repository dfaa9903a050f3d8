// The on-screen image sources that never give an image in this system: no message, volume or
// rewind image exists, so each answers "none" (null pixels, size 0, result 0). The save-state menu
// is host_osd.cpp's.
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
void host_osd_present_done(void) {}
}
