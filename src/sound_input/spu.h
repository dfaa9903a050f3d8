// SPU: 512 KiB of sound RAM, 24 ADPCM voices with envelopes, noise, reverb and a CD-audio input.
//
// Register window 0x1F801C00-0x1F801DFF (half-words) with the read-only current-volume window
// 0x1F801E00-0x1F801E5F; DMA channel 4 moves words through the transfer address; IRQ 9 fires when
// sample data, capture, reverb, data-port or DMA traffic touches the IRQ address. The chip has no
// clock of its own here: every per-sample process advances only inside spu_render, one 44,100 Hz
// output frame at a time, which the host audio pump calls as guest time passes (frames nobody
// hears may be mixed a little later, before anything can tell: spu_render_unheard).
#pragma once
#include <cstdint>

extern "C" {

// Resets the whole SPU: RAM, registers (the SPU is disabled and silent afterwards), voices,
// latches, reverb, capture, the event ring, the CD-audio input, the mixer statistics and the
// shadow mix.
void spu_init(void);

// Half-word register read: the stored value, or the live value for current-volume, envelope,
// end-flag and status registers. 0 outside both windows. No side effect.
uint32_t spu_read(uint32_t addr);
// Half-word register write (only the low 16 bits of `value` are used). Key on and key off take
// effect within the call. Writes outside 0x1F801C00-0x1F801DFF are ignored.
void spu_write(uint32_t addr, uint32_t value);
// SPUCNT as stored, without side effects (the interrupt layer polls bit 6).
uint32_t spu_ctrl_read(void);
// Non-zero while IRQ 9 can be raised: enabled in SPUCNT and not raised yet. Only an SPU register
// write changes that from 0 to 1.
int spu_irq_can_raise(void);
// Output frames the mixer can make from its present state before one of them could raise IRQ 9
// (0: the next may); 0xFFFFFFFF while none can. A lower bound that holds until an SPU entry point
// is called.
uint32_t spu_frames_before_irq(void);

// DMA channel 4, one word at the transfer address, which then advances by 4 (wrapping in RAM). A
// word that would pass the end of RAM is dropped (read as 0).
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
int spu_dma_ready(void);  // always 1: the data port is never busy

// Fills `count` interleaved stereo frames at 44,100 Hz and advances the SPU by as many samples,
// taking one frame of the CD-audio input (spu_cd_input.h) per output frame while enabled.
// Nothing happens for a null pointer or a count of 0 or less; there is no upper limit.
void spu_render(int16_t* out, int count);
// spu_render of `count` frames (1..2,048) that nobody hears: the pump takes no output from them.
// The result is that of spu_render into a scratch buffer, but a call of one frame may be held and
// mixed later, as the same one-frame call, while nothing the mixing does can be seen before: IRQ 9
// cannot be raised (disabled or already raised) and the shadow mix is off. Held frames are mixed
// before anything can observe the SPU: every SPU function that reads or changes its state (the
// register, DMA, RAM, snapshot, CD-audio input, shadow and diagnostic entry points, spu_render),
// spu_catch_up, and at the latest 2,048 frames on. Audio trace taps 0 and 3 receive them when mixed;
// the audio trace counts them in its event positions meanwhile (audio_trace_set_spu_out_held).
void spu_render_unheard(int count);
// Brings the SPU to the present before anything observes it: the frames the sample event left
// for later (up to the last sample boundary it would have pumped at) and those spu_render_unheard
// holds. The vblank event calls it before the frame's callbacks run, so that what a frame leaves
// (taps, event stamps, digests) is complete.
void spu_catch_up(void);

// SPU RAM, 524,288 bytes; the savestate saves and restores it as a section of its own.
uint8_t* spu_get_ram(void);
uint8_t* spu_get_ram_ptr(void);
uint32_t spu_get_ram_bytes(void);

// Machine snapshot block: registers, voices and global state, 3,120 bytes little-endian.
enum : uint32_t { SPU_SNAPSHOT_BYTES = 3120 };
uint32_t spu_snapshot_bytes(void);
// Fills the block; returns the position after its last byte, or null (writing nothing) for null.
void* spu_snapshot_write(void* buf);
// Restores every field and returns 1; returns 0 with the SPU unchanged for a null buffer, a size
// other than 3,120, or a block holding a value the SPU itself can never reach (a voice position
// outside its block, an address outside SPU RAM, an unknown envelope phase, ...).
int spu_snapshot_read(const void* buf, uint32_t size);
// CRC-32 of the three parts of a freshly written block, for comparing two machines part by part.
struct SpuPartDigests {
    uint32_t regs, voices, globals;
};
void spu_snapshot_part_digests(SpuPartDigests* out);  // null does nothing

// SPU event ring record (1,048,576 records, oldest overwritten).
enum : uint8_t { SPU_EV_KEYON = 1, SPU_EV_KEYOFF = 2, SPU_EV_END_STOP = 3, SPU_EV_END_LOOP = 4, SPU_EV_IRQ = 5 };
struct SpuEvent {
    uint64_t seq;     // 0 for the first event after a reset
    uint32_t frame;   // low 32 bits of the frontend's frame counter
    uint8_t type;     // SPU_EV_*
    uint8_t voice;    // 0..23, 255 for IRQ 9
    uint16_t pitch;   // the voice's pitch register (0 for IRQ 9, as the fields below)
    int32_t value;    // key on: start address; key off: cur_addr; end: loop address; IRQ: address
    uint32_t adsr;    // ADSR low register | high register << 16
    uint16_t vol_l, vol_r;
};
}
