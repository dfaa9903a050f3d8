// Where the parts above the machine take part in it. The machine (the bus, the devices, the
// interpreter and the recorders) knows nothing of the savestates, overlays, mods, the renderer,
// the frontend or the debug server: each of those parts hands the machine one table of operations
// when it starts, and the machine calls through the table.
//
// Every part has its table type here and a pointer to its current table, which is never null: at
// load it points at the part's "off" table, whose entries answer as the machine does without the
// part (no overlay code, no session, nothing to serve...). A part installs its own table whole with
// its install function and may install it again (nothing changes); installing null puts the off
// table back. Every entry of a table is a psx_op, which cannot be left out or null, so no call site
// tests an entry and no table can be half installed. Call sites read one way:
// `g_psx_overlay->is_candidate(phys)`. The widescreen layer's table is in core/ws_hooks.h.
//
// An event that several parts listen to keeps its listeners in one list, in a fixed order that
// does not depend on the order the parts start in: the install functions place each table's
// listener there (psx_safe_point_polls, psx_notify_dispatch).
//
// Tables are installed on the main thread before the guest runs (or while it is stopped at a safe
// point), and read only on the main thread.
#pragma once
#include <cassert>
#include <cstddef>
#include <cstdint>

struct CPUState;
struct GpuBackend;

// One entry of an operations table: a function pointer that is never null. It has no default, so
// a table that leaves an entry out does not compile; a null pointer is refused too (at compile time
// in a constant table, by the assert in one built at run time).
template <typename F>
class psx_op;
template <typename R, typename... A>
class psx_op<R(A...)> {
public:
    using fn_type = R (*)(A...);
    constexpr psx_op(fn_type f) : fn_(f) { assert(f != nullptr && "an operations table has no null entry"); }
    psx_op(std::nullptr_t) = delete;
    R operator()(A... a) const { return fn_(a...); }
    fn_type get() const { return fn_; }

private:
    fn_type fn_;
};

// An event with several listeners: one slot per listener, called in slot order. Every slot holds a
// listener (the off table's until its part installs), so the walk tests nothing.
template <int N, typename... A>
struct psx_listener_list {
    psx_op<void(A...)> slot[N];
    void operator()(A... a) const {
        for (const psx_op<void(A...)>& f : slot) f(a...);
    }
};

extern "C" {

// Guest registers copied before a native call, for register fingerprints.
struct psx_reg_snapshot {
    uint32_t gpr[32];
    uint32_t hi;
    uint32_t lo;
};

// What the crash report shows of the overlay loader and its compile job (all zero without them).
struct psx_overlay_report {
    int active, valid_count, regions_checked, last_file_found, loads, invalidations, revalidations, registered,
        load_frozen;
    uint32_t last_crc;
    uint64_t stale_blocked, disp_native, disp_interp;
    const char* autocompile_degraded;  // the compile job's first problem, or null
};
}

// ---- Debug server -----------------------------------------------------------------------------
// Installed when the server starts. Off: nothing to serve, not listening, no stalls or drops.
struct psx_debug_ops {
    // Runs at most one pending debug request; called by debug_server_poll at the poll sites.
    psx_op<void()> serve;
    // Whether the server listens and on which port, and its last error (each pointer may be null).
    psx_op<void(int* listening, int* port, int* last_error)> status;
    // Reply-sending stall and dropped clients, for the freeze heartbeat.
    psx_op<uint64_t()> tcp_stall_ms;
    psx_op<uint32_t()> tcp_drops;
    // A RAM word read while g_ram_read_watch_active is set (debug_server_trace_ram_read_watch).
    psx_op<void(uint32_t off, uint32_t value)> ram_read_watch;
};

// ---- Overlay shards and capture ---------------------------------------------------------------
// Installed when the overlay loader starts, its capture is enabled or its compile job is
// configured. Off: everything runs interpreted or compiled in, nothing is captured.
struct psx_overlay_ops {
    // Runs the native function compiled for pc (or for a call target) when one is valid: nonzero
    // when it ran. Off: 0.
    psx_op<int(CPUState* ctx, uint32_t pc)> dispatch;
    psx_op<int(CPUState* ctx, uint32_t target)> call_native;
    // Whether a physical RAM address is a candidate, and whether any is (on the dispatch path).
    psx_op<int(uint32_t phys)> is_candidate;
    psx_op<int()> has_candidates;
    // Register fingerprints around native and interpreted runs (off unless the loader's switch is).
    psx_op<int()> fp_enabled;
    psx_op<void(psx_reg_snapshot* snap, const CPUState* ctx)> regs_snap;
    psx_op<uint32_t(uint32_t pc, const psx_reg_snapshot* snap, const CPUState* ctx, int native)> fp_log;
    // A store into a watched code page (after the page's generation moved), and guest RAM restored.
    psx_op<void(uint32_t addr, uint32_t size)> code_write;
    psx_op<void()> ram_restored;
    // The escapes that unwind host frames: an exception escape (with its epoch), the scheduler's
    // escape point, and a guest thread switch about to happen (1 when it unwound a comparison run
    // and the switch must wait).
    psx_op<void(uint64_t epoch, uint32_t pc)> escape_fixup;
    psx_op<void()> scheduler_escape_fixup;
    psx_op<int()> thread_switch_bail;
    // CD-ROM DMA into RAM: before its first word lands, and after it completed.
    psx_op<void(uint32_t address, uint32_t length)> before_dma;
    psx_op<void(uint32_t address, uint32_t length, const void* bytes)> on_dma;
    // The loader's figures and the compile job's state for the crash report (off: all zero) and the
    // event ring.
    psx_op<void(psx_overlay_report* out)> report;
    psx_op<uint32_t()> inprogress;
    // For the savestates and the rollback self-check: forget the lazy-load misses after a restore;
    // hold new overlay loads during a check window (and whether they are held); the registered
    // overlays. Off: nothing to forget or hold, not held, none registered.
    psx_op<void()> clear_lazy_miss;
    psx_op<void(int frozen)> set_load_freeze;
    psx_op<int()> load_frozen;
    psx_op<int()> registered_count;
};

// ---- Netplay session --------------------------------------------------------------------------
// Installed when a session starts; this build's netplay never starts, so the off table answers:
// nothing to snapshot, recover or replay. Whether a session runs is the flag g_psx_netplay_on.
struct psx_netplay_ops {
    // Safe-point listeners: the rollback snapshot and rewind.
    psx_op<void(CPUState* ctx, uint32_t resume_pc)> snapshot_poll;
    psx_op<void(CPUState* ctx, uint32_t resume_pc)> rewind_poll;
    // A null return address the rollback engine can resume from (nonzero with *pc set).
    psx_op<int(CPUState* ctx, uint32_t* pc)> recover_null_pc;
    // Whether the machine replays frames it already ran, the session's simulation tick, and
    // whether CD-ROM commands are logged for bisecting.
    psx_op<int()> resimulating;
    psx_op<uint32_t()> sim_tick;
    psx_op<int()> cd_bisect;
};

// ---- Savestates and the game-start capture ----------------------------------------------------
// Installed when savestates are configured (or a boot-state capture is armed).
struct psx_savestate_ops {
    // Safe-point listener: carries out a pending save or load.
    psx_op<void(CPUState* ctx, uint32_t resume_pc)> poll;
    // When the game proper starts: the one-shot boot-state capture (nothing when none is armed).
    psx_op<void(CPUState* ctx)> game_start_capture;
};

// ---- Rollback self-check ----------------------------------------------------------------------
// Installed when the self-check initialises (it may then stay off: g_psx_selfcheck_on).
struct psx_selfcheck_ops {
    // Safe-point listener.
    psx_op<void(CPUState* ctx, uint32_t resume_pc)> poll;
    // Each pad sample the host hands to a pad slot, for the recording.
    psx_op<void(int slot, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int analog)> note_pad;
};

// ---- Mods, plugins, persistent game options and the text translation --------------------------
// Installed once at start-up; each entry does nothing until its own feature is armed.
struct psx_mod_ops {
    // Dispatch listeners (every guest function dispatch, with its target): the mod plan's entry
    // trigger, then the text translation.
    psx_op<void(CPUState* ctx, uint32_t pc)> plan_dispatch;
    psx_op<void(CPUState* ctx, uint32_t pc)> xlate_dispatch;
    // Each vblank, before its interrupt is raised: the plan's plugins.
    psx_op<void()> vblank;
    // After each CPU-to-VRAM upload of (x, y, w, h): the translation's glyph swaps (how many).
    psx_op<int(int x, int y, int w, int h)> vram_upload;
    // The interpreter entering guest code at `pc` with the registers: plugin function-entry
    // callbacks.
    psx_op<void(uint32_t* regs, uint32_t pc)> function_entry;
    // Every sector the disc reader hands out, in the buffer it just filled (raw: the whole 2,352
    // bytes, else the 2,048 user-data bytes): the mod disc patches.
    psx_op<int(uint32_t lba, int raw, uint8_t* buffer, size_t length)> disc_sector_filter;
    // A RAM store while g_game_options_stores_armed: the value to store (persistent game options).
    psx_op<uint32_t(uint32_t off, uint32_t width, uint32_t value)> game_options_store;
};

// ---- Renderer ---------------------------------------------------------------------------------
// Installed with the widescreen layer (renderer_gl). Off: no OpenGL renderer is built in, so the
// software one stays.
struct psx_renderer_ops {
    // The OpenGL renderer's backend table, asked when the OpenGL backend is selected.
    psx_op<const GpuBackend*()> gl_backend;
};

extern "C" {

// The current tables, never null; the off tables they start at.
extern const psx_debug_ops* g_psx_debug;
extern const psx_overlay_ops* g_psx_overlay;
extern const psx_netplay_ops* g_psx_netplay;
extern const psx_savestate_ops* g_psx_savestate;
extern const psx_selfcheck_ops* g_psx_selfcheck;
extern const psx_mod_ops* g_psx_mods;
extern const psx_renderer_ops* g_psx_renderer;
extern const psx_debug_ops psx_debug_off;
extern const psx_overlay_ops psx_overlay_off;
extern const psx_netplay_ops psx_netplay_off;
extern const psx_savestate_ops psx_savestate_off;
extern const psx_selfcheck_ops psx_selfcheck_off;
extern const psx_mod_ops psx_mod_off;
extern const psx_renderer_ops psx_renderer_off;

// One install function per part: `ops` (which must outlive its use; a static table) becomes the
// part's table, listeners included; null puts the off table back.
void psx_debug_install(const psx_debug_ops* ops);
void psx_overlay_install(const psx_overlay_ops* ops);
void psx_netplay_install(const psx_netplay_ops* ops);
void psx_savestate_install(const psx_savestate_ops* ops);
void psx_selfcheck_install(const psx_selfcheck_ops* ops);
void psx_mod_install(const psx_mod_ops* ops);
void psx_renderer_install(const psx_renderer_ops* ops);

// ---- Events with several listeners ----
// The safe-point polls, in this order with the context and its resume address: savestate
// requests, the netplay snapshot, the rollback self-check, rewind.
void psx_safe_point_polls(CPUState* ctx, uint32_t resume_pc);
// Every guest function dispatch: the mod plan's trigger, then the text translation. Inline: every
// dispatch tells it.
enum { PSX_DISPATCH_MOD_PLAN, PSX_DISPATCH_TEXT_XLATE, PSX_DISPATCH_LISTENERS };
extern psx_listener_list<PSX_DISPATCH_LISTENERS, CPUState*, uint32_t> g_psx_dispatch_listeners;
inline void psx_notify_dispatch(CPUState* ctx, uint32_t pc) { g_psx_dispatch_listeners(ctx, pc); }

// Nonzero while a savestate save or load waits for the safe point (a skipping idle loop takes it
// early); 0 without savestates. A flag their owner keeps up to date rather than a table entry:
// every interrupt check with the idle skip on reads it.
extern int g_psx_safe_point_waiting;
inline int psx_safe_point_pending(void) { return g_psx_safe_point_waiting; }
// Nonzero while the rollback self-check is on (0 without it). A flag its owner keeps up to date:
// every idle note reads it.
extern int g_psx_selfcheck_on;
// Nonzero while a netplay session runs (0 without one; this build's never starts): the machine
// must then replay the same, so idle skipping is off and same-thread restores take their strict
// rule, and presents and audio follow the session's pace. A flag the session keeps up to date
// rather than a table entry: every idle note reads it.
extern int g_psx_netplay_on;
// Nonzero while netplay or the rollback self-check needs a replayable machine. Inline: every idle
// note asks.
inline int psx_replay_locked(void) { return g_psx_selfcheck_on || g_psx_netplay_on; }

// Native overlay code's state that the machine reads on its own paths; the overlay part writes it.
// The cycle flush of the shard whose code runs, or null: every guest store tests it first, so it
// stays a plain pointer rather than a table entry.
extern void (*g_overlay_flush_pending_cycles)(void);
extern int g_call_unit_depth;     // native call units in progress
extern int g_idle_note_suppress;  // nonzero while a shard's interrupt-check wrapper runs
}
