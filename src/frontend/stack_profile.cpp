// The guest stack profile of the performance diagnostics. Nothing is profiled in this build: the
// profile has no members.
#include "frontend/stack_profile.h"

extern "C" {
int stack_profile_json(char*, size_t) { return 0; }
}
