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
    len = std::min(len, k_request_max);
    std::memcpy(req_, line, len);
    req_[len] = 0;
    state_ = pending;
    return ++seq_;
}

bool RequestHandoff::wait_reply(std::unique_lock<std::mutex>& lock, uint64_t seq, int give_up_ms,
                                const std::atomic<bool>& running) {
    assert(lock.owns_lock() && lock.mutex() == &mu_);
    const int slice_ms = std::clamp(give_up_ms, 1, 1000);
    int waited_ms = 0;
    auto ready_for_seq = [&] { return state_ == ready && seq_ == seq; };
    while (!ready_for_seq() && running.load()) {
        // Only slices that end by time-out count towards giving up; a wake-up adds nothing.
        if (resp_cv_.wait_for(lock, std::chrono::milliseconds(slice_ms)) == std::cv_status::timeout) {
            waited_ms += slice_ms;
            if (waited_ms >= give_up_ms) break;
        }
    }
    return ready_for_seq();
}

void RequestHandoff::reply_sent(std::unique_lock<std::mutex>& lock, uint64_t seq) {
    assert(lock.owns_lock() && lock.mutex() == &mu_);
    (void)lock;
    if (seq_ == seq && state_ == ready) state_ = idle;
    sent_cv_.notify_all();
}

void RequestHandoff::wake() {
    std::lock_guard<std::mutex> g(mu_);
    resp_cv_.notify_all();
}

uint64_t RequestHandoff::try_take(char* line) {
    std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
    if (!lock.owns_lock() || state_ != pending || seq_ == taken_) return 0;
    std::memcpy(line, req_, sizeof req_);
    taken_ = seq_;
    return seq_;
}

bool RequestHandoff::publish(uint64_t seq) {
    std::lock_guard<std::mutex> g(mu_);
    if (state_ != pending || seq_ != seq) return false;
    state_ = ready;
    resp_cv_.notify_all();
    return true;
}

bool RequestHandoff::wait_sent(uint64_t seq, int ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return sent_cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !(state_ == ready && seq_ == seq); });
}

RequestHandoff::State RequestHandoff::state() {
    std::lock_guard<std::mutex> g(mu_);
    return state_;
}

}  // namespace vx::debug
