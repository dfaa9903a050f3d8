// The ports of the devices on the I/O map: how an access of each width reaches the SIO, the
// CD-ROM, the GPU, the MDEC and the SPU. The devices own their registers; a port holds only the
// width rule of its window (core/io_map.h), so that the devices see whole registers. The board
// attaches them to the bus at start-up.
#include "board/io_ports.h"

#include "core/cpu_state.h"
#include "core/io_map.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "diagnostics/debug_hooks.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "sound_input/sio.h"
#include "sound_input/spu.h"

namespace {

constexpr uint32_t k_all_irqs = 0xFFFFFFFFu;  // a device's events whatever I_MASK says, as the schedule asks

// SIO: words and halves reach the port at their address; a byte reaches the word it lies in, and
// is read back only from SIO0's registers. Every read reaching the port steps its acknowledge
// countdown, the one thing a read can do to a device event: the schedule keeps its last answer
// (the row's reads_keep_events) unless the SIO's own event moved. (Most reads, the status polls,
// can move nothing, and the event is not asked for then.)
uint32_t io_sio_read(uint32_t p, uint32_t n) {
    if (n == 1 && p > k_io_sio0_last) return io_openbus_read(p, n);
    const uint32_t at = n == 1 ? io_word_of(p) : p;
    if (!sio_read_may_move_event()) return sio_read(at) & io_width_mask(n);
    const uint32_t event_before = sio_cycles_to_irq(k_all_irqs);
    const uint32_t v = sio_read(at) & io_width_mask(n);
    if (sio_cycles_to_irq(k_all_irqs) != event_before) psx_devices_note_change();
    return v;
}
void io_sio_write(uint32_t p, uint32_t value, uint32_t n) { sio_write(n == 1 ? io_word_of(p) : p, value); }

// CD-ROM: byte ports; words reach them too, halves are open bus.
uint32_t io_cdrom_read(uint32_t p, uint32_t n) { return n == 2 ? io_openbus_read(p, n) : cdrom_read(p) & io_width_mask(n); }
void io_cdrom_write(uint32_t p, uint32_t value, uint32_t n) {
    if (n == 2) io_openbus_write(p, value, n);
    else cdrom_write(p, value);
}

// GPU: word accesses at the two port addresses only. GPUSTAT, which the guest polls, is asked first.
uint32_t io_gpu_read(uint32_t p, uint32_t n) {
    if (n == 4 && p == k_io_gp1) return gpu_read_gpustat();
    if (n == 4 && p == k_io_gp0) return gpu_read_gpuread();
    return io_openbus_read(p, n);
}
void io_gpu_write(uint32_t p, uint32_t value, uint32_t n) {
    if (n == 4 && p == k_io_gp0) {
        // The GPU is told where the word came from: the port itself, unless the BIOS routine that
        // sends RAM words to GP0 made the store (then the RAM word it is sending).
        const psx_bios_constants* bc = psx_bios_constants_active();
        uint32_t source = p;
        if (bc->gp0_ram_send_site && g_debug_last_store_pc == bc->gp0_ram_send_site && debug_cpu_ptr)
            source = (debug_cpu_ptr->gpr[4] - 4) & 0x1FFFFCu;
        gpu_set_gp0_source(source);
        gpu_write_gp0(value);
    } else if (n == 4 && p == k_io_gp1) {
        gpu_write_gp1(value);
    } else {
        io_openbus_write(p, value, n);
    }
}

// MDEC: word accesses at its two registers' own addresses; halves and bytes are lanes of the word
// register, a write merged into its current value.
uint32_t io_mdec_read(uint32_t p, uint32_t n) {
    if (n != 4) return io_lane_of(mdec_read(io_word_of(p)), p, n);
    return (p == k_io_mdec_data || p == k_io_mdec_control) ? mdec_read(p) : io_openbus_read(p, n);
}
void io_mdec_write(uint32_t p, uint32_t value, uint32_t n) {
    if (n != 4) mdec_write(io_word_of(p), io_lane_merge(mdec_read(io_word_of(p)), p, n, value));
    else if (p == k_io_mdec_data || p == k_io_mdec_control) mdec_write(p, value);
    else io_openbus_write(p, value, n);
}

// SPU: half-word registers; words reach them too, bytes are open bus.
uint32_t io_spu_read(uint32_t p, uint32_t n) { return n == 1 ? io_openbus_read(p, n) : spu_read(p) & io_width_mask(n); }
void io_spu_write(uint32_t p, uint32_t value, uint32_t n) {
    if (n == 1) io_openbus_write(p, value, n);
    else spu_write(p, value);
}

// I_STAT: the SIO port is brought up to date first, so a read sees its latest interrupt.
void istat_read_sync() { sio_tick(0); }

}  // namespace

void board_attach_io_ports(void) {
    io_attach_port(IoDevice::Sio, {io_sio_read, io_sio_write});
    io_attach_port(IoDevice::Cdrom, {io_cdrom_read, io_cdrom_write});
    io_attach_port(IoDevice::Gpu, {io_gpu_read, io_gpu_write});
    io_attach_port(IoDevice::Mdec, {io_mdec_read, io_mdec_write});
    io_attach_port(IoDevice::Spu, {io_spu_read, io_spu_write});
    io_attach_istat_read_sync(istat_read_sync);
}
