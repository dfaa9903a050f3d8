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

struct CPUState;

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

    // --- Safe point -----------------------------------------------------------------------------
    // At the machine's safe point (an interrupt check with nothing to deliver, and the periodic
    // maintenance) the polls run in this order with the context and its resume address: savestate
    // requests, the netplay snapshot, the rollback self-check, rewind. Savestates set theirs when
    // configured, the self-check when initialised; netplay and rewind are inert and set none.
    void (*savestate_poll)(CPUState* ctx, uint32_t resume_pc);
    void (*netplay_poll_snap)(CPUState* ctx, uint32_t resume_pc);
    void (*selfcheck_poll)(CPUState* ctx, uint32_t resume_pc);
    void (*rewind_poll)(CPUState* ctx, uint32_t resume_pc);
    // Nonzero while a savestate save or load waits for the safe point (a skipping idle loop
    // takes it early).
    int (*savestate_pending)(void);
    // Nonzero while netplay runs or the rollback self-check is on: both need the machine to replay
    // the same, so idle skipping is off and same-thread restores take their strict rule.
    int (*netplay_active)(void);
    int (*selfcheck_enabled)(void);
};

// The one set of hooks; all null until their owners start.
extern psx_machine_hooks g_machine_hooks;

// Runs the safe-point polls that are set, in their order.
void psx_safe_point_polls(CPUState* ctx, uint32_t resume_pc);
// Nonzero while a savestate request waits (0 without savestates).
int psx_safe_point_pending(void);
// Nonzero while netplay or the rollback self-check needs a replayable machine.
int psx_replay_locked(void);
// Nonzero while netplay runs (0 without it): presents and audio follow the session's pace.
int psx_netplay_running(void);
}
