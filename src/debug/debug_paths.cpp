// Confinement of request-named output paths to the working directory: a lexical check, done
// before anything is opened, so a refused path never touches the file system.
#include "debug/debug_paths.h"

#include <cctype>
#include <vector>

namespace vx::debug {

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
    return true;
}

}  // namespace vx::debug
