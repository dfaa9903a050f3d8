// The compiler backend choice: the configured wish, overridden by PSX_OVERLAY_BACKEND, and "auto"
// settled by whether a gcc toolchain was found. Only the compile job's command line sees the
// result; the loader reads both backends' cache folders whatever it is.
#include "overlay/overlay_backend.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/psx_switch.h"

namespace {

// A wish carries the id whose name it is (0 for "auto"), so overlay_backend_name names it too.
enum Wish : int {
    kWishAuto = 0,
    kWishGcc = OVERLAY_BACKEND_GCC,
    kWishTcc = OVERLAY_BACKEND_TCC,
    kWishAutoNoGcc = OVERLAY_BACKEND_AUTO_NO_GCC,
};

int s_active = 0;
char s_last_msg[256] = "";

// The wish a text names; false (with auto) for a text that names none.
bool wish_named(const char* text, Wish* wish) {
    *wish = kWishAuto;
    if (!text) return false;
    for (Wish w : {kWishGcc, kWishTcc, kWishAutoNoGcc, kWishAuto}) {
        if (std::strcmp(text, overlay_backend_name(w)) == 0) {
            *wish = w;
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

int overlay_backend_resolve(const char* wanted_backend, int gcc_toolchain) {
    Wish wish;
    wish_named(wanted_backend, &wish);
    // An override names one of the four wishes; any other text keeps a configured gcc or tcc
    // (and auto-no-gcc), and means auto otherwise.
    if (const char* o = psx_switch_text("PSX_OVERLAY_BACKEND"); o && o[0]) {
        Wish overridden;
        if (wish_named(o, &overridden)) wish = overridden;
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
                  overlay_backend_name(wish), overlay_backend_name(effective), gcc_toolchain);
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
