// Guest stack profile of the frontend's performance diagnostics.
#pragma once
#include <cstddef>

extern "C" {
// JSON members of the profile; bytes written, 0 while nothing is profiled.
int stack_profile_json(char* buf, size_t size);
}
