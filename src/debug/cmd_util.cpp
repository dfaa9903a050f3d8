// Helpers of the command families (cmd_util.h).
#include "debug/cmd_util.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "debug/debug_request.h"

namespace vx::debug {

HeapText::HeapText(size_t cap) : buf_(cap ? static_cast<char*>(std::malloc(cap)) : nullptr), cap_(cap) {
    if (buf_) buf_[0] = 0;
}

HeapText::~HeapText() { std::free(buf_); }

bool HeapText::add(const char* fmt, ...) {
    if (!buf_) return false;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf_ + len_, cap_ - len_, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text needs, so n equal to the room left already means
    // the NUL did not fit. With cap_ 8 and len_ 5 the room is 3: two characters pass, three are
    // refused, and the 0 put back at buf_[5] hides the partial write.
    if (n < 0 || size_t(n) >= cap_ - len_) {
        buf_[len_] = 0;
        return false;
    }
    len_ += size_t(n);
    return true;
}

void HeapText::truncate(size_t n) {
    if (buf_ && n < len_) {
        len_ = n;
        buf_[len_] = 0;
    }
}

void HeapText::send() const { debug_server_send_line(c_str()); }

bool has_field(const char* line, const char* key) {
    // Only the returned pointer is tested and the copied text is thrown away, so the buffer can be
    // tiny.
    char scratch[2];
    return json_get_str(line, key, scratch, sizeof scratch) != nullptr;
}

bool field_u64(const char* line, const char* key, uint64_t* out) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return false;
    *out = std::strtoull(text, nullptr, 0);
    return true;
}

bool field_hex(const char* line, const char* key, uint32_t* out) {
    if (!has_field(line, key)) return false;
    *out = json_get_hex(line, key, 0);
    return true;
}

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void send_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

void send_ring_stats(int id, uint64_t total, uint64_t capacity, int ranges) {
    // An empty tail leaves "ranges" out of the reply; 0 is still printed, since only a negative
    // count means none was given.
    char tail[32] = "";
    if (ranges >= 0) std::snprintf(tail, sizeof tail, ",\"ranges\":%d", ranges);
    // With total 10 and capacity 4 this reports oldest 6 and newest 9. The test on total keeps an
    // empty ring from wrapping 0 - 1 to the largest 64-bit number.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%llu,\"oldest_seq\":%llu,"
                          "\"newest_seq\":%llu%s}",
                          id, (unsigned long long)total, (unsigned long long)capacity,
                          (unsigned long long)oldest_of(total, capacity), (unsigned long long)(total ? total - 1 : 0),
                          tail);
}

}  // namespace vx::debug
