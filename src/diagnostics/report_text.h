// Text building for diagnostics files without the heap, stdio or the locale, so that crash
// handlers can use it. Every text that lands between JSON quotes goes through json_escape.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx::debug {

// Length of the well-formed UTF-8 sequence starting at p (1..4), 0 when the bytes there are not
// one. Reads no further than the first byte that breaks the sequence, so a NUL-terminated text
// (a std::string's data included) is never read past its end.
size_t utf8_length(const unsigned char* p);
// Offset of the first byte of `text` that does not start a well-formed UTF-8 sequence (a stray
// continuation byte, a truncated sequence, an overlong form, a UTF-16 surrogate, a code point
// above U+10FFFF); `size` when there is none. `text` holds `size` bytes followed by a NUL.
size_t utf8_first_invalid(const char* text, size_t size);

// What happens to control characters (below 0x20) in an escaped text: dropped, turned into a
// blank, or written as a six-character escape with upper-case digits ("\u001F").
enum class CtlChars { drop, blank, escape };

// Writes `in` (null counts as empty) escaped for the inside of a JSON string into `out`: a
// backslash before '"' and '\', control characters dropped or blanked, bytes that do not form
// UTF-8 replaced by '?'. At most `max_out` bytes are written, then a NUL (`out` holds
// max_out + 1); copying stops before a character whose escaped form would pass the limit.
// Returns the length written.
size_t json_escape(char* out, size_t max_out, const char* in, CtlChars ctl);

// Appends to a caller's buffer. A piece that does not fit whole sets the overflow flag and is
// dropped, as is everything after it; the text always stays NUL-terminated.
class FixedText {
public:
    FixedText(char* buf, size_t cap);  // cap counts the NUL and must be at least 1

    FixedText& put(const char* s);
    FixedText& put(const char* s, size_t n);
    FixedText& ch(char c);
    FixedText& dec(uint64_t v);            // %llu
    FixedText& sdec(int64_t v);            // %lld
    FixedText& hex32(uint32_t v);          // "0x%08X" without the quotes
    FixedText& hex16(uint16_t v);          // "0x%04X" without the quotes
    FixedText& hex(uint64_t v);            // "0x%llX"
    FixedText& ptr(uint64_t v);            // "0x%016llX", a host address
    FixedText& bytes_hex(const uint8_t* p, size_t n);  // two lower-case digits per byte
    // A quoted JSON string of `s` escaped with at most `max_out` (< 1024) bytes inside the quotes.
    FixedText& str(const char* s, size_t max_out = 1023, CtlChars ctl = CtlChars::drop);

    const char* data() const { return buf_; }
    size_t size() const { return len_; }
    bool overflowed() const { return over_; }
    void clear();

private:
    FixedText& digits(uint64_t v, int min_digits, int base);
    char* buf_;
    size_t cap_;
    size_t len_ = 0;
    bool over_ = false;
};

}  // namespace vx::debug
