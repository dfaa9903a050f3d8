#include "sound_input/sio.h"

// Nothing is plugged into the port yet: reads see an idle port with an empty receive FIFO.
extern "C" {
void sio_init(void) {}
uint32_t sio_read(uint32_t addr) {
    if ((addr & 0xF) == 0x4) return 0x5;  // status: TX ready, TX finished
    if ((addr & 0xF) == 0x0) return 0xFF;
    return 0;
}
void sio_write(uint32_t, uint32_t) {}
void sio_tick(int) {}
uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void sio_advance(int) {}
int sio_get_seq(void) { return 0; }
int sio_card_protocol_active(void) { return 0; }
int sio_card_should_hold_imask_bit7(void) { return 0; }
void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
void sio_qor_card_unstick_pump(void) {}
int sio_hold_present_for_card(void) { return 0; }
}
