// Interrupt controller and the scheduled events no device owns.
//
// I_STAT and I_MASK are the bus's registers (core/memory.h: `i_stat`, `i_mask`); this module
// raises interrupts, keeps the guest CAUSE.IP2 bit in step with them, and runs the vblank event
// (every 564,480 cycles, on a fixed grid) and the SPU sample event (every 768 cycles while the
// SPU's interrupt enable is set), both advanced by the device service schedule.
#pragma once
#include <cstdint>

enum psx_irq : int {
    PSX_IRQ_VBLANK = 0, PSX_IRQ_GPU = 1, PSX_IRQ_CDROM = 2, PSX_IRQ_DMA = 3, PSX_IRQ_TIMER0 = 4,
    PSX_IRQ_TIMER1 = 5, PSX_IRQ_TIMER2 = 6, PSX_IRQ_SIO0 = 7, PSX_IRQ_SIO1 = 8, PSX_IRQ_SPU = 9,
    PSX_IRQ_PIO = 10,
};

constexpr uint32_t PSX_VBLANK_CYCLES = 564480;      // one sixtieth of the 33,868,800 Hz clock
constexpr uint32_t PSX_SPU_SAMPLE_EVENT_CYCLES = 768;

// What the vblank and the sample event ask of the devices, as the board attaches it
// (interrupts_attach); until then there is no card transfer, no sound interrupt and no device
// interrupt, and a vblank reaches no device.
struct psx_interrupt_callbacks {
    // The memory-card transfer: a count that moves whenever it makes progress (read after every
    // chunk the device service steps, so a counter to watch rather than a call), and whether one
    // is under way (it holds the vblank back while it progresses).
    const uint32_t* card_progress;
    int (*card_transfer_active)(void);
    // At each vblank, before the frame's own callbacks: the devices catch up with the frame.
    void (*frame_ends)(void);
    // The SPU's control register (SPUCNT), whose interrupt enable the sample event follows.
    uint32_t (*sound_control)(void);
    // Output frames the SPU can mix from its state before one could raise IRQ 9 (0xFFFFFFFF: none
    // can), which the sample event waits out.
    uint32_t (*sound_frames_before_irq)(void);
    // Cycles to the next interrupt among `imask` that a device (CD-ROM, SIO) raises.
    uint32_t (*devices_cycles_to_irq)(uint32_t imask);
    // After a restore: what a device held for the next vblank goes.
    void (*after_restore)(void);
};
// Takes the callbacks (a copy); null detaches them.
void interrupts_attach(const psx_interrupt_callbacks* callbacks);

extern "C" {
extern uint64_t g_vblank_raise_count;
// SPU sample event statistics. Services are made one per chunk the device schedule steps; the
// queries are asked whenever the schedule asks every device, which a service that starts from the
// answer the last one kept does not do at its start.
extern uint64_t g_spu_sample_deadline_queries, g_spu_sample_ctrl_rejects, g_spu_sample_raw_boundaries,
    g_spu_sample_service_pumps;
extern uint32_t g_spu_sample_last_query_phase, g_spu_sample_last_service_phase;

typedef void (*psx_audio_pump_fn)(void);

// Sets I_STAT bit irq and notes the raise in the device trace with the caller's detail.
void psx_irq_raise(int irq, uint32_t detail);
// CAUSE bit 10 := (I_STAT & I_MASK & 0x7FF) != 0. Called after every I_STAT or I_MASK change.
void psx_irq_refresh_cause_ip2(void);
void psx_irq_set_cause_ptr(uint32_t* cause);
void psx_set_midframe_audio_pump(psx_audio_pump_fn pump);
// The guest cycle a pump in progress renders audio up to: the present, but for the pump with which
// an SPU access catches up on the sample boundaries passed meanwhile.
uint64_t psx_audio_pump_target_cycle(void);

// Vblank clock, as a device of the service schedule.
uint32_t interrupts_cycles_to_vblank(void);
void interrupts_advance_cycles(uint32_t n);
// Non-zero when an advance by n cycles would only count: no vblank reached or held back, and no
// SIO progress that the vblank's card-transfer hold has not seen yet.
int interrupts_quiet_for(uint32_t n);
// Runs the scheduled events that became due, without adding cycles.
void interrupts_service_scheduled_events(void);
// The two halves of the above, for the interrupt check's slow path.
void interrupts_sio_progress_watch(void);
void interrupts_run_due_vblanks(void);
uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t n);

// SPU sample event, as a device of the service schedule. While the SPU's IRQ is enabled the host
// audio is pumped on sample boundaries, but only on those past which the next frame mixed could
// raise it (sound_frames_before_irq frames on from the SPU's state); every SPU entry point catches
// up on the boundaries passed meanwhile (psx_spu_sample_event_catch_up).
uint32_t psx_spu_sample_event_cycles_to_next(void);
// Pumps up to the last sample boundary whose event would have pumped by now, if the event was
// left waiting past it.
void psx_spu_sample_event_catch_up(void);
void psx_spu_sample_event_service(void);
// The service as the clock's advance calls it (the sample event counts its own time).
void psx_spu_sample_event_advance(uint32_t n);

// Cycles until the next event that can raise an interrupt enabled in I_MASK; 0xFFFFFFFF for none.
uint32_t cycles_to_next_event(void);

// Slow-path interrupt checks since the last vblank (the interrupt check counts them).
void interrupts_note_dispatch(void);
int32_t interrupts_get_dispatch_count(void);

void interrupts_init(void);
void interrupts_resync_after_restore(void);

// Snapshot section 4: u32 I_STAT, u32 I_MASK, u32 cycles since vblank, little-endian. A read takes
// 12 bytes, or the older 8-byte form (vblank phase 0); any other size is refused unchanged.
uint32_t interrupts_snapshot_bytes(void);
void interrupts_snapshot_write(void* buf);
int interrupts_snapshot_read(const void* buf, uint32_t size);
}
