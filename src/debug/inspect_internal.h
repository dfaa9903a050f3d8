// What the inspection command families share among themselves and nobody else calls.
#pragma once
#include <cstdint>

namespace vx::debug {

// Display ring (screenshots family): records the display of frame `frame` when the ring is on
// (PSX_DISPLAY_RING absent or not beginning with "0").
void display_ring_record(uint32_t frame);

// Cycle watch (probes family): the observation step for one guest address, run while armed.
void cyc_watch_observe(uint32_t addr);

// PC probes (probes family): arming from PSX_ZQ_INTRO_PROBE and PSX_PC_PROBE at server start.
void pc_probe_arm_from_env();

}  // namespace vx::debug
