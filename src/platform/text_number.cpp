// Lenient leading-number parsing (see text_number.h).
#include "platform/text_number.h"

#include <climits>

namespace vx::platform {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Sign and magnitude of the leading number, the magnitude saturated just past 2^32.
void leading_number(const char* text, bool& negative, uint64_t& magnitude) {
    // Set before the null test, so a null text reads as 0 in both parsers.
    negative = false;
    magnitude = 0;
    if (!text) return;
    while (is_space(*text)) ++text;
    // One sign at most is consumed: "+-5" stops at the minus and yields 0.
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    for (; *text >= '0' && *text <= '9'; ++text)
        if (magnitude <= 0xFFFFFFFFull) magnitude = magnitude * 10 + uint64_t(*text - '0');
}

}  // namespace

int parse_leading_int(const char* text) {
    bool negative;
    uint64_t m;
    leading_number(text, negative, m);
    // The limit is one higher on this side: "-2147483648" has magnitude 2147483648, which is
    // negated in 64 bits and fits, while anything larger becomes INT_MIN.
    if (negative) return m > uint64_t(INT_MAX) + 1 ? INT_MIN : int(-int64_t(m));
    return m > uint64_t(INT_MAX) ? INT_MAX : int(m);
}

uint32_t parse_leading_u32(const char* text) {
    bool negative;
    uint64_t m;
    leading_number(text, negative, m);
    // Size is tested before the sign, so "-5000000000" gives 4294967295 rather than a wrapped
    // value, whereas "-2" wraps to 4294967294.
    if (m > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    return negative ? uint32_t(0u - uint32_t(m)) : uint32_t(m);
}

}  // namespace vx::platform
