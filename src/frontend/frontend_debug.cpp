// Frontend state the debug server reads (frontend_debug.h). Load transitions sit in a fixed ring
// indexed by their number; a number outside the last 512 is gone.
#include "frontend/frontend_debug.h"

#include "frontend/frontend_settings.h"

uint64_t g_turbo_loads_frames = 0;
int g_turbo_audio_sink_active = 0;

namespace {
load_transition_rec s_transitions[k_load_transition_slots];
uint64_t s_transition_total = 0;
}  // namespace

extern "C" {

void debug_get_fmv_config(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                          const char** config_path) {
    if (auto_skip) *auto_skip = g_auto_skip_fmv;
    if (total_table) *total_table = g_fmv_skip_total_table;
    if (movie_id) *movie_id = g_fmv_skip_movie_id;
    if (no_xa_hold) *no_xa_hold = g_fmv_skip_no_xa_hold;
    if (config_path) *config_path = g_active_config_path ? g_active_config_path : "(null)";
}

void load_transition_record(const load_transition_rec* rec) {
    if (!rec) return;
    s_transitions[s_transition_total % k_load_transition_slots] = *rec;
    ++s_transition_total;
}

uint64_t load_transition_total(void) { return s_transition_total; }

int load_transition_get(uint64_t seq, load_transition_rec* out) {
    if (!out || seq >= s_transition_total || s_transition_total - seq > k_load_transition_slots) return 0;
    *out = s_transitions[seq % k_load_transition_slots];
    return 1;
}

}  // extern "C"
