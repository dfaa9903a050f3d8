// The field-list cursor of the fixed-layout snapshot sections (root counters, interrupts, cycle
// count, instruction cache, DMA). Each such section is one function that walks its fields in
// section order through a cursor; the same walk counts the section's size, writes it and reads it,
// so writer, reader and size cannot disagree. Fields travel little-endian at their own width
// (sizeof the member), packed, with nothing between them; an int travels as its bit pattern.
//
//     template <class C> void walk(C& c) { c.field(count); c.field(mode); c.field(words); }
//     bytes:  SectionCursor c = SectionCursor::counting(); walk(c); c.bytes()
//     write:  SectionCursor c = SectionCursor::writing(buf); walk(c);
//     read:   SectionCursor c = SectionCursor::reading(buf); walk(c);   (after checking the size)
//
// The reader trusts the caller's size check: it reads exactly bytes() bytes. SectionWriter and
// SectionReader are the little-endian primitives underneath, for walks of their own (the MDEC
// section builds on them).
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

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

class SectionCursor {
public:
    static SectionCursor counting() { return SectionCursor(nullptr, nullptr); }
    static SectionCursor writing(void* buf) { return SectionCursor(static_cast<uint8_t*>(buf), nullptr); }
    static SectionCursor reading(const void* buf) { return SectionCursor(nullptr, static_cast<const uint8_t*>(buf)); }

    // One integral field: written from, or read into, v.
    template <typename T> void field(T& v) {
        static_assert(std::is_integral_v<T>, "section fields are integers");
        using U = std::make_unsigned_t<T>;
        if (w_) SectionWriter{w_}.put(U(v)), w_ += sizeof(T);
        else if (r_) v = T(SectionReader{r_}.get<U>()), r_ += sizeof(T);
        bytes_ += uint32_t(sizeof(T));
    }
    // An array: its elements in order.
    template <typename T, size_t N> void field(T (&a)[N]) {
        for (T& v : a) field(v);
    }

    uint32_t bytes() const { return bytes_; }

private:
    SectionCursor(uint8_t* w, const uint8_t* r) : w_(w), r_(r) {}
    uint8_t* w_;
    const uint8_t* r_;
    uint32_t bytes_ = 0;
};

// The size of the section that walk describes.
template <typename Walk> uint32_t section_bytes(Walk walk) {
    SectionCursor c = SectionCursor::counting();
    walk(c);
    return c.bytes();
}
