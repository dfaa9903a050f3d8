// Capture of overlay code loaded by CD-ROM DMA. Nothing is captured in this build yet: the memory
// bus calls these hooks around every CD-ROM DMA into RAM, and they do nothing.
#include "overlay/overlay_loader.h"

extern "C" {
void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const void*) {}
}
