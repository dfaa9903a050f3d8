// Host path helpers standing in for the Win32 module and file calls.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_target.h"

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
    uint32_t file_type = 0;      // the S_IFMT bits of what was found (not_regular), for messages
    uint64_t size = 0;           // the file's size (at least the bytes read), 0 when not opened
    bool truncated = false;      // the file holds more than the bytes read
    std::vector<uint8_t> bytes;  // the first min(size, max_bytes) bytes when ok
};

// Reads the first `max_bytes` bytes of a regular file (symbolic links followed), and one byte more
// to tell whether the file goes on. Anything else at the path is refused before it is opened and
// nothing further is read, so neither a device nor a huge file can make the caller wait or run out
// of memory.
FileRead read_regular_file(const std::string& path, size_t max_bytes);

// A regular file opened by path with read_regular_file's checks, read piece by piece by its owner:
// into a buffer that is already there (the BIOS ROM) or through a small one (a checksum), where
// read_regular_file would collect the whole file in a new vector.
class RegularFileReader {
public:
    // Opens the file; when it is refused, result() says why and read() returns -1.
    explicit RegularFileReader(const std::string& path);
    ~RegularFileReader();
    RegularFileReader(const RegularFileReader&) = delete;
    RegularFileReader& operator=(const RegularFileReader&) = delete;

    // What opening found: status, error and file_type as read_regular_file gives them; `size` the
    // file's size when it was opened; `bytes` always empty. After a failed read(), status
    // unreadable with the error.
    const FileRead& result() const { return result_; }
    // Up to `n` bytes at the current position (retried when interrupted): the count, 0 at the end,
    // -1 when not open or the read failed.
    long read(void* p, size_t n);

private:
    int fd_ = -1;
    FileRead result_;
};

// A whole small file, read as read_regular_file reads it.
struct WholeFile {
    ReadStatus status = ReadStatus::unreadable;
    bool too_large = false;  // a regular file longer than the caller's limit: refused, `text` empty
    std::string text;        // the file's bytes when ok()
    std::string reason;      // why it was refused ("not a regular file (a FIFO)", ...) unless ok()
    std::string error;       // "cannot read <path>: <reason>" unless ok()
    bool ok() const { return status == ReadStatus::ok && !too_large; }
};

// The reader of every small file the program reads (cue sheets, settings, TOML, remembered paths,
// memory cards, ...): the whole file when it is a regular file of at most `max_bytes` bytes (the
// largest the file kind can be). A FIFO, device or folder is refused without blocking and a longer
// file after `max_bytes` + 1 bytes; `error` then says which path and why.
WholeFile read_whole_file(const std::string& path, size_t max_bytes);

// The largest settings text file read (input.ini, keybinds.ini, config.ini, <game id>.options):
// a few kilobytes in practice.
inline constexpr size_t k_settings_file_max_bytes = 1u << 20;

// Why a read failed, as the end of a message: "no such file", "not a regular file (a FIFO)", ...
std::string read_failure_reason(const FileRead& r);

// Opens a big file (a disc image read by sector) for blocking reads, but only when it is a regular
// file: the open itself does not block, so a FIFO or device at the path is refused at once. Null
// on failure, with `error` (when not null) set to "cannot open <path>: <why>".
std::FILE* open_regular_file(const std::string& path, std::string* error);

// Opens a file for writing in place (created with mode 0644 less the umask when missing; emptied,
// or with `append` written at its end), for a writer that only ever wants a regular file there:
// the open never follows a symbolic link at the name and never waits, so a FIFO (which an ordinary
// open would block on until some reader came) or a device at the name is refused at once. Null on
// failure. When the failure is something other than a regular file at the name, `refusal` (when
// not null) says what is there ("not a regular file (a FIFO)", "a symbolic link"); it is left
// empty for every other failure, whose errno stays set.
std::FILE* open_regular_file_for_writing(const std::string& path, bool append, std::string* refusal);

// Opens the folder `folder` ('/'-separated, relative) beneath the folder `root` (a descriptor, or
// AT_FDCWD for the working directory), as openat2's RESOLVE_BENEATH does but with plain openat, so
// it works on every kernel: each component is opened relative to the folder before it with
// O_NOFOLLOW and examined through its own descriptor, so a folder swapped for a link between two
// steps is seen as the link it has become, never followed. A link met on the way is read and its
// target walked in its place; ".." goes back to the folder the walk came from. Returns an O_PATH
// descriptor of the folder reached (the caller closes it; usable as the folder of the *at calls),
// or -1 with errno: EXDEV when the walk would climb above `root` or meets a link with an absolute
// target, ELOOP after 40 links, ENOENT or ENOTDIR when a part is missing or not a folder.
int open_folder_beneath(int root, std::string_view folder);

// A file replaced whole: written to a temporary file of a fresh name in the same folder
// ("<path>.<pid>.XXXXXX.tmp", the writer's process id and six random letters), flushed
// to disk, then renamed over `path`, so readers never see a half-written file. The temporary is
// created exclusively and never through a symbolic link (O_CREAT | O_EXCL | O_NOFOLLOW, as mkstemp
// does), and the rename replaces a link at `path` rather than writing through it: a link planted
// at either name never redirects the write. For a target beneath a root folder the folder is
// walked once (open_folder_beneath) and creating, renaming and removing all happen relative to the
// folder reached. A plain target uses only system calls and fixed storage, so crash handlers may
// use it. A file that is neither committed nor aborted is aborted on destruction.
class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile() { abort(); }

    // False when the path is empty or too long, its folder cannot be reached (beneath a root: it
    // leads out of the root, or is missing), or no temporary could be created in it.
    bool open(FileTarget target);
    bool write(const void* data, size_t size);
    // Gives the file these permission bits (the umask does not apply), for a replacement that
    // keeps the mode of the file it replaces. False when not open or the change failed.
    bool set_mode(unsigned mode);
    // Flushes, closes and renames; false (the old file left in place) when any step failed or
    // when something other than a file or a link is at the name (a device, FIFO, socket, folder).
    bool commit();
    void abort();
    // The temporary's path while the file is open ("" otherwise); beneath a root, its name in the
    // folder reached.
    const char* temp_path() const { return fd_ >= 0 ? tmp_ : ""; }
    // After a failed open, write, set_mode or commit: the step that failed ("create the temporary
    // file", "write", "flush to disk", ...) and its errno (0 when no system call failed, as for
    // something other than a file at the name). Null and 0 while nothing has failed. A later
    // open clears them.
    const char* failed_step() const { return failed_step_; }
    int failed_errno() const { return failed_errno_; }
    // The failure as a message: "cannot <step>: <system message>" ("cannot <step>" when errno is
    // 0), cut to `size`; empty while nothing has failed. Not for signal handlers.
    void describe_failure(char* out, size_t size) const;

private:
    bool fail(const char* step, int err);
    void release_folder();

    int fd_ = -1;
    int dir_ = -1;  // the folder `path_` and `tmp_` are relative to (AT_FDCWD for a plain path)
    bool failed_ = false;
    const char* failed_step_ = nullptr;
    int failed_errno_ = 0;
    char path_[PATH_MAX] = {};
    char tmp_[PATH_MAX + 32] = {};  // "<path>.<pid>.XXXXXX.tmp"
};

// The file an AtomicFile temporary name stands for, and the process that made it: `name` must be
// exactly "<target>.<pid>.XXXXXX.tmp" (pid in decimal without leading zeros, the six letters from
// the writer's alphabet, a non-empty target). False for every other name.
bool parse_atomic_temp_name(std::string_view name, std::string* target, long* pid);

// Removes, from the folder `dir`, the AtomicFile temporaries of processes that are gone (killed
// mid-write): entries whose name parse_atomic_temp_name accepts, whose target `owned` accepts and
// whose process id no live process has. A temporary of a running process (this one included) and
// every other name are left. Returns the number removed.
int remove_stale_temporaries(const std::string& dir, const std::function<bool(std::string_view target)>& owned);
// The same in the folder `dir_fd` (any descriptor of it, O_PATH included).
int remove_stale_temporaries(int dir_fd, const std::function<bool(std::string_view target)>& owned);

// Moves `from` to `to` (a file or a whole folder) only when nothing is at `to`, as a move without
// the replace flag does: an existing file or folder at `to` is never replaced. 0 on success,
// otherwise the errno (EEXIST when `to` is taken).
int rename_no_replace(const std::string& from, const std::string& to);

// Writes `data` to `target` through AtomicFile. Returns false (leaving any old file) on failure.
bool write_file_atomic(FileTarget target, const void* data, size_t size);
}  // namespace vx::platform
