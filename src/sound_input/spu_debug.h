// Read-only views of the SPU for the debug server, and the SPU event ring. Nothing here changes
// what the SPU plays. Each record is zero-filled before it is filled; a null record does nothing.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sound_input/spu.h"

extern "C" {

struct SpuDebugInfo {
    uint32_t ctrl;         // SPUCNT
    uint32_t active_mask;  // bit v: voice v sounds
    int16_t main_l, main_r;  // effective main volume, halved
    uint16_t cd_l, cd_r;     // CD volume registers
    uint32_t key_on_count;
    uint64_t render_frames, nonzero_frames;
    uint32_t last_peak, peak;
    uint32_t cd_frames;    // CD-audio frames waiting in the input
    uint64_t cd_push_frames, cd_overflow_frames, cd_underflow_frames;
};

struct SpuVoiceState {
    uint32_t active;
    uint16_t vol_l, vol_r, pitch, start, adsr_lo, adsr_hi, loop;  // the voice's registers
    uint32_t cur_addr, repeat_addr;
    uint8_t flags;       // flag byte of the current block
    uint8_t sample_idx;  // low 8 bits of the block position
    uint16_t phase;      // low 16 bits of the pitch counter
    uint16_t env;
    uint8_t env_phase;   // 0 attack, 1 decay, 2 sustain, 3 release
    int16_t vol_cur_l, vol_cur_r;  // effective volumes
};

struct SpuGlobalState {
    uint16_t ctrl, main_l, main_r;  // as written
    uint32_t kon, koff;             // last key-on / key-off masks, 24 bits
    uint32_t pmon, non, eon;        // pitch-modulation, noise and reverb enables
    uint32_t endx;                  // 24 bits
    uint32_t active_mask;
    uint16_t irq_flag;
    uint16_t reverb_on;             // SPUCNT bit 7
    uint32_t irq_addr;              // byte address
    uint32_t reverb_mbase;          // byte address
    uint32_t reverb_cur;
    uint32_t capture_pos;
    uint16_t noise_lfsr;
    uint32_t sweep_l_mask, sweep_r_mask;  // voices whose volume register is in sweep mode
    uint32_t sweep_main;            // bit 0 main left in sweep mode, bit 1 main right
};

enum : uint32_t { SPU_EVENT_SLOTS = 1048576 };

void spu_debug_info(SpuDebugInfo* out);
// Returns `out` (null for null); a voice above 23 leaves the record zero.
SpuVoiceState* spu_get_voice_state(int voice, SpuVoiceState* out);
void spu_get_global_state(SpuGlobalState* out);
// Copies up to `length` bytes of SPU RAM from byte `pos`, cut at the end of RAM; returns the count
// (0 for a null destination or a position above 0x7FFFF).
size_t spu_ram_peek(uint32_t pos, void* dst, size_t length);

// Events recorded since the last reset.
uint64_t spu_event_total(void);
// Copies the newest min(capacity, total, SPU_EVENT_SLOTS) events, oldest first; returns how many.
int spu_event_get(SpuEvent* out, int capacity);
void spu_event_reset(void);
}
