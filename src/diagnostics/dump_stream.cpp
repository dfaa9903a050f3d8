// The buffered diagnostics stream of dump_stream.h: fixed buffer, sink calls only when it fills,
// and a sticky failure so a dump that lost text is discarded rather than kept half-written.
#include "diagnostics/dump_stream.h"

#include <cstring>

#include "diagnostics/report_text.h"
#include "platform/host_paths.h"

namespace vx::debug {

DumpStream::DumpStream(char* buf, size_t cap, Sink sink, void* ctx) : buf_(buf), cap_(cap), sink_(sink), ctx_(ctx) {}

DumpStream& DumpStream::put(const char* s, size_t n) {
    if (failed_) return *this;
    if (len_ + n > cap_) {
        flush();
        // A piece larger than the whole buffer goes straight to the sink.
        if (n > cap_) {
            if (!failed_ && !sink_(ctx_, s, n)) failed_ = true;
            return *this;
        }
    }
    if (failed_) return *this;
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
    return *this;
}

DumpStream& DumpStream::put(const char* s) { return put(s, std::strlen(s)); }

DumpStream& DumpStream::put(const FixedText& t) {
    if (t.overflowed()) failed_ = true;
    return put(t.data(), t.size());
}

bool DumpStream::flush() {
    if (!failed_ && len_ > 0 && !sink_(ctx_, buf_, len_)) failed_ = true;
    len_ = 0;
    return !failed_;
}

bool atomic_file_sink(void* ctx, const char* data, size_t n) {
    return static_cast<vx::platform::AtomicFile*>(ctx)->write(data, n);
}

}  // namespace vx::debug
