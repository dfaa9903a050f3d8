// The request hand-off between the debug server's I/O thread and the emulation thread: one
// pending request line and its state under one mutex, with a sequence number per request.
#include "debug/debug_handoff.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>

namespace vx::debug {

uint64_t RequestHandoff::post(std::unique_lock<std::mutex>& lock, const char* line, size_t len) {
    assert(lock.owns_lock() && lock.mutex() == &mu_);
    (void)lock;
    // A longer line is cut to k_request_max bytes, and the terminator goes right after the copied
    // part.
    len = std::min(len, k_request_max);
    std::memcpy(req_, line, len);
    req_[len] = 0;
    state_ = pending;
    // A new number also retires any unanswered request: after 5 is posted over 4, publish(4)
    // returns false.
    return ++seq_;
}

bool RequestHandoff::reply_ready(std::unique_lock<std::mutex>& lock, uint64_t seq) {
    assert(lock.owns_lock() && lock.mutex() == &mu_);
    (void)lock;
    return state_ == ready && seq_ == seq;
}

void RequestHandoff::reply_taken(std::unique_lock<std::mutex>& lock, uint64_t seq) {
    assert(lock.owns_lock() && lock.mutex() == &mu_);
    (void)lock;
    // The number check keeps a late call for an older request from clearing a newer one's reply.
    if (seq_ == seq && state_ == ready) state_ = idle;
}

void RequestHandoff::reply_done(uint64_t seq) {
    {
        std::lock_guard<std::mutex> g(mu_);
        if (seq > done_) done_ = seq;
    }
    done_cv_.notify_all();
}

uint64_t RequestHandoff::try_take(char* line) {
    std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
    // Returns 0 when the mutex is merely busy too, so the caller never blocks and must poll again.
    // The state stays pending until publish, so taken_ is what stops a second hand-out.
    if (!lock.owns_lock() || state_ != pending || seq_ == taken_) return 0;
    // Copies the whole buffer whatever the request's length; `line` must hold sizeof req_ bytes.
    std::memcpy(line, req_, sizeof req_);
    taken_ = seq_;
    return seq_;
}

bool RequestHandoff::publish(uint64_t seq) {
    std::lock_guard<std::mutex> g(mu_);
    if (state_ != pending || seq_ != seq) return false;
    state_ = ready;
    return true;
}

bool RequestHandoff::wait_done(uint64_t seq, int ms) {
    std::unique_lock<std::mutex> lock(mu_);
    // done_ never falls, so a reply finished before the wait, or a later one, satisfies it at
    // once; false means timeout.
    return done_cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done_ >= seq; });
}

RequestHandoff::State RequestHandoff::state() {
    std::lock_guard<std::mutex> g(mu_);
    return state_;
}

}  // namespace vx::debug
