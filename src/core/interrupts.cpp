#include "core/interrupts.h"

#include "core/memory.h"

namespace {
uint32_t* s_cause_ptr = nullptr;
}

extern "C" {
void psx_irq_set_cause_ptr(uint32_t* cause) { s_cause_ptr = cause; }

void psx_irq_refresh_cause_ip2(void) {
    if (!s_cause_ptr) return;
    if (i_stat & i_mask & 0x7FF) *s_cause_ptr |= 0x400;
    else *s_cause_ptr &= ~0x400u;
}

void psx_irq_raise(int irq, uint32_t /*detail*/) {
    i_stat |= 1u << (irq & 31);
    psx_irq_refresh_cause_ip2();
}
}
