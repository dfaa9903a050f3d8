// The bus's ports of the I/O map: how an access of each width reaches each device, and the few
// registers of the window the bus keeps itself (memory control, RAM size, and the I_STAT and
// I_MASK writes). The devices own their registers; what lives here is only the width rule of each
// window (which widths reach the device, which lane of a word register an access sees, and which
// accesses are open bus), so that the devices see whole registers and the rules sit side by side.
//
// A lane is the byte or half of a word register that the low address bits select; to merge is to
// replace only that lane of the stored word.
#include "core/io_map.h"

#include <cstring>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "diagnostics/debug_hooks.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "sound_input/sio.h"
#include "sound_input/spu.h"

namespace {

uint32_t s_mem_ctrl[16];     // 0x1F801000-0x1F80103F: stored and read back, no effect
uint32_t s_ram_size_reg = 0;  // stored and read back

constexpr uint32_t k_irq_bits = 0x7FFu;  // the eleven interrupt lines of I_STAT and I_MASK
constexpr uint32_t k_irq_vblank = 1u << 0;
constexpr uint32_t k_all_irqs = 0xFFFFFFFFu;  // a device's events whatever I_MASK says, as the schedule asks

constexpr uint32_t width_mask(uint32_t n) { return n == 4 ? 0xFFFFFFFFu : n == 2 ? 0xFFFFu : 0xFFu; }
constexpr uint32_t lane_shift(uint32_t p, uint32_t n) { return n == 1 ? 8 * (p & 3) : n == 2 ? 16 * ((p >> 1) & 1) : 0; }
constexpr uint32_t lane_mask(uint32_t p, uint32_t n) { return width_mask(n) << lane_shift(p, n); }
constexpr uint32_t lane_of(uint32_t word, uint32_t p, uint32_t n) { return (word >> lane_shift(p, n)) & width_mask(n); }
constexpr uint32_t lane_merge(uint32_t word, uint32_t p, uint32_t n, uint32_t value) {
    const uint32_t m = lane_mask(p, n);
    return (word & ~m) | ((value << lane_shift(p, n)) & m);
}
constexpr uint32_t word_of(uint32_t p) { return p & ~3u; }

// A register the bus keeps at one word address: the word access at exactly that address, and
// half and byte accesses to any lane of it.
bool word_register_reachable(uint32_t p, uint32_t n, uint32_t at) { return n != 4 || p == at; }

void istat_ack(uint32_t value_in_lane, uint32_t lane) {
    const uint32_t before = i_stat;
    i_stat &= ~(~value_in_lane & lane & k_irq_bits);  // a 0 bit clears, a 1 bit leaves
    if ((before & k_irq_vblank) && !(i_stat & k_irq_vblank)) ++g_vblank_ack_count;
    psx_irq_refresh_cause_ip2();
}

}  // namespace

void io_bus_registers_reset(void) {
    std::memset(s_mem_ctrl, 0, sizeof s_mem_ctrl);
    s_ram_size_reg = 0;
}

uint32_t io_openbus_read(uint32_t, uint32_t) {
    ++g_io_openbus_reads;
    return 0;
}
void io_openbus_write(uint32_t, uint32_t, uint32_t) { ++g_io_openbus_writes; }

// Memory control: sixteen words; a word access reads or stores word (P - base) / 4 whatever the
// low bits, narrower accesses their lane.
uint32_t io_memctrl_read(uint32_t p, uint32_t n) { return lane_of(s_mem_ctrl[(p - k_io_first) >> 2], p, n); }
void io_memctrl_write(uint32_t p, uint32_t value, uint32_t n) {
    uint32_t& w = s_mem_ctrl[(p - k_io_first) >> 2];
    w = n == 4 ? value : lane_merge(w, p, n, value);
}

// SIO: words and halves reach the port at their address; a byte reaches the word it lies in, and
// is read back only from SIO0's registers. Every read reaching the port steps its acknowledge
// countdown, the one thing a read can do to a device event: the schedule keeps its last answer
// (the row's reads_keep_events) unless the SIO's own event moved. (Most reads, the status polls,
// can move nothing, and the event is not asked for then.)
uint32_t io_sio_read(uint32_t p, uint32_t n) {
    if (n == 1 && p > k_io_sio0_last) return io_openbus_read(p, n);
    const uint32_t at = n == 1 ? word_of(p) : p;
    if (!sio_read_may_move_event()) return sio_read(at) & width_mask(n);
    const uint32_t event_before = sio_cycles_to_irq(k_all_irqs);
    const uint32_t v = sio_read(at) & width_mask(n);
    if (sio_cycles_to_irq(k_all_irqs) != event_before) psx_devices_note_change();
    return v;
}
void io_sio_write(uint32_t p, uint32_t value, uint32_t n) { sio_write(n == 1 ? word_of(p) : p, value); }

uint32_t io_ram_size_read(uint32_t p, uint32_t n) {
    return word_register_reachable(p, n, k_io_ram_size) ? lane_of(s_ram_size_reg, p, n) : io_openbus_read(p, n);
}
void io_ram_size_write(uint32_t p, uint32_t value, uint32_t n) {
    if (!word_register_reachable(p, n, k_io_ram_size)) return io_openbus_write(p, value, n);
    s_ram_size_reg = n == 4 ? value : lane_merge(s_ram_size_reg, p, n, value);
}

// I_STAT: the SIO port is brought up to date first, so a read sees its latest interrupt.
uint32_t io_istat_read(uint32_t p, uint32_t n) {
    if (!word_register_reachable(p, n, k_io_istat)) return io_openbus_read(p, n);
    sio_tick(0);
    return lane_of(i_stat, p, n);
}
void io_istat_write(uint32_t p, uint32_t value, uint32_t n) {
    if (!word_register_reachable(p, n, k_io_istat)) return io_openbus_write(p, value, n);
    istat_ack(value << lane_shift(p, n), lane_mask(p, n));
}

uint32_t io_imask_read(uint32_t p, uint32_t n) {
    return word_register_reachable(p, n, k_io_imask) ? lane_of(i_mask, p, n) : io_openbus_read(p, n);
}
void io_imask_write(uint32_t p, uint32_t value, uint32_t n) {
    if (!word_register_reachable(p, n, k_io_imask)) return io_openbus_write(p, value, n);
    interrupt_write_mask_masked(value << lane_shift(p, n), lane_mask(p, n), uint8_t(n * 8));
}

// DMA: words whole; halves and bytes are lanes of the word register, written through its mask.
constexpr uint32_t k_dma_channels_end = io_window(IoDevice::Dma).first + 7 * 16;  // DPCR follows
uint32_t io_dma_read(uint32_t p, uint32_t n) {
    if ((p & 0xF) < 4 && p < k_dma_channels_end) ++g_mmio_volatile_count;  // a channel's MADR
    return n == 4 ? dma_read(p) : lane_of(dma_read(word_of(p)), p, n);
}
void io_dma_write(uint32_t p, uint32_t value, uint32_t n) {
    if (n == 4) dma_write(p, value);
    else dma_write_masked(word_of(p), value << lane_shift(p, n), lane_mask(p, n));
}

// Root counters: words and halves reach the counter at their address; a byte read is open bus, a
// byte write is merged into the register's current value (a read of the mode register clears its
// reached flags, as the console's does).
uint32_t io_timers_read(uint32_t p, uint32_t n) {
    return n == 1 ? io_openbus_read(p, n) : timers_read(p) & width_mask(n);
}
void io_timers_write(uint32_t p, uint32_t value, uint32_t n) {
    if (n == 1) timers_write(word_of(p), lane_merge(timers_read(word_of(p)), p, 1, value));
    else timers_write(p, value);
}

// CD-ROM: byte ports; words reach them too, halves are open bus.
uint32_t io_cdrom_read(uint32_t p, uint32_t n) { return n == 2 ? io_openbus_read(p, n) : cdrom_read(p) & width_mask(n); }
void io_cdrom_write(uint32_t p, uint32_t value, uint32_t n) {
    if (n == 2) io_openbus_write(p, value, n);
    else cdrom_write(p, value);
}

// GPU: word accesses at the two port addresses only.
uint32_t io_gpu_read(uint32_t p, uint32_t n) {
    if (n == 4 && p == k_io_gp0) return gpu_read_gpuread();
    if (n == 4 && p == k_io_gp1) return gpu_read_gpustat();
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
    if (n != 4) return lane_of(mdec_read(word_of(p)), p, n);
    return (p == k_io_mdec_data || p == k_io_mdec_control) ? mdec_read(p) : io_openbus_read(p, n);
}
void io_mdec_write(uint32_t p, uint32_t value, uint32_t n) {
    if (n != 4) mdec_write(word_of(p), lane_merge(mdec_read(word_of(p)), p, n, value));
    else if (p == k_io_mdec_data || p == k_io_mdec_control) mdec_write(p, value);
    else io_openbus_write(p, value, n);
}

// SPU: half-word registers; words reach them too, bytes are open bus.
uint32_t io_spu_read(uint32_t p, uint32_t n) { return n == 1 ? io_openbus_read(p, n) : spu_read(p) & width_mask(n); }
void io_spu_write(uint32_t p, uint32_t value, uint32_t n) {
    if (n == 1) io_openbus_write(p, value, n);
    else spu_write(p, value);
}

// Expansion region 2: nothing is attached; words and bytes read 0 and drop their stores without
// counting, halves are open bus.
uint32_t io_expansion2_read(uint32_t p, uint32_t n) { return n == 2 ? io_openbus_read(p, n) : 0; }
void io_expansion2_write(uint32_t p, uint32_t value, uint32_t n) {
    if (n == 2) io_openbus_write(p, value, n);
}
