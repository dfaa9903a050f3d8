// What the ground's clock, interrupt controller, DMA, bus and exception path call on the devices
// and the interpreter: the device-service table (in the clock's query order) with its adaptors, the
// devices the vblank and the sample event ask, the devices on the DMA channels, and the shadow
// check, interpreter and devices told about the code that runs. The board hands each over at
// start-up; the ground knows only these callbacks.
#include "board/services.h"

#include <algorithm>

#include "core/dma.h"
#include "core/exec_state.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "interp/dirty_ram_interp.h"
#include "interp/ls_shadow.h"
#include "interp/precise_slice.h"
#include "sound_input/audio_trace.h"
#include "sound_input/sio.h"
#include "sound_input/spu.h"

namespace {

// ---- the clock ----

uint32_t vblank_query(uint32_t) { return interrupts_cycles_to_vblank(); }
uint32_t dma_query(uint32_t) { return dma_cycles_to_internal_event(); }
uint32_t spu_query(uint32_t) { return psx_spu_sample_event_cycles_to_next(); }
// The sample event matters to the idle skip only when its mixing can raise the SPU's interrupt:
// a pump can change nothing else that a skipped loop reads.
uint32_t spu_irq_query(uint32_t imask) {
    return (imask & (1u << PSX_IRQ_SPU)) && spu_irq_can_raise() ? spu_query(imask) : 0xFFFFFFFFu;
}

// A CD-DA sector falls due on its own cycle: its audio reaches the SPU's input there, before the
// sample boundaries after it are mixed, however far the schedule's steps reach.
uint32_t cdrom_query(uint32_t imask) { return std::min(cdrom_cycles_to_irq(imask), cdrom_cycles_to_audio_event()); }

int io_reads_move_devices() { return sio_tick_pending() || sio_card_protocol_active(); }

void interp_resync() {
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
}

using enum psx_step_when;

// The services in the clock's query order (enum psx_timed_device).
constexpr psx_clock_callbacks k_clock = {
    {
        {"vblank", vblank_query, vblank_query, interrupts_advance_cycles, every_step, nullptr, interrupts_quiet_for},
        {"timers", timers_cycles_to_irq, timers_cycles_to_irq, timers_advance, every_step, nullptr, nullptr},
        {"cdrom", cdrom_query, cdrom_cycles_to_irq, cdrom_advance, while_busy, cdrom_busy, cdrom_quiet_for},
        {"dma", dma_query, dma_cycles_to_deliverable_irq, dma_advance, while_busy, dma_busy, dma_quiet_for, true},
        {"sio", sio_cycles_to_irq, sio_cycles_to_irq, sio_advance, while_busy, sio_busy, sio_quiet_for},
        // The sample service acts on a period boundary alone, which is its event.
        {"spu_sample", spu_query, spu_irq_query, psx_spu_sample_event_advance, at_event, nullptr, nullptr},
    },
    io_reads_move_devices,
    cdrom_cycles_to_audio_event,
    interp_resync,
};

// ---- the interrupt controller's events ----

void frame_ends() {
    spu_catch_up();  // the frame's callbacks see its whole audio
    gpu_vblank_tick();
}

uint32_t devices_cycles_to_irq(uint32_t imask) {
    const uint32_t cdrom = cdrom_cycles_to_irq(imask);
    const uint32_t sio = sio_cycles_to_irq(imask);
    return cdrom < sio ? cdrom : sio;
}

constexpr psx_interrupt_callbacks k_interrupts = {&vx::sio::g_trace_seq,         sio_card_protocol_active, frame_ends,
                                                  spu_ctrl_read,                spu_frames_before_irq,    devices_cycles_to_irq,
                                                  gpu_vblank_clear_deferred_present};

// ---- the DMA channels ----

constexpr DmaDevices k_dma = {
    .mdec_in_ready = mdec_dma_write_ready,
    .mdec_out_ready = mdec_dma_read_ready,
    .mdec_in_word = mdec_dma_write_word,
    .mdec_in_words = mdec_dma_write_words,
    .mdec_out_word = mdec_dma_read_word,
    .mdec_in_started = mdec_debug_dma_in_start,
    .mdec_out_started = mdec_debug_dma_out_start,
    .mdec_in_ended = mdec_debug_dma_in_end,
    .mdec_out_ended = mdec_debug_dma_out_end,
    .gp0_source = gpu_set_gp0_source,
    .gp0_word = gpu_write_gp0,
    .gpuread = gpu_read_gpuread,
    .list_begin = gpu_ws_begin_linked_list,
    .list_node = gpu_set_gp0_linked_list_node,
    .list_end = gpu_ws_end_linked_list,
    .list_restore_rank = gpu_ws_restore_linked_list_rank,
    .cdrom_ready = cdrom_dma_ready,
    .cdrom_word = cdrom_dma_read,
    .cdrom_sector_words = cdrom_dma_sector_word_count,
    .cdrom_setloc_lba = cdrom_get_setloc_lba,
    .cdrom_probe = cdrom_dma_probe,
    .spu_in_word = spu_dma_write,
    .spu_out_word = spu_dma_read,
    .spu_block_noted = audio_trace_event,
};

// ---- the code the ground runs ----

void game_started() { cdrom_notify_game_started(); }

constexpr psx_exec_callbacks k_exec = {
    .shadow_read = ls_read_hook,
    .shadow_write = ls_write_hook,
    .shadow_exception_entry = ls_note_exception_entry,
    .interp_reset_for_boot = dirty_ram_interp_reset_for_boot,
    .precise_slice_escape_reset = psx_precise_slice_escape_reset,
    .card_holds_imask_bit7 = sio_card_should_hold_imask_bit7,
    .imask_written = sio_card_handoff_on_imask,
    .card_unstick_pump = sio_qor_card_unstick_pump,
    .game_started = game_started,
};

}  // namespace

void board_attach_services(void) {
    psx_exec_attach(&k_exec);
    psx_clock_attach(&k_clock);
    interrupts_attach(&k_interrupts);
    dma_attach_devices(&k_dma);
}
