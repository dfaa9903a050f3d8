// Text building for diagnostics files without the heap, stdio or the locale, so that crash
// handlers can use it: a fixed-buffer text that drops what does not fit, and JSON string escaping
// that never emits a byte that is not UTF-8.
#include "diagnostics/report_text.h"

#include <cstring>

namespace vx::debug {

size_t utf8_length(const unsigned char* p) {
    const unsigned c = p[0];
    if (c < 0x80) return 1;
    auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // The second byte has a tighter range after two lead bytes: E0 80 would be an overlong
        // form, and ED A0 80 would encode the surrogate U+D800. The tests run left to right, so a
        // NUL stops them before the next byte is read.
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return (p[1] >= lo && p[1] <= hi && cont(p[2])) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // F0 with a second byte below 90 would be overlong; F4 with one above 8F would pass
        // U+10FFFF.
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return (p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3])) ? 4 : 0;
    }
    return 0;
}

size_t utf8_first_invalid(const char* text, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < size;) {
        const size_t n = utf8_length(p + i);
        // A sequence cut off at the end of the text meets the NUL there, so the offset returned is
        // that of its lead byte.
        if (n == 0) return i;
        i += n;
    }
    return size;
}

size_t json_escape(char* out, size_t max_out, const char* in, CtlChars ctl) {
    size_t n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in ? in : "");
    while (*p) {
        char esc[6];
        // By default the piece is the input itself, copied through unchanged; the escaping
        // branches point it at esc instead.
        const char* piece = reinterpret_cast<const char*>(p);
        size_t piece_len = 0;
        size_t advance = 1;
        if (*p < 0x20) {
            if (ctl == CtlChars::drop) {
                ++p;
                continue;
            }
            piece = esc;
            if (ctl == CtlChars::escape) {
                static const char k_hex[] = "0123456789ABCDEF";
                std::memcpy(esc, "\\u00", 4);
                esc[4] = k_hex[*p >> 4];
                esc[5] = k_hex[*p & 15];
                piece_len = 6;
            } else {
                esc[0] = ' ';
                piece_len = 1;
            }
        } else if (*p == '"' || *p == '\\') {
            esc[0] = '\\';
            esc[1] = char(*p);
            piece = esc;
            piece_len = 2;
        } else if (const size_t u = utf8_length(p)) {
            piece_len = advance = u;
        } else {
            // Only one byte is replaced and the scan resumes at the next, so C3 followed by 'A'
            // becomes "?A" and the letter survives.
            esc[0] = '?';
            piece = esc;
            piece_len = 1;
        }
        // Pieces go in whole or not at all, so the limit never splits an escape or a UTF-8
        // sequence. Stopping here also keeps later, shorter pieces from landing after a gap.
        if (n + piece_len > max_out) break;
        std::memcpy(out + n, piece, piece_len);
        n += piece_len;
        p += advance;
    }
    out[n] = 0;
    return n;
}

FixedText::FixedText(char* buf, size_t cap) : buf_(buf), cap_(cap) { buf_[0] = 0; }

void FixedText::clear() {
    len_ = 0;
    over_ = false;
    buf_[0] = 0;
}

FixedText& FixedText::put(const char* s, size_t n) {
    // One byte is held back for the NUL: with a capacity of 4, "abc" fits and a fourth character
    // does not. The flag stays set until clear(), so nothing is appended after a dropped piece.
    if (over_ || len_ + n > cap_ - 1) {
        over_ = true;
        return *this;
    }
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
    buf_[len_] = 0;
    return *this;
}

FixedText& FixedText::put(const char* s) { return put(s, std::strlen(s)); }

FixedText& FixedText::ch(char c) { return put(&c, 1); }

FixedText& FixedText::digits(uint64_t v, int min_digits, int base) {
    static const char kDigits[] = "0123456789ABCDEF";
    char tmp[24];
    int n = 0;
    // Digits come out lowest first and are reversed below. The value 0x2A with four digits in base
    // 16 collects "A200" and gives "002A". The loop runs at least once, so 0 prints as "0". A
    // 64-bit value needs at most 20 decimal digits, which tmp holds.
    do {
        tmp[n++] = kDigits[v % unsigned(base)];
        v /= unsigned(base);
    } while (v != 0 || n < min_digits);
    char out[24];
    for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    return put(out, size_t(n));
}

FixedText& FixedText::dec(uint64_t v) { return digits(v, 1, 10); }

FixedText& FixedText::sdec(int64_t v) {
    if (v < 0) {
        ch('-');
        // Negating as unsigned also works for the lowest int64_t, whose magnitude
        // 9223372036854775808 has no signed form.
        return digits(uint64_t(0) - uint64_t(v), 1, 10);
    }
    return digits(uint64_t(v), 1, 10);
}

FixedText& FixedText::hex32(uint32_t v) { return put("0x", 2).digits(v, 8, 16); }

FixedText& FixedText::hex16(uint16_t v) { return put("0x", 2).digits(v, 4, 16); }

FixedText& FixedText::hex(uint64_t v) { return put("0x", 2).digits(v, 1, 16); }

FixedText& FixedText::ptr(uint64_t v) { return put("0x", 2).digits(v, 16, 16); }

FixedText& FixedText::bytes_hex(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        const char pair[2] = {kDigits[p[i] >> 4], kDigits[p[i] & 15]};
        // Each pair is one piece, so a full buffer ends the dump on a whole byte.
        put(pair, 2);
    }
    return *this;
}

FixedText& FixedText::str(const char* s, size_t max_out, CtlChars ctl) {
    char tmp[1024];
    // Leaves room in tmp for the NUL that json_escape() writes after its last byte.
    if (max_out > sizeof(tmp) - 1) max_out = sizeof(tmp) - 1;
    const size_t n = json_escape(tmp, max_out, s, ctl);
    return ch('"').put(tmp, n).ch('"');
}

}  // namespace vx::debug
