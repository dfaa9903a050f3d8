// Growing reply text for debug commands whose reply is built from many records: printf-style
// pieces appended to one string that is sent as one line at the end. A command that must keep a
// reply under a size limit asks size() before each record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "debug/cmd_util.h"  // clamp_int, send_ok: shared with the other families

namespace vx::debug {

class ReplyText {
public:
    // Appends the formatted piece; a piece that cannot be formatted is dropped.
    ReplyText& fmt(const char* format, ...) __attribute__((format(printf, 2, 3)));
    ReplyText& put(const char* text) {
        text_ += text;
        return *this;
    }
    // `sep` before every element but the first of a list: call with the element's index.
    ReplyText& sep(size_t index) {
        if (index) text_ += ',';
        return *this;
    }
    // A quoted, escaped JSON string (at most 1,023 bytes inside the quotes).
    ReplyText& str(const char* text);
    // "[\"0x%08X\",...]" of `count` words.
    ReplyText& words(const uint32_t* values, int count);
    // Two lower-case hexadecimal digits per byte.
    ReplyText& bytes_hex(const uint8_t* bytes, size_t count);

    size_t size() const { return text_.size(); }
    // Drops everything from `size` on (a piece that turned out not to belong).
    void truncate(size_t size) { text_.resize(size < text_.size() ? size : text_.size()); }
    const std::string& text() const { return text_; }
    // Sends the text as one reply line (debug_server_send_line).
    void send() const;

private:
    std::string text_;
};

// A hexadecimal text field of at most `max_chars` characters with an optional "0x"/"0X" prefix;
// false when the key is absent.
bool get_hex_field(const char* line, const char* key, int max_chars, uint32_t* out);

}  // namespace vx::debug
