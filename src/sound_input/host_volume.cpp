// The host audio volume (see host_volume.h).
#include "sound_input/host_volume.h"

#include <algorithm>

namespace {
int s_volume = 100;
}  // namespace

extern "C" {
int host_volume_get(void) { return s_volume; }
int host_volume_set(int value) {
    s_volume = std::clamp(value, 0, 100);
    return 0;
}
void host_volume_adjust(int delta) { s_volume = std::clamp(s_volume + delta, 0, 100); }
}
