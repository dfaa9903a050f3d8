// The interpreter's and the SIO's state as the recorders read it.
#pragma once

// Attaches them to the recorders (diagnostics/diag_sources.h). Part of board_connect.
void board_attach_recorder_sources(void);
