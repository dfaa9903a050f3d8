// The machine's side of the upper parts' tables (see machine_hooks.h): the off table of each part,
// which answers as the machine does without it, the current-table pointers that start there, the
// install functions, and the lists of the events several parts listen to.
#include "core/machine_hooks.h"

namespace {

// ---- Off tables: every entry answers "the part is not there" ----

void no_serve() {}
// Each output pointer is tested on its own because a caller may pass null for a figure it does not
// want; the others are still set to 0, so none is left unwritten.
void no_status(int* listening, int* port, int* last_error) {
    if (listening) *listening = 0;
    if (port) *port = 0;
    if (last_error) *last_error = 0;
}
uint64_t no_stall() { return 0; }
uint32_t no_drops() { return 0; }
void no_read_watch(uint32_t, uint32_t) {}

// Serves both `dispatch` and `call_native`: 0 says that no native code ran, so the caller still
// has to execute the target itself.
int no_native(CPUState*, uint32_t) { return 0; }
int not_candidate(uint32_t) { return 0; }
int none() { return 0; }
// Leaves the snapshot unwritten, so its contents mean nothing with this table in place;
// `no_fp_log` takes one and ignores it.
void no_regs_snap(psx_reg_snapshot*, const CPUState*) {}
uint32_t no_fp_log(uint32_t, const psx_reg_snapshot*, const CPUState*, int) { return 0; }
void no_code_write(uint32_t, uint32_t) {}
void nothing() {}
void no_escape_fixup(uint64_t, uint32_t) {}
void no_before_dma(uint32_t, uint32_t) {}
void no_on_dma(uint32_t, uint32_t, const void*) {}
// Clears the whole struct, which also makes `autocompile_degraded` null. `out` is written
// untested, so it must not be null.
void no_report(psx_overlay_report* out) { *out = {}; }
uint32_t no_inprogress() { return 0; }
void no_freeze(int) {}

void no_poll(CPUState*, uint32_t) {}
// Leaves `*pc` unwritten: it holds an address only when the result is nonzero.
int no_recovery(CPUState*, uint32_t*) { return 0; }
uint32_t no_tick() { return 0; }

void no_capture(CPUState*) {}
void no_pad_note(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, int) {}

void no_listener(CPUState*, uint32_t) {}
int no_glyph_swaps(int, int, int, int) { return 0; }
void no_function_entry(uint32_t*, uint32_t) {}
int sector_unchanged(uint32_t, int, uint8_t*, size_t) { return 0; }
// Must hand back `value`, not 0: the RAM store writes whatever this entry returns, so a store of
// 0x1234 has to come back as 0x1234.
uint32_t store_unchanged(uint32_t, uint32_t, uint32_t value) { return value; }

const GpuBackend* no_gl_backend() { return nullptr; }

}  // namespace

extern "C" {

constexpr psx_debug_ops psx_debug_off = {no_serve, no_status, no_stall, no_drops, no_read_watch};
// Entries are matched to members by position. Several share a signature (`none`, `nothing`), so
// two swapped or misplaced entries of the same type would still compile; keep the struct's order.
constexpr psx_overlay_ops psx_overlay_off = {
    no_native,    no_native, not_candidate,   none,          none,          no_regs_snap, no_fp_log, no_code_write,
    nothing,      no_escape_fixup, nothing,   none,          no_before_dma, no_on_dma,    no_report, no_inprogress,
    nothing,      no_freeze,       none,      none,
};
constexpr psx_netplay_ops psx_netplay_off = {no_poll, no_poll, no_recovery, none, no_tick, none};
constexpr psx_savestate_ops psx_savestate_off = {no_poll, no_capture};
constexpr psx_selfcheck_ops psx_selfcheck_off = {no_poll, no_pad_note};
constexpr psx_mod_ops psx_mod_off = {no_listener,      no_listener,       nothing,         no_glyph_swaps,
                                     no_function_entry, sector_unchanged, store_unchanged};
constexpr psx_renderer_ops psx_renderer_off = {no_gl_backend};

// These start as addresses of constant tables, so they are already valid while other files' static
// constructors run.
const psx_debug_ops* g_psx_debug = &psx_debug_off;
const psx_overlay_ops* g_psx_overlay = &psx_overlay_off;
const psx_netplay_ops* g_psx_netplay = &psx_netplay_off;
const psx_savestate_ops* g_psx_savestate = &psx_savestate_off;
const psx_selfcheck_ops* g_psx_selfcheck = &psx_selfcheck_off;
const psx_mod_ops* g_psx_mods = &psx_mod_off;
const psx_renderer_ops* g_psx_renderer = &psx_renderer_off;

// The install functions do not touch these flags: putting an off table back leaves them as they
// were, and their owner has to clear them.
int g_psx_safe_point_waiting = 0;
int g_psx_selfcheck_on = 0;
int g_psx_netplay_on = 0;

void (*g_overlay_flush_pending_cycles)(void) = nullptr;
int g_call_unit_depth = 0;
int g_idle_note_suppress = 0;

// The slots hold copies of the table entries, so changing `g_psx_mods` alone would not change who
// is called; `psx_mod_install` updates both.
psx_listener_list<PSX_DISPATCH_LISTENERS, CPUState*, uint32_t> g_psx_dispatch_listeners = {
    {psx_mod_off.plan_dispatch, psx_mod_off.xlate_dispatch}};

}  // extern "C"

namespace {

// The enumerator order is the call order, and the last one is the slot count (4). Netplay owns two
// slots, with the self-check between them.
enum { SAFE_POINT_SAVESTATE, SAFE_POINT_NETPLAY_SNAPSHOT, SAFE_POINT_SELFCHECK, SAFE_POINT_REWIND, SAFE_POINT_LISTENERS };
psx_listener_list<SAFE_POINT_LISTENERS, CPUState*, uint32_t> s_safe_point = {
    {psx_savestate_off.poll, psx_netplay_off.snapshot_poll, psx_selfcheck_off.poll, psx_netplay_off.rewind_poll}};

// The table to use: the part's own, or its off table for null.
template <typename T>
const T* or_off(const T* ops, const T& off) {
    // `off` comes in by reference so that this is the address of the static table itself; a
    // by-value parameter would leave the pointer dangling.
    return ops ? ops : &off;
}

}  // namespace

extern "C" {

void psx_debug_install(const psx_debug_ops* ops) { g_psx_debug = or_off(ops, psx_debug_off); }

void psx_overlay_install(const psx_overlay_ops* ops) { g_psx_overlay = or_off(ops, psx_overlay_off); }

void psx_netplay_install(const psx_netplay_ops* ops) {
    // The table is chosen first and the slots are filled from `g_psx_netplay`, not from `ops`,
    // which may be null; in that case both slots go back to `no_poll`.
    g_psx_netplay = or_off(ops, psx_netplay_off);
    s_safe_point.slot[SAFE_POINT_NETPLAY_SNAPSHOT] = g_psx_netplay->snapshot_poll;
    s_safe_point.slot[SAFE_POINT_REWIND] = g_psx_netplay->rewind_poll;
}

void psx_savestate_install(const psx_savestate_ops* ops) {
    g_psx_savestate = or_off(ops, psx_savestate_off);
    s_safe_point.slot[SAFE_POINT_SAVESTATE] = g_psx_savestate->poll;
}

void psx_selfcheck_install(const psx_selfcheck_ops* ops) {
    g_psx_selfcheck = or_off(ops, psx_selfcheck_off);
    s_safe_point.slot[SAFE_POINT_SELFCHECK] = g_psx_selfcheck->poll;
}

void psx_mod_install(const psx_mod_ops* ops) {
    g_psx_mods = or_off(ops, psx_mod_off);
    g_psx_dispatch_listeners.slot[PSX_DISPATCH_MOD_PLAN] = g_psx_mods->plan_dispatch;
    g_psx_dispatch_listeners.slot[PSX_DISPATCH_TEXT_XLATE] = g_psx_mods->xlate_dispatch;
}

void psx_renderer_install(const psx_renderer_ops* ops) { g_psx_renderer = or_off(ops, psx_renderer_off); }

// Each listener gets the same `resume_pc` by value, while changes one makes through `ctx` are seen
// by those after it.
void psx_safe_point_polls(CPUState* ctx, uint32_t resume_pc) { s_safe_point(ctx, resume_pc); }

}  // extern "C"
