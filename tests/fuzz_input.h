// For libFuzzer targets whose code under test opens a file by path: the input is put in an
// anonymous in-memory file, named by its /proc/self/fd path, so a run creates no folder and leaves
// nothing behind, however it ends.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace vxfuzz {

// Makes the input the in-memory file's whole content; returns its path, the same on every call.
inline const std::string& input_file(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || (size && pwrite(fd, data, size, 0) != ssize_t(size))) std::abort();
    return path;
}

}  // namespace vxfuzz
