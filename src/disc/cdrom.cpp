#include "disc/cdrom.h"

// No disc drive is modelled yet: the controller reads as empty and never interrupts.
extern "C" {
void cdrom_init(const char*) {}
int cdrom_has_disc(void) { return 0; }
uint32_t cdrom_read(uint32_t) { return 0; }
void cdrom_write(uint32_t, uint32_t) {}
uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void cdrom_advance(uint32_t) {}
void cdrom_notify_game_started(void) {}
int cdrom_load_in_progress(void) { return 0; }
int cdrom_dma_ready(void) { return 0; }
uint32_t cdrom_dma_read(void) { return 0; }
uint32_t cdrom_dma_sector_word_count(void) { return 512; }
int32_t cdrom_get_setloc_lba(void) { return -1; }
void cdrom_dma_probe(CdromDmaProbe* out) { *out = CdromDmaProbe{-1, 0, 0, 0, 0}; }
}
