// Interpreter probes and diagnostics read by crash and freeze reports: the last interpreted
// block and the probe texts. Nothing records them yet, so they report "nothing recorded".
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {
// The interpreter's single last-block record.
struct dirty_ram_block_log_rec {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
extern dirty_ram_block_log_rec g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;
// JSON members of the probe reports; bytes written, 0 when there is nothing to report.
int dirty_ram_re954_json(char* buf, size_t size);
int dirty_ram_xprobe_json(char* buf, size_t size);
}
