// The board: the wiring that joins the devices and the interpreter to the ground beneath them
// (RAM, CPU context, clock, bus, recorders). Nothing on the ground names a device or the
// interpreter; at start-up board_connect hands each part of the ground the callbacks it calls, the
// way an event loop is handed its procedures, and from then on the ground knows only those.
#pragma once

struct CPUState;

extern "C" {
// Connects every device and the interpreter to the ground. Called at start-up, before the machine
// boots (memory_init); only the first call connects, later ones return at once.
void board_connect(void);

// Builds a fresh context as start-up does: every byte zero, no load pending, the instruction cache
// reset, the six access slots wired to the bus and the GTE's derived registers as the chip shows
// them after reset. PC and SR are left for the caller (the boot sets 0xBFC00000 and 0x00400000).
void psx_cpu_state_init(CPUState* ctx);
}
