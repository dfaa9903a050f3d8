// Shared by the command families: a heap reply buffer that refuses a piece that would not fit
// whole (the dumps' room rules are tested against its length), and readers of the optional
// request fields whose absence changes what a command does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace vx::debug {

// A reply built in one heap buffer of a fixed capacity. ok() is false when the buffer could not
// be had; then every add fails and the command answers "oom" (or its own allocation error).
class HeapText {
public:
    explicit HeapText(size_t cap);
    ~HeapText();
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;

    bool ok() const { return buf_ != nullptr; }
    size_t size() const { return len_; }
    size_t capacity() const { return cap_; }
    const char* c_str() const { return buf_ ? buf_ : ""; }
    // Appends the formatted text when it fits whole with its NUL; otherwise changes nothing and
    // returns false.
    bool add(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Drops everything after the first `n` bytes (an entry that could not be finished).
    void truncate(size_t n);
    // Appends the text as one reply piece.
    void send() const;

private:
    char* buf_;
    size_t cap_;
    size_t len_ = 0;
};

// A heap array for a command's scratch copy of a device ring; null (ok() false) when it cannot be had.
template <class T> class HeapArray {
public:
    explicit HeapArray(size_t n) : p_(n ? static_cast<T*>(std::malloc(sizeof(T) * n)) : nullptr) {}
    ~HeapArray() { std::free(p_); }
    HeapArray(const HeapArray&) = delete;
    HeapArray& operator=(const HeapArray&) = delete;
    bool ok() const { return p_ != nullptr; }
    T* get() const { return p_; }
    T& operator[](size_t i) const { return p_[i]; }

private:
    T* p_;
};

// 1 when `key` is in the request (with any value).
bool has_field(const char* line, const char* key);
// A text field read as an unsigned 64-bit number with automatic base ("0x" hexadecimal, a leading
// 0 octal, else decimal; at most 31 characters); false, *out unchanged, when absent.
bool field_u64(const char* line, const char* key, uint64_t* out);
// A hexadecimal field (json_get_hex); false, *out unchanged, when absent.
bool field_hex(const char* line, const char* key, uint32_t* out);

// The dumps' room rules ("a record is formatted only while the text is shorter than the buffer
// minus N"): computed in signed 64-bit, so a small buffer gives a negative limit, not a huge one.
inline bool shorter_than(const HeapText& t, int64_t limit) { return int64_t(t.size()) < limit; }

// Visits record numbers lo .. hi - 1 upwards, or with `newest` from hi - 1 down to lo, while
// `more()` holds before each visit.
template <class More, class Visit> void walk_numbers(uint64_t lo, uint64_t hi, bool newest, More more, Visit visit) {
    if (!newest) {
        for (uint64_t k = lo; k < hi && more(); ++k) visit(k);
    } else {
        for (uint64_t k = hi; k > lo && more(); --k) visit(k - 1);
    }
}

int clamp_int(int v, int lo, int hi);
inline const char* tf(bool v) { return v ? "true" : "false"; }
// "{"id":N,"ok":true}".
void send_ok(int id);
// Runs a store's clear, then answers "{"id":N,"ok":true}".
inline void reply_cleared(int id, void (*clear)()) {
    clear();
    send_ok(id);
}
// The statistics reply of a ring: "{"id":N,"ok":true,"total":T,"capacity":C,"oldest_seq":O,
// "newest_seq":W" with ","ranges":R" when `ranges` is 0 or more, then "}". oldest_seq is 0 until
// the ring wraps; newest_seq is total - 1 (0 for an empty ring).
void send_ring_stats(int id, uint64_t total, uint64_t capacity, int ranges = -1);
// The lower of the two counts, and the oldest number a ring of `capacity` still holds.
inline uint64_t kept_of(uint64_t total, uint64_t capacity) { return total < capacity ? total : capacity; }
inline uint64_t oldest_of(uint64_t total, uint64_t capacity) { return total - kept_of(total, capacity); }

}  // namespace vx::debug
