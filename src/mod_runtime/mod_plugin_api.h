// The plugin interface: the functions native plugins call (unmangled names beginning psx_mod_),
// and the function-entry hooks plugins may place on guest addresses. Activation and vblank
// callbacks are registered by id in the plugin registry (mods/mod_plugins.h) and run through
// mod_runtime_activate_plugins and mod_runtime_on_vblank (mod_runtime.h).
//
// Every function answers int 1 for success and 0 for a refusal (or "no"), and prints nothing.
// Text results are copied with their terminating NUL only when they fit whole: a destination that
// is too small receives an empty string, never a truncated value. All calls happen on the main
// thread; callbacks must not block.
#pragma once
#include <cstdint>

#include "mods/mod_plugins.h"

extern "C" {

// A function-entry callback: the guest CPU context's 32 general registers (writable, register 0
// first) and the guest address being entered.
typedef void (*psx_mod_function_entry_fn)(uint32_t* regs, uint32_t address);

// Non-zero once the game proper has started.
int psx_mod_game_started(void);
// The effective value of an option of a package feature of the committed plan.
int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* dest,
                         uint32_t dest_size);
// The selected resource of `kind` of the plugin whose callback is running (0 outside callbacks).
int psx_mod_current_resource_path(const char* kind, char* dest, uint32_t dest_size);

// Guest memory through the memory bus (any segment).
uint8_t psx_mod_read_byte(uint32_t address);
uint16_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint8_t value);
void psx_mod_write_half(uint32_t address, uint16_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
// Stores an instruction word and marks it as changed code, so the new instruction is interpreted.
void psx_mod_write_code_word(uint32_t address, uint32_t value);
// Zeroed guest memory in the mod region (or one GPU DMA can read); 0 when refused.
uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment);

// Display facts: the widescreen margin in guest pixels and the displayed size.
int psx_mod_widescreen_x_margin(void);
int psx_mod_display_width(void);
int psx_mod_display_height(void);

// Calls `callback` each time the interpreter is about to run guest code at exactly `address` (no
// segment folding). Refused for an empty name, address 0, no callback, or a name and address
// already registered. Registrations live for the whole process.
int psx_mod_register_function_entry_plugin(const char* name, uint32_t address, psx_mod_function_entry_fn callback);
// The interpreter's hook: runs the callbacks registered for `address`, in registration order.
void psx_mod_function_entry(uint32_t* regs, uint32_t address);
}
