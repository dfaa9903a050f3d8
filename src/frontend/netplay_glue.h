// The frontend's side of netplay. No session ever starts in this build, so of the glue only the
// parts that also run offline are here: the local-viewport aspect (called at every start-up) and
// the soft exit.
#pragma once

// Netplay not requested: the widescreen layer's local viewport off. Requested with the local
// viewport configured: the viewport on for the local slot and its aspect applied (fixed 16:9,
// fixed 21:9, or adaptive starting at 16:9), with its line.
void apply_netplay_local_viewport_aspect(int netplay_requested, int local_slot);

// The runtime shutdown, then exit(0). Never returns.
[[noreturn]] void netplay_soft_exit();
