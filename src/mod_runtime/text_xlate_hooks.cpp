// The text translation's hooks in the execution core and the GPU. No translation table is loaded
// in this build yet, so both are no-ops that keep their call sites ready.
#include "mod_runtime/mod_runtime.h"

extern "C" {
void text_xlate_on_dispatch(CPUState*, uint32_t) {}
int text_xlate_vram_upload(int, int, int, int) { return 0; }
}
