// The guest memory bus: the storage behind every guest address (RAM, scratchpad, BIOS ROM and
// the two mod windows), the six access entry points with their shadow-check, shard and
// cache-isolation rules, the guarded RAM stores, and the I_MASK write. The I/O window is routed
// through the I/O map (core/io_map.h). The common RAM access is kept to a few tests: every rarely
// armed observer is behind a flag tested first.
#include "core/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/exec_state.h"
#include "core/machine_hooks.h"
#include "core/dma.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/io_map.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_switch.h"
#include "core/ram_store.h"
#include "core/store_observers.h"
#include "core/vx_assert.h"
#include "diagnostics/card_data_writes.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/parity_trace.h"
#include "core/host_state.h"
#include "platform/host_memory.h"
#include "platform/host_paths.h"

namespace {

alignas(64) uint8_t s_ram[PSX_RAM_SIZE];
alignas(64) uint8_t s_scratchpad[PSX_SCRATCH_SIZE];
alignas(64) uint8_t s_bios_rom[PSX_BIOS_SIZE];
alignas(64) uint8_t s_mod_memory[PSX_MOD_WINDOW_SIZE];
alignas(64) uint8_t s_mod_gpu_dma_memory[PSX_MOD_WINDOW_SIZE];
uint32_t s_mod_memory_used = 0;
uint32_t s_mod_gpu_dma_memory_used = 0;

uint32_t s_cache_ctrl = 0;
uint32_t s_bios_checksum = 0;
int s_ls_op_active = 0;
int s_vesk_evcb_protect = -1;

psx_imask_trace_rec s_imask_trace[4096];
int s_imask_trace_idx = 0;
int s_imask_trace_count = 0;
uint32_t s_imask_bit7_set_count = 0;
uint32_t s_imask_bit7_clear_count = 0;

// Game code sites that clear RAM word 0 during boot; the game relies on it staying clear.
constexpr uint32_t k_game_word0_sites[] = {0x80012434u, 0x800125ACu};

// The memory-card event control block the card event guard protects, by the BIOS's layout (class,
// status, event kind, mode): the guard drops the store of PSX_RAM_GUARDED_WORD (the BIOS arming the event
// again) over a status that already says the event happened.
constexpr uint32_t k_evcb_class_card = 0xF0000011u;    // the class word, just before the status
constexpr uint32_t k_evcb_status_happened = 0x4000;    // the status the guard keeps
constexpr uint32_t k_evcb_mode_no_handler = 0x2000;    // the mode word, 8 bytes after the status
constexpr uint32_t k_evcb_card_kinds[] = {0x4, 0x100, 0x200, 0x2000, 0x8000};  // the event-kind word after it

template <int N> inline uint32_t load_le(const uint8_t* p) {
    if constexpr (N == 4) { uint32_t v; std::memcpy(&v, p, 4); return v; }
    else if constexpr (N == 2) { uint16_t v; std::memcpy(&v, p, 2); return v; }
    else return *p;
}
template <int N> inline void store_le(uint8_t* p, uint32_t v) {
    if constexpr (N == 4) std::memcpy(p, &v, 4);
    else if constexpr (N == 2) { const uint16_t h = uint16_t(v); std::memcpy(p, &h, 2); }
    else *p = uint8_t(v);
}
// Offsets inside a region are aligned to the access width, so no access can run past the end of
// its array (the CPU raises address errors before an unaligned access reaches the bus).
template <int N> constexpr uint32_t align(uint32_t off) { return off & ~uint32_t(N - 1); }
template <int N> constexpr uint32_t all_ones() { return N == 4 ? 0xFFFFFFFFu : N == 2 ? 0xFFFFu : 0xFFu; }

}  // namespace

extern "C" {
uint8_t* const g_psx_ram = s_ram;
uint32_t* g_memory_sr_ptr = nullptr;
int g_game_options_stores_armed = 0;
uint32_t g_psx_store_observers = 0;
uint32_t i_stat = 0;
uint32_t i_mask = 0;
uint64_t g_io_openbus_reads = 0, g_io_openbus_writes = 0;
uint64_t g_kseg2_ignored_reads = 0, g_kseg2_ignored_writes = 0;
uint64_t g_mmio_access_count = 0, g_guest_store_count = 0, g_vblank_ack_count = 0;
uint64_t g_mmio_volatile_count = 0;
psx_d44_rec g_d44_ring[32];
uint64_t g_d44_seq = 0;
}

namespace {

// The I/O window: every access first brings the devices to the present cycle, then goes to the
// port of the device of the I/O map's row for its address. (Inline in each entry: the polled
// registers come this way thousands of times a frame.)
template <int N> PSX_INL uint32_t io_read(uint32_t p) {
    VX_HOT_ASSERT(p >= k_io_first && p <= k_io_last);
    const IoRow& row = io_row_at(p);
    psx_devices_io_sync(row.reads_keep_events);
    ++g_mmio_access_count;
    if (!row.poll_stable) ++g_mmio_volatile_count;
    const uint32_t v = io_port(row.device).read(p, N);
    if (__builtin_expect(g_debug_mmio_trace_active, 0)) debug_server_trace_mmio_read(p, v, uint8_t(N));
    return v;
}

template <int N> PSX_INL void io_write(uint32_t p, uint32_t value) {
    const IoRow& row = io_row_at(p);
    psx_devices_io_sync(row.writes_keep_events);
    ++g_mmio_access_count;
    ++g_mmio_volatile_count;
    value &= all_ones<N>();
    if (__builtin_expect(g_debug_mmio_trace_active, 0)) debug_server_trace_mmio_write(p, value, uint8_t(N));
    io_port(row.device).write(p, value, N);
}

bool evcb_protect_on() {
    if (s_vesk_evcb_protect < 0) s_vesk_evcb_protect = psx_switch_begins_1("PSX_VESK_CARD_EVCB_PROTECT");
    return s_vesk_evcb_protect == 1;
}

uint32_t ram_word(uint32_t off) { return load_le<4>(s_ram + (off & 0x1FFFFCu)); }

// Word stores the BIOS and game make into state the runtime owns after game start.
bool word_store_guarded(uint32_t off, uint32_t value) {
    if (!fntrace_is_game_started()) return false;
    const uint32_t site = g_debug_last_store_pc;
    const psx_bios_constants* bc = psx_bios_constants_active();
    if (off <= 15 && bc->boot_scratch_clear_site && site == bc->boot_scratch_clear_site) return true;
    if (off == 0) {
        for (uint32_t s : k_game_word0_sites)
            if (site == s) return true;
        for (uint32_t s : bc->boot_scratch_word0_sites)
            if (s && site == s) return true;
    }
    if (value == PSX_RAM_GUARDED_WORD && bc->card_evcb_store_site && site == bc->card_evcb_store_site &&
        evcb_protect_on() && off > 3 && off + 8 <= PSX_RAM_OFFSET_MASK && ram_word(off) == k_evcb_status_happened &&
        ram_word(off - 4) == k_evcb_class_card && ram_word(off + 8) == k_evcb_mode_no_handler) {
        const uint32_t kind = ram_word(off + 4);
        for (uint32_t k : k_evcb_card_kinds)
            if (kind == k) return true;
    }
    return false;
}

void record_d44(uint32_t off, uint32_t value) {
    psx_d44_rec& r = g_d44_ring[g_d44_seq % 32];
    r.seq = g_d44_seq++;
    r.new_value = value;
    r.old_value = ram_word(off);
    r.store_site = g_debug_last_store_pc;
    r.dma_depth = g_dma_exec_depth;
    r.dma_ch = uint32_t(g_dma_cur_ch);
    r.dma_madr = g_dma_cur_madr;
    r.dma_bcr = g_dma_cur_bcr;
    r.frame = uint32_t(host_frame_count());
}

// Every RAM store ends here. The common case is a few flag and bit tests: each observer is called
// only while armed, and code tracking only for pages where it has something to do.
template <int N> void ram_store(uint32_t a, uint32_t value) {
    const uint32_t off = align<N>(a & PSX_RAM_OFFSET_MASK);
    value &= all_ones<N>();
    // A saved game option replaces the game's default at its first store; observers see the result.
    if (__builtin_expect(g_game_options_stores_armed, 0)) value = g_psx_mods->game_options_store(off, N, value);
    if constexpr (N == 4) {
        // Only stores to the low boot scratch, of the card event status or to the watched word
        // can be guarded or recorded.
        if (__builtin_expect(off <= 15 || value == PSX_RAM_GUARDED_WORD || off == PSX_D44_WATCH_OFFSET, 0)) {
            if (word_store_guarded(off, value)) return;
            if (off == PSX_D44_WATCH_OFFSET) record_d44(off, value);
        }
    }
    if (__builtin_expect(g_debug_write_watch_active, 0))
        debug_server_trace_write_check(off, load_le<N>(s_ram + off), value, uint8_t(N));
    if (__builtin_expect(g_parity_trace_armed, 0)) {
        const uint32_t initiator =
            (g_dma_exec_depth >= 1 && g_dma_initiator_pc) ? g_dma_initiator_pc : g_debug_last_store_pc;
        parity_trace_note_write(off, N, initiator);
    }
    if (__builtin_expect(g_card_data_writes_armed, 0)) card_data_writes_check(off, value, uint8_t(N));
    dirty_ram_track_store(off, N, value);
    store_le<N>(s_ram + off, value);
}

// The I/O window is tested right after RAM: no mod window can reach it (the GPU DMA window by
// the low 24 bits of any address, the mod memory from expansion region 1's base).
static_assert((k_io_first & 0xFFFFFFu) < PSX_MOD_GPU_DMA_BASE && (k_io_last & 0xFFFFFFu) < PSX_MOD_GPU_DMA_BASE &&
              (k_io_last >> 24) == (k_io_first >> 24));
static_assert(k_io_first >= PSX_EXP1_BASE + PSX_MOD_WINDOW_SIZE);

template <int N> uint32_t raw_read(uint32_t a) {
    if ((a & PSX_NOT_RAM_BITS) == 0) {
        const uint32_t off = align<N>(a & PSX_RAM_OFFSET_MASK);
        const uint32_t v = load_le<N>(s_ram + off);
        if (N == 4 && g_ram_read_watch_active) debug_server_trace_ram_read_watch(off, v);
        return v;
    }
    const uint32_t p = a & PSX_PHYS_MASK;
    if (p >= k_io_first && p <= k_io_last) return io_read<N>(p);  // first after RAM: the polled registers
    const uint32_t low24 = a & 0xFFFFFFu;
    if (low24 >= PSX_MOD_GPU_DMA_BASE && uint64_t(low24 - PSX_MOD_GPU_DMA_BASE) + N <= s_mod_gpu_dma_memory_used)
        return load_le<N>(s_mod_gpu_dma_memory + align<N>(low24 - PSX_MOD_GPU_DMA_BASE));
    if (p < PSX_EXP1_BASE) return 0;
    if (uint64_t(p - PSX_EXP1_BASE) + N <= s_mod_memory_used) return load_le<N>(s_mod_memory + align<N>(p - PSX_EXP1_BASE));
    if (p < PSX_SCRATCH_BASE) return all_ones<N>();
    if (p < PSX_SCRATCH_BASE + PSX_SCRATCH_SIZE) return load_le<N>(s_scratchpad + align<N>(p - PSX_SCRATCH_BASE));
    if (p >= PSX_BIOS_BASE && p < PSX_BIOS_BASE + PSX_BIOS_SIZE) return load_le<N>(s_bios_rom + align<N>(p - PSX_BIOS_BASE));
    return 0;
}

template <int N> void raw_write(uint32_t a, uint32_t value) {
    if ((a & PSX_NOT_RAM_BITS) == 0) return ram_store<N>(a, value);
    const uint32_t p = a & PSX_PHYS_MASK;
    if (p >= k_io_first && p <= k_io_last) return io_write<N>(p, value);
    const uint32_t low24 = a & 0xFFFFFFu;
    if (low24 >= PSX_MOD_GPU_DMA_BASE && uint64_t(low24 - PSX_MOD_GPU_DMA_BASE) + N <= s_mod_gpu_dma_memory_used)
        return store_le<N>(s_mod_gpu_dma_memory + align<N>(low24 - PSX_MOD_GPU_DMA_BASE), value);
    if (p < PSX_EXP1_BASE) return;
    if (uint64_t(p - PSX_EXP1_BASE) + N <= s_mod_memory_used)
        return store_le<N>(s_mod_memory + align<N>(p - PSX_EXP1_BASE), value);
    if (p < PSX_SCRATCH_BASE) return;
    if (p < PSX_SCRATCH_BASE + PSX_SCRATCH_SIZE) {
        const uint32_t off = align<N>(p - PSX_SCRATCH_BASE);
        if (__builtin_expect(g_debug_write_watch_active, 0))
            debug_server_trace_write_check(p, load_le<N>(s_scratchpad + off), value & all_ones<N>(), uint8_t(N));
        return store_le<N>(s_scratchpad + off, value);
    }
    // BIOS ROM and unmapped addresses: dropped.
}

// The guest status register's IsC bit, through the pointer the frontend hands over (none: clear).
inline bool cache_isolated() { return g_memory_sr_ptr && (*g_memory_sr_ptr & PSX_SR_ISOLATE_CACHE); }

// Read entry point shared by the three widths.
template <int N> uint32_t entry_read(uint32_t a) {
    if (g_ls_mode == LS_MODE_REPLAY) return g_psx_exec.shadow_read(a, N, 0);
    if (N != 1 && g_ds_recording && g_dma_exec_depth == 0 && !psx_get_in_exception()) ds_note_read(a, N);
    auto access = [a]() -> uint32_t {
        if (N == 4 && a == PSX_CACHE_CONTROL_ADDR) return s_cache_ctrl;
        if (a >= PSX_KSEG2_BASE) {
            ++g_kseg2_ignored_reads;
            return 0;
        }
        return raw_read<N>(a);
    };
    if (g_ls_mode == LS_MODE_RECORD && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth <= 0) {
        s_ls_op_active = 1;
        const uint32_t v = access();
        s_ls_op_active = 0;
        if (!psx_get_in_exception()) g_psx_exec.shadow_read(a, N, v);
        return v;
    }
    return access();
}

// A CPU store with nothing in the way: no overlay cycle flush, shadow check or shard recording,
// not KSEG2 (so not cache control either), cache not isolated. It is counted and goes to the raw
// store, or straight to the I/O window's port when it falls there.
template <int N> bool plain_store(uint32_t a) {
    return !g_overlay_flush_pending_cycles && (g_ls_mode | (N == 1 ? 0 : g_ds_recording)) == 0 && a < PSX_KSEG2_BASE &&
           !cache_isolated();
}

template <int N> void entry_write(uint32_t a, uint32_t value) {
    if ((a & PSX_NOT_RAM_BITS) == 0) {
        if (psx_ram_store_unobserved<N>(a, value)) return;
    } else if (const uint32_t p = a & PSX_PHYS_MASK; p >= k_io_first && p <= k_io_last && plain_store<N>(a)) {
        // The GP0 words the guest sends come this way: where raw_write would send them, without
        // its tests of the other regions.
        ++g_guest_store_count;
        io_write<N>(p, value);
        return;
    }
    if (__builtin_expect(plain_store<N>(a), 1)) {
        ++g_guest_store_count;
        raw_write<N>(a, value);
        return;
    }
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    if (g_ls_mode == LS_MODE_REPLAY) return g_psx_exec.shadow_write(a, N, value);
    if (N != 1 && g_ds_recording) {
        if (g_dma_exec_depth > 0) ds_note_dma_write();
        else if (!psx_get_in_exception()) ds_note_write(a, N);
    }
    const bool record = g_ls_mode == LS_MODE_RECORD && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth <= 0;
    if (record && !psx_get_in_exception()) g_psx_exec.shadow_write(a, N, value);
    ++g_guest_store_count;
    if (record) s_ls_op_active = 1;
    const bool isolated = cache_isolated();
    if constexpr (N == 4) {
        if (a == PSX_CACHE_CONTROL_ADDR) s_cache_ctrl = value;
        else if (a >= PSX_KSEG2_BASE) ++g_kseg2_ignored_writes;
        else if (!isolated) raw_write<4>(a, value);
    } else {
        if (isolated) {
        } else if (a >= PSX_KSEG2_BASE) {
            ++g_kseg2_ignored_writes;
        } else {
            raw_write<N>(a, value);
        }
    }
    if (record) s_ls_op_active = 0;
}

uint32_t mod_alloc(uint8_t* window, uint32_t& used, uint32_t length, uint32_t alignment, uint32_t base) {
    if (length == 0 || (alignment & (alignment - 1)) != 0 || alignment > 4096) return 0;
    const uint32_t a = alignment ? alignment : 1;
    const uint64_t off = (uint64_t(used) + a - 1) / a * a;
    if (off > PSX_MOD_WINDOW_SIZE || PSX_MOD_WINDOW_SIZE - off < length) return 0;
    std::memset(window + off, 0, length);
    used = uint32_t(off + length);
    return base + uint32_t(off);
}

}  // namespace

extern "C" {

uint32_t psx_read_word(uint32_t a) { return entry_read<4>(a); }
uint32_t psx_read_half(uint32_t a) { return entry_read<2>(a); }
uint32_t psx_read_byte(uint32_t a) { return entry_read<1>(a); }
void psx_write_word(uint32_t a, uint32_t v) { entry_write<4>(a, v); }
void psx_write_half(uint32_t a, uint32_t v) { entry_write<2>(a, v); }
void psx_write_byte(uint32_t a, uint32_t v) { entry_write<1>(a, v); }
uint32_t psx_guest_read_word(uint32_t a) { return entry_read<4>(a); }
uint32_t psx_guest_read_half(uint32_t a) { return entry_read<2>(a); }
uint32_t psx_guest_read_byte(uint32_t a) { return entry_read<1>(a); }

uint32_t psx_read_word_raw(uint32_t a) { return raw_read<4>(a); }
uint32_t psx_read_half_raw(uint32_t a) { return raw_read<2>(a); }
uint32_t psx_read_byte_raw(uint32_t a) { return raw_read<1>(a); }
void psx_write_word_raw(uint32_t a, uint32_t v) { raw_write<4>(a, v); }
void psx_write_half_raw(uint32_t a, uint32_t v) { raw_write<2>(a, v); }
void psx_write_byte_raw(uint32_t a, uint32_t v) { raw_write<1>(a, v); }
uint32_t mmio_read32(uint32_t phys) { return io_read<4>(phys); }
uint32_t mmio_read16(uint32_t phys) { return io_read<2>(phys); }

void interrupt_write_mask_masked(uint32_t w, uint32_t m, uint8_t width) {
    const uint32_t old = i_mask;
    const uint32_t merged = ((w ^ old) & m) ^ old;
    uint32_t next = merged & 0x7FFu;
    uint8_t set = 0, cleared = 0;
    if (!(old & 0x80)) {
        set = (merged >> 7) & 1;
    } else if (!(merged & 0x80)) {
        if (g_psx_exec.card_holds_imask_bit7()) {
            next |= 0x80;
            i_stat |= 0x80;
        } else {
            cleared = 1;
        }
    }
    i_mask = next;
    psx_imask_trace_rec& r = s_imask_trace[s_imask_trace_idx];
    r = {old, next, g_debug_current_func_addr, g_debug_last_store_pc, width, set, cleared,
         uint8_t(psx_get_in_exception() ? 1 : 0)};
    s_imask_bit7_set_count += set;
    s_imask_bit7_clear_count += cleared;
    ++s_imask_trace_count;
    s_imask_trace_idx = (s_imask_trace_idx + 1) % 4096;
    g_psx_exec.imask_written(old, next);
    psx_irq_refresh_cause_ip2();
}

void memory_init(const char* path) {
    const vx::platform::FileRead f = vx::platform::read_regular_file(path ? path : "", PSX_BIOS_SIZE);
    if (f.status != vx::platform::ReadStatus::ok) {
        std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", path ? path : "(null)");
        std::exit(1);
    }
    memory_init_image(path, f.bytes.data(), f.bytes.size());
}

void memory_init_image(const char* name, const uint8_t* image, size_t size) {
    vx::platform::zero_fill(s_ram, sizeof s_ram);  // pages the guest never writes stay unmapped
    std::memset(s_scratchpad, 0, sizeof s_scratchpad);
    io_bus_registers_reset();
    i_stat = 0;
    i_mask = 0;
    dirty_ram_reset_for_boot();  // also resets kernel blessing
    if (size < PSX_BIOS_SIZE) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", name ? name : "(image)", size,
                     int(PSX_BIOS_SIZE));
        std::exit(1);
    }
    if (image != s_bios_rom) std::memcpy(s_bios_rom, image, PSX_BIOS_SIZE);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < PSX_BIOS_SIZE; i += 4) sum += load_le<4>(s_bios_rom + i);
    s_bios_checksum = sum;
}

uint8_t* memory_get_ram_ptr(void) { return s_ram; }
uint8_t* memory_get_scratchpad_ptr(void) { return s_scratchpad; }
const uint8_t* memory_get_bios_ptr(void) { return s_bios_rom; }
uint8_t* memory_bios_rom_storage(void) { return s_bios_rom; }
void memory_clear_low_boot_scratch(void) { std::memset(s_ram, 0, 16); }
void memory_set_sr_ptr(uint32_t* sr) { g_memory_sr_ptr = sr; }
uint32_t memory_get_sr(void) { return g_memory_sr_ptr ? *g_memory_sr_ptr : 0; }
uint32_t memory_get_bios_checksum(void) { return s_bios_checksum; }
uint32_t memory_get_imask_bit7_set_count(void) { return s_imask_bit7_set_count; }
uint32_t memory_get_imask_bit7_clear_count(void) { return s_imask_bit7_clear_count; }
const psx_imask_trace_rec* memory_get_imask_trace(int* out_index, int* out_total) {
    if (out_index) *out_index = s_imask_trace_idx;
    if (out_total) *out_total = s_imask_trace_count;
    return s_imask_trace;
}

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment) {
    return mod_alloc(s_mod_memory, s_mod_memory_used, length, alignment, 0x9F000000u);
}
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment) {
    return mod_alloc(s_mod_gpu_dma_memory, s_mod_gpu_dma_memory_used, length, alignment, 0x80F00000u);
}
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t a) {
    const uint32_t w = a & 0xFFFFFCu;
    if (w >= 0xF00000u && uint64_t(w - 0xF00000u) + 4 <= s_mod_gpu_dma_memory_used) return w;
    return a & 0x1FFFFCu;
}
}
