// Where the parts above the machine take part in it. The machine (the bus, the devices, the
// interpreter and the recorders) knows nothing of the savestates, overlays, mods, the renderer,
// the frontend or the debug server: each of those fills the hooks it needs here when it starts,
// and the machine calls a hook only while it is set, so a machine with none of them set runs on
// its own (the unit tests build such machines).
//
// Every hook is a plain function pointer, set on the main thread before the guest runs (or while
// it is stopped at a safe point) and read only on the main thread. A hook that is not set costs
// one predictable branch at its call site.
#pragma once
#include <cstdint>

extern "C" {

struct psx_machine_hooks {
    // --- Debug server ---------------------------------------------------------------------------
    // Runs at most one pending debug request; called by debug_server_poll at the machine's poll
    // sites. Unset until the server starts.
    void (*debug_serve)(void);
    // Whether the server listens and on which port (the fatal halt keeps serving a listening one).
    void (*debug_status)(int* listening, int* port, int* last_error);
    // Reply-sending stall and dropped clients, for the freeze heartbeat.
    uint64_t (*debug_tcp_stall_ms)(void);
    uint32_t (*debug_tcp_drops)(void);
};

// The one set of hooks; all null until their owners start.
extern psx_machine_hooks g_machine_hooks;
}
