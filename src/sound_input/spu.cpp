// SPU registers, voices and DMA: the guest-facing side of the sound chip.
//
// The register file keeps every half-word as written; a few registers read back live state
// (current volumes, envelope levels, end flags, SPUSTAT), and a few act on write (volumes reset
// their sweeps, key on/off, the transfer address and data port, SPUCNT's IRQ acknowledge, the
// reverb base). Nothing here advances with guest time: the laws for envelopes, sweeps
// (spu_envelope.h) and noise (spu_state.h) are applied by the mixer once per output frame.
#include "sound_input/spu.h"

#include <cstring>

#include "core/interrupts.h"
#include "platform/host_memory.h"
#include "sound_input/audio_trace.h"
#include "sound_input/spu_cd_input.h"
#include "sound_input/spu_debug.h"
#include "sound_input/spu_shadow.h"
#include "sound_input/spu_state.h"

namespace spu {

namespace {

SpuCore s_core;
uint8_t s_ram[k_ram_bytes];

// The transfer address register is in units of 8 bytes; voice start and repeat addresses are kept
// to whole 16-byte blocks.
constexpr uint32_t k_transfer_mask = 0x7FFF8;
constexpr uint32_t k_block_addr_mask = 0x7FFF0;

SpuSweep& sweep_for(SpuCore& s, uint32_t off) {
    if (off < R_MAIN_VOL_L) return s.sweep_voice_env[off / R_VOICE_STRIDE][(off & 0xF) == R_VOL_R];
    return s.sweep_main_env[off == R_MAIN_VOL_R];
}

// A volume write restarts its sweep's step accumulator; a fixed volume also sets the level, so a
// later switch to sweep mode starts from it.
void write_volume(SpuCore& s, uint32_t off, uint16_t value) {
    SpuSweep& sw = sweep_for(s, off);
    if (!(value & k_vol_sweep)) sw.level = fixed_volume(value);
    sw.counter = 0;
}

void key_on(SpuCore& s, uint32_t mask) {
    for (int v = 0; v < k_voices; ++v) {
        if (!(mask & (1u << v))) continue;
        SpuVoice& vo = s.voices[v];
        vo = SpuVoice{};
        vo.on = 1;
        vo.block_pos = k_block_samples;  // the first mixed frame decodes the first block
        vo.cur_addr = int32_t((uint32_t(voice_reg(s, v, R_START)) * 8) & k_block_addr_mask);
        vo.repeat_addr = int32_t((uint32_t(voice_reg(s, v, R_REPEAT)) * 8) & k_block_addr_mask);
        s.endx_latch &= ~(1u << v);
        ++s.key_on_count;
        record_event(SPU_EV_KEYON, v, vo.cur_addr);
    }
    mixer_note_key_on(mask & k_voice_mask);
}

void key_off(SpuCore& s, uint32_t mask) {
    for (int v = 0; v < k_voices; ++v) {
        SpuVoice& vo = s.voices[v];
        if (!(mask & (1u << v)) || vo.on != 1) continue;
        record_event(SPU_EV_KEYOFF, v, vo.cur_addr);
        vo.env_phase = ENV_RELEASE;
        vo.env_counter = 0;
    }
}

uint16_t spustat(const SpuCore& s) {
    const uint16_t cnt = reg(s, R_SPUCNT);
    uint16_t st = cnt & k_cnt_mode_bits;
    if (s.irq_flag) st |= 1u << 6;
    if (cnt & k_cnt_status_mirror) st |= 1u << 7;
    if (s.capture_pos & 0x200) st |= 1u << 11;  // the second half of the capture buffers is written
    return st;
}

uint16_t read_register(const SpuCore& s, uint32_t off) {
    const uint16_t stored = s.regs[off >> 1];
    if (off < R_MAIN_VOL_L) {
        const int v = int(off / R_VOICE_STRIDE);
        switch (off & 0xF) {
            case R_VOL_L:
            case R_VOL_R:
                return (stored & k_vol_sweep) ? uint16_t(s.sweep_voice_env[v][(off & 0xF) == R_VOL_R].level) : stored;
            case R_ENV_LEVEL: return uint16_t(s.voices[v].env_level);
            default: return stored;
        }
    }
    switch (off) {
        case R_MAIN_VOL_L:
        case R_MAIN_VOL_R: return (stored & k_vol_sweep) ? uint16_t(s.sweep_main_env[off == R_MAIN_VOL_R].level) : stored;
        case R_ENDX_LO: return uint16_t(s.endx_latch);
        case R_ENDX_HI: return uint16_t((s.endx_latch >> 16) & 0xFF);
        case R_SPUSTAT: return spustat(s);
        case R_CUR_MAIN_L:
        case R_CUR_MAIN_R: {
            const int ch = off == R_CUR_MAIN_R;
            return uint16_t(effective_volume(reg(s, R_MAIN_VOL_L + 2u * ch), s.sweep_main_env[ch]));
        }
        default: return stored;
    }
}

}  // namespace

SpuCore& core() { return s_core; }
uint8_t* ram() { return s_ram; }

void irq_check(uint32_t addr, uint32_t length) {
    SpuCore& s = s_core;
    if (!irq_armed(s)) return;
    addr &= k_ram_mask;
    const uint32_t target = reg(s, R_IRQ_ADDR);
    for (uint32_t k = addr >> 3; k <= (addr + length - 1) >> 3; ++k) {
        if (k != target) continue;
        s.irq_flag = 1;
        psx_irq_raise(PSX_IRQ_SPU, k * 8);
        record_event(SPU_EV_IRQ, 255, int32_t(k * 8));
        return;
    }
}

}  // namespace spu

using namespace spu;

extern "C" {

void spu_init(void) {
    spu_catch_up();  // frames held before the reset belong to the state before it
    s_core = SpuCore{};
    vx::platform::zero_fill(s_ram, sizeof s_ram);  // sound RAM the guest never uploads to stays unmapped
    spu_event_reset();
    spu_cd_audio_reset();
    mixer_reset();
    shadow_tap_clear();
    spu_shadow_reset();
}

uint32_t spu_read(uint32_t addr) {
    spu_catch_up();
    if (addr >= k_reg_base && addr <= k_reg_last) return read_register(s_core, (addr - k_reg_base) & ~1u);
    if (addr >= k_volume_window && addr <= k_volume_window_last) {
        const uint32_t off = addr - k_volume_window;
        const int v = int(off >> 2), ch = (off >> 1) & 1;
        return uint16_t(effective_volume(voice_reg(s_core, v, ch ? R_VOL_R : R_VOL_L), s_core.sweep_voice_env[v][ch]));
    }
    return 0;
}

void spu_write(uint32_t addr, uint32_t value) {
    if (addr < k_reg_base || addr > k_reg_last) return;
    spu_catch_up();
    SpuCore& s = s_core;
    const uint32_t off = (addr - k_reg_base) & ~1u;
    const uint16_t v = uint16_t(value);
    audio_trace_event(AUDIO_EV_REG, addr, v);
    s.regs[off >> 1] = v;
    if (off < R_MAIN_VOL_L) {
        switch (off & 0xF) {
            case R_VOL_L:
            case R_VOL_R:
                write_volume(s, off, v);
                mixer_note_volume_write(int(off / R_VOICE_STRIDE));
                break;
            case R_REPEAT: s.voices[off / R_VOICE_STRIDE].repeat_addr = int32_t((uint32_t(v) * 8) & k_block_addr_mask); break;
            default: break;
        }
        return;
    }
    switch (off) {
        case R_MAIN_VOL_L:
        case R_MAIN_VOL_R: write_volume(s, off, v); break;
        case R_KON_LO: s.kon_latch = (s.kon_latch & 0xFFFF0000u) | v, key_on(s, v); break;
        case R_KON_HI: s.kon_latch = (s.kon_latch & 0xFFFFu) | uint32_t(v) << 16, key_on(s, uint32_t(v) << 16); break;
        case R_KOFF_LO: s.koff_latch = (s.koff_latch & 0xFFFF0000u) | v, key_off(s, v); break;
        case R_KOFF_HI: s.koff_latch = (s.koff_latch & 0xFFFFu) | uint32_t(v) << 16, key_off(s, uint32_t(v) << 16); break;
        case R_REV_BASE: s.rev_cur = uint32_t(v) * 8; break;
        case R_IRQ_ADDR: irq_check(s.transfer_addr, 2); break;
        case R_TRANSFER_ADDR:
            s.transfer_addr = (uint32_t(v) * 8) & k_transfer_mask;
            irq_check(s.transfer_addr, 2);
            break;
        case R_TRANSFER_DATA:
            irq_check(s.transfer_addr, 2);
            if (s.transfer_addr + 1 <= k_ram_mask) ram_write16(s.transfer_addr, int16_t(v));
            s.transfer_addr = (s.transfer_addr + 2) & k_ram_mask;
            break;
        case R_SPUCNT:
            if (v & k_cnt_irq) irq_check(s.transfer_addr, 2);
            else s.irq_flag = 0;  // acknowledge
            break;
        default: break;
    }
}

uint32_t spu_ctrl_read(void) { return reg(s_core, R_SPUCNT); }
int spu_irq_can_raise(void) { return irq_armed(s_core); }

void spu_dma_write(uint32_t word) {
    spu_catch_up();
    SpuCore& s = s_core;
    irq_check(s.transfer_addr, 4);
    if (s.transfer_addr + 3 <= k_ram_mask)
        for (int i = 0; i < 4; ++i) s_ram[s.transfer_addr + i] = uint8_t(word >> (8 * i));
    s.transfer_addr = (s.transfer_addr + 4) & k_ram_mask;
}

uint32_t spu_dma_read(void) {
    spu_catch_up();
    SpuCore& s = s_core;
    irq_check(s.transfer_addr, 4);
    uint32_t word = 0;
    if (s.transfer_addr + 3 <= k_ram_mask)
        for (int i = 0; i < 4; ++i) word |= uint32_t(s_ram[s.transfer_addr + i]) << (8 * i);
    s.transfer_addr = (s.transfer_addr + 4) & k_ram_mask;
    return word;
}

int spu_dma_ready(void) { return 1; }

uint8_t* spu_get_ram(void) {
    spu_catch_up();
    return s_ram;
}
uint8_t* spu_get_ram_ptr(void) { return spu_get_ram(); }
uint32_t spu_get_ram_bytes(void) { return k_ram_bytes; }
}
