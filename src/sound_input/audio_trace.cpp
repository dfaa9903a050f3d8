#include "sound_input/audio_trace.h"

extern "C" {
void audio_trace_event(int, uint32_t, uint32_t) {}
}
