#pragma once

extern "C" {
void sdl_audio_pump_midframe(void);
}
