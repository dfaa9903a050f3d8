// Disc image fingerprints: whole images of every kind against SHA-256 computed here from the
// fixture files' bytes, CHD images against the same disc as cue/bin, and byte ranges in raw and
// user-data space with their refusals.
#include <gtest/gtest.h>

#include <filesystem>

#include "mod_runtime/mod_fingerprint.h"
#include "test_util.h"

using namespace VantrelixV4;
namespace fs = std::filesystem;

namespace {

const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string disc(const std::string& name) {
    const std::string stem = name.substr(0, name.find_first_of("._"));
    return vxtest::fixture("disc/" + stem + "/" + name);
}

std::string sha_of(const std::vector<uint8_t>& bytes) { return fingerprint_text(bytes.data(), bytes.size()); }
std::string sha_of_file(const std::string& path) { return sha_of(vxtest::read_file(path)); }

std::string fingerprint(const fs::path& path) {
    std::string hex, error;
    EXPECT_TRUE(sha256_file(path, hex, error)) << error;
    return hex;
}

// The user data (2,048 bytes from byte 24) of every raw sector of a BIN, concatenated.
std::vector<uint8_t> user_space(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> out;
    for (size_t s = 0; s + 2352 <= raw.size(); s += 2352) out.insert(out.end(), &raw[s + 24], &raw[s + 24 + 2048]);
    return out;
}

std::string range(const fs::path& image, ModPatchTarget target, uint64_t offset, uint64_t length) {
    std::string hex, error;
    EXPECT_TRUE(sha256_disc_range(image, target, offset, length, hex, error)) << error;
    return hex;
}

std::string range_error(const fs::path& image, ModPatchTarget target, uint64_t offset, uint64_t length) {
    std::string hex = "untouched", error;
    EXPECT_FALSE(sha256_disc_range(image, target, offset, length, hex, error));
    EXPECT_EQ(hex, "untouched");
    return error;
}

}  // namespace

TEST(DiscFingerprint, WholeImagesOfEveryKind) {
    const std::string one_bin = sha_of_file(disc("vxone.bin"));
    const std::string test_bin = sha_of_file(disc("vxtest.bin"));
    struct Case {
        std::string image;
        std::string want;
    } cases[] = {
        {disc("vxone.bin"), one_bin},
        {disc("vxone.cue"), one_bin},                     // the sheet's data file
        {disc("vxone.iso"), sha_of_file(disc("vxone.iso"))},
        {disc("vxone.chd"), one_bin},                     // decoded sectors, not the file
        {disc("vxtest.cue"), test_bin},                   // two files: the data track's
        {disc("vxtest.bin"), test_bin},
        {disc("vxmode1.chd"), sha_of_file(disc("vxmode1.bin"))},  // parity chdman strips is rebuilt
        {disc("vxmode1_cdzl.chd"), sha_of_file(disc("vxmode1.bin"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        EXPECT_EQ(fingerprint(c.image), c.want);
    }
    EXPECT_NE(one_bin, sha_of_file(disc("vxone.chd")));

    // A disc with a CD audio track: every codec and hunk size decodes to the same sectors, those
    // of both tracks one after the other.
    std::vector<uint8_t> both = vxtest::read_file(disc("vxtest.bin"));
    const std::vector<uint8_t> audio = vxtest::read_file(disc("vxtest_track02.bin"));
    both.insert(both.end(), audio.begin(), audio.end());
    for (const char* chd : {"vxtest.chd", "vxtest_none.chd", "vxtest_cdzl.chd", "vxtest_cdlz.chd", "vxtest_cdfl.chd",
                            "vxtest_hs4896.chd"}) {
        SCOPED_TRACE(chd);
        EXPECT_EQ(fingerprint(disc(chd)), sha_of(both));
    }
}

TEST(DiscFingerprint, NamesAndExtensions) {
    vxtest::ScratchDir dir;
    const fs::path d = dir.path();
    const std::string one_bin = sha_of_file(disc("vxone.bin"));
    // A quoted FILE name with a space, beside its sheet.
    fs::copy_file(disc("vxone.bin"), d / "my disc.bin");
    const std::string sheet = "FILE \"my disc.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n";
    vxtest::write_file((d / "my disc.cue").string(), std::vector<uint8_t>(sheet.begin(), sheet.end()));
    EXPECT_EQ(fingerprint(d / "my disc.cue"), one_bin);
    std::string error;
    EXPECT_EQ(raw_image_path(d / "my disc.cue", error), d / "my disc.bin");
    // An unquoted name ends at the blank before its type.
    const std::string plain = "  FILE vxone.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    fs::copy_file(disc("vxone.bin"), d / "vxone.bin");
    vxtest::write_file((d / "plain.cue").string(), std::vector<uint8_t>(plain.begin(), plain.end()));
    EXPECT_EQ(raw_image_path(d / "plain.cue", error), d / "vxone.bin");
    EXPECT_EQ(raw_image_path(d / "vxone.bin", error), d / "vxone.bin");  // not a sheet: itself

    // ".CHD" in capitals is a CHD; ".chd" before another extension is not.
    fs::copy_file(disc("vxone.chd"), d / "UPPER.CHD");
    fs::copy_file(disc("vxone.chd"), d / "image.chd.img");
    EXPECT_EQ(fingerprint(d / "UPPER.CHD"), one_bin);
    EXPECT_EQ(fingerprint(d / "image.chd.img"), sha_of_file(disc("vxone.chd")));

    // The empty path is no image, and no error.
    std::string hex = "stale";
    EXPECT_TRUE(sha256_file("", hex, error));
    EXPECT_EQ(hex, "");
}

TEST(DiscFingerprint, Failures) {
    vxtest::ScratchDir dir;
    const fs::path d = dir.path();
    const std::string junk = "not a disc";
    vxtest::write_file((d / "junk.chd").string(), std::vector<uint8_t>(junk.begin(), junk.end()));
    const std::string no_file = "REM nothing\n  TRACK 01 MODE2/2352\n";
    vxtest::write_file((d / "empty.cue").string(), std::vector<uint8_t>(no_file.begin(), no_file.end()));
    struct Case {
        fs::path image;
        std::string message;
    } cases[] = {
        {d / "missing.bin", "cannot fingerprint image: " + (d / "missing.bin").string()},
        {d / "junk.chd", "cannot decode image fingerprint: " + (d / "junk.chd").string()},
    };
    for (const Case& c : cases) {
        std::string hex = "stale", error;
        EXPECT_FALSE(sha256_file(c.image, hex, error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(hex, "");
    }
    std::string error;
    EXPECT_EQ(raw_image_path(d / "empty.cue", error), fs::path());
    EXPECT_EQ(error, "disc CUE has no source file: " + (d / "empty.cue").string());
    EXPECT_EQ(raw_image_path(d / "gone.cue", error), fs::path());
    EXPECT_EQ(error, "cannot open disc CUE: " + (d / "gone.cue").string());
}

TEST(DiscFingerprint, RangesInRawAndUserSpace) {
    const std::vector<uint8_t> bin = vxtest::read_file(disc("vxone.bin"));
    const std::vector<uint8_t> user = user_space(bin);
    ASSERT_GT(bin.size(), 20u * 2352);
    const auto part = [](const std::vector<uint8_t>& b, size_t at, size_t n) {
        return sha_of(std::vector<uint8_t>(b.begin() + long(at), b.begin() + long(at + n)));
    };
    struct Case {
        ModPatchTarget target;
        uint64_t offset, length;
        std::string want;
    } cases[] = {
        // Raw space: file positions, across a sector boundary.
        {ModPatchTarget::disc_raw, 16 * 2352 + 2300, 100, part(bin, 16 * 2352 + 2300, 100)},
        // User space of a raw image skips the 24 bytes before and 280 after each data field.
        {ModPatchTarget::disc_user, 16 * 2048 + 2000, 100, part(user, 16 * 2048 + 2000, 100)},
        {ModPatchTarget::disc_user, 17 * 2048, 3 * 2048, part(user, 17 * 2048, 3 * 2048)},
        {ModPatchTarget::disc_raw, 40, 0, kEmptySha},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        // The same disc as BIN, cue sheet and CHD gives the same digest.
        for (const char* image : {"vxone.bin", "vxone.cue", "vxone.chd"}) {
            SCOPED_TRACE(image);
            EXPECT_EQ(range(disc(image), c.target, c.offset, c.length), c.want);
        }
    }
    // An ISO holds only user data: both spaces are its file positions.
    EXPECT_EQ(range(disc("vxone.iso"), ModPatchTarget::disc_user, 16 * 2048 + 2000, 100),
              part(user, 16 * 2048 + 2000, 100));
}

TEST(DiscFingerprint, RangesThatLeaveTheImage) {
    const uint64_t raw_size = std::filesystem::file_size(disc("vxone.bin"));
    const uint64_t sectors = raw_size / 2352;
    // Ends exactly at the end: fine; one byte further: refused.
    EXPECT_FALSE(range(disc("vxone.bin"), ModPatchTarget::disc_raw, raw_size - 10, 10).empty());
    EXPECT_EQ(range_error(disc("vxone.bin"), ModPatchTarget::disc_raw, raw_size - 10, 11),
              "overlay expected range exceeds stock image");
    EXPECT_EQ(range_error(disc("vxone.cue"), ModPatchTarget::disc_user, sectors * 2048 - 10, 11),
              "overlay expected range exceeds stock image");
    EXPECT_EQ(range_error(disc("vxone.bin"), ModPatchTarget::disc_user, UINT64_MAX - 5, 4),
              "overlay expected range exceeds stock image");
    EXPECT_EQ(range_error(disc("vxone.chd"), ModPatchTarget::disc_raw, raw_size - 10, 11),
              "overlay expected range exceeds stock CHD");
    EXPECT_EQ(range_error("/nonexistent/stock.bin", ModPatchTarget::disc_raw, 0, 1),
              "cannot open stock image range: /nonexistent/stock.bin");
    EXPECT_EQ(range_error("/nonexistent/stock.chd", ModPatchTarget::disc_raw, 0, 1),
              "cannot open stock CHD range: /nonexistent/stock.chd");
}
