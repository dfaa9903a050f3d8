// The readers of the PSX_* behaviour switches (see psx_switch.h for the rules). They are thin on
// purpose: the environment is the only state, and caching belongs to each switch's owner, which
// knows when its answer may be read again.
#include "core/psx_switch.h"

#include <climits>
#include <cstdlib>
#include <cstring>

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
    *out = uint32_t(std::strtoul(v, nullptr, 0));
    return 1;
}

int psx_switch_int(const char* name, int dflt) {
    const char* v = psx_switch_text(name);
    if (!v || !v[0]) return dflt;
    // strtol reads what atoi reads, and saturates where atoi would overflow.
    const long n = std::strtol(v, nullptr, 10);
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return int(n);
}
}
