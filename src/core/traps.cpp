#include "core/traps.h"

#include <cstdio>

#include "core/cpu_state.h"
#include "debug/crash_trace.h"

extern "C" {
int g_psx_call_bail = 0;

void trap_crash(const char* text) {
    if (FILE* f = std::fopen("psx_crash.txt", "w")) {
        std::fprintf(f, "%s\n", text);
        std::fclose(f);
    }
    psx_fatal_halt(text);
}

uint32_t traps_parity_rw(CPUState* ctx, uint32_t addr) { return ctx->read_word(addr); }
}
