// Where debug commands may write. Screenshots, dumps, WAVE files and dump folders are named by the
// request, and any local program can send requests: a requested path is therefore taken relative
// to the working folder and must stay inside it.
//
// The judgement and the write are one walk, not two looks at a name: a command opens the working
// folder once (OutputPath), and every file it writes is created, written and renamed relative to
// folders walked from that descriptor without following a link out of it (open_folder_beneath).
// A folder swapped for a link between the request's check and the write therefore leads the
// write nowhere but inside: at worst the write fails.
#pragma once
#include <string>

#include "platform/file_target.h"

namespace vx::debug {

// What the dump commands write when the request names nothing, in the working folder, and the
// folder overlay_dump fills ("<CRC-32 in 8 hex digits>.bin" files).
namespace default_output {
inline constexpr char screenshot[] = "psx_screenshot.png";
inline constexpr char screenshot_hires[] = "psx_screenshot_hires.png";
inline constexpr char present_shot[] = "psx_present_shot.png";
inline constexpr char buffer[] = "psx_buffer.png";
inline constexpr char wide_full[] = "psx_wide_full.png";
inline constexpr char wide[] = "psx_wide.png";
inline constexpr char census[] = "psx_census.csv";
inline constexpr char insn_log[] = "dirty_insn_log.json";
inline constexpr char block_log[] = "dirty_block_log.json";
inline constexpr char event_ring[] = "event_ring.json";
inline constexpr char overlay_fp[] = "overlay_fp.json";
inline constexpr char overlay_folder[] = "overlays";
inline constexpr const char* files[] = {screenshot, screenshot_hires, present_shot, buffer,     wide_full, wide,
                                        census,     insn_log,         block_log,    event_ring, overlay_fp};
}  // namespace default_output

// A requested output path confined to the working folder, with the working folder held open for as
// long as the command writes. Not copyable: the descriptor is its own.
class OutputPath {
public:
    OutputPath() = default;
    ~OutputPath();
    OutputPath(const OutputPath&) = delete;
    OutputPath& operator=(const OutputPath&) = delete;

    // Normalises `requested` ('\\' counts as a separator, "." and "x/.." are folded) and judges its
    // folder by the walk a write makes. Refuses, with the reason in `error`, an empty path, an
    // absolute one ("/...", "\\...", "C:..."), one that still climbs out with ".." after
    // normalisation, and one whose folder leads out of the working folder through a link (one to
    // an absolute target counts as leading out). A folder that does not exist is no refusal:
    // nothing can be written into it, and the write then fails. A link at the final name is left
    // to the writer, which replaces it rather than writing through it.
    bool confine(const std::string& requested, std::string& error);
    // The confined path ("." for the working folder itself), as replies show it.
    const std::string& path() const { return path_; }
    // Where a writer puts the file: the path beneath the working folder held open.
    platform::FileTarget target() const { return {root_, path_.c_str()}; }
    // `name` inside the confined folder, for commands that fill a folder.
    platform::FileTarget target_in(const std::string& name, std::string& storage) const;
    // Creates the confined path as a folder (an existing folder is fine); false with the reason.
    bool make_folder(std::string& error) const;
    // The working folder's descriptor (-1 before a successful confine).
    int root() const { return root_; }

private:
    int root_ = -1;
    std::string path_;
};

// OutputPath::confine for callers that need only the confined text.
bool confine_output_path(const std::string& requested, std::string& out, std::string& error);

// Removes, from the working folder and the default overlay folder, the temporaries of the default
// output files that writers killed mid-write left (the platform's remove_stale_temporaries rule).
// Returns the number removed.
int remove_stale_output_temporaries();

}  // namespace vx::debug
