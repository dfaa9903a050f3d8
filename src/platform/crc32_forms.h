// The two forms behind crc32_update, named so that tests can hold each against a bit-at-a-time
// reference on every host. Both take and return the running register as crc32_update does (no
// inversion on entry or exit), and give the same register for the same bytes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx_crc32 {

// Eight bytes per step through eight compile-time tables; any host.
uint32_t update_sliced(uint32_t crc, const void* data, size_t size);

// Whether this host can fold with carry-less multiplication (PCLMULQDQ and SSE4.1 on x86-64).
// Asked once.
bool clmul_available();

// 16-byte blocks folded by carry-less multiplication when there are at least 64 bytes, the rest
// through the tables. Only to be called when clmul_available() (the sliced form elsewhere).
uint32_t update_folded(uint32_t crc, const void* data, size_t size);

}  // namespace vx_crc32
