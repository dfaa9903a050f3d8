// Host path helpers standing in for the Win32 module and file calls.
#pragma once
#include <climits>
#include <cstddef>
#include <string>

namespace vx::platform {
// Directory holding the running executable ("" when unknown).
std::string executable_dir();

// A file replaced whole: written under "<path>.tmp", flushed to disk, then renamed over `path`,
// so readers never see a half-written file. Uses only system calls and fixed storage, so crash
// handlers may use it. A file that is neither committed nor aborted is aborted on destruction.
class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile() { abort(); }

    bool open(const char* path);
    bool write(const void* data, size_t size);
    // Flushes, closes and renames; false (the old file left in place) when any step failed.
    bool commit();
    void abort();

private:
    int fd_ = -1;
    bool failed_ = false;
    char path_[PATH_MAX] = {};
    char tmp_[PATH_MAX + 8] = {};
};

// Writes `data` to `path` through AtomicFile. Returns false (leaving any old file) on failure.
bool write_file_atomic(const char* path, const void* data, size_t size);
bool write_file_atomic(const std::string& path, const void* data, size_t size);
}  // namespace vx::platform
