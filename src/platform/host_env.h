// Environment switches (PSX_* behaviour switches and the runtime's other variables), read through
// one place so that the on rule is the same everywhere: a switch is on when it is set, not empty
// and does not start with "0".
#pragma once
#include <cstdint>

namespace vx::platform {

// The variable's text, or null when it is not set.
const char* env_text(const char* name);
// Set and not empty.
bool env_set(const char* name);
// Set, not empty and not starting with "0".
bool env_on(const char* name);
// A decimal number read from the start of `text` (leading white space, an optional sign, digits;
// the rest ignored), 0 when there are no digits; saturates at the int range.
int parse_leading_int(const char* text);
// The same as an unsigned 32-bit number: too large gives 4294967295, a negative value wraps.
uint32_t parse_leading_u32(const char* text);

}  // namespace vx::platform
