// The second launcher step: which disc image the CD-ROM controller mounts. Candidates come from
// the command line, the configured disc path, the remembered disc.cfg and the open-file dialog, in
// that order. Each is normalised (made absolute; a cue sheet of a single track replaced by its BIN
// of the same name) and identified against the serial the game expects for that file. An image
// that cannot be opened is refused; one that opens but lacks the expected serial or an ISO 9660
// header is only warned about, because the runtime may still run it.
#pragma once
#include <filesystem>
#include <string>

// `p` made absolute (relative to the working directory). A .cue (any case) that names one track in
// one file becomes the .bin (then .BIN) of the same name beside it when that exists; a cue sheet
// that names more tracks or files is kept whole, so no CD audio track is dropped.
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& p);

// The serial to expect of `path`: `default_serial` when g_disc_serials is empty, else the entry of
// the path's upper-case stem, or "" (no check) for a file the configuration does not list.
std::string expected_serial_for_disc(const std::filesystem::path& path, const std::string& default_serial);

// False when nothing is at the path, when it is no disc image (a folder, an empty file, a file of
// no image format, a cue sheet that leads to no image: see why_not_a_disc_image) and when the image
// cannot be opened: "Disc Image Not Found" is shown, saying which. A missing ISO 9660 header or
// expected serial shows "Disc Image Warning" and returns true. What the disc image reader noted on
// the way (cue lines passed over, a partial last sector) is printed first, a "vantrelix: " line each.
bool validate_disc_for_launch(const std::filesystem::path& path, const std::string& default_serial);

// The disc to mount, or empty when none was chosen. `cli_text` (may be null) is taken relative to
// the working directory and is final either way; `configured` (may be empty) is also searched
// beside the executable and in its ancestors; then disc.cfg; then the dialog, repeated until an
// image opens or the user cancels, whose choice is remembered in disc.cfg. With `run_ends` given,
// a command-line disc that is there but refused says that the run ends and sets *run_ends: the
// caller ends the run without another word (a path with nothing at it leaves *run_ends false).
std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path& configured, const char* cli_text,
                                               const std::string& default_serial, const char* argv0,
                                               bool* run_ends = nullptr);
