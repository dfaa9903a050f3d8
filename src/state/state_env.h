// Environment switches of the savestate, digest and self-check modules, read through one place.
// A switch is on when it is set, not empty and does not start with "0".
#pragma once
#include <cstdint>

namespace vx::state {
// The variable's text, or null when it is not set.
const char* env_text(const char* name);
bool env_on(const char* name);
// An unsigned decimal number; `fallback` when unset, empty or not a number.
uint32_t env_u32(const char* name, uint32_t fallback);
}  // namespace vx::state
