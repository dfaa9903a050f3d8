// CD-ROM controller: registers 0x1F801800-0x1F801803, timing and the DMA channel 3 data path.
#pragma once
#include <cstdint>

extern "C" {
// Mounts the disc image at `path` (null: empty drive).
void cdrom_init(const char* path);
int cdrom_has_disc(void);
uint32_t cdrom_read(uint32_t addr);
void cdrom_write(uint32_t addr, uint32_t value);
uint32_t cdrom_cycles_to_irq(uint32_t imask);
void cdrom_advance(uint32_t n);
void cdrom_notify_game_started(void);
int cdrom_load_in_progress(void);
int cdrom_dma_ready(void);
uint32_t cdrom_dma_read(void);
uint32_t cdrom_dma_sector_word_count(void);
int32_t cdrom_get_setloc_lba(void);

// What the DMA unit's CD-ROM transfer history records about the drive.
struct CdromDmaProbe {
    int32_t lba;          // current LBA
    int32_t sector_size;  // bytes of the buffered sector
    int32_t read_pos;     // read position in the sector buffer
    uint8_t sector_available;
    uint8_t mode;         // mode byte
};
void cdrom_dma_probe(CdromDmaProbe* out);
}
