// Disc identification without mounting: volume ID, boot serial and region, the expected game ID,
// an optional whole-image CRC-32, the table of contents with its "vantrelix-toc-v1" SHA-256
// fingerprint, and the netplay disc requirements. Never throws; problems become flags and messages.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace VantrelixV4 {

struct DiscIdentity {
    bool opened = false;
    bool iso_header = false;
    std::string volume_id;
    std::string serial;  // SLUS-01234 form; empty when none was found
    std::string region;  // "NTSC-U", "PAL", "NTSC-J" or empty
    bool expected_serial_given = false;
    bool serial_matches = false;
    bool crc_computed = false;
    uint32_t image_crc32 = 0;
    bool crc_expected = false;
    bool crc_matches = false;
    bool mounted_cue = false;
    bool cue_fallback = false;
    bool cue_upgraded = false;
    bool toc_ok = false;
    int32_t track_count = 0;
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint;  // 64 lower-case hexadecimal digits
    bool netplay_ok = true;
    std::string netplay_error;
    std::string error;  // the last identification failure
    // What the disc image reader noted while opening the image for its table of contents (a cue
    // line passed over, a partial last sector ignored, ...), one message each.
    std::vector<std::string> warnings;
};

struct NetplayDiscExpect {
    bool require_cue = false;
    int32_t required_tracks = 0;  // 0 or less: no requirement
    bool check_leadout = false;
    uint32_t required_leadout_lba = 0;
    std::string required_disc_fp;  // empty: no requirement
};

DiscIdentity identify_disc(const std::filesystem::path& disc_path, const std::string& expected_serial,
                           uint32_t expected_crc, bool has_expected_crc, bool compute_crc,
                           const NetplayDiscExpect* netplay = nullptr);
void apply_netplay_disc_expect(DiscIdentity& identity, const NetplayDiscExpect& expect);

// Why the file picked as a disc cannot be one, as sentences for the user: a folder or another thing
// that is not a regular file; an empty file; a cue sheet that leads to no image (the resolution's
// notice); a file of no known image format (not a cue sheet or CHD by its name, and neither a whole
// number of 2,048- or 2,352-byte sectors, nor begun by a raw sector's sync pattern, nor holding an
// ISO 9660 volume descriptor at sector 16 in either layout); or an image the disc image reader does
// not open (its reason). Empty when it may be a disc image, and when nothing is at the path (the
// caller says "not found"). A CHD is left to identify_disc, which says why it does not open.
std::string why_not_a_disc_image(const std::filesystem::path& path);

}  // namespace VantrelixV4
