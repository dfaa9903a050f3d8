// The ports of the I/O map the bus keeps: the registers of the window it holds itself (memory
// control, RAM size, I_STAT and I_MASK), the DMA and root-counter windows, open bus, and the table
// of every device's port, which the board completes at start-up. What lives in a port is only the
// width rule of its window (which widths reach the device, which lane of a word register an access
// sees, and which accesses are open bus), so that the devices see whole registers.
#include "core/io_map.h"

#include <cstring>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"

namespace {

uint32_t s_mem_ctrl[16];     // 0x1F801000-0x1F80103F: stored and read back, no effect
uint32_t s_ram_size_reg = 0;  // stored and read back

constexpr uint32_t k_irq_bits = 0x7FFu;  // the eleven interrupt lines of I_STAT and I_MASK
constexpr uint32_t k_irq_vblank = 1u << 0;

void no_sync() {}
void (*s_istat_read_sync)(void) = no_sync;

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

IoPort g_io_ports[k_io_devices] = {
    {io_openbus_read, io_openbus_write},        // None
    {io_memctrl_read, io_memctrl_write},        // MemCtrl
    {io_openbus_read, io_openbus_write},        // Sio (attached)
    {io_ram_size_read, io_ram_size_write},      // RamSize
    {io_istat_read, io_istat_write},            // IStat
    {io_imask_read, io_imask_write},            // IMask
    {io_dma_read, io_dma_write},                // Dma
    {io_timers_read, io_timers_write},          // Timers
    {io_openbus_read, io_openbus_write},        // Cdrom (attached)
    {io_openbus_read, io_openbus_write},        // Gpu (attached)
    {io_openbus_read, io_openbus_write},        // Mdec (attached)
    {io_openbus_read, io_openbus_write},        // Spu (attached)
    {io_expansion2_read, io_expansion2_write},  // Expansion2
};

void io_attach_port(IoDevice device, IoPort port) {
    g_io_ports[size_t(device)] = {port.read ? port.read : io_openbus_read, port.write ? port.write : io_openbus_write};
}

void io_attach_istat_read_sync(void (*sync)(void)) { s_istat_read_sync = sync ? sync : no_sync; }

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
uint32_t io_memctrl_read(uint32_t p, uint32_t n) { return io_lane_of(s_mem_ctrl[(p - k_io_first) >> 2], p, n); }
void io_memctrl_write(uint32_t p, uint32_t value, uint32_t n) {
    uint32_t& w = s_mem_ctrl[(p - k_io_first) >> 2];
    w = n == 4 ? value : io_lane_merge(w, p, n, value);
}

uint32_t io_ram_size_read(uint32_t p, uint32_t n) {
    return word_register_reachable(p, n, k_io_ram_size) ? io_lane_of(s_ram_size_reg, p, n) : io_openbus_read(p, n);
}
void io_ram_size_write(uint32_t p, uint32_t value, uint32_t n) {
    if (!word_register_reachable(p, n, k_io_ram_size)) return io_openbus_write(p, value, n);
    s_ram_size_reg = n == 4 ? value : io_lane_merge(s_ram_size_reg, p, n, value);
}

// I_STAT: the SIO port is brought up to date first, so a read sees its latest interrupt.
uint32_t io_istat_read(uint32_t p, uint32_t n) {
    if (!word_register_reachable(p, n, k_io_istat)) return io_openbus_read(p, n);
    s_istat_read_sync();
    return io_lane_of(i_stat, p, n);
}
void io_istat_write(uint32_t p, uint32_t value, uint32_t n) {
    if (!word_register_reachable(p, n, k_io_istat)) return io_openbus_write(p, value, n);
    istat_ack(value << io_lane_shift(p, n), io_lane_mask(p, n));
}

uint32_t io_imask_read(uint32_t p, uint32_t n) {
    return word_register_reachable(p, n, k_io_imask) ? io_lane_of(i_mask, p, n) : io_openbus_read(p, n);
}
void io_imask_write(uint32_t p, uint32_t value, uint32_t n) {
    if (!word_register_reachable(p, n, k_io_imask)) return io_openbus_write(p, value, n);
    interrupt_write_mask_masked(value << io_lane_shift(p, n), io_lane_mask(p, n), uint8_t(n * 8));
}

// DMA: words whole; halves and bytes are lanes of the word register, written through its mask.
constexpr uint32_t k_dma_channels_end = io_window(IoDevice::Dma).first + 7 * 16;  // DPCR follows
uint32_t io_dma_read(uint32_t p, uint32_t n) {
    if ((p & 0xF) < 4 && p < k_dma_channels_end) ++g_mmio_volatile_count;  // a channel's MADR
    return n == 4 ? dma_read(p) : io_lane_of(dma_read(io_word_of(p)), p, n);
}
void io_dma_write(uint32_t p, uint32_t value, uint32_t n) {
    if (n == 4) dma_write(p, value);
    else dma_write_masked(io_word_of(p), value << io_lane_shift(p, n), io_lane_mask(p, n));
}

// Root counters: words and halves reach the counter at their address; a byte read is open bus, a
// byte write is merged into the register's current value (a read of the mode register clears its
// reached flags, as the console's does).
uint32_t io_timers_read(uint32_t p, uint32_t n) {
    return n == 1 ? io_openbus_read(p, n) : timers_read(p) & io_width_mask(n);
}
void io_timers_write(uint32_t p, uint32_t value, uint32_t n) {
    if (n == 1) timers_write(io_word_of(p), io_lane_merge(timers_read(io_word_of(p)), p, 1, value));
    else timers_write(p, value);
}

// Expansion region 2: nothing is attached; words and bytes read 0 and drop their stores without
// counting, halves are open bus.
uint32_t io_expansion2_read(uint32_t p, uint32_t n) { return n == 2 ? io_openbus_read(p, n) : 0; }
void io_expansion2_write(uint32_t p, uint32_t value, uint32_t n) {
    if (n == 2) io_openbus_write(p, value, n);
}
