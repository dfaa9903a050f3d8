#pragma once
#include <cstdint>

extern "C" {
void audio_trace_event(int type, uint32_t v1, uint32_t v2);
}
