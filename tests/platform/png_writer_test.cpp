// The PNG writer: files of three sizes around the stored-block limit (a 1 x 1 picture, filtered
// data of exactly 65,535 and of 65,536 bytes) laid out byte for byte as the format says and
// decoded back by independent decoders (stb_image, and zlib's inflate for the stream); and the
// file writer, which reports a file that could not be opened, written or closed as a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "platform/png_writer.h"
#include "test_util.h"

namespace {

uint32_t be32(const std::vector<uint8_t>& b, size_t o) {
    return uint32_t(b[o]) << 24 | uint32_t(b[o + 1]) << 16 | uint32_t(b[o + 2]) << 8 | b[o + 3];
}
uint16_t le16(const std::vector<uint8_t>& b, size_t o) { return uint16_t(b[o] | b[o + 1] << 8); }

// A picture whose bytes differ from pixel to pixel and row to row.
std::vector<uint8_t> pattern(int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 + i / 251);
    return rgb;
}

TEST(PngWriter, LayoutAndIndependentDecoding) {
    struct Case {
        int w, h;
        size_t raw;                 // filtered data: h x (3w + 1)
        std::vector<uint16_t> blocks;  // stored block lengths
    } cases[] = {
        {1, 1, 4, {4}},
        {1456, 15, 65535, {65535}},
        {85, 256, 65536, {65535, 1}},
    };
    const vxtest::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ASSERT_EQ(size_t(c.h) * (3 * c.w + 1), c.raw);
        const std::vector<uint8_t> rgb = pattern(c.w, c.h);
        const std::string path = dir.file("p.png");
        ASSERT_EQ(png_write_rgb_file(path.c_str(), rgb.data(), c.w, c.h), 1);
        const std::vector<uint8_t> f = vxtest::read_file(path);

        const size_t stream = 2 + 5 * c.blocks.size() + c.raw + 4;
        ASSERT_EQ(stream, vx::platform::png_zlib_stored_size(c.raw));
        ASSERT_EQ(f.size(), 57 + stream);  // signature, IHDR, IDAT framing, IEND
        const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        EXPECT_EQ(std::memcmp(f.data(), sig, 8), 0);
        EXPECT_EQ(be32(f, 8), 13u);
        EXPECT_EQ(std::memcmp(&f[12], "IHDR", 4), 0);
        EXPECT_EQ(be32(f, 16), uint32_t(c.w));
        EXPECT_EQ(be32(f, 20), uint32_t(c.h));
        EXPECT_EQ(f[24], 8);
        EXPECT_EQ(f[25], 2);
        EXPECT_EQ(f[26] | f[27] | f[28], 0);
        EXPECT_EQ(be32(f, 29), uint32_t(crc32(0, &f[12], 17)));
        EXPECT_EQ(be32(f, 33), stream);
        EXPECT_EQ(std::memcmp(&f[37], "IDAT", 4), 0);
        EXPECT_EQ(f[41], 0x78);
        EXPECT_EQ(f[42], 0x01);
        size_t at = 43;
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            EXPECT_EQ(f[at], i + 1 == c.blocks.size() ? 1 : 0) << "block " << i;
            EXPECT_EQ(le16(f, at + 1), c.blocks[i]);
            EXPECT_EQ(le16(f, at + 3), uint16_t(~c.blocks[i]));
            at += 5 + c.blocks[i];
        }
        EXPECT_EQ(be32(f, 41 + stream), uint32_t(crc32(0, &f[37], uInt(4 + stream))));
        const size_t iend = 45 + stream;
        EXPECT_EQ(be32(f, iend), 0u);
        EXPECT_EQ(std::memcmp(&f[iend + 4], "IEND", 4), 0);
        EXPECT_EQ(be32(f, iend + 8), 0xAE426082u);  // the CRC of "IEND"

        // zlib inflates the stream to the filtered rows (its Adler-32 checked on the way).
        std::vector<uint8_t> raw(c.raw);
        uLongf raw_len = uLongf(raw.size());
        ASSERT_EQ(uncompress(raw.data(), &raw_len, &f[41], uLong(stream)), Z_OK);
        ASSERT_EQ(raw_len, c.raw);
        for (int y = 0; y < c.h; ++y) {
            const size_t row = size_t(y) * (3 * c.w + 1);
            ASSERT_EQ(raw[row], 0) << "filter of row " << y;
            ASSERT_EQ(std::memcmp(&raw[row + 1], &rgb[size_t(y) * 3 * c.w], size_t(3) * c.w), 0) << "row " << y;
        }
        // stb_image decodes the file to the same pixels.
        int w = 0, h = 0, n = 0;
        uint8_t* px = stbi_load_from_memory(f.data(), int(f.size()), &w, &h, &n, 3);
        ASSERT_NE(px, nullptr) << stbi_failure_reason();
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(n, 3);
        EXPECT_EQ(std::memcmp(px, rgb.data(), rgb.size()), 0);
        stbi_image_free(px);
    }
}

TEST(PngWriter, AFileThatCannotBeWrittenIsAFailure) {
    const std::vector<uint8_t> rgb = pattern(64, 64);
    const vxtest::ScratchDir dir;
    EXPECT_EQ(png_write_rgb_file(dir.file("no/such/dir/p.png").c_str(), rgb.data(), 64, 64), 0);
    EXPECT_EQ(png_write_rgb_file("", rgb.data(), 64, 64), 0);
    EXPECT_EQ(png_write_rgb_file(nullptr, rgb.data(), 64, 64), 0);
    // A stream that refuses writes: every write fails at once.
    const std::string ro = dir.file("ro.png");
    vxtest::write_file(ro, {});
    FILE* f = std::fopen(ro.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(png_write_rgb(f, rgb.data(), 64, 64), 0);
    std::fclose(f);
    // A full disk: the buffered writes only fail when they reach the device, here at the close.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(png_write_rgb_file("/dev/full", rgb.data(), 1, 1), 0) << "failure at fclose";
        EXPECT_EQ(png_write_rgb_file("/dev/full", rgb.data(), 64, 64), 0) << "failure during fwrite";
    }
}

// The presenters' screenshots are named by debug requests: the file is replaced whole, a link at
// the name is replaced and its target kept, and a failure leaves the old file.
TEST(PngWriter, SavedPictureReplacesTheFileAndNeverWritesThroughALink) {
    const std::vector<uint8_t> rgb = pattern(8, 8);
    const vxtest::ScratchDir dir;
    const std::string target = dir.file("target"), link = dir.file("shot.png");
    vxtest::write_file(target, {'k', 'e', 'e', 'p'});
    std::filesystem::create_symlink(target, link);
    ASSERT_EQ(vx::platform::png_save_rgb(link.c_str(), rgb.data(), 8, 8), vx::platform::PngSave::ok);
    EXPECT_EQ(vxtest::read_text(target), "keep");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(link)));
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load(link.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(std::memcmp(px, rgb.data(), rgb.size()), 0);
    stbi_image_free(px);
    EXPECT_EQ(vx::platform::png_save_rgb(dir.file("no/such/dir/p.png").c_str(), rgb.data(), 8, 8),
              vx::platform::PngSave::write_failed);
    // A FIFO or a folder at the name is never replaced.
    const std::string fifo = dir.file("fifo.png"), folder = dir.file("folder.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder);
    for (const std::string& p : {fifo, folder}) {
        SCOPED_TRACE(p);
        const auto type = std::filesystem::symlink_status(p).type();
        EXPECT_EQ(vx::platform::png_save_rgb(p.c_str(), rgb.data(), 8, 8), vx::platform::PngSave::write_failed);
        EXPECT_EQ(std::filesystem::symlink_status(p).type(), type);
    }
}

}  // namespace
