// The guest physical address space: RAM, scratchpad, BIOS ROM, mod memory windows, the I/O
// window routed to each device, and the registers the bus keeps itself.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/exec_state.h"
#include "diagnostics/data_shards.h"
#include "diagnostics/debug_hooks.h"

extern "C" {
// Non-zero while some saved game option waits for its field's first store: every RAM store then
// goes through the game_options_store hook (machine_hooks.h). Its owner arms and disarms it.
extern int g_game_options_stores_armed;

constexpr uint32_t PSX_RAM_SIZE = 0x200000;
constexpr uint32_t PSX_SCRATCH_SIZE = 0x400;
constexpr uint32_t PSX_BIOS_SIZE = 0x80000;
constexpr uint32_t PSX_MOD_WINDOW_SIZE = 0x100000;

// The memory map's landmarks (physical addresses unless said).
constexpr uint32_t PSX_PHYS_MASK = 0x1FFFFFFFu;       // folds KUSEG, KSEG0 and KSEG1 together
constexpr uint32_t PSX_NOT_RAM_BITS = 0x1F800000u;    // an address with none of these set is RAM
constexpr uint32_t PSX_RAM_OFFSET_MASK = PSX_RAM_SIZE - 1;  // RAM mirrors every 2 MiB
constexpr uint32_t PSX_EXP1_BASE = 0x1F000000u;       // expansion region 1: mod memory, else all ones
constexpr uint32_t PSX_SCRATCH_BASE = 0x1F800000u;
constexpr uint32_t PSX_BIOS_BASE = 0x1FC00000u;
constexpr uint32_t PSX_MOD_GPU_DMA_BASE = 0xF00000u;  // matched on the low 24 bits of any address
constexpr uint32_t PSX_KSEG2_BASE = 0xC0000000u;      // virtual; from here on accesses are ignored
constexpr uint32_t PSX_CACHE_CONTROL_ADDR = 0xFFFE0130u;  // virtual, in KSEG2; word accesses only
constexpr uint32_t PSX_D44_WATCH_OFFSET = 0x79D44u;   // RAM word whose stores g_d44_ring records

extern uint8_t* const g_psx_ram;  // host pointer to the 2 MiB guest RAM, fixed for the process
extern uint32_t i_stat;           // I_STAT, 11 bits used
extern uint32_t i_mask;           // I_MASK, 11 bits used

extern uint64_t g_io_openbus_reads, g_io_openbus_writes;
extern uint64_t g_kseg2_ignored_reads, g_kseg2_ignored_writes;
extern uint64_t g_mmio_access_count, g_guest_store_count, g_vblank_ack_count;
// I/O accesses that a loop cannot repeat without running them: every write, and every read of a
// register that is not poll-stable (core/io_map.h).
extern uint64_t g_mmio_volatile_count;

// Guest access entry points: what the CPU context's six slots hold.
uint32_t psx_read_word(uint32_t addr);
uint32_t psx_read_half(uint32_t addr);
uint32_t psx_read_byte(uint32_t addr);
void psx_write_word(uint32_t addr, uint32_t value);
void psx_write_half(uint32_t addr, uint32_t value);
void psx_write_byte(uint32_t addr, uint32_t value);
uint32_t psx_guest_read_word(uint32_t addr);
uint32_t psx_guest_read_half(uint32_t addr);
uint32_t psx_guest_read_byte(uint32_t addr);

// Raw accesses, after KSEG2, cache control and cache isolation have been handled.
uint32_t psx_read_word_raw(uint32_t addr);
uint32_t psx_read_half_raw(uint32_t addr);
uint32_t psx_read_byte_raw(uint32_t addr);
void psx_write_word_raw(uint32_t addr, uint32_t value);
void psx_write_half_raw(uint32_t addr, uint32_t value);
void psx_write_byte_raw(uint32_t addr, uint32_t value);
// The word and half reads of the I/O window at physical address phys (k_io_first..k_io_last):
// the devices are brought to the present first, as for every I/O access.
uint32_t mmio_read32(uint32_t phys);
uint32_t mmio_read16(uint32_t phys);

void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, uint8_t width);

// Resets the bus and loads the BIOS image (the file's first 524,288 bytes); a file that is missing,
// not a regular file or shorter stops the program with status 1.
void memory_init(const char* bios_path);
// The same with the BIOS file already read: `image` holds its first `size` bytes, of which the
// first 524,288 are loaded; a shorter image stops the program as a short file does. `name`
// names the file in that message. `image` may be memory_bios_rom_storage() itself: the bytes are
// then taken where they are.
void memory_init_image(const char* name, const uint8_t* image, size_t size);
// The BIOS ROM's own 524,288 bytes, for a loader that reads an image file straight into place and
// then hands them to memory_init_image (no second buffer, no copy). Only for loading before that
// call: written while the machine runs, it would change the ROM under the guest.
uint8_t* memory_bios_rom_storage(void);
uint8_t* memory_get_ram_ptr(void);
uint8_t* memory_get_scratchpad_ptr(void);
const uint8_t* memory_get_bios_ptr(void);
void memory_clear_low_boot_scratch(void);
void memory_set_sr_ptr(uint32_t* sr);
uint32_t memory_get_sr(void);
uint32_t memory_get_bios_checksum(void);

struct psx_imask_trace_rec {
    uint32_t old_mask;
    uint32_t new_mask;
    uint32_t func;
    uint32_t pc;
    uint8_t width;
    uint8_t set;
    uint8_t cleared;
    uint8_t in_exception;
};
uint32_t memory_get_imask_bit7_set_count(void);
uint32_t memory_get_imask_bit7_clear_count(void);
const psx_imask_trace_rec* memory_get_imask_trace(int* out_index, int* out_total);

struct psx_d44_rec {
    uint64_t seq;
    uint32_t new_value;
    uint32_t old_value;
    uint32_t store_site;
    int32_t dma_depth;
    uint32_t dma_ch;
    uint32_t dma_madr;
    uint32_t dma_bcr;
    uint32_t frame;
};
extern psx_d44_rec g_d44_ring[32];
extern uint64_t g_d44_seq;

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t addr);
}

// No switch makes the bus's reads observed: no load/store shadow recording or replaying, no data
// shard recording, no RAM read watch. While it holds, a read of RAM or the scratchpad gives what
// the read entries would give, read in place.
inline bool psx_reads_unobserved() {
    return (g_ls_mode | g_ls_replay_active | g_ds_recording | g_ram_read_watch_active) == 0;
}
