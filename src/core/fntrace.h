// Per-dispatch hook, game-start detection and the function trace.
#pragma once
#include <cstdint>

extern "C" {
int fntrace_is_game_started(void);
}
