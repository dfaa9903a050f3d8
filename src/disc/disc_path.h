// Disc path resolution: from the file the user picked, which image to mount and which file holds
// the data track. A BIN owned by a cue sheet is mounted through the sheet (so CD audio plays); an
// unusable cue sheet falls back to an image. Never fails or throws: file-system errors count as
// absence, and `notice` tells the user about any substitution or failure.
#pragma once
#include <filesystem>
#include <string>

namespace VantrelixV4 {

struct DiscPathResolution {
    std::filesystem::path requested;   // the picked path, made absolute when possible
    std::filesystem::path mount_path;  // hand this to the disc image reader
    std::filesystem::path data_path;   // the file holding the data track
    bool mounted_cue = false;          // mount_path is a usable cue sheet
    bool cue_upgraded = false;         // an image was replaced by the cue sheet that owns it
    bool cue_fallback = false;         // an unusable cue sheet was replaced by an image
    std::string notice;                // UTF-8, empty when there is nothing to say
};

DiscPathResolution resolve_disc_path(const std::filesystem::path& picked);

}  // namespace VantrelixV4
