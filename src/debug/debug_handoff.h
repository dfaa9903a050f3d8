// Hand-off of one debug request from the server's I/O thread to the emulation thread, and of the
// reply back. Handlers must run on the emulation thread, at a safe point, so the I/O thread only
// posts the request line and waits; the emulation thread picks it up when it polls.
//
// Every posted request gets a sequence number. The I/O thread may give up waiting and take the next
// connection while a handler still runs; the late handler's reply is then published only if its
// request is still the one pending, so a reply never reaches the client of another request and the
// newer request is not lost. The emulation side only ever tries the lock: a client that is slow to
// read its reply (the I/O thread sends while holding the lock) never stalls emulation.
#pragma once
#include <atomic>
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
    // Waits for the reply of request `seq` in slices of at most 1,000 ms until the slices that timed
    // out add up to `give_up_ms`, or `running` turns false. True when the reply is ready; the
    // request then stays pending otherwise, so the emulation thread may still run it.
    bool wait_reply(std::unique_lock<std::mutex>& lock, uint64_t seq, int give_up_ms,
                    const std::atomic<bool>& running);
    // The reply of `seq` has been sent: back to idle.
    void reply_sent(std::unique_lock<std::mutex>& lock, uint64_t seq);
    // Wakes a waiting I/O thread (shutdown).
    void wake();

    // ---- emulation thread ----

    // Without waiting for the lock: copies the pending request into `line` (k_request_max + 1
    // bytes) and returns its sequence number; 0 when none is pending that was not taken before, or
    // when the I/O thread holds the lock.
    uint64_t try_take(char* line);
    // The command of request `seq` ended and its reply is in the reply buffer: marks it ready and
    // returns true, unless another request replaced it meanwhile (false: that reply is dropped and
    // the newer request stays pending). Holds the lock only briefly: the I/O thread holds it long
    // only while sending a ready reply, and no command runs then.
    bool publish(uint64_t seq);
    // Waits up to `ms` for the reply of `seq` to leave (the state is no longer `ready` for it).
    bool wait_sent(uint64_t seq, int ms);

    State state();

private:
    std::mutex mu_;
    std::condition_variable resp_cv_;  // a reply is ready, or shutdown
    std::condition_variable sent_cv_;  // a reply was sent
    char req_[k_request_max + 1] = {};
    State state_ = idle;
    uint64_t seq_ = 0;    // sequence number of the request in req_ (0 before the first)
    uint64_t taken_ = 0;  // the last sequence number handed to the emulation thread
};

}  // namespace vx::debug
