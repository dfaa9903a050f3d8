// The readers of the PSX_* behaviour switches (see psx_switch.h for the rules). They are thin on
// purpose: the environment is the only state, and caching belongs to each switch's owner, which
// knows when its answer may be read again. A number that cannot be read as written is reported
// with the value used, so that a typo in a switch is never silent.
#include "core/psx_switch.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/setting_report.h"

namespace {

struct DecimalRead {
    int value;   // as atoi reads it, clamped to the int range
    bool whole;  // the text was one decimal integer within that range, and nothing else
};

DecimalRead read_decimal(const char* v) {
    // strtol reads what atoi reads, and saturates where atoi would overflow.
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v, &end, 10);
    const bool whole = end != v && *end == '\0' && errno != ERANGE && n >= INT_MIN && n <= INT_MAX;
    return {n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : int(n), whole};
}

}  // namespace

extern "C" {

const char* psx_switch_text(const char* name) { return name ? std::getenv(name) : nullptr; }

int psx_switch_on(const char* name, int dflt) {
    const char* v = psx_switch_text(name);
    return v ? (v[0] != '0') : dflt;
}

int psx_switch_on_nonempty(const char* name, int dflt) {
    const char* v = psx_switch_text(name);
    return (v && v[0]) ? (v[0] != '0') : dflt;
}

int psx_switch_begins_1(const char* name) {
    const char* v = psx_switch_text(name);
    return v && v[0] == '1';
}

int psx_switch_is(const char* name, const char* text) {
    const char* v = psx_switch_text(name);
    return v && text && std::strcmp(v, text) == 0;
}

int psx_switch_yes(const char* name, int dflt) {
    const char* v = psx_switch_text(name);
    if (!v) return dflt;
    return v[0] && std::strchr("1oOtTyY", v[0]) ? 1 : 0;
}

int psx_switch_not_0_or_n(const char* name) {
    const char* v = psx_switch_text(name);
    return !(v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'));
}

int psx_switch_u32_auto(const char* name, uint32_t* out) {
    const char* v = psx_switch_text(name);
    if (!v || !v[0] || !out) return 0;
    char* end = nullptr;
    *out = uint32_t(std::strtoul(v, &end, 0));
    if (end == v || *end)
        vx::platform::report_switch(name, v, "not a number (decimal, 0x hexadecimal or 0 octal)",
                                    std::to_string(*out) + " is used");
    return 1;
}

int psx_switch_int(const char* name, int dflt) {
    const char* v = psx_switch_text(name);
    if (!v || !v[0]) return dflt;
    const DecimalRead r = read_decimal(v);
    if (!r.whole) vx::platform::report_switch(name, v, "not a whole number", std::to_string(r.value) + " is used");
    return r.value;
}

int psx_switch_count(const char* name, const char* otherwise) {
    const char* v = psx_switch_text(name);
    if (!v || !v[0]) return 0;
    const DecimalRead r = read_decimal(v);
    if (r.value <= 0) {
        if (!(r.whole && r.value == 0))  // a plain 0 asks for no count
            vx::platform::report_switch(name, v, "not a positive whole number", otherwise ? otherwise : "");
        return 0;
    }
    if (!r.whole) vx::platform::report_switch(name, v, "not a whole number", std::to_string(r.value) + " is used");
    return r.value;
}
}
