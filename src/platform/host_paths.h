// Host path helpers standing in for the Win32 module and file calls.
#pragma once
#include <string>

namespace vx::platform {
// Directory holding the running executable ("" when unknown).
std::string executable_dir();
// Writes `data` to `path` through a temporary file moved over the old one, so readers never see a
// half-written file. Returns false (leaving any old file) on failure.
bool write_file_atomic(const std::string& path, const void* data, size_t size);
}  // namespace vx::platform
