// The host audio volume: the user's level (0..100, 100 at start) by which the audio pump scales
// what it hands to the device. The volume hotkeys change it and the on-screen display shows it.
#pragma once

extern "C" {
// The host audio volume, 0..100 (100 at start); the audio pump scales its output by it.
int host_volume_get(void);
// Stores the volume clamped to 0..100; returns 0.
int host_volume_set(int value);
// Adds `delta` and clamps to 0..100 (the volume hotkeys).
void host_volume_adjust(int delta);
}
