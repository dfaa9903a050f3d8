// SHA-256 (FIPS 180-4), shared by the whole runtime. Digests are 32 raw bytes.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {
struct psx_sha256_ctx {
    uint32_t state[8];
    uint64_t total;
    uint8_t block[64];
    uint64_t buffered;
};

void psx_sha256_init(psx_sha256_ctx* ctx);
void psx_sha256_update(psx_sha256_ctx* ctx, const void* data, size_t len);
// Writes the digest; the context is spent afterwards.
void psx_sha256_final(psx_sha256_ctx* ctx, uint8_t out[32]);
void psx_sha256_compute(const void* data, size_t len, uint8_t out[32]);
}
