// Numbers read from the start of a text the way the C library's atoi and strtoul read them
// (leading white space, an optional sign, decimal digits, the rest ignored), without their
// undefined or platform-dependent overflow: the command line's and the netplay record's numbers.
#pragma once
#include <cstdint>

namespace vx::platform {

// 0 when there are no digits; saturates at the int range.
int parse_leading_int(const char* text);
// As an unsigned 32-bit number: too large gives 4294967295, a negative value wraps.
uint32_t parse_leading_u32(const char* text);

}  // namespace vx::platform
