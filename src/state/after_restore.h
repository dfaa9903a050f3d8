// The steps after a machine restore, in one ordered list. A savestate load and the self-check's
// reload of its snapshot run the list, each path the steps marked for it, so that a step added for
// one path is seen next to the other's and their order cannot drift apart. Some steps are the
// frontend's (presentation, pacing, audio, the renderer): the state code does not reach up into the
// frontend, so the frontend fills those places at start-up; a place left empty is skipped.
#pragma once
#include <cstdint>

struct CPUState;

// Which restore the list runs after (a step's mark is a set of these).
enum AfterRestorePath : uint8_t {
    AFTER_SAVESTATE_LOAD = 1u << 0,    // a savestate slot or blob was loaded
    AFTER_SELFCHECK_RELOAD = 1u << 1,  // the self-check reloaded its window's snapshot
};

// What the steps are given.
struct AfterRestore {
    AfterRestorePath path;
    CPUState* ctx = nullptr;           // the restored CPU context
    uint32_t cycles_since_vblank = 0;  // self-check reload: the value noted with the snapshot
    uint64_t host_frame = 0;           // self-check reload: the frontend frame count noted with it
};

using AfterRestoreFn = void (*)(const AfterRestore&);

// The frontend's places in the list (their order there is the list's, after_restore.cpp).
enum class FrontendRestoreStep : uint8_t {
    FrameCount,     // the frontend frame count back to the noted one
    Mods,           // the mod runtime's writes again
    Presentation,   // the next tick presents
    Pacing,         // the frame pacer and the FPS readout restart
    Audio,          // the audio pump resynchronises
    Depth24,        // the 24-bit display's present hold and cut-over
    Renderer,       // the renderer's copy of VRAM and its present are stale
    PostLoadProbe,  // the post-load probe is armed
    Count,
};

// Fills (or, with null, empties) one of the frontend's places.
void after_restore_set_frontend_step(FrontendRestoreStep step, AfterRestoreFn fn);

// Runs the steps marked for r.path, in order; with frontend_only, the frontend's alone.
void after_restore_run(const AfterRestore& r, bool frontend_only = false);
