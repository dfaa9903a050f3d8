// Host memory advice for the runtime's large, long-lived buffers.
#pragma once
#include <cstddef>

namespace vx::platform {

// The host's huge page size on x86-64 Linux (transparent huge pages).
inline constexpr size_t k_huge_page_bytes = size_t(2) << 20;

// Asks the host to back the whole huge pages inside [p, p + size) with huge pages, for a buffer
// written from one end to the other (a diagnostic ring): its first touches then cost one page
// fault per 2 MiB instead of one per 4 KiB, and resident memory runs at most one huge page ahead of
// what was written. Contents are kept. Only for anonymous memory (static zero-initialised storage,
// or an allocation of its own mapping); a host without huge pages keeps small ones, silently.
void advise_huge_pages(void* p, size_t size);

// Sets [p, p + size) to zero. The whole pages inside are handed back to the host rather than
// written: they read as zero and become resident again only when next written, so clearing a
// large buffer that is mostly never touched afterwards costs neither page faults nor memory. Only
// for private anonymous memory (static zero-initialised storage, or heap memory); the partial
// pages at the edges are written as a plain memset writes them.
void zero_fill(void* p, size_t size);

}  // namespace vx::platform
