// Host memory advice (see host_memory.h): madvise on the page-aligned interior of a buffer. The
// partial pages at its edges are left to plain stores, so no call ever reaches memory outside it.
#include "platform/host_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace vx::platform {

void advise_huge_pages(void* p, size_t size) {
#ifdef MADV_HUGEPAGE
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t first = (begin + k_huge_page_bytes - 1) & ~uintptr_t(k_huge_page_bytes - 1);
    const uintptr_t last = (begin + size) & ~uintptr_t(k_huge_page_bytes - 1);
    if (!p || last <= first) return;
    // Advice only: an error (no huge page support) leaves the pages as they were.
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)size;
#endif
}

void zero_fill(void* p, size_t size) {
    if (!p || size == 0) return;
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    uint8_t* const bytes = static_cast<uint8_t*>(p);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t first = (begin + page - 1) & ~(page - 1);
    const uintptr_t last = (begin + size) & ~(page - 1);
    // MADV_DONTNEED on private anonymous memory: the pages are dropped and read back as zero.
    if (last > first && madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) == 0) {
        std::memset(bytes, 0, first - begin);
        std::memset(reinterpret_cast<uint8_t*>(last), 0, begin + size - last);
        return;
    }
    std::memset(bytes, 0, size);
}

}  // namespace vx::platform
