// The SPU's state as the units of the sound chip share it: registers and voices (spu.cpp), the
// mixer (spu_mixer.cpp), reverb (spu_reverb.cpp), the snapshot (spu_snapshot.cpp) and the
// diagnostic accessors (spu_debug.cpp). Everything that a snapshot carries lives in one SpuCore,
// so that a snapshot can be parsed into a copy and committed whole; sound RAM is separate.
// Internal to the sound_input folder: other modules use spu.h.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/io_map.h"
#include "sound_input/spu.h"

namespace spu {

constexpr uint32_t k_ram_bytes = 0x80000;
constexpr uint32_t k_ram_mask = 0x7FFFF;
constexpr int k_voices = 24;
constexpr uint32_t k_voice_mask = 0xFFFFFFu;
constexpr int k_block_samples = 28;  // one 16-byte ADPCM block
constexpr uint32_t k_adpcm_block_bytes = 16;
constexpr uint32_t k_adpcm_blocks = k_ram_bytes / k_adpcm_block_bytes;
constexpr int32_t k_env_max = 0x7FFF;
constexpr uint32_t k_capture_mask = 0x3FF;  // byte offset inside each 1 KiB capture buffer
// The four capture buffers, each written a half-word per output frame at the same offset.
constexpr uint32_t k_capture_cd_l = 0x000, k_capture_cd_r = 0x400, k_capture_voice1 = 0x800, k_capture_voice3 = 0xC00;
constexpr uint32_t k_capture_end = 0x1000;

constexpr uint32_t k_reg_base = io_window(IoDevice::Spu).first;
constexpr uint32_t k_reg_last = 0x1F801DFFu;
constexpr uint32_t k_volume_window = 0x1F801E00u;  // current voice volumes, read only
constexpr uint32_t k_volume_window_last = 0x1F801E5Fu;

// Register byte offsets from 0x1F801C00. Voice v's registers start at v x 0x10.
enum Reg : uint32_t {
    R_VOICE_STRIDE = 0x10,
    R_VOL_L = 0x0, R_VOL_R = 0x2, R_PITCH = 0x4, R_START = 0x6, R_ADSR_LO = 0x8, R_ADSR_HI = 0xA,
    R_ENV_LEVEL = 0xC, R_REPEAT = 0xE,
    R_MAIN_VOL_L = 0x180, R_MAIN_VOL_R = 0x182, R_REV_VOL_L = 0x184, R_REV_VOL_R = 0x186,
    R_KON_LO = 0x188, R_KON_HI = 0x18A, R_KOFF_LO = 0x18C, R_KOFF_HI = 0x18E,
    R_PMON_LO = 0x190, R_PMON_HI = 0x192, R_NON_LO = 0x194, R_NON_HI = 0x196,
    R_EON_LO = 0x198, R_EON_HI = 0x19A, R_ENDX_LO = 0x19C, R_ENDX_HI = 0x19E,
    R_REV_BASE = 0x1A2, R_IRQ_ADDR = 0x1A4, R_TRANSFER_ADDR = 0x1A6, R_TRANSFER_DATA = 0x1A8,
    R_SPUCNT = 0x1AA, R_TRANSFER_CTRL = 0x1AC, R_SPUSTAT = 0x1AE,
    R_CD_VOL_L = 0x1B0, R_CD_VOL_R = 0x1B2, R_EXT_VOL_L = 0x1B4, R_EXT_VOL_R = 0x1B6,
    R_CUR_MAIN_L = 0x1B8, R_CUR_MAIN_R = 0x1BA,
    // Reverb configuration.
    R_DAPF1 = 0x1C0, R_DAPF2 = 0x1C2, R_VIIR = 0x1C4, R_VCOMB1 = 0x1C6, R_VCOMB2 = 0x1C8, R_VCOMB3 = 0x1CA,
    R_VCOMB4 = 0x1CC, R_VWALL = 0x1CE, R_VAPF1 = 0x1D0, R_VAPF2 = 0x1D2, R_MLSAME = 0x1D4, R_MRSAME = 0x1D6,
    R_MLCOMB1 = 0x1D8, R_MRCOMB1 = 0x1DA, R_MLCOMB2 = 0x1DC, R_MRCOMB2 = 0x1DE, R_DLSAME = 0x1E0,
    R_DRSAME = 0x1E2, R_MLDIFF = 0x1E4, R_MRDIFF = 0x1E6, R_MLCOMB3 = 0x1E8, R_MRCOMB3 = 0x1EA,
    R_MLCOMB4 = 0x1EC, R_MRCOMB4 = 0x1EE, R_DLDIFF = 0x1F0, R_DRDIFF = 0x1F2, R_MLAPF1 = 0x1F4,
    R_MRAPF1 = 0x1F6, R_MLAPF2 = 0x1F8, R_MRAPF2 = 0x1FA, R_VLIN = 0x1FC, R_VRIN = 0x1FE,
};

// SPUCNT bits with an effect.
constexpr uint16_t k_cnt_enable = 1u << 15;      // clear: silence, nothing advances
constexpr uint16_t k_cnt_noise_shift = 0xFu << 10;
constexpr uint16_t k_cnt_noise_step = 0x3u << 8;
constexpr uint16_t k_cnt_reverb = 1u << 7;       // reverb buffer writes
constexpr uint16_t k_cnt_irq = 1u << 6;          // IRQ 9 checks
constexpr uint16_t k_cnt_status_mirror = 1u << 5;  // shown as SPUSTAT bit 7
constexpr uint16_t k_cnt_cd_reverb = 1u << 2;
constexpr uint16_t k_cnt_cd = 1u << 0;
constexpr uint16_t k_cnt_mode_bits = 0x3F;       // shown as SPUSTAT bits 0-5

// A volume register with this bit set drives a sweep; its fields:
constexpr uint16_t k_vol_sweep = 1u << 15;
constexpr uint16_t k_vol_exponential = 1u << 14;
constexpr uint16_t k_vol_decrease = 1u << 13;
constexpr uint16_t k_vol_negative = 1u << 12;
constexpr uint16_t k_vol_rate = 0x7F;

// ADPCM block flag byte.
constexpr uint8_t k_flag_end = 1u << 0;
constexpr uint8_t k_flag_repeat = 1u << 1;
constexpr uint8_t k_flag_loop_start = 1u << 2;

enum EnvPhase : uint8_t { ENV_ATTACK = 0, ENV_DECAY = 1, ENV_SUSTAIN = 2, ENV_RELEASE = 3 };

struct SpuVoice {
    int32_t on;             // 1 while the voice sounds
    int32_t cur_addr;       // byte address of the next block to decode
    int32_t repeat_addr;    // byte address to continue from after an end block
    int16_t samples[k_block_samples];  // the decoded current block
    int16_t history[3];     // samples 25-27 of the previous block (interpolation look-back)
    int32_t block_pos;      // current sample in `samples`, 0..27; 28 decodes the next block first
    int32_t pitch_counter;  // 4.12 sub-sample position; bits 4-11 pick the interpolation phase
    int16_t adpcm_s1, adpcm_s2;  // the last two decoded samples (predictor state)
    uint8_t block_flags;    // flag byte of the block in `samples`
    int16_t env_level;      // 0..0x7FFF
    int32_t env_counter;    // step accumulator, 0..0x7FFF between frames
    uint8_t env_phase;      // EnvPhase
};

struct SpuSweep {
    int16_t level;    // current volume; negative for a sweep with the phase bit set
    int32_t counter;  // step accumulator, 0..0x7FFF between frames
};

struct SpuCore {
    uint16_t regs[256];  // 0x1F801C00-0x1F801DFF as last written
    SpuVoice voices[k_voices];
    SpuSweep sweep_main_env[2];           // main volume left, right
    SpuSweep sweep_voice_env[k_voices][2];
    uint32_t transfer_addr;  // data port and DMA channel 4
    uint32_t kon_latch, koff_latch;
    uint32_t endx_latch;     // voices that decoded an end block since their key on
    uint8_t irq_flag;        // IRQ 9 fired and not yet acknowledged
    uint16_t noise_lfsr;
    int32_t noise_timer;
    uint32_t key_on_count;
    // Reverb (spu_reverb.cpp).
    uint32_t rev_cur;        // byte position in the work area
    uint8_t rev_phase;       // 0: the next frame holds its input; 1: the next frame runs a step
    int32_t rev_in_hold_l, rev_in_hold_r;
    int32_t rev_out_l, rev_out_r;
    // Mixer (spu_mixer.cpp).
    uint32_t capture_pos;    // byte offset 0..0x3FE in each capture buffer
};

SpuCore& core();
uint8_t* ram();

inline uint16_t reg(const SpuCore& s, uint32_t off) { return s.regs[off >> 1]; }
inline uint16_t voice_reg(const SpuCore& s, int v, uint32_t off) { return s.regs[(uint32_t(v) * R_VOICE_STRIDE + off) >> 1]; }
inline int16_t clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
// Little-endian half-words of sound RAM `m` (addr even, inside RAM), as single host accesses: byte
// stores would make the compiler reload the SPU state around every one.
static_assert(std::endian::native == std::endian::little, "sound RAM is kept little-endian");
inline int16_t read16_at(const uint8_t* m, uint32_t addr) {
    int16_t v;
    std::memcpy(&v, m + addr, sizeof v);
    return v;
}
inline void write16_at(uint8_t* m, uint32_t addr, int16_t v) { std::memcpy(m + addr, &v, sizeof v); }
inline int16_t ram_read16(uint32_t addr) { return read16_at(ram(), addr); }
inline void ram_write16(uint32_t addr, int16_t v) { write16_at(ram(), addr, v); }

// A fixed volume register is used doubled, as a signed 16-bit value: 0x4000 is -32768.
inline int16_t fixed_volume(uint16_t reg_value) { return int16_t(uint16_t(reg_value << 1)); }
// The volume a register gives now: its sweep's level in sweep mode, else the fixed volume.
inline int16_t effective_volume(uint16_t reg_value, const SpuSweep& sw) {
    return (reg_value & k_vol_sweep) ? sw.level : fixed_volume(reg_value);
}

// Whether IRQ 9 can be raised: SPUCNT bit 6 is set and the IRQ was not raised since the last
// acknowledge. Only a register write or a replaced state makes an SPU armed.
inline bool irq_armed(const SpuCore& s) { return (reg(s, R_SPUCNT) & k_cnt_irq) && !s.irq_flag; }
// IRQ 9 check over `length` bytes at `addr` (nothing unless irq_armed). Hot callers test
// irq_armed themselves first: most sounds play with the IRQ long raised or off.
void irq_check(uint32_t addr, uint32_t length);
// Records an event for voice v (0..23, or 255 with no voice fields).
void record_event(uint8_t type, int voice, int32_t value);

// The envelope law, the ADSR and the volume sweeps are in spu_envelope.h.

// One step of the noise generator (its shift register and timer) under SPUCNT `cnt`; inline, as the
// mixer takes one every frame.
inline void noise_step(uint16_t& lfsr, int32_t& timer, uint16_t cnt) {
    timer -= int32_t((cnt & k_cnt_noise_step) >> 8) + 4;
    if (timer >= 0) return;
    const uint16_t l = lfsr;
    const uint16_t feedback = 1u ^ (((l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10)) & 1u);
    lfsr = uint16_t(l << 1 | feedback);
    const int32_t period = 0x20000 >> ((cnt & k_cnt_noise_shift) >> 10);
    timer += period;
    if (timer < 0) timer += period;
}
inline void noise_step(SpuCore& s, uint16_t cnt) { noise_step(s.noise_lfsr, s.noise_timer, cnt); }

// Blocks a sounding voice fetches, at least, before it fetches block `target` going forward from
// address `from`. A voice fetches at most one block a frame, only from its next address or its
// repeat address onwards (a loop-start flag moves the repeat address only onto that path): from
// both, this bounds the frames before it could fetch that block.
inline uint32_t blocks_until(uint32_t from, uint32_t target) {
    return (target - (from & k_ram_mask) / k_adpcm_block_bytes) & (k_adpcm_blocks - 1);
}

// One reverb step (spu_reverb.cpp): inputs are 16-bit; `write_enable` is SPUCNT bit 7. Without
// `irq_checks` (the caller knows the step cannot raise IRQ 9) its accesses make no IRQ test.
void reverb_step(SpuCore& s, int32_t in_l, int32_t in_r, bool write_enable, bool irq_checks);
// Whether a step could do no more than move the position and output 0: nothing written, no IRQ 9
// to raise, and heard at volume 0 (the reads could change nothing but the output). Then
// reverb_idle_step is the whole step.
inline bool reverb_idle(const SpuCore& s, bool write_enable, bool irq_checks) {
    return !write_enable && !(irq_checks && irq_armed(s)) && reg(s, R_REV_VOL_L) == 0 && reg(s, R_REV_VOL_R) == 0;
}
// The position's move at the end of every step: two bytes on, back to the area's base past the end.
inline void reverb_advance(SpuCore& s) {
    const uint32_t area_base = uint32_t(reg(s, R_REV_BASE)) * 8;
    s.rev_cur = (s.rev_cur + 2) & 0x7FFFE;
    if (s.rev_cur < area_base) s.rev_cur = area_base;
}
inline void reverb_idle_step(SpuCore& s) {
    s.rev_out_l = s.rev_out_r = 0;
    reverb_advance(s);
}

// Mixer statistics and state outside the snapshot (spu_mixer.cpp).
struct MixerStats {
    uint64_t render_frames, nonzero_frames;
    uint32_t last_peak, peak;
};
const MixerStats& mixer_stats();
void mixer_reset();
// The mixer visits only voices that may sound or sweep; these widen that set when a voice is keyed
// on, when one of its volumes is written, and (all voices) when the whole state is replaced.
void mixer_note_key_on(uint32_t voices);
void mixer_note_volume_write(int voice);
void mixer_note_state_replaced();

}  // namespace spu
