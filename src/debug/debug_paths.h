// Where debug commands may write. Screenshots, dumps, WAVE files and dump directories are named
// by the request, and any local program can send requests: a requested path is therefore taken
// relative to the working directory and must stay inside it.
#pragma once
#include <string>

namespace vx::debug {

// Normalises a requested output path ('\' counts as a separator, "." and "x/.." are folded) into
// `out`. Refuses, with the reason in `error`, an empty path, an absolute one ("/...", "\...",
// "C:..."), and one that still climbs out with ".." after normalisation. A path that folds to
// the working directory itself comes back as ".". Symbolic links are not followed: what the
// working directory holds is the user's.
bool confine_output_path(const std::string& requested, std::string& out, std::string& error);

}  // namespace vx::debug
