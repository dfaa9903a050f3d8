#include "frontend/stack_profile.h"

extern "C" {
int stack_profile_json(char*, size_t) { return 0; }
}
