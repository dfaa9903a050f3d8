// Data-shard memoisation of guest calls. While a capture records one call of a function, the
// memory bus reports every guest word and halfword access (ds_note_read, ds_note_write); when the
// call returns, its inputs, outputs, result registers and cycles become a shard, kept in memory
// and written to "<dir>/<key>_<input CRC>.dss". A later call of the same function with the same
// argument registers and input bytes is replayed instead of run: outputs and registers are put
// back, the cycles credited, and execution continues at the return address. Anything a shard
// cannot reproduce (a device register access, a DMA write, a thread switch, a re-entry, too many
// bytes) poisons the capture, which then leaves no shard.
//
// The entry points psx_datashard_enter and psx_datashard_ret have no caller in this build, so no
// capture starts; the directory, the switch and the statistics work. Everything runs on the
// emulation thread.
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

namespace vx::debug {

struct DataShard;

// What the shards need of the machine; tests install a fake one (ds_set_bus).
struct DsBus {
    uint8_t* (*ram)();         // the 2 MiB main RAM, null before memory exists
    uint8_t* (*scratchpad)();  // the 1 KiB scratchpad, null before memory exists
    void (*write_byte)(uint32_t guest_addr, uint8_t value);
    uint64_t (*cycles)();
    // Advances the guest `n` cycles, services the devices and checks interrupts at `resume_pc`.
    void (*advance)(CPUState* ctx, uint32_t n, uint32_t resume_pc);
    // Marks RAM (physical offset, length) as possibly holding new code.
    void (*mark_executable)(uint32_t phys, uint32_t length);
};
// Null restores the machine's bus.
void ds_set_bus(const DsBus* bus);

// Drops every shard, loaded key, capture and statistic, and the directory (tests).
void ds_reset();

}  // namespace vx::debug

extern "C" {
// Set while a capture records; the memory bus reports accesses only then.
extern int g_ds_recording;

// Sets the shard directory to "<base>/<game id>/datashards" and creates every component of it
// longer than two characters. Both are required: otherwise nothing changes. Without a directory
// no shard is written or loaded.
void ds_init(const char* base_dir, const char* game_id);
// The shard directory, "" before ds_init.
const char* ds_dir(void);
void ds_set_enabled(int flag);
// The statistics as JSON members without braces; returns the length written (0 when the buffer
// is too small).
int ds_stats_json(char* buf, size_t size);

// Returns 1 when the call was replayed (the caller continues at ctx->pc), else 0.
int psx_datashard_enter(CPUState* ctx, uint32_t key);
// Ends the capture of the returning call.
void psx_datashard_ret(CPUState* ctx);

// Bus reports while recording.
void ds_note_read(uint32_t addr, uint32_t size);
void ds_note_write(uint32_t addr, uint32_t size);
void ds_note_dma_write(void);
void ds_note_thread_switch(void);
void ds_note_mmio(void);

// Loads the key's shard files, once per key (at most 256 keys are ever loaded).
void ds_load_key(uint32_t key);
// Writes the shard's file; 1 when written.
int ds_persist(const vx::debug::DataShard* shard);
}
