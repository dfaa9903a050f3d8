// The field-list cursor of the snapshot sections. Each section is one function that walks its
// fields in stored order through a cursor; the same walk counts the section's size, writes it and
// reads it, so writer, reader and size cannot disagree. Fields travel little-endian at their own
// width (sizeof the member), packed, with nothing between them; a signed field travels as its bit
// pattern. A cursor never passes the end of its buffer: the field that would is not transferred,
// and neither is anything after it.
//
//     template <class C> void walk(C& c) { c.field(count); c.field(mode); c.bytes(buf, n); }
//     size:   SectionCursor c = SectionCursor::counter(); walk(c); c.count()
//     write:  SectionCursor c = SectionCursor::writer(buf, size); walk(c);
//     read:   SectionCursor c = SectionCursor::reader(buf, size); walk(c); c.complete()
//
// SectionWriter and SectionReader are the unbounded little-endian primitives underneath, for a
// walk whose buffer the caller has already sized (the MDEC section builds on them).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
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
    static SectionCursor counter() { return SectionCursor(nullptr, nullptr, 0); }
    static SectionCursor writer(void* p, size_t size) { return SectionCursor(static_cast<uint8_t*>(p), nullptr, size); }
    static SectionCursor reader(const void* p, size_t size) {
        return SectionCursor(nullptr, static_cast<const uint8_t*>(p), size);
    }

    // One integral field: written from, or read into, v.
    template <typename T> void field(T& v) {
        static_assert(std::is_integral_v<T>, "section fields are integers");
        using U = std::make_unsigned_t<T>;
        uint8_t b[sizeof(T)];
        if (w_) SectionWriter{b}.put(U(v));
        if (!bytes(b, sizeof(T))) return;
        if (r_) v = T(SectionReader{b}.get<U>());
    }
    // An array of integers: its elements in order.
    template <typename T, size_t N> void field(T (&a)[N]) {
        for (T& v : a) field(v);
    }
    // Raw bytes; false when nothing was transferred (counting only, or the end was reached).
    bool bytes(uint8_t* p, size_t n) {
        count_ += n;
        if ((!w_ && !r_) || stopped_ || pos_ + n > end_) {
            stopped_ = stopped_ || w_ || r_;
            return false;
        }
        if (w_) std::memcpy(w_ + pos_, p, n);
        else std::memcpy(p, r_ + pos_, n);
        pos_ += n;
        return true;
    }

    size_t count() const { return count_; }  // bytes walked, transferred or not
    bool complete() const { return !stopped_ && pos_ == end_; }  // every field fitted, and filled the buffer

private:
    SectionCursor(uint8_t* w, const uint8_t* r, size_t end) : w_(w), r_(r), end_(end) {}
    uint8_t* w_;
    const uint8_t* r_;
    size_t pos_ = 0, end_, count_ = 0;
    bool stopped_ = false;
};

// The size of the section that walk describes.
template <typename Walk> uint32_t section_bytes(Walk walk) {
    SectionCursor c = SectionCursor::counter();
    walk(c);
    return uint32_t(c.count());
}
