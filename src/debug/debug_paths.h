// Where debug commands may write. Screenshots, dumps, WAVE files and dump directories are named
// by the request, and any local program can send requests: a requested path is therefore taken
// relative to the working directory and must stay inside it.
#pragma once
#include <string>

namespace vx::debug {

// Normalises a requested output path ('\\' counts as a separator, "." and "x/.." are folded) into
// `out`. Refuses, with the reason in `error`, an empty path, an absolute one ("/...", "\\...",
// "C:..."), one that still climbs out with ".." after normalisation, and one whose folder leads
// outside the working directory through a symbolic link (folder_stays_inside). A path that folds
// to the working directory itself comes back as ".". A link at the final name is left to the
// writer, which replaces it (platform AtomicFile) rather than writing through it.
bool confine_output_path(const std::string& requested, std::string& out, std::string& error);

// Whether `folder`, relative to the working directory, resolves (links followed) to the working
// directory or a folder below it. A folder that does not exist yet is judged by its nearest
// existing ancestor, since nothing can be written into it before it exists. False, with the
// reason in `error`, when it leads outside or cannot be resolved.
bool folder_stays_inside(const std::string& folder, std::string& error);

}  // namespace vx::debug
