// Interrupt controller: I_STAT/I_MASK live on the bus; this module raises interrupts and keeps
// the CPU's CAUSE.IP2 in step with them.
#pragma once
#include <cstdint>

enum psx_irq : int {
    PSX_IRQ_VBLANK = 0, PSX_IRQ_GPU = 1, PSX_IRQ_CDROM = 2, PSX_IRQ_DMA = 3, PSX_IRQ_TIMER0 = 4,
    PSX_IRQ_TIMER1 = 5, PSX_IRQ_TIMER2 = 6, PSX_IRQ_SIO0 = 7, PSX_IRQ_SIO1 = 8, PSX_IRQ_SPU = 9,
    PSX_IRQ_PIO = 10,
};

extern "C" {
void psx_irq_raise(int irq, uint32_t detail);
void psx_irq_refresh_cause_ip2(void);
void psx_irq_set_cause_ptr(uint32_t* cause);
}
