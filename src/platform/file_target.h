// Where a file is written. A plain path is resolved by the system as usual: relative to the
// working directory, links followed on the way. A path beneath a folder held open (`root`) is
// walked one folder at a time from that descriptor without ever following a link out of it
// (open_folder_beneath, host_paths.h): the file lands in that folder or below it, or nowhere. The
// writers that take a FileTarget (AtomicFile, write_file_atomic, png_save_rgb and the dumps built
// on them) accept both forms; a plain `const char*` converts to the first.
#pragma once
#include <string>

namespace vx::platform {

struct FileTarget {
    int root = -1;               // a folder descriptor, or -1 for a plain path
    const char* path = nullptr;  // the path (beneath `root` when it is set); null names nothing

    FileTarget(const char* plain) : path(plain) {}
    FileTarget(const std::string& plain) : path(plain.c_str()) {}
    FileTarget(int folder, const char* beneath) : root(folder), path(beneath) {}

    bool beneath() const { return root >= 0; }
};

}  // namespace vx::platform
