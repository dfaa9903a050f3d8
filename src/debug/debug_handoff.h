// Hand-off of one debug request from the server's I/O thread to the emulation thread, and of the
// reply back. Handlers must run on the emulation thread, at a safe point, so the I/O thread only
// posts the request line and goes on serving its other connections; the emulation thread picks the
// request up when it polls, and the I/O thread takes the reply once it is ready.
//
// Every posted request gets a sequence number. The I/O thread may give up waiting and post the next
// request while a handler still runs; the late handler's reply is then published only if its
// request is still the one pending, so a reply never reaches the client of another request and the
// newer request is not lost. Nobody holds the lock for long (the I/O thread copies the reply out
// and sends it without the lock), and the emulation side only ever tries it.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vx::debug {

constexpr size_t k_request_max = 8191;  // characters of a request line; buffers add the NUL

class RequestHandoff {
public:
    enum State { idle = 0, pending = 1, ready = 2 };

    // ---- I/O thread; `lock` holds mutex() throughout (waits release it) ----

    std::mutex& mutex() { return mu_; }
    // Posts `line` (cut to k_request_max characters) as the pending request, replacing one still
    // pending, and returns its sequence number (never 0).
    uint64_t post(std::unique_lock<std::mutex>& lock, const char* line, size_t len);
    // Whether the reply of request `seq` is ready. A request whose client gave up waiting stays
    // pending, so the emulation thread may still run it.
    bool reply_ready(std::unique_lock<std::mutex>& lock, uint64_t seq);
    // The reply of `seq` has been copied out of the reply buffer: back to idle, and the next
    // command may write the buffer.
    void reply_taken(std::unique_lock<std::mutex>& lock, uint64_t seq);
    // Without the lock: the client of `seq` has its reply, or will never get it (it went away, the
    // send budget ran out). Wakes wait_done.
    void reply_done(uint64_t seq);

    // ---- emulation thread ----

    // Without waiting for the lock: copies the pending request into `line` (k_request_max + 1
    // bytes) and returns its sequence number; 0 when none is pending that was not taken before, or
    // when the I/O thread holds the lock.
    uint64_t try_take(char* line);
    // The command of request `seq` ended and its reply is in the reply buffer: marks it ready and
    // returns true, unless another request replaced it meanwhile (false: that reply is dropped and
    // the newer request stays pending).
    bool publish(uint64_t seq);
    // Waits up to `ms` for reply_done of `seq`; true when it came.
    bool wait_done(uint64_t seq, int ms);

    State state();

private:
    std::mutex mu_;
    std::condition_variable done_cv_;  // a reply reached its client, or never will
    char req_[k_request_max + 1] = {};
    State state_ = idle;
    uint64_t seq_ = 0;    // sequence number of the request in req_ (0 before the first)
    uint64_t taken_ = 0;  // the last sequence number handed to the emulation thread
    uint64_t done_ = 0;   // the last sequence number whose client is done with
};

}  // namespace vx::debug
