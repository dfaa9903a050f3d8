// The off table of the frontend's debug operations and the current-table pointer (debug_frontend.h).
#include "debug/debug_frontend.h"

namespace {

uint64_t no_records() { return 0; }
template <class Record>
int no_record(uint64_t, Record*) {
    return 0;
}
int off() { return 0; }
void ignored(int) {}

}  // namespace

constexpr debug_frontend_ops debug_frontend_off = {
    no_records, no_record<PresentRingRecord>, no_records, no_record<LoadTransitionRecord>, off, ignored, no_records,
    off,        ignored,                      off,
};

const debug_frontend_ops* g_debug_frontend = &debug_frontend_off;

void debug_frontend_install(const debug_frontend_ops* ops) { g_debug_frontend = ops ? ops : &debug_frontend_off; }
