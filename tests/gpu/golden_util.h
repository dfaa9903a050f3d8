// Golden pictures: RGB images compared by SHA-256 with reviewed PNGs committed beside a
// hashes.txt. A mismatch writes the picture drawn now to <test dir>/golden_actual/<name>.png for
// review; VX_GOLDEN_UPDATE=1 rewrites the committed PNGs and hashes.txt after a reviewed change.
// Include in one source file of a test executable (it holds the stb implementations).
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "test_util.h"

namespace golden {

namespace fs = std::filesystem;

struct Picture {
    std::string name;
    std::vector<uint8_t> rgb;  // rows top first
    int w = 0, h = 0;
};

using vxtest::sha256_hex;

inline std::map<std::string, std::string> read_hashes(const fs::path& dir) {
    std::map<std::string, std::string> m;
    std::ifstream in(dir / "hashes.txt");
    std::string name, hash;
    while (in >> name >> hash) m[name] = hash;
    return m;
}

inline bool write_png(const fs::path& p, const std::vector<uint8_t>& rgb_bytes, int w, int h) {
    fs::create_directories(p.parent_path());
    return stbi_write_png(p.string().c_str(), w, h, 3, rgb_bytes.data(), w * 3) != 0;
}

// Compares every picture with its golden in dir (or rewrites them in update mode).
inline void check(const fs::path& dir, const std::vector<Picture>& pictures) {
    const bool update = [] {
        const char* e = std::getenv("VX_GOLDEN_UPDATE");
        return e && *e && *e != '0';
    }();
    auto hashes = read_hashes(dir);
    std::ostringstream new_hashes;
    for (const Picture& pic : pictures) {
        SCOPED_TRACE(pic.name);
        const std::string hash = sha256_hex(pic.rgb);
        new_hashes << pic.name << ' ' << hash << '\n';
        const fs::path png = dir / (pic.name + ".png");
        if (update) {
            ASSERT_TRUE(write_png(png, pic.rgb, pic.w, pic.h));
            continue;
        }
        // The committed picture is the one the hash describes.
        int gw = 0, gh = 0, gn = 0;
        uint8_t* g = stbi_load(png.string().c_str(), &gw, &gh, &gn, 3);
        ASSERT_NE(g, nullptr) << "missing golden " << png;
        const std::vector<uint8_t> golden_px(g, g + size_t(gw) * gh * 3);
        stbi_image_free(g);
        EXPECT_EQ(sha256_hex(golden_px), hashes[pic.name]) << png << " does not match hashes.txt";
        EXPECT_EQ(gw, pic.w);
        EXPECT_EQ(gh, pic.h);
        if (hash != hashes[pic.name]) {
            const fs::path actual = fs::path(VX_TEST_BIN_DIR) / "golden_actual" / (pic.name + ".png");
            write_png(actual, pic.rgb, pic.w, pic.h);
            ADD_FAILURE() << "picture differs from its golden; drawn now: " << actual;
        }
    }
    if (update) {
        std::ofstream(dir / "hashes.txt") << new_hashes.str();
        GTEST_SKIP() << "goldens rewritten in " << dir;
    }
}

}  // namespace golden
