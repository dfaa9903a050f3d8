// The field-list cursor of the snapshot sections and of the savestate file's own parts. Each
// section is one function that walks its fields in stored order through a cursor; the same walk
// counts the section's size, writes it and reads it, so writer, reader and size cannot disagree.
// Fields travel little-endian at their own width (sizeof the member) unless a walk names another,
// packed, with nothing between them; a signed field travels as its bit pattern. A cursor never
// passes the end of its buffer: the field that would is not transferred, and neither is anything
// after it.
//
//     template <class C> void walk(C& c) { c.field(count); c.field(mode); c.bytes(buf, n); }
//     size:   section_bytes(walk), or SectionCursor c = SectionCursor::counter(); walk(c); c.count()
//     write:  SectionCursor c = SectionCursor::writer(buf, size); walk(c);
//     read:   SectionCursor c = SectionCursor::reader(buf, size); walk(c); c.complete()
//
// A reader fills the fields it walks as it goes, so a restore walks into a copy of the device's
// state and stores the copy only once every field is in and checked. Counting touches no field
// and is a constant expression, so a walk's size can be checked at compile time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

class SectionCursor {
public:
    static constexpr SectionCursor counter() { return SectionCursor(nullptr, nullptr, 0); }
    static SectionCursor writer(void* p, size_t size) { return SectionCursor(static_cast<uint8_t*>(p), nullptr, size); }
    static SectionCursor reader(const void* p, size_t size) {
        return SectionCursor(nullptr, static_cast<const uint8_t*>(p), size);
    }

    // One integral field: written from, or read into, v.
    template <typename T> constexpr void field(T& v) { field_as<T>(v); }
    // An array of integers: its elements in order.
    template <typename T, size_t N> constexpr void field(T (&a)[N]) { fields(a, N); }
    // n integers from p, in order (a buffer whose length another field gives). Bytes travel as
    // one block: all of them or, past the end, none.
    template <typename T> constexpr void fields(T* p, size_t n) {
        if constexpr (std::is_same_v<T, uint8_t>) {
            bytes(p, n);
        } else if (!w_ && !r_) {
            count_ += n * sizeof(T);
        } else {
            for (size_t i = 0; i < n; ++i) field(p[i]);
        }
    }
    // A field that travels at the width of Wire: written as Wire(v) (a narrower signed value
    // sign-extended), read back as T(the stored Wire).
    template <typename Wire, typename T> constexpr void field_as(T& v) {
        static_assert(std::is_integral_v<T> && std::is_integral_v<Wire>, "section fields are integers");
        using U = std::make_unsigned_t<Wire>;
        if (!claim(sizeof(U))) return;
        if (w_) {
            const U u = U(Wire(v));
            for (size_t i = 0; i < sizeof(U); ++i) w_[pos_ + i] = uint8_t(uint64_t(u) >> (8 * i));
        } else {
            uint64_t u = 0;
            for (size_t i = 0; i < sizeof(U); ++i) u |= uint64_t(r_[pos_ + i]) << (8 * i);
            v = T(Wire(U(u)));
        }
        pos_ += sizeof(U);
    }
    // Raw bytes; false when nothing was transferred (counting only, or the end was reached).
    constexpr bool bytes(uint8_t* p, size_t n) {
        if (!claim(n)) return false;
        if (n) {
            if (w_) std::memcpy(w_ + pos_, p, n);
            else std::memcpy(p, r_ + pos_, n);
        }
        pos_ += n;
        return true;
    }

    constexpr size_t count() const { return count_; }  // bytes walked, transferred or not
    constexpr bool fitted() const { return !stopped_; }  // every field walked so far was transferred
    constexpr bool complete() const { return !stopped_ && pos_ == end_; }  // ... and they filled the buffer

private:
    // Counts the next n bytes; true when they are to be transferred at pos_. The first field that
    // does not fit stops the walk.
    constexpr bool claim(size_t n) {
        count_ += n;
        if ((!w_ && !r_) || stopped_ || n > end_ - pos_) {
            stopped_ = stopped_ || w_ || r_;
            return false;
        }
        return true;
    }

    constexpr SectionCursor(uint8_t* w, const uint8_t* r, size_t end) : w_(w), r_(r), end_(end) {}
    uint8_t* w_;
    const uint8_t* r_;
    size_t pos_ = 0, end_, count_ = 0;
    bool stopped_ = false;
};

// The size of the section that walk describes.
template <typename Walk> constexpr uint32_t section_bytes(Walk walk) {
    SectionCursor c = SectionCursor::counter();
    walk(c);
    return uint32_t(c.count());
}
