// Host path helpers standing in for the Win32 module and file calls: the executable's directory
// and a file replaced whole (written aside, flushed, renamed over the old one), so that a reader
// never sees a half-written file. The file writer uses only system calls and fixed storage, so
// crash handlers may use it.
#include "platform/host_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

bool is_absolute_path(const std::filesystem::path& path) { return path.has_root_directory(); }

RegularFileReader::RegularFileReader(const std::string& path) {
    FileRead& r = result_;
    auto failed = [&r](ReadStatus status) {
        r.status = status;
        r.error = errno;
    };
    const auto missing_or_unreadable = [] {
        return errno == ENOENT || errno == ENOTDIR ? ReadStatus::missing : ReadStatus::unreadable;
    };
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        failed(missing_or_unreadable());
        return;
    }
    r.file_type = uint32_t(st.st_mode & S_IFMT);
    if (!S_ISREG(st.st_mode)) {
        failed(ReadStatus::not_regular);
        return;
    }
    // Non-blocking: should the path have been replaced by a FIFO since, the open does not wait.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        failed(missing_or_unreadable());
        return;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        failed(ReadStatus::not_regular);
        r.file_type = uint32_t(st.st_mode & S_IFMT);
        ::close(fd);
        return;
    }
    fd_ = fd;
    r.size = uint64_t(st.st_size);
    r.status = ReadStatus::ok;
}

RegularFileReader::~RegularFileReader() {
    if (fd_ >= 0) ::close(fd_);
}

long RegularFileReader::read(void* p, size_t n) {
    if (fd_ < 0) return -1;
    for (;;) {
        const ssize_t got = ::read(fd_, p, n);
        if (got >= 0) return long(got);
        if (errno == EINTR) continue;
        result_.status = ReadStatus::unreadable;
        result_.error = errno;
        ::close(fd_);
        fd_ = -1;
        return -1;
    }
}

FileRead read_regular_file(const std::string& path, size_t max_bytes) {
    RegularFileReader file(path);
    FileRead r = file.result();
    if (r.status != ReadStatus::ok) return r;
    constexpr size_t kChunk = 64 * 1024;
    // Room for the size the file has now and the byte that shows it ends there: a file that keeps
    // its size is read without growing the buffer, so nothing is copied or zero-filled twice.
    r.bytes.reserve(size_t(std::min<uint64_t>(r.size, max_bytes)) + 1);
    // One byte past the limit tells whether the file goes on.
    while (r.bytes.size() <= max_bytes) {
        const size_t at = r.bytes.size();
        const size_t room = r.bytes.capacity() - at;
        const size_t want = std::min({kChunk, max_bytes + 1 - at, room > 0 ? room : kChunk});
        r.bytes.resize(at + want);
        const long n = file.read(r.bytes.data() + at, want);
        if (n < 0) {
            r = file.result();
            r.size = 0;
            return r;
        }
        r.bytes.resize(at + size_t(n));
        if (n == 0) break;
    }
    r.truncated = r.bytes.size() > max_bytes;
    if (r.truncated) r.bytes.resize(max_bytes);
    r.size = std::max<uint64_t>(r.size, r.bytes.size() + (r.truncated ? 1 : 0));
    return r;
}

namespace {

const char* file_type_name(uint32_t type) {
    switch (type) {
    case S_IFDIR: return "a folder";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    default: return "not a file";
    }
}

}  // namespace

std::string read_failure_reason(const FileRead& r) {
    switch (r.status) {
    case ReadStatus::ok: return r.truncated ? "the file is too large" : "no error";
    case ReadStatus::missing: return "no such file";
    case ReadStatus::not_regular: return std::string("not a regular file (") + file_type_name(r.file_type) + ")";
    case ReadStatus::unreadable: break;
    }
    return std::strerror(r.error ? r.error : EIO);
}

WholeFile read_whole_file(const std::string& path, size_t max_bytes) {
    FileRead r = read_regular_file(path, max_bytes);
    WholeFile w;
    w.status = r.status;
    w.too_large = r.status == ReadStatus::ok && r.truncated;
    if (w.ok()) {
        w.text.assign(r.bytes.begin(), r.bytes.end());
        return w;
    }
    w.reason = w.too_large ? "larger than " + std::to_string(max_bytes) + " bytes" : read_failure_reason(r);
    w.error = "cannot read " + path + ": " + w.reason;
    return w;
}

std::FILE* open_regular_file(const std::string& path, std::string* error) {
    auto refuse = [&](const std::string& why) -> std::FILE* {
        if (error) *error = "cannot open " + path + ": " + why;
        return nullptr;
    };
    // Non-blocking, so that opening a FIFO does not wait for a writer; regular files ignore it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return refuse(std::strerror(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return refuse(std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(std::string("not a regular file (") + file_type_name(uint32_t(st.st_mode & S_IFMT)) + ")");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* f = flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : ::fdopen(fd, "rb");
    if (!f) {
        const int err = errno;
        ::close(fd);
        return refuse(std::strerror(err));
    }
    return f;
}

namespace {

// Letters of the temporary's unique part: six of them give 62^6 names.
constexpr char kNameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kUniqueLetters = 6;
constexpr int kNameAttempts = 100;

// A hard-to-guess number from the clock, the process and a counter, without allocating or
// locking (crash handlers call this): a name an attacker guessed only costs another attempt.
uint64_t next_name_bits() {
    static std::atomic<uint64_t> s_counter{0};
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t x = uint64_t(ts.tv_nsec) ^ (uint64_t(ts.tv_sec) << 30) ^ (uint64_t(getpid()) << 40) ^
                 (s_counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull);
    // splitmix64 finaliser: every input bit reaches every letter.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Writes `v` in decimal at `out` without allocating (crash handlers call this); returns the end.
char* put_decimal(char* out, unsigned long v) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) *out++ = digits[--n];
    return out;
}

bool is_name_letter(char c) { return c && std::memchr(kNameLetters, c, sizeof(kNameLetters) - 1) != nullptr; }

constexpr char kTempSuffix[] = ".tmp";

}  // namespace

bool parse_atomic_temp_name(std::string_view name, std::string* target, long* pid) {
    // "<target>.<pid>.XXXXXX.tmp", read from the end.
    const std::string_view suffix = kTempSuffix;
    if (!name.ends_with(suffix)) return false;
    name.remove_suffix(suffix.size());
    if (name.size() < size_t(kUniqueLetters) + 1) return false;
    for (char c : name.substr(name.size() - kUniqueLetters))
        if (!is_name_letter(c)) return false;
    name.remove_suffix(kUniqueLetters);
    if (!name.ends_with('.')) return false;
    name.remove_suffix(1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view digits = name.substr(dot + 1);
    if (digits.empty() || digits.size() > 10 || digits[0] == '0') return false;
    long v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (target) target->assign(name.substr(0, dot));
    if (pid) *pid = v;
    return true;
}

int remove_stale_temporaries(const std::string& dir, const std::function<bool(std::string_view target)>& owned) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const int removed = remove_stale_temporaries(fd, owned);
    ::close(fd);
    return removed;
}

int remove_stale_temporaries(int dir_fd, const std::function<bool(std::string_view target)>& owned) {
    // A descriptor of its own for the listing: the caller's may be an O_PATH one.
    const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
    if (!d) {
        if (list_fd >= 0) ::close(list_fd);
        return 0;
    }
    int removed = 0;
    std::string target;
    long pid = 0;
    while (const dirent* e = ::readdir(d)) {
        if (!parse_atomic_temp_name(e->d_name, &target, &pid) || !owned(target)) continue;
        // Only a process that is gone: a live one (even another user's, EPERM) may still commit.
        if (pid > INT_MAX || pid == long(::getpid()) || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st;
        if (::fstatat(list_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            ::unlinkat(list_fd, e->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(d);
    return removed;
}

std::FILE* open_regular_file_for_writing(const std::string& path, bool append, std::string* refusal) {
    if (refusal) refusal->clear();
    auto refuse = [&](uint32_t type) -> std::FILE* {
        if (refusal)
            *refusal = type == S_IFLNK ? std::string("a symbolic link")
                                       : std::string("not a regular file (") + file_type_name(type) + ")";
        return nullptr;
    };
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0644);
    struct stat st;
    if (fd < 0) {
        // ENXIO: a FIFO without a reader (or a device without its driver); ELOOP: a link at the name.
        const int err = errno;
        if ((err == ENXIO || err == ELOOP) && ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return refuse(uint32_t(st.st_mode & S_IFMT));
        errno = err;
        return nullptr;
    }
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        const int err = errno;
        ::close(fd);
        if (known) return refuse(uint32_t(st.st_mode & S_IFMT));
        errno = err;
        return nullptr;
    }
    // Writes to a regular file never wait anyway; blocking mode keeps stdio's short-write rules.
    const int fl = ::fcntl(fd, F_GETFL);
    std::FILE* f = fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 ? nullptr : ::fdopen(fd, append ? "ab" : "wb");
    if (!f) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

bool AtomicFile::fail(const char* step, int err) {
    if (!failed_step_) {
        failed_step_ = step;
        failed_errno_ = err;
    }
    return false;
}

namespace {

// Splits `path` at '/' and pushes its parts onto `pending` so that the first part is on top.
void push_parts(std::vector<std::string>& pending, std::string_view path) {
    std::vector<std::string_view> parts;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_back(*it);
}

}  // namespace

int open_folder_beneath(int root, std::string_view folder) {
    constexpr int k_max_links = 40;  // as many as the kernel follows in one lookup
    std::vector<int> walked;          // the folders walked through, the root's own descriptor first
    auto fail = [&walked](int err) {
        for (int fd : walked) ::close(fd);
        errno = err;
        return -1;
    };
    const int start = root == AT_FDCWD ? ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                       : ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    if (start < 0) return -1;
    walked.push_back(start);
    std::vector<std::string> pending;  // parts still to walk, the next one last
    push_parts(pending, folder);
    int links = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            if (walked.size() == 1) return fail(EXDEV);
            ::close(walked.back());
            walked.pop_back();
            continue;
        }
        // The part itself, a link included, judged through its own descriptor: whatever replaces
        // it after this call is never looked at.
        const int fd = ::openat(walked.back(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return fail(errno);
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            return fail(err);
        }
        if (S_ISDIR(st.st_mode)) {
            walked.push_back(fd);
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            ::close(fd);
            return fail(ENOTDIR);
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlinkat(fd, "", target, sizeof target);
        const int err = errno;
        ::close(fd);
        if (n < 0) return fail(err);
        if (n == 0 || size_t(n) >= sizeof target) return fail(n == 0 ? ENOENT : ENAMETOOLONG);
        if (++links > k_max_links) return fail(ELOOP);
        if (target[0] == '/') return fail(EXDEV);  // an absolute target is outside by definition
        push_parts(pending, std::string_view(target, size_t(n)));
    }
    const int reached = walked.back();
    walked.pop_back();
    for (int fd : walked) ::close(fd);
    return reached;
}

bool AtomicFile::open(FileTarget target) {
    abort();
    failed_ = false;
    failed_step_ = nullptr;
    failed_errno_ = 0;
    const char* path = target.path;
    size_t n = path ? std::strlen(path) : 0;
    if (n == 0) return fail("name the file", ENOENT);
    if (n >= sizeof(path_)) return fail("name the file", ENAMETOOLONG);
    dir_ = AT_FDCWD;
    if (target.beneath()) {
        // The folder is walked once; the file's name is then taken relative to the folder reached.
        const char* slash = std::strrchr(path, '/');
        const std::string_view folder = slash ? std::string_view(path, size_t(slash - path)) : std::string_view(".");
        if (slash) path = slash + 1;
        n = std::strlen(path);
        if (n == 0 || std::strcmp(path, ".") == 0 || std::strcmp(path, "..") == 0) return fail("name the file", EISDIR);
        dir_ = open_folder_beneath(target.root, folder);
        if (dir_ < 0) return fail("open the folder", errno);
    }
    std::memcpy(path_, path, n + 1);
    std::memcpy(tmp_, path, n);
    tmp_[n] = '.';
    char* unique = put_decimal(tmp_ + n + 1, (unsigned long)getpid());
    *unique++ = '.';
    std::memcpy(unique + kUniqueLetters, kTempSuffix, sizeof kTempSuffix);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        uint64_t bits = next_name_bits();
        for (int i = 0; i < kUniqueLetters; ++i, bits /= sizeof(kNameLetters) - 1)
            unique[i] = kNameLetters[bits % (sizeof(kNameLetters) - 1)];
        fd_ = ::openat(dir_, tmp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ >= 0) return true;
        if (errno != EEXIST) break;  // anything at the name, a planted link included: another name
    }
    const int err = errno;
    tmp_[0] = 0;
    release_folder();
    return fail("create the temporary file", err);
}

void AtomicFile::release_folder() {
    if (dir_ >= 0) ::close(dir_);
    dir_ = -1;
}

bool AtomicFile::write(const void* data, size_t size) {
    if (fd_ < 0 || failed_) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            return fail("write", errno);
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool AtomicFile::set_mode(unsigned mode) {
    if (fd_ < 0) return false;
    return ::fchmod(fd_, mode_t(mode & 07777)) == 0 || fail("set the file's mode", errno);
}

bool AtomicFile::commit() {
    if (fd_ < 0) return false;
    // Write-through before the rename, as the replace-and-flush move does.
    bool ok = !failed_ && (::fsync(fd_) == 0 || fail("flush to disk", errno));
    ok = (::close(fd_) == 0 || fail("close", errno)) && ok;
    fd_ = -1;
    // Only a file or a link is ever replaced: the rename would otherwise put a file in the place
    // of a device, a FIFO or a socket at the name (a report aimed at /dev/full must fail, not take
    // the device's place), and a folder cannot be replaced anyway.
    struct stat st;
    if (ok && ::fstatat(dir_, path_, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        ok = fail("replace it (something other than a file is at the name)", 0);
    ok = ok && (::renameat(dir_, tmp_, dir_, path_) == 0 || fail("rename over the file", errno));
    if (!ok) ::unlinkat(dir_, tmp_, 0);
    release_folder();
    return ok;
}

void AtomicFile::describe_failure(char* out, size_t size) const {
    if (!out || size == 0) return;
    if (!failed_step_) {
        out[0] = '\0';
        return;
    }
    if (failed_errno_)
        std::snprintf(out, size, "cannot %s: %s", failed_step_, std::strerror(failed_errno_));
    else
        std::snprintf(out, size, "cannot %s", failed_step_);
}

void AtomicFile::abort() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlinkat(dir_, tmp_, 0);
    release_folder();
}

int rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot refuse by itself (NFS, some FUSE ones). A file moves through a new
    // hard link, which never replaces; a folder by a rename once the name is seen free, which
    // never replaces a folder that holds anything (rename refuses a non-empty target).
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from.c_str(), to.c_str()) != 0) return errno;
        ::unlink(from.c_str());
        return 0;
    }
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool write_file_atomic(FileTarget target, const void* data, size_t size) {
    AtomicFile f;
    return f.open(target) && f.write(data, size) && f.commit();
}

}  // namespace vx::platform
