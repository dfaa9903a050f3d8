// The debugger's interpreter interface. Nothing calls it in this build; it answers as empty.
#include <cstdint>

extern "C" {
void interp_init(void) {}
int interp_step(void) { return 0; }
int interp_run(void) { return 0; }
int interp_hit_breakpoint(void) { return 0; }
int interp_break_add(uint32_t) { return -1; }
int interp_break_remove(uint32_t) { return 0; }
void interp_break_clear_all(void) {}
void interp_trace_enable(int) {}
int interp_trace_count(void) { return 0; }
uint32_t interp_trace_get(int) { return 0; }
}
