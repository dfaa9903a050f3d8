// Confinement of request-named output paths to the working folder: first a lexical check, so ".."
// and absolute paths are refused without touching the file system; then the folder the file goes
// into is walked from the working folder's descriptor with the walk every write repeats, since a
// link inside the working folder may point anywhere.
#include "debug/debug_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/host_paths.h"

namespace vx::debug {

namespace {

// The folder part of a confined path ("." for a bare name).
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The lexical part: `requested` normalised into `out`, or false with the reason.
bool normalise(const std::string& requested, std::string& out, std::string& error) {
    if (requested.empty()) {
        error = "empty output path";
        return false;
    }
    const bool drive = requested.size() >= 2 && std::isalpha(static_cast<unsigned char>(requested[0])) &&
                       requested[1] == ':';
    if (requested[0] == '/' || requested[0] == '\\' || drive) {
        error = "output path must be relative to the working directory: " + requested;
        return false;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= requested.size()) {
        size_t end = requested.find_first_of("/\\", start);
        if (end == std::string::npos) end = requested.size();
        const std::string part = requested.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) {
                error = "output path must stay inside the working directory: " + requested;
                return false;
            }
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    out.clear();
    for (const std::string& part : parts) out += (out.empty() ? "" : "/") + part;
    if (out.empty()) out = ".";
    return true;
}

// The working folder, opened once for a command's writes.
int open_working_folder() { return ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC); }

}  // namespace

OutputPath::~OutputPath() {
    if (root_ >= 0) ::close(root_);
}

bool OutputPath::confine(const std::string& requested, std::string& error) {
    path_.clear();
    if (!normalise(requested, path_, error)) {
        path_.clear();
        return false;
    }
    if (root_ < 0) root_ = open_working_folder();
    if (root_ < 0) {
        error = std::string("cannot open the working directory: ") + std::strerror(errno);
        path_.clear();
        return false;
    }
    const std::string folder = folder_of(path_);
    const int fd = platform::open_folder_beneath(root_, folder);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // A missing folder cannot be written into: the write fails then, and that is the answer.
    if (errno == ENOENT || errno == ENOTDIR) return true;
    if (errno == EXDEV) {
        error = "output path must stay inside the working directory: " + folder + " leads out of it";
    } else {
        error = "cannot resolve the output folder " + folder + ": " + std::strerror(errno);
    }
    path_.clear();
    return false;
}

platform::FileTarget OutputPath::target_in(const std::string& name, std::string& storage) const {
    storage = path_ == "." ? name : path_ + "/" + name;
    return {root_, storage.c_str()};
}

bool OutputPath::make_folder(std::string& error) const {
    const size_t slash = path_.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : path_.substr(0, slash);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    const int parent_fd = platform::open_folder_beneath(root_, parent);
    if (parent_fd >= 0 && name != "." && ::mkdirat(parent_fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot create the folder " + path_ + ": " + std::strerror(errno);
        ::close(parent_fd);
        return false;
    }
    if (parent_fd >= 0) ::close(parent_fd);
    // Whatever is at the name now (a link planted there included) must lead to a folder inside.
    const int fd = platform::open_folder_beneath(root_, path_);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    error = errno == EXDEV ? "output path must stay inside the working directory: " + path_ + " leads out of it"
                           : "cannot create the folder " + path_ + ": " + std::strerror(errno);
    return false;
}

bool confine_output_path(const std::string& requested, std::string& out, std::string& error) {
    OutputPath p;
    const bool ok = p.confine(requested, error);
    out = p.path();
    return ok;
}

int remove_stale_output_temporaries() {
    const int root = open_working_folder();
    if (root < 0) return 0;
    int removed = platform::remove_stale_temporaries(root, [](std::string_view target) {
        for (const char* name : default_output::files)
            if (target == name) return true;
        return false;
    });
    const int overlays = platform::open_folder_beneath(root, default_output::overlay_folder);
    if (overlays >= 0) {
        removed += platform::remove_stale_temporaries(overlays, [](std::string_view target) {
            if (target.size() != 12 || !target.ends_with(".bin")) return false;
            for (char c : target.substr(0, 8))
                if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
            return true;
        });
        ::close(overlays);
    }
    ::close(root);
    return removed;
}

}  // namespace vx::debug
