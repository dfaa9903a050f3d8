// The process entry of the runtime.
#pragma once

// Builds the machine in the start-up order and runs the guest; returns the process's exit status:
// 0 after the guest stopped and the runtime was shut down, 1 for a start-up failure (already
// reported). A window close and the fatal halt end the process from inside the run instead. Runs
// once per process; everything runs on the calling (main) thread.
extern "C" int SDL_main(int argc, char* argv[]);
