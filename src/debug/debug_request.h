// Debug request fields and reply building. A request is one line of JSON-like text; there is no
// JSON parser: handlers pull the few fields they need by searching the line for a quoted key and
// reading the value after it (no nesting, no escapes). Replies accumulate in one growable buffer
// while a command runs on the emulation thread; the server sends it when the command ends.
//
// Reply shapes every command follows: success "{"id":N,"ok":true,...}", failure
// "{"id":N,"ok":false,"error":"..."}"; guest addresses as "0x%08X" strings, counters as bare
// numbers, shares with four decimals. Text from the request or the machine that lands between
// quotes goes through json_escape_string.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {

// The string value of `key` in `line` copied into `out` (at most cap - 1 characters, cut, never
// refused), or null when the key is absent. A quoted value ends at the next quote; a bare token at
// "}", a blank, "," or the line's end, and a bare token of decimal digits comes back as "0x%llX",
// so a number reaches the hexadecimal readers with its value. An empty value ("", or nothing before
// "," or the line's end) gives "".
char* json_get_str(const char* line, const char* key, char* out, int cap);
// The integer value of `key` (quoted or bare, automatic base: "0x" hexadecimal, leading 0 octal),
// `def` when the key is absent or its value is not a number. Values beyond int are clamped.
int json_get_int(const char* line, const char* key, int def);
// A hexadecimal field: the string value with an optional "0x" skipped, read in base 16 (so "4096"
// means 0x4096 and a bare 4096 means 0x1000); `def` when the key is absent.
uint32_t json_get_hex(const char* line, const char* key, uint32_t def);
// `text` (null: empty) escaped for the inside of a JSON string into `out`, which holds 1,024
// bytes: '"' and '\' get a backslash, control characters become "\u00XX", bytes that are not
// UTF-8 become '?'. Escapes are never cut in half; always NUL-terminated.
void json_escape_string(char* out, const char* text);

// Append one piece and a line feed to the reply of the running command; nothing happens outside
// a command. The reply grows up to 64 MiB; a piece that does not fit is dropped, earlier ones stay.
void debug_server_send_line(const char* text);
void debug_server_send_fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "{"id":N,"ok":false,"error":"<msg escaped>"}".
void debug_server_send_error(int id, const char* msg);

// Appends a JSON array of "0x%08X" strings at buf[*pos] (buf holds `size` bytes) and advances
// *pos; stops adding words once *pos comes within 16 bytes of the end. Always NUL-terminated.
void append_word_array(char* buf, size_t size, size_t* pos, const uint32_t* words, int count);

// The standard trace-window fields of a ring dump: "seq_lo" (default total - 1,048,576, or 0),
// "seq_hi" (default total), both read as unsigned 64-bit with automatic base; "addr_lo" (0) and
// "addr_hi" (0xFFFFFFFF) as hexadecimal fields; "count" (256) clamped to 1..2,048. Returns the count.
int fn_dump_parse(const char* line, uint64_t total, uint64_t* seq_lo, uint64_t* seq_hi, uint32_t* addr_lo,
                  uint32_t* addr_hi, int* count);
}

namespace vx::debug {

// Reply buffer of the server (emulation thread only).
// Reserves the reply buffer's first 65,536 bytes; false when that memory is not there.
bool reply_reserve();
// Opens a command: the reply is emptied and appends are accepted until reply_end.
void reply_begin();
void reply_end();
bool in_command();
// The reply text of the last command and its length (the I/O thread reads it once it is ready).
const char* reply_text(size_t* len);

// Appends `format` formatted with `ap` to `out`; a piece that cannot be formatted is dropped.
void append_vformat(std::string& out, const char* format, va_list ap);

}  // namespace vx::debug
