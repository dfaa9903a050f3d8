// Memory for code made at run time, POSIX side: anonymous private mappings whose protection
// alternates between read-write and read-execute. Placement near a given address is asked for with
// a hint at a few distances below and above it (never MAP_FIXED, which could replace a mapping).
#include "platform/code_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vx::platform {
namespace {

uintptr_t page_size() {
    static const uintptr_t size = uintptr_t(sysconf(_SC_PAGESIZE));
    return size;
}

bool protect(void* at, size_t size, int prot) {
    const uintptr_t page = page_size();
    const uintptr_t lo = reinterpret_cast<uintptr_t>(at) & ~(page - 1);
    const uintptr_t hi = (reinterpret_cast<uintptr_t>(at) + size + page - 1) & ~(page - 1);
    return mprotect(reinterpret_cast<void*>(lo), hi - lo, prot) == 0;
}

}  // namespace

void* code_memory_map(size_t size, const void* near) {
    constexpr uintptr_t k_mib = uintptr_t(1) << 20;
    const uintptr_t base = reinterpret_cast<uintptr_t>(near) & ~(page_size() - 1);
    // Below the program first (heaps grow above it), then above it.
    const intptr_t offsets[] = {-256 * intptr_t(k_mib), -512 * intptr_t(k_mib), 256 * intptr_t(k_mib),
                                512 * intptr_t(k_mib)};
    for (const intptr_t off : offsets) {
        if (near == nullptr || (off < 0 && base < uintptr_t(-off))) continue;
        void* hint = reinterpret_cast<void*>(base + off);
        void* p = mmap(hint, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) continue;
        const uintptr_t got = reinterpret_cast<uintptr_t>(p);
        const uintptr_t dist = got > base ? got + size - base : base - got;
        if (dist < (uintptr_t(1) << 30)) return p;
        munmap(p, size);
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool code_memory_writable(void* at, size_t size) { return protect(at, size, PROT_READ | PROT_WRITE); }
bool code_memory_executable(void* at, size_t size) { return protect(at, size, PROT_READ | PROT_EXEC); }

void code_memory_unmap(void* at, size_t size) { munmap(at, size); }

}  // namespace vx::platform
