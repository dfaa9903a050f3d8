#include "platform/host_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace vx::platform {

std::string executable_dir() {
    std::error_code ec;
    const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.parent_path().string();
}

bool AtomicFile::open(const char* path) {
    abort();
    failed_ = false;
    const size_t n = path ? std::strlen(path) : 0;
    if (n == 0 || n >= sizeof(path_)) return false;
    std::memcpy(path_, path, n + 1);
    std::memcpy(tmp_, path, n);
    std::memcpy(tmp_ + n, ".tmp", 5);
    fd_ = ::open(tmp_, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd_ >= 0;
}

bool AtomicFile::write(const void* data, size_t size) {
    if (fd_ < 0 || failed_) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool AtomicFile::commit() {
    if (fd_ < 0) return false;
    // Write-through before the rename, as the replace-and-flush move does.
    bool ok = !failed_ && ::fsync(fd_) == 0;
    ok = (::close(fd_) == 0) && ok;
    fd_ = -1;
    if (ok && ::rename(tmp_, path_) == 0) return true;
    ::unlink(tmp_);
    return false;
}

void AtomicFile::abort() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(tmp_);
}

bool write_file_atomic(const char* path, const void* data, size_t size) {
    AtomicFile f;
    return f.open(path) && f.write(data, size) && f.commit();
}

bool write_file_atomic(const std::string& path, const void* data, size_t size) {
    return write_file_atomic(path.c_str(), data, size);
}

}  // namespace vx::platform
