/*
 * Answers a dispatch by zeroing the context's pc, running no guest code.
 */
#include "core/psx_dispatch.h"

#include "core/cpu_state.h"

extern "C" {
void psx_dispatch_impl(CPUState* ctx, uint32_t, uint32_t) { ctx->pc = 0; }
}
