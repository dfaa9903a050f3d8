// Growing reply text for debug commands: see debug_reply.h.
#include "debug/debug_reply.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "debug/debug_request.h"

namespace vx::debug {

// Pieces of 512 bytes or more are formatted a second time straight into the string, so length is
// not cut here.
ReplyText& ReplyText::fmt(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    append_vformat(text_, format, ap);
    va_end(ap);
    return *this;
}

// json_escape_string takes no size and assumes 1,024 bytes of output, so this buffer must not
// shrink.
ReplyText& ReplyText::str(const char* text) {
    char escaped[1024];
    json_escape_string(escaped, text);
    text_ += '"';
    text_ += escaped;
    text_ += '"';
    return *this;
}

// A count of 0 or less gives "[]".
ReplyText& ReplyText::words(const uint32_t* values, int count) {
    text_ += '[';
    for (int i = 0; i < count; ++i) sep(size_t(i)).fmt("\"0x%08X\"", values[i]);
    text_ += ']';
    return *this;
}

ReplyText& ReplyText::bytes_hex(const uint8_t* bytes, size_t count) {
    static const char k_digits[] = "0123456789abcdef";
    text_.reserve(text_.size() + count * 2);
    for (size_t i = 0; i < count; ++i) {
        text_ += k_digits[bytes[i] >> 4];
        text_ += k_digits[bytes[i] & 15];
    }
    return *this;
}

void ReplyText::send() const { debug_server_send_line(text_.c_str()); }

// An unquoted decimal arrives from json_get_str already rewritten as hexadecimal: 16 becomes
// "0x10" and yields 16, while quoted "16" yields 22. The prefix counts towards max_chars. Text
// without hexadecimal digits yields 0 and true; *out stays untouched when the key is absent.
bool get_hex_field(const char* line, const char* key, int max_chars, uint32_t* out) {
    char text[64];
    const int cap = max_chars + 1 < int(sizeof text) ? max_chars + 1 : int(sizeof text);
    if (!json_get_str(line, key, text, cap)) return false;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    *out = uint32_t(std::strtoull(p, nullptr, 16));
    return true;
}

}  // namespace vx::debug
