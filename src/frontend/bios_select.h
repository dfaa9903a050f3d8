// The first launcher step: which BIOS file start-up loads. The BIOS code that runs was translated
// ahead of time from one exact image, so only a file of a registered size and CRC-32 may run; the
// matching backend becomes the active one. When no usable file is known the step either insists
// on the image shipped beside the executable or asks the user for a dump.
//
// Files are checked before they are read (a regular file, not larger than the largest registered
// image) and read once per start, straight into the BIOS ROM's storage, where they are matched:
// start-up loads the accepted file's bytes where they lie, so what was matched is what the memory
// bus receives.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

struct psx_bios_backend;

extern "C" {
// The first registry backend whose image description has the image's size and CRC-32; null if none.
const psx_bios_backend* bios_backend_for_image(const uint8_t* data, size_t size);
}

// The backend the file at `path` is, read as bios_read_file reads it; null when it is refused.
// `size_out` (when given) receives the file's size (0 when it could not be opened), `crc_out`
// the CRC-32 of the whole file when it was read whole; neither is written otherwise.
const psx_bios_backend* bios_backend_for_file(const char* path, uint32_t* crc_out = nullptr,
                                              uint64_t* size_out = nullptr);

namespace vx {

// A BIOS file as start-up reads it.
struct BiosFile {
    const psx_bios_backend* backend = nullptr;  // the registered image the file is; null when refused
    uint64_t size = 0;                          // the file's size in bytes; 0 when it was not opened
    uint32_t crc32 = 0;                         // of the whole file; 0 when it was not read whole
    bool mismatch = false;                      // read, but of no registered size and CRC-32
    std::string error;                          // why it was refused, in words for the user
};

// Refuses, without reading it, an empty path, a missing file, anything but a regular file and a
// file larger than every registered image (of which at most the largest size plus one byte is
// read); then matches the file by size and CRC-32, summed as it is read. Nothing is kept. `error`
// says which check failed.
BiosFile bios_read_file(const std::string& path);
// The same check with the file's first `dest_size` bytes read into `dest` and summed there.
BiosFile bios_read_file_into(const std::string& path, uint8_t* dest, size_t dest_size);

}  // namespace vx

// The user-supplied images this build accepts, for the launcher's texts: "ID (512 KB), ..." in
// registry order, or "(this build ships its own BIOS)" when every image is shipped.
std::string bios_accepted_images();

// Whether the shipped image may be used (game.toml [runtime] openbios; true by default). Start-up
// sets it before the BIOS step.
void bios_set_openbios_allowed(bool allowed);

// True when the file matches a registered image and that backend is now the active one; the file
// is read into the BIOS ROM's storage (before the machine starts only). Otherwise shows the "BIOS Mismatch" warning (size and CRC-32 of the file, 0 for a file that
// could not be read, the accepted images, and why an unreadable file was refused) and returns
// false.
bool validate_bios_for_launch(const std::filesystem::path& path);

// Start-up's BIOS: true when the BIOS ROM's storage holds the file accepted under `path`, with its
// backend active again and the file's size in `size_out`. The bytes the BIOS step read and matched
// are used where they lie, not read again from a file that may have changed since; for another
// path (or after a check of another file) the file is checked as validate_bios_for_launch checks
// it. Otherwise false (after the "BIOS Mismatch" warning when the file was refused).
bool bios_load_for_launch(const std::filesystem::path& path, size_t* size_out);

// Whether the shipped image is used whatever BIOS path is named: the registry offers no other
// image and game.toml allows the shipped one.
bool bios_shipped_image_forced();

// Chooses, validates and activates the BIOS file: the shipped image when the registry offers
// nothing else and it is allowed; else the explicit path (`text`, when `explicit_path` says it came
// from the command line or the settings), then bios.cfg, then the shipped image or the open-file
// dialog (repeated until a file is accepted or the user cancels; an accepted pick is remembered in
// bios.cfg). Every refusal is reported to the user. Empty when there is no BIOS to load.
std::filesystem::path resolve_bios_for_runtime(const char* text, const char* argv0, bool explicit_path);
