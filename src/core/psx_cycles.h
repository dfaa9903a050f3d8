// Guest cycle counter, cycle batching and the device service schedule.
//
// Translated code and the interpreter charge cycles into a 32-bit batch; the devices do not run on
// their own but are advanced to the counter whenever it reaches the next service point (at most
// 16,384 cycles ahead, otherwise at the nearest device event) and before every I/O access.
#pragma once
#include <cstdint>

#include "core/memory.h"
#include "core/psx_inline.h"

struct CPUState;

// When the schedule calls a device's advance at a step that does not end on the device's event.
enum class psx_step_when : uint8_t {
    every_step,  // always: the device counts its own time (and adds up what it is given)
    while_busy,  // while `busy` says so: an idle device's advance changes nothing, whatever its length
    at_event,    // only at the step that ends on its event: elsewhere its advance changes nothing
};

// The timing interface of one timed device. The schedule asks the six timed devices (vblank clock,
// root counters, CD-ROM, DMA, SIO, SPU sample events, in that order) for the cycles to their next
// event and advances those that need it in a fixed order of its own.
struct psx_device_service {
    const char* name;
    uint32_t (*cycles_to_event)(uint32_t imask);  // any event that needs the device serviced
    uint32_t (*cycles_to_irq)(uint32_t imask);    // only events that can raise a deliverable IRQ
    void (*advance)(uint32_t n);
    psx_step_when when;
    int (*busy)(void);  // while_busy: non-zero while the advance has work before the next event
    // Non-zero when an advance by n cycles, short of the next event, would only count, so that one
    // advance by a sum does what advances by its parts would (null: always). An answer for n holds
    // for every shorter advance.
    int (*quiet_for)(uint32_t n);
    // The answer may change between two accesses that keep events, not only through a service or
    // an access that may move an event (the DMA's: a transfer can come under way so): it is then
    // asked at every access rather than kept.
    bool quiet_changes_on_kept_access = false;
};

// Everything the clock calls beyond its own counting: the six timed devices' services in query
// order (enum psx_timed_device), and what the idle skip asks of the devices and the interpreter.
// The board hands them over at start-up (psx_clock_attach); until then no device has an event or
// moves, and the other callbacks answer as a machine without those parts would.
struct psx_clock_callbacks {
    psx_device_service devices[6];
    // An I/O read now moves a device (the SIO's acknowledge countdown, or a card transfer under
    // way): a loop polling I/O does not repeat itself then.
    int (*io_reads_move_devices)(void);
    // Cycles to the next event of the CD-ROM's audio (0xFFFFFFFF: none).
    uint32_t (*cycles_to_audio_event)(void);
    // The interpreter drops its pending delayed load and takes the interrupt state as it now is
    // (after a skip or a restore moved the machine under it).
    void (*interp_resync)(void);
};
// Takes the callbacks (a copy); null detaches them all.
void psx_clock_attach(const psx_clock_callbacks* callbacks);

extern "C" {
extern int g_idle_skip_enabled;         // -1 undecided (PSX_IDLE_SKIP decides), 0 off, 1 on
extern uint64_t g_plp_svc_calls;        // services counted while g_plp_cycle_diag (frontend) is set
// Times the devices were run (services and exact-mode steps): code that keeps guest RAM contents
// across charges sees from it when a device (a DMA) may have written RAM meanwhile.
extern uint32_t g_psx_device_runs;
// Steps the schedule made: chunks of a service, exact-mode cycles.
extern uint64_t g_psx_device_steps;
// When set (by the tests), every next-event answer the schedule counts down from a kept one is
// checked against all six devices' own answers, so a device that changed without saying so
// (psx_devices_note_change) stops the run at the stale answer.
extern int g_psx_sched_check;
// Idle-loop skip results (frontend statistics, debug server).
extern uint64_t g_idle_skip_cycles, g_idle_skip_count;
extern uint32_t g_idle_skip_last_pc, g_idle_skip_last_quantum;

void psx_cyc_charge(uint32_t n);
void psx_advance_cycles(uint32_t n);
// The per-instruction step (scoreboard step and commit); returns the committed register & 31.
uint32_t psx_cyc_step(CPUState* ctx, uint32_t touched_mask);
void psx_cyc_batch_flush(void);
void psx_cyc_bb_defer_end(void);
// Time every subsystem reads: counter plus the open batch (and an attached accumulator).
uint64_t psx_get_cycle_count(void);
// The same for readers on other threads (the freeze watchdog): the counter and the open batch
// only. An attached accumulator lives on the emulation thread's stack and is not read.
uint64_t psx_get_cycle_count_any_thread(void);
void psx_devices_service_to_now(void);
// Brings every device to the present cycle before an I/O access.
void psx_devices_mmio_sync(void);
// The same for an access the bus routes: `events_kept` when the access cannot move any timed
// device's next event (IoRow::reads_keep_events, writes_keep_events). Such an access that finds
// every device idle short of its next event, and the next service still ahead, leaves the devices
// where they are: there they would only count (psx_devices_catch_up).
void psx_devices_io_sync(int events_kept);
// Brings the devices to the last cycle an access left them behind at, as that access would have:
// for readers that measure from the devices' time (the next-event answers). The next service does
// it first itself.
void psx_devices_catch_up(void);
// A device event may have moved other than by the devices' time counting down: something outside
// the I/O window changed a device, or a device's own step did more than count down (reached an
// event, ran a command, moved data). The schedule asks every device again at its next question.
void psx_devices_note_change(void);
// The timed devices, in the schedule's query order.
enum psx_timed_device { PSX_DEV_VBLANK, PSX_DEV_TIMERS, PSX_DEV_CDROM, PSX_DEV_DMA, PSX_DEV_SIO, PSX_DEV_SPU_SAMPLE };
// The same for a change that can move only `dev`'s own next event: the schedule asks that device
// again and keeps counting the others' answers down.
void psx_devices_note_own_change(enum psx_timed_device dev);
// A register write that brings a device event closer pulls the next service point in, so the
// event is serviced on its cycle rather than at the next service the old schedule planned.
void psx_devices_reschedule(void);
// The exact-mode and replay path of a charge.
void psx_advance_cycles_slow(uint32_t n);
int psx_idle_skip_is_enabled(void);
// Called by the interrupt check when nothing is pending: skips a loop that only burns time.
void psx_idle_note_check(CPUState* ctx, uint32_t pc);
// The note's part that runs no device: 1 when that was the whole note (a check away from the
// candidate loop's own pass, or no note to make), 0 with nothing changed when the loop's pass must
// be looked at (psx_idle_note_check does both).
int psx_idle_note_quick(uint32_t pc);
// Cycles to the next event that could raise a deliverable interrupt (the idle skip's horizon).
uint32_t psx_idle_cycles_to_next_observable_event(void);
int psx_cycle_replay_begin(uint64_t cycle);
uint64_t psx_cycle_replay_end(void);
void psx_cycles_reset_for_boot(void);
void psx_cycles_resync_after_restore(CPUState* ctx);
void psx_event_step_conservative_env_init(void);
void psx_cycles_watchdog_fire(void);
void psx_cycles_pc_sample_fire(void);
// The scheduler's escape to its top level: no service running, no batch, no nesting.
void psx_cycles_escape_reset(void);

// Snapshot section 6: the counter, u64 little-endian. The caller flushes the batch first
// (psx_cyc_batch_flush) so the saved count is exact.
uint32_t psx_cycles_snapshot_bytes(void);
void psx_cycles_snapshot_write(void* buf);
int psx_cycles_snapshot_read(const void* buf, uint32_t size);
}

// Checks at other PCs the idle note allows between two at its candidate loop's own: a loop of a few
// blocks checks at each.
constexpr uint32_t PSX_IDLE_MAX_INNER_CHECKS = 8;

// Quick idle notes made in bulk. After psx_idle_note_quick answered 1 with a candidate loop, each
// further note finds one of three outcomes that change nothing but counts: with a store made since
// the last, the candidate moves to its PC with the counts of the moment; otherwise at the
// candidate's PC one of its rest passes (a working loop left alone), elsewhere one more check
// inside the allowance for its other blocks. A caller running only guest code that keeps to
// registers and RAM (no device run, no I/O access, no exception) may take such notes with `take`
// and make them all at once with psx_idle_note_bulk_end, nothing else noting in between.
struct psx_idle_bulk {
    uint32_t loop_pc = 0;   // the candidate's PC; 0: nothing may be taken
    uint32_t rest = 0;      // its rest passes left
    uint32_t inner = 0;     // checks at other PCs since the last at loop_pc
    uint64_t stores = 0;    // g_guest_store_count at the last note that looked: a store makes the next move
    bool moved = false;     // the candidate moved, at `moved_cycle`
    uint64_t moved_cycle = 0;

    // The note at pc at cycle `now` taken; false (nothing changed) when it must be made.
    bool take(uint32_t pc, uint64_t now) {
        if (loop_pc == 0) return false;
        if (g_guest_store_count != stores) {
            loop_pc = pc;
            rest = inner = 0;
            stores = g_guest_store_count;
            moved = true;
            moved_cycle = now;
        } else if (pc == loop_pc) {
            if (rest == 0) return false;  // the loop's pass is looked at
            --rest;
            inner = 0;
        } else {
            if (inner >= PSX_IDLE_MAX_INNER_CHECKS) return false;  // the candidate moves
            ++inner;
        }
        return true;
    }
};
// The notes that may follow a psx_idle_note_quick that answered 1, when `stores` was
// g_guest_store_count (none when the note is off or has no candidate). Nothing may be noted between.
psx_idle_bulk psx_idle_note_bulk_begin(uint64_t stores);
// The notes taken since b began made.
void psx_idle_note_bulk_end(const psx_idle_bulk& b);
