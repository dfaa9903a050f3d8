// Request field readers and the reply buffer of the debug server. The readers do a plain
// substring search for the quoted key, so a key that also appears earlier as a value, or inside a
// nested object, is found there; requests are short tool-written lines and this is what clients
// rely on. The reply buffer is written only on the emulation thread while a command runs; the I/O
// thread reads it after the hand-off says the reply is ready.
#include "debug/debug_request.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/report_text.h"

namespace {

constexpr size_t k_reply_initial = 65536;
constexpr size_t k_reply_limit = 64u << 20;  // a reply never needs more than 64 MiB of buffer
constexpr size_t k_escape_out = 1024;        // json_escape_string's output, NUL included

char* s_resp_buf = nullptr;
size_t s_resp_cap = 0;
size_t s_resp_len = 0;
int s_in_command = 0;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The first character of the value of `key` in `line`, or null when the key is absent.
const char* find_value(const char* line, const char* key) {
    if (!line || !key) return nullptr;
    char quoted[128];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    const char* p = std::strstr(line, quoted);
    if (!p) return nullptr;
    p += std::strlen(quoted);
    while (is_blank(*p) || *p == ':') ++p;
    return p;
}

// Appends `n` bytes and a line feed; drops the piece when the buffer cannot hold it.
void reply_append(const char* text, size_t n) {
    if (!s_in_command) return;
    const size_t need = s_resp_len + n + 2;
    if (need > s_resp_cap) {
        size_t cap = s_resp_cap ? s_resp_cap : k_reply_initial;
        while (cap < need) cap *= 2;
        if (cap > k_reply_limit) return;
        char* grown = static_cast<char*>(std::realloc(s_resp_buf, cap));
        if (!grown) return;
        s_resp_buf = grown;
        s_resp_cap = cap;
    }
    std::memcpy(s_resp_buf + s_resp_len, text, n);
    s_resp_len += n;
    s_resp_buf[s_resp_len++] = '\n';
    s_resp_buf[s_resp_len] = 0;
}

}  // namespace

extern "C" {

char* json_get_str(const char* line, const char* key, char* out, int cap) {
    if (!out || cap < 1) return nullptr;
    const char* p = find_value(line, key);
    if (!p) return nullptr;
    const size_t room = size_t(cap) - 1;
    size_t n = 0;
    if (*p == '"') {
        for (++p; p[n] && p[n] != '"' && n < room; ++n) out[n] = p[n];
        out[n] = 0;
        return out;
    }
    for (; p[n] && p[n] != '}' && p[n] != ',' && !is_blank(p[n]) && n < room; ++n) out[n] = p[n];
    out[n] = 0;
    bool digits = n > 0;
    for (size_t i = 0; i < n; ++i) digits = digits && std::isdigit(static_cast<unsigned char>(out[i]));
    if (digits) {
        const unsigned long long v = std::strtoull(out, nullptr, 10);
        std::snprintf(out, size_t(cap), "0x%llX", v);
    }
    return out;
}

int json_get_int(const char* line, const char* key, int def) {
    const char* p = find_value(line, key);
    if (!p) return def;
    if (*p == '"') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '-') return def;
    const long v = std::strtol(p, nullptr, 0);
    // A value beyond int must not wrap into a small one (4294967297 into 1, switching a feature on).
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

uint32_t json_get_hex(const char* line, const char* key, uint32_t def) {
    char text[64];
    if (!json_get_str(line, key, text, sizeof text)) return def;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    return uint32_t(std::strtoull(p, nullptr, 16));
}

void json_escape_string(char* out, const char* text) {
    vx::debug::json_escape(out, k_escape_out - 1, text, vx::debug::CtlChars::escape);
}

void debug_server_send_line(const char* text) {
    if (text) reply_append(text, std::strlen(text));
}

void debug_server_send_fmt(const char* fmt, ...) {
    if (!s_in_command || !fmt) return;
    static std::string piece;  // emulation thread only; commands never nest
    piece.clear();
    va_list ap;
    va_start(ap, fmt);
    vx::debug::append_vformat(piece, fmt, ap);
    va_end(ap);
    reply_append(piece.data(), piece.size());
}

void debug_server_send_error(int id, const char* msg) {
    char escaped[k_escape_out];
    json_escape_string(escaped, msg);
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, escaped);
}

void append_word_array(char* buf, size_t size, size_t* pos, const uint32_t* words, int count) {
    if (!buf || !pos || *pos + 2 > size) return;
    size_t p = *pos;
    buf[p++] = '[';
    for (int i = 0; i < count && words && p + 16 < size; ++i)
        p += size_t(std::snprintf(buf + p, size - p, "%s\"0x%08X\"", i ? "," : "", words[i]));
    if (p + 1 < size) buf[p++] = ']';
    buf[p] = 0;
    *pos = p;
}

int fn_dump_parse(const char* line, uint64_t total, uint64_t* seq_lo, uint64_t* seq_hi, uint32_t* addr_lo,
                  uint32_t* addr_hi, int* count) {
    constexpr uint64_t k_window = 1048576;
    char text[32];
    const uint64_t lo = json_get_str(line, "seq_lo", text, sizeof text) ? std::strtoull(text, nullptr, 0)
                        : total >= k_window                               ? total - k_window
                                                                          : 0;
    const uint64_t hi = json_get_str(line, "seq_hi", text, sizeof text) ? std::strtoull(text, nullptr, 0) : total;
    int n = json_get_int(line, "count", 256);
    n = n < 1 ? 1 : n > 2048 ? 2048 : n;
    if (seq_lo) *seq_lo = lo;
    if (seq_hi) *seq_hi = hi;
    if (addr_lo) *addr_lo = json_get_hex(line, "addr_lo", 0);
    if (addr_hi) *addr_hi = json_get_hex(line, "addr_hi", 0xFFFFFFFFu);
    if (count) *count = n;
    return n;
}

}  // extern "C"

namespace vx::debug {

bool reply_reserve() {
    if (s_resp_cap >= k_reply_initial) return true;
    char* buf = static_cast<char*>(std::realloc(s_resp_buf, k_reply_initial));
    if (!buf) return false;
    s_resp_buf = buf;
    s_resp_cap = k_reply_initial;
    return true;
}

void reply_begin() {
    s_resp_len = 0;
    if (s_resp_buf) s_resp_buf[0] = 0;
    s_in_command = 1;
}

void reply_end() { s_in_command = 0; }

bool in_command() { return s_in_command != 0; }

const char* reply_text(size_t* len) {
    if (len) *len = s_resp_len;
    return s_resp_buf ? s_resp_buf : "";
}

void append_vformat(std::string& out, const char* format, va_list ap) {
    char local[512];
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(local, sizeof local, format, ap);
    if (n >= 0 && size_t(n) < sizeof local) {
        out.append(local, size_t(n));
    } else if (n >= 0) {
        const size_t at = out.size();
        out.resize(at + size_t(n) + 1);
        if (std::vsnprintf(out.data() + at, size_t(n) + 1, format, again) == n) out.resize(at + size_t(n));
        else out.resize(at);
    }
    va_end(again);
}

}  // namespace vx::debug
