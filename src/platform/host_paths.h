// Host path helpers standing in for the Win32 module and file calls.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vx::platform {
// Directory holding the running executable ("" when unknown).
std::string executable_dir();

// Whether a path is absolute by the host's rule, the one every "absolute path" test of the
// runtime uses: Windows needs a root name (drive) and a root directory; POSIX has no root names,
// so a root directory (a leading '/') is enough.
bool is_absolute_path(const std::filesystem::path& path);

// What reading a file by path found.
enum class ReadStatus {
    ok,
    missing,      // nothing at the path (or a folder on the way is missing)
    not_regular,  // a directory, FIFO, device or socket: never opened
    unreadable,   // there, but it cannot be opened or read (see `error`)
};

struct FileRead {
    ReadStatus status = ReadStatus::unreadable;
    int error = 0;               // errno of the failed call (missing, unreadable)
    uint64_t size = 0;           // the file's size (at least the bytes read), 0 when not opened
    bool truncated = false;      // the file holds more than the bytes read
    std::vector<uint8_t> bytes;  // the first min(size, max_bytes) bytes when ok
};

// Reads the first `max_bytes` bytes of a regular file (symbolic links followed), and one byte more
// to tell whether the file goes on. Anything else at the path is refused before it is opened and
// nothing further is read, so neither a device nor a huge file can make the caller wait or run out
// of memory.
FileRead read_regular_file(const std::string& path, size_t max_bytes);

// A file replaced whole: written to a temporary file of a fresh name in the same folder, flushed
// to disk, then renamed over `path`, so readers never see a half-written file. The temporary is
// created exclusively and never through a symbolic link (O_CREAT | O_EXCL | O_NOFOLLOW, as mkstemp
// does), and the rename replaces a link at `path` rather than writing through it: a link planted
// at either name never redirects the write. Uses only system calls and fixed storage, so crash
// handlers may use it. A file that is neither committed nor aborted is aborted on destruction.
class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile() { abort(); }

    // False when the path is empty or too long, or no temporary could be created beside it.
    bool open(const char* path);
    bool write(const void* data, size_t size);
    // Flushes, closes and renames; false (the old file left in place) when any step failed.
    bool commit();
    void abort();
    // The temporary's path while the file is open ("" otherwise).
    const char* temp_path() const { return fd_ >= 0 ? tmp_ : ""; }

private:
    int fd_ = -1;
    bool failed_ = false;
    char path_[PATH_MAX] = {};
    char tmp_[PATH_MAX + 16] = {};  // "<path>.XXXXXX.tmp"
};

// Moves `from` to `to` (a file or a whole folder) only when nothing is at `to`, as a move without
// the replace flag does: an existing file or folder at `to` is never replaced. 0 on success,
// otherwise the errno (EEXIST when `to` is taken).
int rename_no_replace(const std::string& from, const std::string& to);

// Writes `data` to `path` through AtomicFile. Returns false (leaving any old file) on failure.
bool write_file_atomic(const char* path, const void* data, size_t size);
bool write_file_atomic(const std::string& path, const void* data, size_t size);
}  // namespace vx::platform
