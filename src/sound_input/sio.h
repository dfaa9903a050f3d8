// SIO0 port (pads and memory cards), registers 0x1F801040-0x1F80105F.
#pragma once
#include <cstdint>

extern "C" {
void sio_init(void);
uint32_t sio_read(uint32_t addr);
void sio_write(uint32_t addr, uint32_t value);
void sio_tick(int n);
uint32_t sio_cycles_to_irq(uint32_t imask);
void sio_advance(int n);
int sio_get_seq(void);
int sio_card_protocol_active(void);
int sio_card_should_hold_imask_bit7(void);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
void sio_qor_card_unstick_pump(void);
int sio_hold_present_for_card(void);
}
