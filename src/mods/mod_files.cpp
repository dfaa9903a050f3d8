// Whole-file reads and the relative-path rule of the mod system. Package payloads and archives
// come from outside, so a read is bounded before memory is taken (only regular files are opened)
// and a relative path is checked lexically before it is joined to anything.
#include "mods/mod_files.h"

#include <algorithm>

#include "platform/host_paths.h"

namespace VantrelixV4 {

namespace {

constexpr size_t kMaxArchiveName = 512;

std::string with_forward_slashes(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

}  // namespace

bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error) {
    const auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    // The size is known before anything is read, so an oversized file costs no reading.
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > kModMaxFileBytes) return fail("archive is too large");
    vx::platform::FileRead r = vx::platform::read_regular_file(path.string(), kModMaxFileBytes);
    switch (r.status) {
        case vx::platform::ReadStatus::ok:
            if (r.truncated) return fail("archive is too large");  // it grew since
            out = std::move(r.bytes);
            return true;
        case vx::platform::ReadStatus::missing:
        case vx::platform::ReadStatus::not_regular:
            return fail("cannot open " + path.string());
        case vx::platform::ReadStatus::unreadable:
            break;
    }
    return fail("cannot read " + path.string());
}

bool safe_archive_name(const std::string& name) {
    if (name.empty() || name.size() > kMaxArchiveName) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (name.size() >= 2 && letter(name[0]) && name[1] == ':') return false;
    // lexically_normal collapses separators, drops "." and folds "x/.."; a trailing separator
    // survives as an empty last component.
    const std::filesystem::path normal = std::filesystem::path(with_forward_slashes(name)).lexically_normal();
    for (const auto& part : normal) {
        const std::string s = part.string();
        if (s.empty() || s == "." || s == "..") return false;
    }
    return true;
}

std::filesystem::path package_file_path(const std::filesystem::path& directory, const std::string& name) {
    return directory / with_forward_slashes(name);
}

}  // namespace VantrelixV4
