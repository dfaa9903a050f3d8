// Load/store shadow check: records an interpreted run's accesses and replays them.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {
extern int g_ls_mode;  // 0 off, 1 record, 2 replay
extern int g_ls_replay_active;
extern int g_ls_suppress_record;
uint32_t ls_read_hook(uint32_t addr, uint32_t size, uint32_t value);
void ls_write_hook(uint32_t addr, uint32_t size, uint32_t value);
// Around a native call made from the interpreter (function-level check).
void ls_func_enter(uint32_t pc, CPUState* ctx);
// The interrupt check entered a guest exception.
void ls_note_exception_entry(void);
void ls_func_exit(uint32_t pc, CPUState* ctx, int ran);
}
