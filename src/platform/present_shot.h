// Screenshot mailbox between a requester (the debug server's thread) and whichever presenter shows
// the next frame (the SDL software presentation or the OpenGL swap). One path waits at a time; a
// newer request replaces it. The completion count and the last result carry the outcome back.
#pragma once
#include <cstdint>

#include "platform/file_target.h"

extern "C" {
// 1 when accepted; 0 for a missing or empty path or a headless run. The path is cut to 511
// characters. For a path beneath a root folder the mailbox keeps a descriptor of its own of that
// folder until the shot is taken, so the picture lands where the request was judged to point.
int present_shot_request(vx::platform::FileTarget target);
// Presenter side: 1 and the waiting path (cut to size - 1) when a request waits, which is then
// taken; 0 when none waits or the buffer is unusable. `root` (when not null) receives the folder
// the path is beneath, a descriptor the caller closes, or -1 for a plain path; when null, that
// descriptor is closed here.
int present_shot_take(char* buffer, int size, int* root = nullptr);
// Presenter side: reports the result of a taken request (exactly once per take).
void present_shot_done(int ok);
uint32_t present_shot_seq(void);  // requests completed, successful or not
int present_shot_ok(void);        // 1 when the last completed screenshot was written
}
