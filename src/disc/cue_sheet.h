// A tolerant cue sheet reader: FILE entries resolved on disk and tracks with their INDEX 00/01
// positions. It prints and throws nothing: every problem shows in the result, and every line it
// passes over or reads in a way of its own is named in `warnings` for the caller to show.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace VantrelixV4 {

struct CueFileRef {
    std::string name;             // as written in the sheet
    std::filesystem::path path;   // resolved against the sheet's directory
    bool binary = false;          // FILE type BINARY (any case)
    bool exists = false;          // something that is not a directory is at `path`
};

struct CueTrack {
    int number = 0;               // 1 to 99
    bool audio = false;           // the TRACK type word contains AUDIO
    std::string mode;             // the TRACK type word, upper-cased (at most 31 bytes)
    int sector_bytes = 0;         // the sector size the mode names (2,352, 2,048, ...); 0: unknown mode
    int line = 0;                 // the line of its INDEX 01 (from 1), for messages
    size_t file_index = 0;        // the FILE in force at INDEX 01
    int index01 = 0;              // frames (1/75 s) from the start of that file
    int index00 = 0;              // meaningful only with has_index00
    bool has_index00 = false;
};

struct CueSheet {
    bool parsed = false;
    std::vector<CueFileRef> files;
    std::vector<CueTrack> tracks;
    std::string error;  // why the sheet could not be read when not parsed ("cannot read <path>: ...")
    std::string read_failure;  // the reason alone ("no such file", ...) when not parsed
    // Lines passed over or read in a way of their own, each "<sheet path>:<line>: <what is wrong>;
    // <what is done with it>", in line order (a TRACK that never reached INDEX 01 at its TRACK line).
    std::vector<std::string> warnings;

    // Parsed, at least one file, and every file binary and present.
    bool usable() const;
    bool has_non_binary_file() const;
    // File index of the first data track whose file is listed; 0 when there is none.
    size_t data_file_index() const;
};

// The largest cue sheet read: 99 tracks take a few kilobytes, so anything near this is not a sheet.
inline constexpr size_t k_cue_sheet_max_bytes = 1u << 20;

// Reads the sheet through the platform's small-file reader: a FIFO, device, folder or over-long
// file is refused at once (parsed false, `error` set).
CueSheet parse_cue_sheet(const std::filesystem::path& cue_path);
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& dir, const std::string& name);
// A track number as cue sheets write it: two digits at the least ("01", "100").
std::string cue_track_name(int number);
// ASCII letters upper-cased, every other byte kept: the case folding of cue sheets, image file
// names and ISO 9660 identifiers.
std::string upper_ascii(std::string s);
// The path's extension (from the last dot of the file name; none for a name that only starts with
// a dot) equals `ext` (with its dot) ignoring ASCII case.
bool path_has_extension_ci(const std::filesystem::path& path, const char* ext);

}  // namespace VantrelixV4
