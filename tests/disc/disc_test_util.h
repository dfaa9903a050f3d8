// Helpers shared by the disc tests: fixture discs, scratch directories, small file writers and a
// reference CRC.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace disctest {

namespace fs = std::filesystem;

// A built fixture disc file: disc("vxtest/vxtest.cue").
inline std::string disc(const std::string& rel) { return vxtest::fixture("disc/" + rel); }

// A fresh, empty directory below the test's binary directory.
inline fs::path scratch_dir(const std::string& name) {
    const fs::path p = fs::path(VX_TEST_BIN_DIR) / "scratch" / name;
    std::error_code ec;
    fs::remove_all(p, ec);
    fs::create_directories(p);
    return p;
}

inline void write_bytes(const fs::path& p, const std::vector<uint8_t>& data) { vxtest::write_file(p.string(), data); }

inline void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// A reflected CRC (register shifted right, `poly` bit-reversed) computed bit by bit, as the
// reference for the table-driven checksums under test.
inline uint32_t crc_bitwise(const uint8_t* p, size_t n, uint32_t poly, uint32_t init) {
    uint32_t r = init;
    for (size_t i = 0; i < n; ++i) {
        r ^= p[i];
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? poly : 0);
    }
    return r;
}

inline std::vector<uint8_t> read_bytes(const fs::path& p) { return vxtest::read_file(p.string()); }

}  // namespace disctest
