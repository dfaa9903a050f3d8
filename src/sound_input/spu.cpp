#include "sound_input/spu.h"

#include "sound_input/spu_cd_input.h"

// Register file only: values read back as written; no voices are mixed yet.
namespace {
uint16_t s_regs[0x200];
}

extern "C" {
void spu_init(void) {
    for (uint16_t& r : s_regs) r = 0;
    spu_cd_audio_reset();
}
uint32_t spu_read(uint32_t addr) {
    const uint32_t i = (addr - 0x1F801C00u) >> 1;
    if (i >= 0x200) return 0;
    if (i == (0x1AEu >> 1)) return s_regs[0x1AAu >> 1] & 0x3F;  // SPUSTAT mirrors SPUCNT's mode bits
    return s_regs[i];
}
void spu_write(uint32_t addr, uint32_t value) {
    const uint32_t i = (addr - 0x1F801C00u) >> 1;
    if (i < 0x200) s_regs[i] = uint16_t(value);
}
uint32_t spu_ctrl_read(void) { return s_regs[0x1AA >> 1]; }
void spu_dma_write(uint32_t) {}
uint32_t spu_dma_read(void) { return 0; }
}
