// 64-bit positioning on C streams, for the disc image readers.
#pragma once
#include <cstdint>
#include <cstdio>

namespace disc_io {

inline bool seek(std::FILE* f, uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(f, int64_t(offset), SEEK_SET) == 0;
#else
    return fseeko(f, off_t(offset), SEEK_SET) == 0;
#endif
}

// The stream's length in bytes (the position is left at the end); -1 when it cannot be told.
inline int64_t size(std::FILE* f) {
#ifdef _WIN32
    if (_fseeki64(f, 0, SEEK_END) != 0) return -1;
    return _ftelli64(f);
#else
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    return int64_t(ftello(f));
#endif
}

// Reads exactly `n` bytes at `offset`; the stream's error state is cleared either way, so a
// failed read never blocks the next one.
inline bool read_at(std::FILE* f, uint64_t offset, void* out, size_t n) {
    std::clearerr(f);
    const bool ok = seek(f, offset) && std::fread(out, 1, n, f) == n;
    std::clearerr(f);
    return ok;
}

}  // namespace disc_io
