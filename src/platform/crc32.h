// CRC-32 (reflected polynomial 0xEDB88320), shared by the whole runtime.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {
// Advances a running CRC register over the bytes. No inversion on entry or exit: a chain starts
// with 0xFFFFFFFF and the caller inverts the last result.
uint32_t crc32_update(uint32_t crc, const void* data, size_t size);
// The standard CRC-32 of one buffer (zlib's crc32 started from 0).
uint32_t crc32_compute(const void* data, size_t size);
}
