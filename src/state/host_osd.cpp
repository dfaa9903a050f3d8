// Host audio volume. It lives with the on-screen display because that layer shows and changes it;
// the audio pump only reads it.
#include "state/host_osd.h"

namespace {
int s_volume = 100;
}

extern "C" {
int host_volume_get(void) { return s_volume; }

int host_volume_set(int value) {
    s_volume = value < 0 ? 0 : value > 100 ? 100 : value;
    return 0;
}
}
