// Read-outs of the frontend's movie-skip and load-acceleration state for the debug server, and the
// frontend's record of load transitions (edges of the read, load and turbo states, the last 512).
// Emulation thread only.
#pragma once
#include <cstdint>

extern "C" {
// Frames run with turbo loads engaged, whether the audio sink is discarding now, and its switch
// (g_turbo_loads_enabled and g_turbo_audio_sink_enabled live with the settings).
extern uint64_t g_turbo_loads_frames;
extern int g_turbo_audio_sink_active;

// Fills each non-null output from the movie-skip settings; the path is "(null)" when no
// configuration file is active.
void debug_get_fmv_config(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                          const char** config_path);

struct load_transition_rec {
    uint32_t frame;
    uint32_t host_ms;
    uint16_t load_run;  // frames the load has lasted
    uint8_t read, load, turbo;
};
constexpr uint32_t k_load_transition_slots = 512;

// Appends a transition (the frontend tick calls it when one of the three states changes).
void load_transition_record(const load_transition_rec* rec);
uint64_t load_transition_total(void);
// 1 with the record of number `seq` while it is among the last 512, else 0.
int load_transition_get(uint64_t seq, load_transition_rec* out);
}
