// The host's presentation switches the debug server reads and flips: native-wide widescreen,
// scanlines and the movie-skip settings. The host owns them; it installs its table at start-up,
// before the server serves. Until then the off table answers as a runtime with nothing presented:
// every switch off, the movie-skip values zero and no game.toml ("(null)"), and a flip does
// nothing. The table follows the rules of core/machine_hooks.h: never null, installed whole, null
// puts the off table back. Main thread only.
#pragma once
#include <cstdint>

#include "core/machine_hooks.h"

struct psx_presentation_ops {
    // Native-wide mode on or off (the projection is recomputed), and its state.
    psx_op<void(int on)> set_native_wide;
    psx_op<int()> native_wide;
    // Scanlines on or off, with a strength kept when outside 0..1; and their state, writing the
    // strength when `strength` is not null.
    psx_op<void(int on, float strength)> set_scanlines;
    psx_op<int(float* strength)> scanlines;
    // The movie-skip settings and the active game.toml path ("(null)" when none); null pointers
    // are skipped.
    psx_op<void(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold, const char** config_path)>
        fmv_config;
};

extern "C" {
extern const psx_presentation_ops* g_psx_presentation;
void psx_presentation_install(const psx_presentation_ops* ops);
}
