#include "core/fntrace.h"

extern "C" {
int fntrace_is_game_started(void) { return 0; }
}
