// Instruction-cache timing model: the tags of the R3000A's 4 KiB direct-mapped instruction cache
// (one per instruction word, four words to a 16-byte line). Only timing is modelled; instruction
// bytes always come from guest memory. The hit test is inline (psx_inl_icache_fetch in
// core/psx_inline.h).
#pragma once
#include <cstdint>

#include "core/psx_inline.h"

struct CPUState;

constexpr uint32_t PSX_ICACHE_WORDS = 1024;

extern "C" {
// -1 until the PSX_ICACHE switch is read, then 0 or 1.
extern int g_psx_icache_active;
// Counts every change of the tags (fills, resets, shadow swaps, restores): tags seen to hit stay
// hits while it does not move.
extern uint32_t g_psx_icache_fills;

// Times one fetch at guest address addr: a miss charges the refill and loads the line. The three
// names are the same operation (translated code, the interpreter, overlay shards).
void psx_icache_fetch(CPUState* ctx, uint32_t addr);
void psx_icache_fetch_fn(CPUState* ctx, uint32_t addr);
// Reads the switch and invalidates every line.
void psx_icache_reset(void);
int psx_icache_enabled(void);

// Shadow copies for the overlay pipeline's replay of a recorded block.
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);

// Snapshot section 16: the 1,024 tags, u32 little-endian. A read of any other size than 4,096
// bytes is refused unchanged.
uint32_t psx_icache_snapshot_bytes(void);
void psx_icache_snapshot_write(void* buf);
int psx_icache_snapshot_read(const void* buf, uint32_t size);
}
