// Shared by the diagnostic rings, where record n lives in slot n mod the capacity and the
// storage is allocated on first use.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vx::debug {

// Allocates a zeroed ring when there is none yet; says once on standard error when memory runs out.
template <class T> bool ring_alloc(T*& ring, uint64_t capacity, const char* what) {
    if (ring) return true;
    static bool reported = false;
    ring = static_cast<T*>(std::calloc(capacity, sizeof(T)));
    if (!ring && !reported) {
        reported = true;
        std::fprintf(stderr, "vantrelix: cannot allocate the %s ring; not recorded\n", what);
    }
    return ring != nullptr;
}

// Copies the newest min(cap, total, capacity) records, oldest first; returns how many.
template <class T> int ring_copy_newest(const T* ring, uint64_t capacity, uint64_t total, T* out, int cap) {
    if (!ring || !out || cap <= 0) return 0;
    uint64_t n = total < capacity ? total : capacity;
    if (uint64_t(cap) < n) n = uint64_t(cap);
    for (uint64_t k = 0; k < n; ++k) out[k] = ring[(total - n + k) % capacity];
    return int(n);
}

}  // namespace vx::debug
