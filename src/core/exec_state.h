// What kind of guest code runs now, as the whole machine reads it: the execution phase, whether the
// interpreter runs, the exact resume PC of an interrupt poll made from interpreted code, the
// asynchronous return-from-exception, and the load/store shadow's mode. The interpreter, the
// overlay runtime and the shadow check set these; the bus, the clock and the interrupt check read
// them on every path, so they live on the ground with them.
#pragma once
#include <cstdint>

extern "C" {

// The values of g_exec_phase. Whoever sets it saves the value it had and puts it back after.
enum ExecPhase : int {
    EXEC_PHASE_NONE = 0,    // none of the below (the scheduler's top level)
    EXEC_PHASE_INTERP = 1,  // the interpreter runs guest code
    EXEC_PHASE_NATIVE = 2,  // native overlay code runs
    EXEC_PHASE_CALL = 3,    // a compiled or dispatched call made from the interpreter or native code
    EXEC_PHASE_GP0 = 4,     // the GPU takes a GP0 word
};
// The values of g_cosim_dirty_pump_site: the interpreter site that makes the interrupt check.
enum PumpSite : int {
    PUMP_SITE_NONE = 0,            // no interpreter site
    PUMP_SITE_TRANSFER = 1,        // after an interpreted control transfer
    PUMP_SITE_RETURN_ADDRESS = 2,  // interpreted flow reaches the dispatcher's return address
    PUMP_SITE_LEAVE_CHANGED = 3,   // interpreted flow leaves changed code
    PUMP_SITE_GUARD = 4,           // the instruction guard yields
    PUMP_SITE_NESTED_CALL = 5,     // a nested native call returned
    PUMP_SITE_OVERDUE = 6,         // the overdue-poll check at the end of a dispatch
    PUMP_SITE_SLICE = 7,           // a precise slice
};
extern int g_dirty_interp_active;        // 1 while the interpreter runs
extern int g_exec_phase;                 // the execution phase (ExecPhase)
extern int g_precise_mode;               // 1 while a precise slice interprets
extern uint32_t g_dirty_safe_resume_pc;  // exact resume PC while the interpreter polls interrupts
extern int g_cosim_dirty_pump_site;      // which interpreter site polls (PumpSite)
extern int g_insn_log_frozen;            // the interpreter's instruction log keeps its record

// The asynchronous return-from-exception: a resume PC armed for the trap sentinel to take.
extern uint32_t g_async_rfe_resume_pc;  // pending resume PC, 0 = none
extern uint64_t g_async_rfe_set_count;  // times a resume PC was armed (nothing arms one in this build)
extern uint64_t g_async_rfe_fire_count;  // times the sentinel took one
// Times execution reached the return sentinel from the interpreter, from the trap path, and the
// resume PC pending when the trap path last reached it.
extern uint32_t g_sentinel_reach_dirty, g_sentinel_reach_traps, g_sentinel_reach_async;

// The load/store shadow check (interp/ls_shadow.h) records or replays guest accesses through the
// bus: its mode, whether a replay runs, and the nesting count of code the bus must not record.
extern int g_ls_mode;             // 0 off, 1 record, 2 replay
enum : int { LS_MODE_OFF = 0, LS_MODE_RECORD = 1, LS_MODE_REPLAY = 2 };  // values of g_ls_mode
extern int g_ls_replay_active;    // a replay runs: no cycles charged, no nested native calls
extern int g_ls_suppress_record;  // nesting count: the bus does not record while nonzero

int dirty_ram_interp_is_active(void);  // g_dirty_interp_active
int psx_exec_phase(void);              // g_exec_phase
}

// What the ground tells the interpreter, the shadow check and the devices about the code it runs,
// as the board attaches it (psx_exec_attach); until then each does nothing (a read in replay gives
// 0).
struct psx_exec_callbacks {
    // The load/store shadow check: a guest access the bus makes while it records (value: the one
    // read or stored) or replays (the value to give), and an exception's entry.
    uint32_t (*shadow_read)(uint32_t addr, uint32_t width, uint32_t value);
    void (*shadow_write)(uint32_t addr, uint32_t width, uint32_t value);
    void (*shadow_exception_entry)(void);
    // The interpreter's own state at a boot, and a precise slice's after an escape unwound it.
    void (*interp_reset_for_boot)(void);
    void (*precise_slice_escape_reset)(void);
    // The devices: whether a memory-card transfer keeps I_MASK bit 7 (and its I_STAT bit) set
    // when the guest clears it, an I_MASK write (the card's handoff follows bit 7), the card's
    // unstick pump (every 256th slow interrupt check) and the game's start (the CD-ROM's
    // acceleration).
    int (*card_holds_imask_bit7)(void);
    void (*imask_written)(uint32_t old_mask, uint32_t new_mask);
    void (*card_unstick_pump)(void);
    void (*game_started)(void);
};
// Takes the callbacks (a copy); null detaches them.
void psx_exec_attach(const psx_exec_callbacks* callbacks);
// The attached callbacks (only psx_exec_attach changes them).
extern psx_exec_callbacks g_psx_exec;
