#include "interp/interp_probes.h"

extern "C" {
dirty_ram_block_log_rec g_dirty_ram_block_log = {};
uint64_t g_dirty_ram_block_log_seq = 0;
int dirty_ram_re954_json(char*, size_t) { return 0; }
int dirty_ram_xprobe_json(char*, size_t) { return 0; }
}
