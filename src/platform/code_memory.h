// Memory for code made at run time (the interpreter's host code generation): a region that is
// either writable or executable, never both at once. The owner maps it writable, writes code, and
// makes the written pages executable before running them; to write more it makes them writable
// again (and nothing of it runs meanwhile). POSIX mmap/mprotect here; the Windows host's
// VirtualAlloc/VirtualProtect take the same shape.
#pragma once
#include <cstddef>

namespace vx::platform {

// Maps `size` bytes (a multiple of the page size) readable and writable, not executable, placed
// within about 1 GiB of `near` when the host allows (so that code there reaches the program's own
// data with 32-bit displacements; the caller checks each reach). Null on failure.
void* code_memory_map(size_t size, const void* near);

// Makes [at, at + size) readable and writable (not executable), or readable and executable (not
// writable). `at` and `size` need not be page-aligned: the pages they touch change. False on
// failure, the protection then unchanged.
bool code_memory_writable(void* at, size_t size);
bool code_memory_executable(void* at, size_t size);

// Releases a region from code_memory_map.
void code_memory_unmap(void* at, size_t size);

}  // namespace vx::platform
