// The compiler backend choice: the configured wish, overridden by PSX_OVERLAY_BACKEND, and "auto"
// settled by whether a gcc toolchain was found. Only the compile job's command line sees the
// result; the loader reads both backends' cache folders whatever it is.
#include "overlay/overlay_backend.h"

#include <cstdio>
#include <cstring>

#include "core/psx_switch.h"

namespace {

enum Wish { kWishAuto, kWishGcc, kWishTcc, kWishAutoNoGcc };

int s_active = 0;
char s_last_msg[256] = "";

Wish wish_of(const char* text) {
    if (!text) return kWishAuto;
    if (std::strcmp(text, "gcc") == 0) return kWishGcc;
    if (std::strcmp(text, "tcc") == 0) return kWishTcc;
    if (std::strcmp(text, "auto-no-gcc") == 0) return kWishAutoNoGcc;
    return kWishAuto;
}

const char* wish_name(Wish w) {
    switch (w) {
        case kWishGcc: return "gcc";
        case kWishTcc: return "tcc";
        case kWishAutoNoGcc: return "auto-no-gcc";
        default: return "auto";
    }
}

}  // namespace

extern "C" {

int overlay_backend_resolve(const char* wanted_backend, int gcc_toolchain) {
    Wish wish = wish_of(wanted_backend);
    // An override names one of the four wishes; any other text keeps a configured gcc or tcc
    // (and auto-no-gcc), and means auto otherwise.
    if (const char* o = psx_switch_text("PSX_OVERLAY_BACKEND"); o && o[0]) {
        if (std::strcmp(o, "gcc") == 0 || std::strcmp(o, "tcc") == 0 || std::strcmp(o, "auto-no-gcc") == 0 ||
            std::strcmp(o, "auto") == 0)
            wish = wish_of(o);
    }
    int effective;
    switch (wish) {
        case kWishGcc: effective = OVERLAY_BACKEND_GCC; break;
        case kWishTcc:
        case kWishAutoNoGcc: effective = OVERLAY_BACKEND_TCC; break;
        default: effective = gcc_toolchain ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC; break;
    }
    s_active = effective;
    std::snprintf(s_last_msg, sizeof s_last_msg, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)",
                  wish_name(wish), overlay_backend_name(effective), gcc_toolchain);
    return effective;
}

const char* overlay_backend_name(int id) {
    switch (id) {
        case OVERLAY_BACKEND_TCC: return "tcc";
        case OVERLAY_BACKEND_AUTO_NO_GCC: return "auto-no-gcc";
        case OVERLAY_BACKEND_GCC: return "gcc";
        default: return "auto";
    }
}

int overlay_backend_active(void) { return s_active; }
const char* overlay_backend_last_msg(void) { return s_last_msg; }
}
