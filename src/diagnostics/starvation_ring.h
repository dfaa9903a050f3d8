// Serial-port starvation ring: entry points only. Nothing is recorded in this build (total 0);
// SIO, the frontend, the debug server and the device service keep calling the hooks.
#pragma once
#include <cstdint>

struct starvation_rec {
    uint64_t seq;
    uint8_t kind;
    uint64_t cyc;
    uint64_t us;
    uint32_t func;
    uint32_t store_pc;
    uint8_t in_exc;
};

extern "C" {
void starvation_ring_record(int kind, uint32_t v0, uint32_t v1, uint32_t v2, uint32_t v3);
void starvation_watchdog_heartbeat(void);
void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);
void starvation_ring_reset(void);
int starvation_ring_dump(const char* path);
uint64_t starvation_ring_total(void);
// 1 with the record of sequence number `seq` while the ring holds it; always 0 here.
int starvation_ring_get(uint64_t seq, starvation_rec* out);
}
