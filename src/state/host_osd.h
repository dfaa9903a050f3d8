// Host audio volume, the one setting of the on-screen display layer the sound output reads.
#pragma once

extern "C" {
// The host audio volume, 0..100 (100 at start); the audio pump scales its output by it.
int host_volume_get(void);
// Stores the volume clamped to 0..100; returns 0.
int host_volume_set(int value);
}
