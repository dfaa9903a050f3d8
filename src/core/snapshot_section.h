// Little-endian cursors for the fixed-layout snapshot sections of the timing devices.
#pragma once
#include <cstdint>

struct SectionWriter {
    uint8_t* p;
    template <typename T> void put(T v) {
        for (unsigned i = 0; i < sizeof(T); ++i) *p++ = uint8_t(uint64_t(v) >> (8 * i));
    }
};

struct SectionReader {
    const uint8_t* p;
    template <typename T> T get() {
        uint64_t v = 0;
        for (unsigned i = 0; i < sizeof(T); ++i) v |= uint64_t(*p++) << (8 * i);
        return T(v);
    }
};
