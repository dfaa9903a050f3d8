// The I/O map: one table that says, for every physical address of the bus's I/O window
// 0x1F801000-0x1F803FFF, which device answers it and how long a load from it takes, and each
// device's port: how an access of each width reaches it (a read and a write function of the bus).
//
// The bus routes every I/O access through this table and the ports, the timed loads look up their
// wait class in it, and each device takes its register window from it; a new device adds one row
// and its port. The bus keeps the ports of the registers it holds itself; the board attaches the
// others at start-up (io_attach_port), and until then their rows are open bus. Addresses that no
// row covers are open bus: reads give 0 and count in g_io_openbus_reads, writes are dropped and
// count in g_io_openbus_writes. A row may also be open bus on purpose (device None): the gaps that
// the console still times as part of a neighbouring block.
//
// Invariants, checked at compile time below and walked by a test: rows lie inside the window,
// start and end on word boundaries, are sorted and never overlap, and each device's rows are
// contiguous, so a device's window is exactly the span of its rows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>

// The bus's I/O window.
constexpr uint32_t k_io_first = 0x1F801000u;
constexpr uint32_t k_io_last = 0x1F803FFFu;

enum class IoDevice : uint8_t {
    None,        // open bus
    MemCtrl,     // memory-control registers, kept by the bus
    Sio,         // SIO0 (pads and memory cards) and SIO1
    RamSize,     // RAM size register, kept by the bus
    IStat,       // interrupt status, kept by the bus
    IMask,       // interrupt mask, kept by the bus
    Dma,
    Timers,      // root counters
    Cdrom,
    Gpu,
    Mdec,
    Spu,
    Expansion2,  // expansion region 2: reads 0, drops writes, counts neither as open bus
};
constexpr size_t k_io_devices = size_t(IoDevice::Expansion2) + 1;

// Access time of a load from the row (core/psx_loads.cpp holds the cycles of each class).
enum class IoWait : uint8_t { Flat, Device, Cdrom, Spu };

// A port: the access of one width (1, 2 or 4 bytes) at physical address p. Write values arrive
// masked to the width.
using IoReadFn = uint32_t (*)(uint32_t p, uint32_t width);
using IoWriteFn = void (*)(uint32_t p, uint32_t value, uint32_t width);
struct IoPort {
    IoReadFn read;
    IoWriteFn write;
};

struct IoRow {
    uint32_t first, last;  // physical, inclusive
    IoDevice device;
    IoWait wait;
    // Reads return what the device last settled on, which changes only at a device event or
    // through a write, and have no effect of their own (an I_STAT read's tick of the SIO does
    // nothing unless sio_tick_pending). An idle loop polling such a register can be skipped up to
    // the next event (core/psx_cycles.cpp). A port whose row holds a moving register counts the
    // reads of that one in g_mmio_volatile_count itself.
    bool poll_stable = false;
    // Reads (writes) move no timed device's next event, so the device schedule keeps its last
    // answer across them (core/psx_cycles.cpp): the GPU is not a timed device and neither starts
    // nor paces a transfer; the DMA registers read back without effect. An SIO read may step the
    // port's acknowledge countdown: its port tells the schedule when that moved the SIO's event.
    bool reads_keep_events = false;
    bool writes_keep_events = false;
};

// The ports of the registers the bus keeps itself (core/io_map.cpp), and open bus, the port of a
// device not attached. Each states its width rules where defined.
uint32_t io_openbus_read(uint32_t p, uint32_t width);
void io_openbus_write(uint32_t p, uint32_t value, uint32_t width);
uint32_t io_memctrl_read(uint32_t p, uint32_t width);
void io_memctrl_write(uint32_t p, uint32_t value, uint32_t width);
uint32_t io_ram_size_read(uint32_t p, uint32_t width);
void io_ram_size_write(uint32_t p, uint32_t value, uint32_t width);
uint32_t io_istat_read(uint32_t p, uint32_t width);
void io_istat_write(uint32_t p, uint32_t value, uint32_t width);
uint32_t io_imask_read(uint32_t p, uint32_t width);
void io_imask_write(uint32_t p, uint32_t value, uint32_t width);
uint32_t io_dma_read(uint32_t p, uint32_t width);
void io_dma_write(uint32_t p, uint32_t value, uint32_t width);
uint32_t io_timers_read(uint32_t p, uint32_t width);
void io_timers_write(uint32_t p, uint32_t value, uint32_t width);
uint32_t io_expansion2_read(uint32_t p, uint32_t width);
void io_expansion2_write(uint32_t p, uint32_t value, uint32_t width);

// Attaches the port of a device the bus does not keep (the board's, at start-up): every row of the
// device then reaches it. A null function leaves that direction open bus.
void io_attach_port(IoDevice device, IoPort port);

// The port of each device, indexed by IoDevice (io_port reads it; only io_attach_port writes it).
extern IoPort g_io_ports[k_io_devices];
inline const IoPort& io_port(IoDevice device) { return g_io_ports[size_t(device)]; }

// An I_STAT read sees the SIO's latest interrupt: the board says how the SIO is brought up to
// date first (nothing until then).
void io_attach_istat_read_sync(void (*sync)(void));

// The width rules the ports share. A lane is the byte or half of a word register that the low
// address bits select; to merge is to replace only that lane of the stored word.
constexpr uint32_t io_width_mask(uint32_t n) { return n == 4 ? 0xFFFFFFFFu : n == 2 ? 0xFFFFu : 0xFFu; }
constexpr uint32_t io_lane_shift(uint32_t p, uint32_t n) { return n == 1 ? 8 * (p & 3) : n == 2 ? 16 * ((p >> 1) & 1) : 0; }
constexpr uint32_t io_lane_mask(uint32_t p, uint32_t n) { return io_width_mask(n) << io_lane_shift(p, n); }
constexpr uint32_t io_lane_of(uint32_t word, uint32_t p, uint32_t n) { return (word >> io_lane_shift(p, n)) & io_width_mask(n); }
constexpr uint32_t io_lane_merge(uint32_t word, uint32_t p, uint32_t n, uint32_t value) {
    const uint32_t m = io_lane_mask(p, n);
    return (word & ~m) | ((value << io_lane_shift(p, n)) & m);
}
constexpr uint32_t io_word_of(uint32_t p) { return p & ~3u; }

// Zeroes the registers of the window the bus keeps itself (memory control, RAM size); part of
// memory_init.
void io_bus_registers_reset(void);

// Sorted by address.
inline constexpr IoRow k_io_map[] = {
    // first       last         device            wait
    {0x1F801000u, 0x1F801023u, IoDevice::MemCtrl, IoWait::Device},
    {0x1F801024u, 0x1F80103Fu, IoDevice::MemCtrl, IoWait::Flat},
    {0x1F801040u, 0x1F80105Fu, IoDevice::Sio, IoWait::Device, false, true},
    {0x1F801060u, 0x1F801063u, IoDevice::RamSize, IoWait::Flat},
    {0x1F801070u, 0x1F801073u, IoDevice::IStat, IoWait::Device, true},
    {0x1F801074u, 0x1F801077u, IoDevice::IMask, IoWait::Device, true},
    // Poll-stable but for MADR, which moves with every word (its port counts those reads).
    {0x1F801080u, 0x1F8010FFu, IoDevice::Dma, IoWait::Device, true, true},
    {0x1F801100u, 0x1F80112Fu, IoDevice::Timers, IoWait::Device},
    // Past the three counters: open bus, timed as the counters' block.
    {0x1F801130u, 0x1F80113Fu, IoDevice::None, IoWait::Device},
    {0x1F801800u, 0x1F801803u, IoDevice::Cdrom, IoWait::Cdrom},
    // Past the CD-ROM's four ports: open bus, timed as the CD-ROM.
    {0x1F801804u, 0x1F80180Fu, IoDevice::None, IoWait::Cdrom},
    {0x1F801810u, 0x1F801817u, IoDevice::Gpu, IoWait::Device, false, true, true},
    {0x1F801820u, 0x1F801827u, IoDevice::Mdec, IoWait::Device},
    {0x1F801C00u, 0x1F801FFFu, IoDevice::Spu, IoWait::Spu},
    {0x1F802000u, 0x1F802FFFu, IoDevice::Expansion2, IoWait::Flat},
};
constexpr size_t k_io_rows = std::size(k_io_map);

// What answers an address that no row covers.
inline constexpr IoRow k_io_open_bus = {k_io_first, k_io_last, IoDevice::None, IoWait::Flat};

// Registers the bus and its neighbours address one by one, named from the table.
struct IoWindow {
    uint32_t first, last;
    constexpr bool contains(uint32_t p) const { return p >= first && p <= last; }
};

// The span of a device's rows ({1, 0}, containing nothing, for a device without rows).
constexpr IoWindow io_window(IoDevice d) {
    IoWindow w{1, 0};
    for (const IoRow& r : k_io_map) {
        if (r.device != d) continue;
        if (w.first > w.last) w = {r.first, r.last};
        else w.last = r.last;
    }
    return w;
}

constexpr uint32_t k_io_gp0 = io_window(IoDevice::Gpu).first;       // GP0 writes, GPUREAD reads
constexpr uint32_t k_io_gp1 = io_window(IoDevice::Gpu).first + 4;   // GP1 writes, GPUSTAT reads
constexpr uint32_t k_io_mdec_data = io_window(IoDevice::Mdec).first;         // command/data, response
constexpr uint32_t k_io_mdec_control = io_window(IoDevice::Mdec).first + 4;  // control, status
constexpr uint32_t k_io_sio0_last = io_window(IoDevice::Sio).first + 0xF;    // SIO0's registers end here
constexpr uint32_t k_io_ram_size = io_window(IoDevice::RamSize).first;
constexpr uint32_t k_io_istat = io_window(IoDevice::IStat).first;
constexpr uint32_t k_io_imask = io_window(IoDevice::IMask).first;

// ---- lookup: one byte per word of the window, the row index or k_io_rows for open bus ----

struct IoIndex {
    uint8_t row[(k_io_last - k_io_first + 1) / 4];
};

constexpr IoIndex io_build_index() {
    IoIndex ix{};
    for (uint8_t& r : ix.row) r = uint8_t(k_io_rows);
    for (size_t i = 0; i < k_io_rows; ++i)
        for (uint32_t a = k_io_map[i].first; a <= k_io_map[i].last; a += 4) ix.row[(a - k_io_first) / 4] = uint8_t(i);
    return ix;
}
inline constexpr IoIndex k_io_index = io_build_index();

// The row that answers physical address p of the window (k_io_first <= p <= k_io_last).
constexpr const IoRow& io_row_at(uint32_t p) {
    const uint8_t i = k_io_index.row[(p - k_io_first) >> 2];
    return i < k_io_rows ? k_io_map[i] : k_io_open_bus;
}

constexpr bool io_map_well_formed() {
    for (size_t i = 0; i < k_io_rows; ++i) {
        const IoRow& r = k_io_map[i];
        if (r.first < k_io_first || r.last > k_io_last || r.first > r.last) return false;
        if ((r.first & 3) != 0 || (r.last & 3) != 3) return false;
        if (i > 0 && r.first <= k_io_map[i - 1].last) return false;  // sorted, no overlap
        // A device's rows are contiguous: nothing else lies inside its window.
        if (r.device != IoDevice::None) {
            const IoWindow w = io_window(r.device);
            for (const IoRow& o : k_io_map)
                if (o.device != r.device && o.first <= w.last && o.last >= w.first) return false;
        }
    }
    return k_io_rows < 255;
}
static_assert(io_map_well_formed(), "I/O map rows must be word-aligned, sorted, disjoint and inside the window");
