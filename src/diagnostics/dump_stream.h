// Buffered text output for large diagnostics files (freeze dumps and their trace sections): text
// is gathered in a caller's fixed buffer and handed to a sink, normally an AtomicFile, when the
// buffer fills. Nothing is allocated and only the sink's calls reach the system, so a crash handler
// may write a dump. Any failure is sticky: a dump whose stream failed is discarded, never left
// half-written.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx::platform {
class AtomicFile;
}

namespace vx::debug {

class FixedText;

class DumpStream {
public:
    // Writes `n` bytes somewhere; false when they could not be written.
    using Sink = bool (*)(void* ctx, const char* data, size_t n);

    DumpStream(char* buf, size_t cap, Sink sink, void* ctx);
    DumpStream(const DumpStream&) = delete;
    DumpStream& operator=(const DumpStream&) = delete;

    DumpStream& put(const char* s, size_t n);
    DumpStream& put(const char* s);
    // A text that overflowed its own buffer was cut short: the stream counts as failed.
    DumpStream& put(const FixedText& t);
    // Hands the buffered bytes to the sink. False once anything has failed.
    bool flush();
    bool failed() const { return failed_; }

private:
    char* buf_;
    size_t cap_;
    size_t len_ = 0;
    Sink sink_;
    void* ctx_;
    bool failed_ = false;
};

// Sink for DumpStream: `ctx` is an open vx::platform::AtomicFile.
bool atomic_file_sink(void* ctx, const char* data, size_t n);

}  // namespace vx::debug
