// The sources the recorders read (diagnostics/diag_sources.h): nothing until the board attaches them.
#include "diagnostics/diag_sources.h"

namespace vx::debug::sources {
namespace {
InterpUnsupported no_unsupported() { return {}; }
uint64_t no_blocks() { return 0; }
dirty_ram_block_log_rec no_block() { return {}; }
int no_text(char*, size_t) { return 0; }
void no_sample(FreezeSample*) {}
constexpr Sources k_none = {no_unsupported, no_blocks, no_block, no_text, no_text, no_sample};
Sources s_sources = k_none;
}  // namespace

void attach(const Sources* sources) { s_sources = sources ? *sources : k_none; }
const Sources& attached() { return s_sources; }

}  // namespace vx::debug::sources
