// The overlay compile job (see autocompile.h). Three threads meet here: the emulation thread
// (request, poll, status, shutdown), the watch thread that reads the child's output, and the
// publish-prepare thread that loads announced shards. Everything they share is guarded by one
// mutex (s_out_lock) and one condition variable (s_publish_cv): the output tail and current line,
// the queue of announced paths, the one prepared shard waiting for its commit, and the counters.
// The job state itself is an atomic. A prepared shard is loaded off the emulation thread but only
// registered by the commit on it, so no loader table is ever touched from another thread.
#include "overlay/autocompile.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "overlay/overlay_loader.h"
#include "platform/child_process.h"
#include "platform/host_clock.h"

namespace {

// Each of these caps cuts with substr, so an overlong command or directory is shortened rather
// than refused.
constexpr size_t kCommandMax = 4095;
constexpr size_t kDirMax = 511;
constexpr size_t kReasonMax = 599;
constexpr size_t kWordMax = 259;           // interpreter and path arguments of the command
constexpr size_t kTailCap = 8192;          // output tail kept
constexpr size_t kLineMax = 1023;          // characters of one child line
// A line can carry 1023 characters and the tag takes 20 of them, so a longer path can arrive
// whole. It is then counted as a parse failure, not queued.
constexpr size_t kPublishedPathMax = 767;
constexpr size_t kResultLineMax = 255;     // a result line found in the tail
constexpr size_t kStatusTailBytes = 900;
constexpr size_t kBrokenTailBytes = 8191;
constexpr size_t kReadChunk = 1024;
// The gap lies between tries and not after the last, so a shard that cannot be loaded costs two
// waits of 100 ms plus three loads.
constexpr int kPrepareTries = 3;
constexpr auto kPrepareRetryGap = std::chrono::milliseconds(100);
constexpr uint64_t kBackoffFirstMs = 1000;
constexpr uint64_t kBackoffMaxMs = 300000;
// The cap also bounds the shift in autocompile_backoff_ms: 1000 << 30 still fits easily in 64
// bits.
constexpr uint32_t kBackoffCountMax = 30;  // beyond this many failures the count stays
constexpr uint32_t kBrokenAfter = 3;       // consecutive failures that make the job report itself broken
constexpr int kWatchPollMs = 100;
constexpr int kWatchGraceAfterStopMs = 2000;  // output of escaped grandchildren is not waited for longer
constexpr const char* kResultTag = "PSX_SHARD_RESULT";
constexpr const char* kPublishedTag = "PSX_SHARD_PUBLISHED ";
// The names the job gives the child's environment; whatever the runtime's own environment holds
// under them is replaced.
constexpr const char* kEnvCacheDir = "PSX_OVERLAY_CACHE_DIR";
constexpr const char* kEnvCaptures = "PSX_OVERLAY_CAPTURES";
constexpr const char* kEnvLive = "PSX_OVERLAY_LIVE_AUTOCOMPILE";
constexpr const char* kEnvFlavor = "PSX_OVERLAY_FLAVOR";

const char* const kStateNames[] = {"idle", "running", "done"};

// One instance serves every run. A request clears the per-run fields, while totals such as runs,
// prepared and failed_total carry on until autocompile_reset. The groups below say which thread or
// lock each field belongs to.
struct Job {
    bool configured_once = false;  // the first autocompile_configure ran
    std::string command;           // free text, or the display form of argv
    std::vector<std::string> argv; // the built command; empty for free text
    std::string workdir, cache_dir, capture_path;
    std::string degraded;          // the first reason wins
    // A request sets RUNNING, the prepare thread sets DONE once the output has ended and no path
    // is queued, and the emulation thread returns it to IDLE. A second run cannot start in DONE,
    // because poll still has to join the threads and judge the result.
    std::atomic<int> state{AUTOCOMPILE_IDLE};

    // The child and the threads (emulation thread; pid and child_live also under the lock).
    pid_t pid = -1;
    bool child_live = false;       // not yet ended: its group may be signalled
    std::thread watch, prepare;

    // Run bookkeeping (emulation thread).
    uint32_t runs = 0, fails = 0, rescans = 0, consecutive = 0;
    // Measured on the now_ms clock. Zero lets the next request start at once.
    uint64_t retry_not_before = 0;
    bool broken_reported = false;

    // Under s_out_lock.
    int last_exit = -1;
    // Tells a run that reported zeros from one that reported nothing. Without it, a child that
    // died silently would look like a run with no failed shards.
    bool result_seen = false;
    uint32_t ok = 0, failed = 0, skipped = 0, failed_total = 0;
    // Any of these above zero makes poll count the run as failed, even when the child exits with
    // 0.
    uint32_t parse_failures = 0, load_failures = 0, drops = 0;
    // Here preparing is a level that goes up and down; the others only grow during the life of the
    // job.
    uint32_t ready_high = 0, preparing = 0, prepared = 0, prepare_fail = 0, retries = 0, giveups = 0;
    uint64_t total_us = 0, max_us = 0, last_us = 0;
    std::string tail;
    std::string line;
    bool line_overflow = false;
    std::deque<std::string> raw;
    // A single slot, filled by the prepare thread and emptied by poll. Whoever takes the pointer
    // out must either commit or discard the shard.
    overlay_prepared_shard* ready = nullptr;
    // Raised while the emulation thread registers a shard outside the lock. The prepare thread
    // does not start loading the next one until it drops.
    bool commit_active = false;
    // Lets the prepare thread tell "no path yet" from "no more paths". It is set after the exit
    // code is stored, so DONE implies that last_exit is known.
    bool input_finished = false;
    bool stop = false;
};

// Shared with the job's threads, which may still run while the process exits: never destroyed.
Job& s_job = *new Job;
std::mutex& s_out_lock = *new std::mutex;
std::condition_variable& s_publish_cv = *new std::condition_variable;
uint64_t (*s_clock)(void) = nullptr;
int s_toolchain = -1;  // autocompile_toolchain_available, probed once

uint64_t now_ms() { return s_clock ? s_clock() : vx::platform::host_tick_ms(); }

void set_degraded(const char* fmt, ...) {
    if (!s_job.degraded.empty()) return;
    char text[kReasonMax + 1];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    s_job.degraded = text;
}

// ---- configuration checks ----

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The first word of a free-text command: inside double quotes when it starts with one.
std::string first_word(const std::string& cmd) {
    size_t i = 0;
    while (i < cmd.size() && is_blank(cmd[i])) ++i;
    std::string w;
    if (i < cmd.size() && cmd[i] == '"') {
        // Starts after the opening quote and stops at the closing one, so "/opt/my tools/py" -3
        // gives /opt/my tools/py. Backslashes are ordinary characters here.
        for (++i; i < cmd.size() && cmd[i] != '"' && w.size() < kWordMax; ++i) w += cmd[i];
    } else {
        for (; i < cmd.size() && !is_blank(cmd[i]) && w.size() < kWordMax; ++i) w += cmd[i];
    }
    return w;
}

// The value after `flag` in a free-text command (spaces and "=" skipped; quoted, or up to the
// next space), or in an argument vector (the next element, or the text after "flag=").
std::string flag_value(const Job& j, const char* flag) {
    const size_t fl = std::strlen(flag);
    if (!j.argv.empty()) {
        for (size_t i = 0; i < j.argv.size(); ++i) {
            const std::string& a = j.argv[i];
            // A flag that is the last element has no value and gives an empty string, which
            // check_path_argument treats as nothing to check.
            if (a == flag) return i + 1 < j.argv.size() ? j.argv[i + 1].substr(0, kWordMax) : std::string();
            // The test for '=' right after the flag keeps a longer option that merely begins with
            // the same text from matching.
            if (a.compare(0, fl, flag) == 0 && a.size() > fl && a[fl] == '=') return a.substr(fl + 1, kWordMax);
        }
        return {};
    }
    const size_t at = j.command.find(flag);
    if (at == std::string::npos) return {};
    size_t i = at + fl;
    while (i < j.command.size() && (j.command[i] == ' ' || j.command[i] == '=')) ++i;
    std::string v;
    if (i < j.command.size() && j.command[i] == '"') {
        for (++i; i < j.command.size() && j.command[i] != '"' && v.size() < kWordMax; ++i) v += j.command[i];
    } else {
        for (; i < j.command.size() && j.command[i] != ' ' && v.size() < kWordMax; ++i) v += j.command[i];
    }
    return v;
}

// Accepts Unix roots, a leading backslash and drive paths such as C:/x. C:x is relative, since the
// third character must be a slash. The cast is needed because isalpha is undefined for negative
// char values.
bool path_is_absolute(const std::string& p) {
    if (!p.empty() && (p[0] == '/' || p[0] == '\\')) return true;
    return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
           (p[2] == '/' || p[2] == '\\');
}

// Follows symbolic links and accepts directories as well as files, which --runtime-include needs.
bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Only reports: a failed check sets the degraded reason and prints, but later requests are still
// allowed to run the command.
void check_interpreter(const Job& j) {
    const std::string word = j.argv.empty() ? first_word(j.command) : j.argv[0].substr(0, kWordMax);
    const std::string resolved = vx::platform::find_executable(word);
    if (resolved.empty()) {
        set_degraded("overlay autocompile interpreter \"%s\" does not resolve on PATH; every compile run will fail "
                     "and overlay execution will stay in the interpreter.",
                     word.c_str());
        std::printf("vantrelix: overlay autocompile interpreter '%s' does not resolve on PATH — every compile run "
                    "will fail.\n",
                    word.c_str());
        return;
    }
    std::printf("vantrelix: overlay autocompile interpreter: %s\n", resolved.c_str());
    const size_t slash = resolved.find_last_of("/\\");
    const int dir_len = slash == std::string::npos ? 0 : int(slash);
    for (const char* dll : {"msys-2.0.dll", "cygwin1.dll"}) {
        char beside[1024];
        std::snprintf(beside, sizeof beside, "%.*s/%s", dir_len, resolved.c_str(), dll);
        if (!exists(beside)) continue;
        set_degraded("overlay autocompile interpreter \"%s\" is an MSYS2/Cygwin build (%s beside it); it crashes "
                     "under the job spawn before producing output, so every compile fails with no diagnostics. Use "
                     "\"py -3 ...\" in [runtime] overlay_autocompile_cmd.",
                     resolved.c_str(), dll);
        std::printf("vantrelix: WARNING: that interpreter is an MSYS2/Cygwin build (%s beside it).\n"
                    "  Cygwin-runtime processes crash under the autocompile job spawn before producing output,\n"
                    "  so every overlay compile will fail with no diagnostics. Use the Windows Python launcher\n"
                    "  instead: overlay_autocompile_cmd = \"py -3 ...\" in game.toml.\n",
                    dll);
        // One of the two libraries is proof enough, and a second finding could not replace the
        // first reason anyway.
        break;
    }
}

void check_path_argument(const Job& j, const char* flag) {
    const std::string value = flag_value(j, flag);
    if (value.empty()) return;
    std::string resolved = value;
    // A relative value is resolved against the directory the child will be started in: with
    // workdir /g, tools/rec is looked up as /g/tools/rec. Without a workdir it is left relative to
    // the current directory.
    if (!path_is_absolute(value) && !j.workdir.empty()) resolved = j.workdir + "/" + value;
    if (exists(resolved)) return;
    set_degraded("overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). Every compile "
                 "will fail and overlay execution will stay in the interpreter. Fix the path in [runtime] "
                 "overlay_autocompile_cmd, or build the recompiler where it points.",
                 flag, value.c_str(), resolved.c_str());
    std::printf("vantrelix: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
                "  Every overlay compile will fail and execution will stay in the interpreter.\n"
                "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a "
                "console.\n",
                flag, value.c_str(), resolved.c_str());
}

// Expects command and argv to be set already, since the checks read both. The interpreter is
// checked first, so its message wins over a bad path when both are wrong.
void configure_common(const char* working_dir) {
    Job& j = s_job;
    j.workdir = working_dir ? std::string(working_dir).substr(0, kDirMax) : std::string();
    // Set even for an empty command. Poll and shutdown return early until it is set.
    j.configured_once = true;
    if (j.command.empty()) return;
    check_interpreter(j);
    check_path_argument(j, "--recompiler");
    check_path_argument(j, "--runtime-include");
}

// ---- failures ----

void report_broken_once() {
    Job& j = s_job;
    // A later success clears consecutive but not broken_reported, so the warning is printed once
    // until autocompile_reset, however many failure streaks follow.
    if (j.broken_reported || j.consecutive < kBrokenAfter) return;
    j.broken_reported = true;
    int last_exit;
    std::string tail;
    {
        // Copies what the message needs, so that formatting and printing run without the lock.
        std::lock_guard<std::mutex> lk(s_out_lock);
        last_exit = j.last_exit;
        tail = j.tail.size() > kBrokenTailBytes ? j.tail.substr(j.tail.size() - kBrokenTailBytes) : j.tail;
    }
    set_degraded("overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to native "
                 "code, so overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in "
                 "game.toml: every path in it must resolve from the process working directory.",
                 j.consecutive, last_exit);
    std::printf("vantrelix: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
                "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                "  frame times will be far worse than this build is capable of.\n"
                "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                "  process working directory, and the recompiler and tools/compile_overlays.py it names must "
                "exist.\n"
                "  Last compiler output:\n%s%s",
                j.consecutive, last_exit, tail.empty() ? "    (no output captured)\n" : tail.c_str(),
                !tail.empty() && tail.back() != '\n' ? "\n" : "");
}

// Must be called without s_out_lock, because report_broken_once takes it and the mutex is not
// recursive. Three failures in a row give waits of 1000, 2000 and 4000 ms, and the third raises
// consecutive to 3, which triggers the report.
void count_failure() {
    Job& j = s_job;
    ++j.fails;
    j.retry_not_before = now_ms() + autocompile_backoff_ms(&j.consecutive);
    report_broken_once();
}

// ---- the child's output (watch thread) ----

// One finished line of the child, under the lock.
void finish_line() {
    Job& j = s_job;
    // A cut line is not parsed at all, as a shortened number or path could still look valid.
    if (j.line_overflow) {
        ++j.parse_failures;
    } else if (uint32_t ok, failed, skipped;
               autocompile_parse_result_line(j.line.data(), j.line.size(), &ok, &failed, &skipped)) {
        // A later result line in the same run replaces the earlier counts; they are not added up.
        j.ok = ok, j.failed = failed, j.skipped = skipped;
        j.result_seen = true;
    } else if (j.line.compare(0, std::strlen(kPublishedTag), kPublishedTag) == 0 &&
               j.line.size() > std::strlen(kPublishedTag)) {
        const std::string path = j.line.substr(std::strlen(kPublishedTag));
        if (path.size() > kPublishedPathMax) {
            ++j.parse_failures;
        } else {
            try {
                j.raw.push_back(path);
                // One wake-up is enough, because the prepare thread is the only one that waits on
                // this condition variable.
                s_publish_cv.notify_one();
            } catch (const std::bad_alloc&) {
                // The path is lost but the watch thread carries on. The count makes poll treat the
                // run as failed, so the loss leads to a later retry.
                ++j.drops;
            }
        }
    }
    j.line.clear();
    j.line_overflow = false;
}

// Called under the lock. The partial line is kept between calls, so a line split over two reads is
// joined: "PSX_SHARD_PUB" followed by "LISHED a.so" and a newline yields one path. Carriage
// returns are dropped, so CRLF output parses like LF output.
void take_output(const char* data, size_t n) {
    Job& j = s_job;
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        if (c == '\r') continue;
        if (c == '\n') {
            finish_line();
        } else if (j.line.size() < kLineMax) {
            j.line += c;
        } else {
            j.line_overflow = true;
        }
    }
    // The tail keeps the raw bytes, carriage returns included, which is why parse_result_from_tail
    // strips them again.
    j.tail.append(data, n);
    if (j.tail.size() > kTailCap) j.tail.erase(0, j.tail.size() - kTailCap);
}

// Owns the read end of the pipe and the child's exit: it reads to the end of output, collects the
// exit code, publishes both facts under the lock and then reaps. It starts no shard work itself;
// finish_line only queues paths for the prepare thread.
void watch_thread_main(int fd, pid_t pid) {
    vx::platform::background_thread("overlay-watch");
    char buf[kReadChunk];
    int waited_after_stop = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The timeout exists so that a silent child does not keep the thread from noticing stop.
        const int ready = ::poll(&p, 1, kWatchPollMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            // The group was killed at shutdown: a process that left the group may still hold the
            // pipe, and is not waited for beyond a grace period.
            bool stopping;
            {
                std::lock_guard<std::mutex> lk(s_out_lock);
                stopping = s_job.stop;
            }
            // Only silent intervals are counted, so the loop gives up after 20 timeouts of 100 ms
            // once stop is set. Data that still arrives is read as usual.
            if (stopping && (waited_after_stop += kWatchPollMs) >= kWatchGraceAfterStopMs) break;
            continue;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero means that every holder of the write end has closed it, which may be later than the
        // exit of the child itself.
        if (n <= 0) break;
        std::lock_guard<std::mutex> lk(s_out_lock);
        take_output(buf, size_t(n));
    }
    ::close(fd);
    const int code = vx::platform::wait_child_exit(pid);
    {
        std::lock_guard<std::mutex> lk(s_out_lock);
        Job& j = s_job;
        // A last line without a newline is not parsed here and counts as a parse failure. Its
        // counts may still be recovered from the tail for the status, but the run is judged
        // failed.
        if (!j.line.empty() || j.line_overflow) ++j.parse_failures;
        j.line.clear();
        j.line_overflow = false;
        // Cleared before reap_child: after reaping, the system may give the number to another
        // process, so shutdown must no longer choose it for signal_group.
        j.child_live = false;
        j.last_exit = code;
        j.input_finished = true;
    }
    vx::platform::reap_child(pid);
    s_publish_cv.notify_all();
}

// ---- publication (publish-prepare thread) ----

uint64_t micros_since(std::chrono::steady_clock::time_point t0) {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
}

// Takes one path at a time through three steps: wait until the slot is free, load with the lock
// released, put the shard in the slot. It ends in DONE when input has finished and no path is
// left. When told to stop it returns without touching the state, and the stopping side sets IDLE.
void publish_prepare_thread_main() {
    vx::platform::background_thread("overlay-publish");
    Job& j = s_job;
    std::unique_lock<std::mutex> lk(s_out_lock);
    for (;;) {
        s_publish_cv.wait(lk, [&] { return j.stop || !j.raw.empty() || j.input_finished; });
        if (j.stop) return;
        if (j.raw.empty()) break;  // input finished, nothing left
        // Waiting before the load, not only before the hand-over, keeps at most one shard loaded
        // ahead of the emulation thread.
        s_publish_cv.wait(lk, [&] { return j.stop || (j.ready == nullptr && !j.commit_active); });
        if (j.stop) return;
        const std::string path = j.raw.front();
        j.raw.pop_front();
        // While it is loading, a path is in neither queue. This count makes that visible to
        // autocompile_request, which refuses to start while it is above zero.
        ++j.preparing;
        // Loading can be slow, and holding the lock would stall both the reading of the child's
        // output and the emulation thread's poll.
        lk.unlock();

        overlay_prepared_shard* shard = nullptr;
        uint64_t took_us = 0;
        bool stopped = false;
        for (int attempt = 0; attempt < kPrepareTries && !stopped; ++attempt) {
            if (attempt > 0) {
                lk.lock();
                ++j.retries;
                // A sleep that shutdown can interrupt: it returns true as soon as stop is set and
                // false when the 100 ms have passed.
                stopped = s_publish_cv.wait_for(lk, kPrepareRetryGap, [&] { return j.stop; });
                lk.unlock();
                if (stopped) break;
            }
            const auto t0 = std::chrono::steady_clock::now();
            shard = overlay_loader_prepare_published(path.c_str());
            took_us = micros_since(t0);
            if (shard) break;
        }

        lk.lock();
        --j.preparing;
        // took_us holds the last try only, so the times leave out earlier tries and the gaps
        // between them. The count of prepared includes paths that failed.
        j.total_us += took_us;
        j.max_us = std::max(j.max_us, took_us);
        j.last_us = took_us;
        ++j.prepared;
        if (!shard) {
            ++j.prepare_fail;
            ++j.giveups;
            ++j.load_failures;
            // One bad shard does not end the run; the remaining paths are still loaded, though
            // load_failures already marks the run as failed.
            continue;
        }
        s_publish_cv.wait(lk, [&] { return j.stop || j.ready == nullptr; });
        // Stop may have been set during the load. The shard has not reached the slot, so
        // empty_queues would not find it and it has to be discarded here.
        if (j.stop) {
            lk.unlock();
            overlay_loader_discard_prepared(shard);
            return;
        }
        j.ready = shard;
        j.ready_high = std::max<uint32_t>(j.ready_high, 1);
    }
    // The last shard may still be in the slot at this point. Poll commits it first and only then
    // closes the run.
    j.state.store(AUTOCOMPILE_DONE);
}

// Empties both queues (the prepared shard is freed). Under the lock.
void empty_queues() {
    s_job.raw.clear();
    if (s_job.ready) {
        overlay_loader_discard_prepared(s_job.ready);
        s_job.ready = nullptr;
    }
}

// The last result line anywhere in the output tail, for a run whose line was not seen whole.
void parse_result_from_tail() {
    Job& j = s_job;
    // Unlike finish_line, this accepts the tag in the middle of a line, so "log: PSX_SHARD_RESULT
    // ok=3 failed=0 skipped=1" is found here. The last occurrence wins.
    const size_t at = j.tail.rfind(kResultTag);
    if (at == std::string::npos) return;
    size_t end = j.tail.find('\n', at);
    if (end == std::string::npos) end = j.tail.size();
    std::string line = j.tail.substr(at, std::min(end - at, kResultLineMax));
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    uint32_t ok, failed, skipped;
    if (autocompile_parse_result_line(line.data(), line.size(), &ok, &failed, &skipped)) {
        j.ok = ok, j.failed = failed, j.skipped = skipped;
        j.result_seen = true;
    }
}

// Must be called without s_out_lock, since both threads need it to finish. The prepare thread ends
// only after stop or after the watch thread reports the end of input, so one of these must be
// certain before the call.
void join_threads() {
    if (s_job.prepare.joinable()) s_job.prepare.join();
    if (s_job.watch.joinable()) s_job.watch.join();
}

// ---- status ----

// Escapes `in` into out (JSON string contents); stops 8 bytes before the end of the buffer.
void json_escape_into(char* out, size_t cap, const char* in, size_t n) {
    size_t o = 0;
    // The longest escape is six bytes and the terminator needs one, so a reserve of eight lets
    // each round write without a further check.
    for (size_t i = 0; i < n && o + 8 < cap; ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '"' || c == '\\') {
            out[o++] = '\\';
            out[o++] = char(c);
        } else if (c == '\n') {
            out[o++] = '\\';
            out[o++] = 'n';
        } else if (c == '\t') {
            out[o++] = '\\';
            out[o++] = 't';
        } else if (c == '\r') {
            continue;
        } else if (c < 0x20 || c >= 0x80) {
            o += size_t(std::snprintf(out + o, cap - o, "\\u%04x", c));
        } else {
            out[o++] = char(c);
        }
    }
    out[o] = '\0';
}

}  // namespace

extern "C" {

// Matches the whole line from its first character and returns 1 only on a full match; on 0 the
// outputs are left untouched. "PSX_SHARD_RESULT ok=3 failed=0 skipped=1 cached=7" gives 3, 0 and
// 1, with the extra word checked and ignored. The text need not be terminated, as length bounds
// each read.
int autocompile_parse_result_line(const char* line, size_t length, uint32_t* ok, uint32_t* failed,
                                  uint32_t* skipped) {
    if (!line) return 0;
    size_t i = 0;
    auto literal = [&](const char* text) {
        const size_t n = std::strlen(text);
        // i does not pass length, so the subtraction cannot wrap.
        if (length - i < n || std::memcmp(line + i, text, n) != 0) return false;
        i += n;
        return true;
    };
    auto blanks = [&](bool required) {
        const size_t from = i;
        while (i < length && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        return !required || i > from;
    };
    auto number = [&](uint32_t* out) {
        uint64_t v = 0;
        const size_t from = i;
        while (i < length && line[i] >= '0' && line[i] <= '9') {
            v = v * 10 + uint64_t(line[i] - '0');
            // Tested after each digit, so v stays far below the 64-bit limit however many digits
            // follow. 4294967295 is accepted and 4294967296 is refused.
            if (v > 0xFFFFFFFFull) return false;
            ++i;
        }
        *out = uint32_t(v);
        return i > from;
    };
    uint32_t a, b, c;
    if (!literal(kResultTag) || !blanks(true) || !literal("ok=") || !number(&a) || !blanks(true) ||
        !literal("failed=") || !number(&b) || !blanks(true) || !literal("skipped=") || !number(&c))
        return 0;
    // Only blanks and further name=digits words, each after a blank, may follow.
    for (;;) {
        const size_t before = i;
        blanks(false);
        if (i == length) break;
        // Something follows the last number without a blank, as in "skipped=1x", so the line is
        // rejected.
        if (i == before) return 0;
        const size_t name = i;
        while (i < length && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
        if (i == name || i == length || line[i] != '=') return 0;
        ++i;
        uint32_t ignored;
        if (!number(&ignored)) return 0;
    }
    if (ok) *ok = a;
    if (failed) *failed = b;
    if (skipped) *skipped = c;
    return 1;
}

// Returns the wait for the failure that is being counted and raises the count. From zero the waits
// are 1000, 2000, 4000 and so on up to 256000 ms for the ninth failure; the tenth would be 512000
// and is held at 300000.
uint64_t autocompile_backoff_ms(uint32_t* consecutive) {
    const uint32_t n = *consecutive;
    // The count comes to rest at 31, so the shift below is at most 30.
    if (n > kBackoffCountMax) return kBackoffMaxMs;
    *consecutive = n + 1;
    if (n == 0) return kBackoffFirstMs;
    return std::min<uint64_t>(kBackoffFirstMs << n, kBackoffMaxMs);
}

void autocompile_configure(const char* command, const char* working_dir) {
    s_job.command = command ? std::string(command).substr(0, kCommandMax) : std::string();
    // Clearing argv makes both the checks and the request use the free text, which is run through
    // /bin/sh. It has to happen before configure_common.
    s_job.argv.clear();
    configure_common(working_dir);
    overlay_install_machine_hooks();
}

// Null or empty leaves the matching variable out of what autocompile_request adds to the child's
// environment.
void autocompile_set_cache_paths(const char* cache_dir, const char* capture_path) {
    s_job.cache_dir = cache_dir ? std::string(cache_dir).substr(0, kDirMax) : std::string();
    s_job.capture_path = capture_path ? std::string(capture_path).substr(0, kDirMax) : std::string();
}

int autocompile_toolchain_available(void) {
    if (s_toolchain >= 0) return s_toolchain;
    // Stored before the search, so a negative answer is remembered too and PATH is not walked
    // again until autocompile_reset.
    s_toolchain = 0;
    constexpr size_t kEntryMax = 480;  // longer (and empty) entries are passed over
    for (const std::string& dir : vx::platform::path_entries()) {
        if (dir.empty() || dir.size() >= kEntryMax) continue;
        // Looked at, never opened: a FIFO of such a name would otherwise hold start-up for ever.
        for (const char* tool : {"gcc", "cc", "clang"})
            if (vx::platform::is_executable_file(dir + "/" + tool)) return s_toolchain = 1;
    }
    return s_toolchain;
}

// The pointer stays valid until autocompile_reset, because a reason once set is not changed.
const char* autocompile_degraded_reason(void) { return s_job.degraded.empty() ? nullptr : s_job.degraded.c_str(); }

int autocompile_configured(void) { return s_job.command.empty() ? 0 : 1; }

// DONE counts as busy too: the job is free again only after poll has joined the threads and judged
// the run.
int autocompile_busy(void) { return s_job.state.load() != AUTOCOMPILE_IDLE ? 1 : 0; }

// Returns 1 only when the child and both threads are running. A 0 can mean not configured, still
// busy, inside the backoff time or failed to start; only a failed start counts as a failure and
// lengthens the backoff.
int autocompile_request(void) {
    Job& j = s_job;
    if (j.command.empty() || j.state.load() != AUTOCOMPILE_IDLE || now_ms() < j.retry_not_before) return 0;
    {
        std::lock_guard<std::mutex> lk(s_out_lock);
        empty_queues();
        if (j.preparing || j.commit_active) return 0;
        j.parse_failures = j.load_failures = j.drops = 0;
        j.line.clear();
        j.line_overflow = false;
        j.tail.clear();
        j.last_exit = -1;
        j.result_seen = false;
        j.ok = j.failed = j.skipped = 0;
        // Must be cleared before the prepare thread starts. Left over from the last run, it would
        // combine with the empty queue to end the new run at once.
        j.input_finished = false;
        // Shutdown leaves stop set, and a thread started with it would return immediately.
        j.stop = false;
    }
    std::vector<std::string> add;
    if (!j.cache_dir.empty()) add.push_back(std::string(kEnvCacheDir) + "=" + j.cache_dir);
    if (!j.capture_path.empty()) add.push_back(std::string(kEnvCaptures) + "=" + j.capture_path);
    add.push_back(std::string(kEnvLive) + "=1");
    add.push_back(std::string(kEnvFlavor) + "=0");
    const std::vector<std::string> env =
        vx::platform::environment_with({kEnvCacheDir, kEnvCaptures, kEnvLive, kEnvFlavor}, add);
    const std::vector<std::string> argv =
        j.argv.empty() ? std::vector<std::string>{"/bin/sh", "-c", j.command} : j.argv;

    vx::platform::ChildProcess child;
    if (vx::platform::spawn_piped(argv, env, j.workdir, &child) != 0) {
        count_failure();
        return 0;
    }
    {
        std::lock_guard<std::mutex> lk(s_out_lock);
        j.pid = child.pid;
        j.child_live = true;
    }
    // Stored before the threads exist. Done afterwards, it could overwrite a DONE from a very
    // short run, and poll would then wait for ever.
    j.state.store(AUTOCOMPILE_RUNNING);
    ++j.runs;
    try {
        // The watch thread is made last because it takes over the pipe and the child. If either
        // creation throws, both still belong to this function and are cleaned up below.
        j.prepare = std::thread(publish_prepare_thread_main);
        j.watch = std::thread(watch_thread_main, child.out_fd, child.pid);
    } catch (const std::system_error&) {
        vx::platform::signal_group(child.pid, SIGKILL);
        {
            std::lock_guard<std::mutex> lk(s_out_lock);
            // The prepare thread may already be waiting for paths, and no watch thread will report
            // the end of input, so only stop can release it for the join.
            j.stop = true;
            j.child_live = false;
        }
        s_publish_cv.notify_all();
        if (j.prepare.joinable()) j.prepare.join();
        ::close(child.out_fd);
        vx::platform::wait_child_exit(child.pid);
        vx::platform::reap_child(child.pid);
        j.state.store(AUTOCOMPILE_IDLE);
        count_failure();
        return 0;
    }
    return 1;
}

// Called regularly on the emulation thread. Each call commits at most one prepared shard, which
// spreads registration over several calls, and then closes the run if it is DONE and nothing is
// left to commit.
void autocompile_poll_main(void) {
    Job& j = s_job;
    if (!j.configured_once) return;
    overlay_prepared_shard* shard = nullptr;
    {
        std::lock_guard<std::mutex> lk(s_out_lock);
        if (j.ready) {
            shard = j.ready;
            j.ready = nullptr;
            // Raised in the same locked section that empties the slot, so the prepare thread
            // cannot see a free slot without also seeing the commit.
            j.commit_active = true;
        }
    }
    if (shard) {
        // Runs without the lock, so the child's output can still be read while the shard is
        // registered.
        const int registered = overlay_loader_commit_published(shard);
        {
            std::lock_guard<std::mutex> lk(s_out_lock);
            if (registered <= 0) ++j.load_failures;
            j.commit_active = false;
        }
        // Wakes the prepare thread, which may be waiting for the commit to end before it loads the
        // next path.
        s_publish_cv.notify_all();
        ++j.rescans;
    }
    if (j.state.load() != AUTOCOMPILE_DONE) return;
    {
        std::lock_guard<std::mutex> lk(s_out_lock);
        if (!j.raw.empty() || j.ready || j.preparing || j.commit_active) return;
    }
    // Both threads have finished or are about to. They must be joined before the next request,
    // because assigning to a std::thread that is still joinable terminates the process.
    join_threads();
    bool succeeded;
    {
        std::lock_guard<std::mutex> lk(s_out_lock);
        if (!j.result_seen) parse_result_from_tail();
        j.failed_total += j.failed;
        // Every condition must hold. A child that exits with 0 and reports failed=0 still counts
        // as a failed run if one announced shard could not be loaded or registered.
        succeeded = j.result_seen && j.failed == 0 && j.drops == 0 && j.load_failures == 0 && j.parse_failures == 0 &&
                    j.last_exit == 0;
    }
    j.state.store(AUTOCOMPILE_IDLE);
    // Done after failed runs as well. The rescans counter covers this call and each commit above,
    // so a run with three commits adds four.
    overlay_loader_rescan();
    ++j.rescans;
    if (succeeded) {
        j.consecutive = 0;
        j.retry_not_before = 0;
    } else {
        count_failure();
    }
}

// Returns the state found on entry. The order matters: stop is set and signalled first, then the
// group is killed so that its ends of the pipe close, and only then are the threads joined. A run
// ended this way is not counted as a failure.
int autocompile_shutdown(void) {
    Job& j = s_job;
    if (!j.configured_once) return AUTOCOMPILE_IDLE;
    const int before = j.state.load();
    pid_t kill_group = -1;
    {
        std::lock_guard<std::mutex> lk(s_out_lock);
        j.stop = true;
        if (j.child_live) kill_group = j.pid;
    }
    s_publish_cv.notify_all();
    if (kill_group > 0) vx::platform::signal_group(kill_group, SIGKILL);
    join_threads();
    {
        std::lock_guard<std::mutex> lk(s_out_lock);
        // Emptied after the join, when no thread is left that could refill the queue or the slot.
        empty_queues();
    }
    j.state.store(AUTOCOMPILE_IDLE);
    return before;
}

// Returns what snprintf returns, the length the full text needs, so a result of size or more means
// that the text was cut.
int autocompile_status_json(char* buf, size_t size) {
    const Job& j = s_job;
    // 900 tail bytes can grow to 5400 when each needs a six-byte escape. In that case
    // json_escape_into stops early and the newest output is missing from the status.
    char reason[720], tail[2048];
    json_escape_into(reason, sizeof reason, j.degraded.data(), j.degraded.size());
    autocompile_counters c;
    // Takes s_out_lock itself, so it has to come before the locked section below and not inside
    // it. The two groups of values may therefore stem from slightly different moments.
    autocompile_get_counters(&c);
    uint32_t ready = 0, high = 0, preparing = 0, prepared = 0, fail = 0, retries = 0, giveups = 0;
    uint64_t total = 0, max = 0, last = 0;
    {
        std::lock_guard<std::mutex> lk(s_out_lock);
        const size_t from = j.tail.size() > kStatusTailBytes ? j.tail.size() - kStatusTailBytes : 0;
        json_escape_into(tail, sizeof tail, j.tail.data() + from, j.tail.size() - from);
        if (j.configured_once) {
            ready = j.ready ? 1 : 0, high = j.ready_high, preparing = j.preparing, prepared = j.prepared;
            fail = j.prepare_fail, retries = j.retries, giveups = j.giveups;
            total = j.total_us, max = j.max_us, last = j.last_us;
        }
    }
    const uint64_t now = now_ms();
    const uint64_t retry = j.retry_not_before > now ? j.retry_not_before - now : 0;
    const int n = std::snprintf(
        buf, size,
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
        "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,"
        "\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,\"publish_ready\":%u,"
        "\"publish_ready_highwater\":%u,\"publish_preparing\":%u,\"publish_prepare_count\":%u,"
        "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
        "\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,"
        "\"output_tail\":\"%s\"}",
        j.degraded.empty() ? 0 : 1, reason, autocompile_configured(), kStateNames[c.state], c.runs, c.fails,
        c.rescans, c.last_exit, c.consecutive_fails, (unsigned long long)retry, c.shard_ok, c.shard_failed,
        c.shard_skipped, c.shard_failed_total, c.result_seen, ready, high, preparing, prepared, fail, retries,
        giveups, (unsigned long long)total, (unsigned long long)max, (unsigned long long)last, tail);
    return n;
}

void autocompile_get_counters(autocompile_counters* out) {
    if (!out) return;
    const Job& j = s_job;
    // The lock covers only the fields shared with the threads. The run counts and consecutive are
    // changed on the emulation thread without it, so this belongs on that thread too.
    std::lock_guard<std::mutex> lk(s_out_lock);
    *out = {};
    out->state = j.state.load();
    out->runs = j.runs, out->fails = j.fails, out->rescans = j.rescans, out->consecutive_fails = j.consecutive;
    out->last_exit = j.last_exit;
    out->result_seen = j.result_seen ? 1 : 0;
    out->shard_ok = j.ok, out->shard_failed = j.failed, out->shard_skipped = j.skipped;
    out->shard_failed_total = j.failed_total;
    out->parse_failures = j.parse_failures, out->load_failures = j.load_failures, out->drops = j.drops;
    out->prepared = j.prepared, out->prepare_failures = j.prepare_fail;
}

void autocompile_set_clock(uint64_t (*now)(void)) { s_clock = now; }

void autocompile_reset(void) {
    autocompile_shutdown();
    // Shutdown has joined the threads, without which destroying a joinable std::thread would
    // terminate the process. Building the new Job in the same storage keeps the s_job reference
    // valid. The clock set by autocompile_set_clock is kept.
    s_job.~Job();
    new (&s_job) Job();
    s_toolchain = -1;
}
}

void autocompile_configure_argv(const std::vector<std::string>& argv, const std::string& display,
                                const char* working_dir) {
    s_job.argv = argv;
    // The display text is not executed while argv is set, but command decides whether the job
    // counts as configured. An empty argv therefore switches the job off, whatever display holds.
    s_job.command = argv.empty() ? std::string() : display.substr(0, kCommandMax);
    configure_common(working_dir);
    overlay_install_machine_hooks();
}
