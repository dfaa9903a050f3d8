// The host's presentation switches and their off table (see presentation_switches.h).
#include "debug/presentation_switches.h"

namespace {

void off_set_native_wide(int) {}
int off_native_wide() { return 0; }
void off_set_scanlines(int, float) {}
// Writes a defined strength even though scanlines are off, so the caller never reads an unset
// variable.
int off_scanlines(float* strength) {
    if (strength) *strength = 0.0f;
    return 0;
}
void off_fmv_config(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                    const char** config_path) {
    if (auto_skip) *auto_skip = 0;
    if (total_table) *total_table = 0;
    if (movie_id) *movie_id = 0;
    if (no_xa_hold) *no_xa_hold = 0;
    if (config_path) *config_path = "(null)";
}

}  // namespace

extern "C" {

// The initialisers are positional and must follow the member order of psx_presentation_ops.
static const psx_presentation_ops psx_presentation_off = {off_set_native_wide, off_native_wide, off_set_scanlines,
                                                   off_scanlines, off_fmv_config};
const psx_presentation_ops* g_psx_presentation = &psx_presentation_off;

void psx_presentation_install(const psx_presentation_ops* ops) {
    // Only the pointer is kept, so an installed table must stay alive for as long as it is in
    // place. Null selects the off table, which keeps the pointer usable without a check.
    g_psx_presentation = ops ? ops : &psx_presentation_off;
}
}
