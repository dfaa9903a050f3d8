#include "sound_input/psx_sdl_audio.h"

extern "C" {
void sdl_audio_pump_midframe(void) {}
}
