// Stand-in latencies: results are always ready. The latency model replaces them.
#include "core/psx_latency.h"

extern "C" {
uint32_t psx_mult_latency_s(int32_t) { return 0; }
uint32_t psx_mult_latency_u(uint32_t) { return 0; }
void psx_muldiv_set(CPUState*, uint32_t) {}
void psx_muldiv_stall(CPUState*) {}
uint32_t psx_gte_cmd_latency(uint32_t) { return 0; }
void psx_gte_set(CPUState*, uint32_t) {}
void psx_gte_stall(CPUState*) {}
void psx_gte_read(CPUState*, uint32_t) {}
}
