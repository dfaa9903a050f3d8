// The frontend's per-vblank callback, registered with the GPU at start-up. The GPU calls it at
// every vblank, on the main thread, at a point where the guest may be stopped: it counts the frame
// and acts on the ways a user ends a run (the window closed, SIGINT/SIGTERM).
#pragma once

// One vblank: counts the frame (s_frame_count), stamps the audio trace, feeds the pads and the
// rollback self-check, steps the CD-ROM's post-load boost; in a windowed run drains host events,
// where a quit or window-close event runs the runtime shutdown and exits with status 0; then acts
// on a pending stop request, and last carries out a self-check reload (which does not return).
void frontend_vblank(void);
