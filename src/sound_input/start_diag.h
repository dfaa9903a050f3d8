// Start-button diagnostics: switches that log where a START press travels (the host pad, the
// capture, the debounce, the serial port) so a press that is lost can be traced, offline or in a
// netplay session. The offline pad sampling and the netplay layer both call them.
#pragma once
#include <cstdint>

extern "C" {

// Start-button diagnostics: each switch is read once and is on only for the exact value "1";
// switching on prints its line once on standard error.
int psx_start_bisect_enabled(void);                     // PSX_START_BISECT
int psx_start_bisect_no_gc_update_in_admit(void);       // PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT
int psx_start_bisect_no_tiphold_capture(void);          // PSX_START_BISECT_NO_TIPHOLD_CAPTURE
int psx_start_bisect_no_catchup(void);                  // PSX_START_BISECT_NO_CATCHUP
int psx_start_bisect_no_replay_produce(void);           // PSX_START_BISECT_NO_REPLAY_PRODUCE
int psx_start_bisect_spin_log(void);                    // PSX_START_BISECT_SPIN (silent)
int psx_start_consumer_enabled(void);                   // PSX_START_CONSUMER
// One start-bisect line when the switch is on; states below 0 print "na".
void psx_start_bisect_log(const char* path, uint32_t sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim);
// 1, 2, 3, ... per call while the consumer switch is on; else 0.
uint32_t psx_start_consumer_offline_frame(void);
// Notes pad slot 0 or 1's START state for `sim` and prints a line on a first note, a new tick or
// a change (consumer switch on).
void psx_start_consumer_note(int slot, uint32_t sim, uint16_t buttons);
// Forgets the cached switches and counters (tests).
void psx_start_diag_reset(void);
}
