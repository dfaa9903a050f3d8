// The devices' ports on the I/O map (core/io_map.h).
#pragma once

// Attaches the SIO, CD-ROM, GPU, MDEC and SPU ports to the bus, and the SIO's catch-up before an
// I_STAT read. Part of board_connect.
void board_attach_io_ports(void);
