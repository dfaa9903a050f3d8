// A bounded headless run: with PSX_HEADLESS_FRAMES=<n> (a positive decimal number) a headless run
// ends after n frames the way a closed window ends a windowed one (runtime shutdown, memory cards
// flushed, status 0), so that `make run` without a display and scripts get a run that finishes.
// Once a second of guest time it prints a progress line, and at the end how fast the frames came
// in host time. Without the switch, or in a windowed run, nothing here does anything.
#pragma once
#include <cstdint>

// Reads PSX_HEADLESS_FRAMES for a headless run (`headless` nonzero) and starts the host clock;
// prints the limit when one is set. A value that is not a positive number sets no limit and is
// reported on standard error (a plain 0 quietly asks for none).
void headless_run_configure(int headless);
// The frame limit in force, 0 for none.
uint64_t headless_run_frame_limit();
// Once per vblank, after the frame is counted (`frame`, from 1): the progress line every 60
// frames; at the limit the summary line, the runtime shutdown and exit(0) (does not return then).
void headless_run_tick(uint64_t frame);
