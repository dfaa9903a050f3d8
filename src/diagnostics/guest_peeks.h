// Guest memory as the diagnostics files show it: byte peeks into main RAM and the scratchpad,
// clipped to the end of their region, and the fixed set of peeks around the CPU context's return
// address that the last-run report, the heartbeat and the freeze dumps all carry. Only RAM and the
// scratchpad are ever read, so a wild register value cannot make a report touch an unmapped page.
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

namespace vx::debug {

class FixedText;

// Host bytes behind a guest address: the scratchpad or main RAM (any mirror), clipped to the end
// of that region. Returns the number of bytes available (at most `want`), 0 for any other address
// or before memory exists.
size_t guest_span(uint32_t addr, size_t want, const uint8_t** out);

// Appends "name":{"addr":"0x%08X","len":n,"hex":"..."} for up to `len` bytes from `addr`.
void put_peek(FixedText& t, const char* name, uint32_t addr, size_t len);

// Appends the peeks "ra" (64 bytes from r31 - 32), "s0" (48 bytes from r16 - 16), "jal_target"
// (64 bytes from the J or JAL target of the call before the return address; address 0 and length
// 0 when there is none) and "overlay_80165000", separated by commas, without braces. A null
// context counts as all registers 0.
void put_context_peeks(FixedText& t, const CPUState* cpu);

}  // namespace vx::debug
