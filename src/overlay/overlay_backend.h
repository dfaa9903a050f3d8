// The compiler backend of the overlay compile job. Backend ids: 1 gcc, 3 tcc. The wanted backend is
// a text: "gcc", "tcc", "auto" or "auto-no-gcc"; the environment variable PSX_OVERLAY_BACKEND, when
// set and not empty, overrides it.
#pragma once

extern "C" {

enum overlay_backend_id : int { OVERLAY_BACKEND_GCC = 1, OVERLAY_BACKEND_TCC = 3, OVERLAY_BACKEND_AUTO_NO_GCC = 4 };

// The effective backend for a wish and whether a gcc toolchain was found: 1 (gcc) or 3 (tcc). An
// unknown or missing wish means "auto", which takes gcc when the toolchain flag is set.
int overlay_backend_resolve(const char* wanted_backend, int gcc_toolchain);
// 3 "tcc", 4 "auto-no-gcc", 1 "gcc", anything else "auto".
const char* overlay_backend_name(int id);
// The backend the last resolution chose (0 before any).
int overlay_backend_active(void);
// The backend's last message ("backend resolved: ..."), empty before any resolution.
const char* overlay_backend_last_msg(void);
}
