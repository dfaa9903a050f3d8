// File helpers the package store, the manifest reader and the archive installer share: reading a
// whole file under a size limit, the rule for relative paths that packages and archives may
// name, and joining such a path to a package folder.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace VantrelixV4 {

// Largest file read whole (256 MiB; exactly this size is accepted).
constexpr uint64_t kModMaxFileBytes = 268435456;

// Reads a whole regular file into `out`. False with one message in `error` (when given):
// "cannot open <path>" (missing or not a regular file), "archive is too large" (over
// kModMaxFileBytes) or "cannot read <path>" (not openable or not readable). An empty file gives an
// empty `out`.
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error);

// Whether a name is an acceptable relative path: 1 to 512 bytes, not beginning with "/", "\" or a
// drive letter and ":", and after lexical normalisation (both "/" and "\" separate) no component
// is empty, "." or "..". So a/../b passes while ../b, a/.., a/b/.. and a/. do not.
bool safe_archive_name(const std::string& name);

// `directory` joined with a relative name that passed safe_archive_name, "\" taken as "/" first:
// the rule checked "\" as a separator, so the joined path must not keep it as a name character
// (on POSIX "x\y/../../z" would otherwise climb out of the folder).
std::filesystem::path package_file_path(const std::filesystem::path& directory, const std::string& name);

}  // namespace VantrelixV4
