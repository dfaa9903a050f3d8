// A small CHD v5 writer for tests: what chdman cannot make (cdzs hunks, chosen track metadata,
// damaged files). Hunks are CD hunks compressed with zstd (sector data and subcode as two
// streams, sync and parity stripped from Mode 1 sectors whose parity checks), stored raw when
// that does not pay, or references to an identical earlier hunk; the map is Huffman-coded with
// 4-bit codes. With `compressed` false the file has the uncompressed map instead.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace chdw {

struct Options {
    uint32_t hunk_bytes = 8 * 2448;
    bool compressed = true;
    bool dedupe = true;
};

struct Meta {
    uint32_t tag;
    std::string text;  // written with its terminating NUL
};

std::vector<uint8_t> write_chd(const std::vector<uint8_t>& data, const std::vector<Meta>& meta, const Options& o = {});

std::string cht2(int track, const std::string& type, int frames, int pregap = 0, const std::string& pgtype = "MODE1");
std::string chtr(int track, const std::string& type, int frames);

// Appends `frames` CD frames (2,352 sector bytes from `sector(i)`, 96 zero subcode bytes), then
// pads the track to a whole number of four-frame groups, as CHD files lay tracks out.
template <typename F>
void append_track(std::vector<uint8_t>& data, int frames, F sector) {
    for (int i = 0; i < frames; ++i) {
        const size_t at = data.size();
        data.resize(at + 2448, 0);
        sector(i, &data[at]);
    }
    while ((data.size() / 2448) % 4) data.resize(data.size() + 2448, 0);
}

// File offsets of the metadata entries write_chd laid out, in chain order.
std::vector<uint64_t> metadata_offsets(const std::vector<uint8_t>& file);
// Points the metadata entry at `entry` (a file offset) to `next` (0 ends the chain).
void set_metadata_next(std::vector<uint8_t>& file, uint64_t entry, uint64_t next);

// Offsets of the header fields tests damage.
constexpr size_t kVersionOffset = 12;
constexpr size_t kMapOffsetField = 40;
constexpr size_t kParentSha1Offset = 104;

}  // namespace chdw
