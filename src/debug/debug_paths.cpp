// Confinement of request-named output paths to the working directory: first a lexical check, so
// ".." and absolute paths are refused without touching the file system; then the folder the file
// goes into is resolved with its links, since a link inside the working directory may point
// anywhere.
#include "debug/debug_paths.h"

#include <climits>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vx::debug {

namespace {

// The folder part of a confined path ("." for a bare name).
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Whether the resolved `real` is `root` or lies below it (both absolute, without a final '/'
// except the root folder itself).
bool below(const std::string& real, const std::string& root) {
    if (root == "/") return true;
    return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                            real[root.size()] == '/');
}

}  // namespace

bool folder_stays_inside(const std::string& folder, std::string& error) {
    char root[PATH_MAX], real[PATH_MAX];
    if (!realpath(".", root)) {
        error = std::string("cannot resolve the working directory: ") + std::strerror(errno);
        return false;
    }
    // The nearest ancestor that exists decides: a missing folder cannot be written into.
    std::string probe = folder;
    while (!realpath(probe.c_str(), real)) {
        if ((errno != ENOENT && errno != ENOTDIR) || probe == ".") {
            error = "cannot resolve the output folder " + folder + ": " + std::strerror(errno);
            return false;
        }
        probe = folder_of(probe);
    }
    if (!below(real, root)) {
        error = "output path must stay inside the working directory: " + folder + " leads to " + real;
        return false;
    }
    return true;
}

bool confine_output_path(const std::string& requested, std::string& out, std::string& error) {
    out.clear();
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
    for (const std::string& part : parts) out += (out.empty() ? "" : "/") + part;
    if (out.empty()) out = ".";
    if (!folder_stays_inside(folder_of(out), error)) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace vx::debug
