// Registry of translated BIOS backends and the active one.
#pragma once
#include <cstdint>

#include "core/psx_tables.h"

extern "C" {

struct psx_bios_image_desc {
    uint32_t kbless_ram_lo;     // RAM kernel window [lo, hi); lo == hi: no window
    uint32_t kbless_ram_hi;
    uint32_t kbless_rom_off;    // ROM offset the kernel window is copied from
    uint32_t shell_entry_phys;  // nonzero: boot skip possible
    uint32_t deliver_event_ret; // nonzero: call HLE possible
    uint32_t size;
    uint32_t crc32;
    uint32_t image_wordsum;
    const char* sha256;         // 64 lower-case hex digits
    const char* image_id;
    uint32_t bundled;
};

// Addresses that belong to one BIOS translation rather than to the runtime: the dispatcher's
// windows and table, and the store sites the bus guards. A zero site or an empty window means
// the BIOS has none.
struct psx_bios_constants {
    const psx_dispatch_entry* dispatch_table;  // sorted by addr
    uint32_t dispatch_count;
    uint32_t shell_lo, shell_hi;            // physical RAM window of the BIOS shell copy
    uint32_t shell_rom_delta;               // RAM shell address + delta = ROM address
    uint32_t rom_kernel_lo, rom_kernel_hi;  // physical ROM range of the kernel image
    uint32_t rom_kernel_ram_delta;          // ROM kernel address - delta = RAM kernel address
    uint32_t gp0_ram_send_site;             // store site that sends a RAM word to GP0 (source = a0 - 4)
    uint32_t boot_scratch_clear_site;       // word stores to RAM 0-15 dropped after game start
    uint32_t boot_scratch_word0_sites[8];   // word stores to RAM 0 dropped after game start
    uint32_t card_evcb_store_site;          // memory-card event status store site
};

struct psx_bios_backend {
    const psx_bios_image_desc* image;
    void (*dispatch)(CPUState* ctx, uint32_t pc);
    void (*dispatch_call)(CPUState* ctx, uint32_t pc, uint32_t ret);
    const psx_bios_kernel_body* kernel_bodies;
    uint32_t kernel_body_count;
    const psx_bios_constants* constants;
};

extern const psx_bios_backend* const* psx_bios_registry;
extern uint32_t psx_bios_registry_count;
extern const psx_bios_backend* psx_bios_active;
extern psx_bios_image_desc psx_bios_image;
extern const psx_bios_kernel_body* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern int32_t g_psx_dispatch_depth;

void psx_dispatch(CPUState* ctx, uint32_t pc);
void psx_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t ret);
const psx_bios_backend* psx_bios_find(const char* name);
const psx_bios_backend* psx_bios_bundled(void);
int psx_bios_has_selectable(void);
int psx_bios_activate(const psx_bios_backend* backend);
// The active backend's constants (an all-empty record before activation).
const psx_bios_constants* psx_bios_constants_active(void);
// Makes `entries` the built-in registry (the board attaches the compiled-in one at start-up) and
// the current one; null detaches it. Until then the registry is empty.
void psx_bios_registry_attach(const psx_bios_backend* const* entries, uint32_t count);
// Replaces the registry (null restores the built-in one).
void psx_bios_registry_set(const psx_bios_backend* const* entries, uint32_t count);

// Compiled-in registry, provided by the generated BIOS unit (the board attaches it).
extern const psx_bios_backend* const k_psx_bios_registry[];
extern const uint32_t k_psx_bios_registry_count;
}
