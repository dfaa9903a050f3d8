// The mod runtime's hooks in the execution core and the GPU. No mod plan is committed and no
// translation table is loaded yet, so every hook is a no-op that keeps its call site ready.
#include "mod_runtime/mod_runtime.h"

extern "C" {
void mod_runtime_on_dispatch(uint32_t) {}
void mod_runtime_on_vblank(void) {}
int psx_mod_function_entry(CPUState*, uint32_t) { return 0; }
void text_xlate_on_dispatch(CPUState*, uint32_t) {}
int text_xlate_vram_upload(int, int, int, int) { return 0; }
}
