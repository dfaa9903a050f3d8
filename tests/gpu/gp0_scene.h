// GP0 scenes shared by the renderers' picture tests: word builders, the texture sheets and the
// reviewed scenes (shapes, textures, blending, clipping and copies), each a 320 x 240 frame at the
// VRAM origin.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace gp0_scene {

// ---- GP0 words ----

inline uint32_t xy(int x, int y) { return uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF); }
inline uint32_t rgb(int r, int g, int b) { return uint32_t(b) << 16 | uint32_t(g) << 8 | uint32_t(r); }
inline uint32_t cmd(uint32_t op, uint32_t colour = 0) { return op << 24 | colour; }
// Texture coordinates with the CLUT (first vertex) or the page attribute (second vertex) above.
inline uint32_t uv(int u, int v, uint32_t high = 0) { return high << 16 | uint32_t(v) << 8 | uint32_t(u); }
inline uint32_t clut(int x, int y) { return uint32_t(y) << 6 | uint32_t(x / 16); }
inline uint32_t page(int px, int py, int semi, int depth) { return uint32_t(px | py << 4 | semi << 5 | depth << 7); }
inline uint16_t px15(int r, int g, int b, int mask = 0) { return uint16_t(r | g << 5 | b << 10 | mask << 15); }

struct Scene {
    std::vector<uint32_t> w;

    void put(std::initializer_list<uint32_t> words) { w.insert(w.end(), words); }
    void draw_area(int x1, int y1, int x2, int y2) {
        put({cmd(0xE3, uint32_t(y1) << 10 | uint32_t(x1)), cmd(0xE4, uint32_t(y2) << 10 | uint32_t(x2))});
    }
    void offset(int x, int y) { put({cmd(0xE5, uint32_t(y & 0x7FF) << 11 | uint32_t(x & 0x7FF))}); }
    void texpage(int px, int py, int semi, int depth) { put({cmd(0xE1, page(px, py, semi, depth))}); }
    void fill(int x, int y, int w_, int h, uint32_t colour) { put({cmd(0x02, colour), xy(x, y), xy(w_, h)}); }
    void upload(int x, int y, int w_, int h, const std::vector<uint16_t>& px) {
        put({cmd(0xA0), xy(x, y), xy(w_, h)});
        for (size_t i = 0; i < px.size(); i += 2)
            w.push_back(px[i] | uint32_t(i + 1 < px.size() ? px[i + 1] : 0) << 16);
    }
    // The usual frame set-up: 320 x 240 drawing area at the origin, no offset.
    void frame(uint32_t background) {
        draw_area(0, 0, 319, 239);
        offset(0, 0);
        fill(0, 0, 320, 240, background);
    }
};

// Texture sheets shared by the scenes: a 4-bit page at x 640 with its CLUT at (0, 480), an 8-bit
// page at x 704 with its CLUT at (0, 481), and a 15-bit page at x 768, all 64 rows high.
inline void upload_textures(Scene& s) {
    std::vector<uint16_t> t4(16 * 64), clut4(16), t8(64 * 64), clut8(256), t15(64 * 64);
    // 4-bit: concentric squares, index 0 (transparent) in the corners.
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) {
            const int d = std::max(std::abs(2 * u - 63), std::abs(2 * v - 63)) / 8;
            const int idx = (u + v > 100 || u + v < 12) ? 0 : 1 + d % 15;
            t4[size_t(v) * 16 + u / 4] |= uint16_t(idx << (u % 4 * 4));
        }
    for (int i = 1; i < 16; ++i) clut4[i] = px15(i * 2, 31 - i * 2, (i * 5) % 32);
    // 8-bit: diagonal ramps through 256 palette entries; every 32nd entry is transparent.
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 128; ++u) t8[size_t(v) * 64 + u / 2] |= uint16_t(((u + 2 * v) & 0xFF) << (u % 2 * 8));
    for (int i = 0; i < 256; ++i) clut8[i] = i % 32 == 0 ? 0 : px15(i / 8, (i * 3) % 32, 31 - i / 8);
    // 15-bit: a colour gradient with a transparent hole and a band of mask-bit texels.
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) {
            const bool hole = (u - 40) * (u - 40) + (v - 24) * (v - 24) < 64;
            t15[size_t(v) * 64 + u] = hole ? 0 : px15(u / 2, v / 2, 31 - u / 2, v >= 40 && v < 52);
        }
    s.upload(640, 0, 16, 64, t4);
    s.upload(0, 480, 16, 1, clut4);
    s.upload(704, 0, 64, 64, t8);
    s.upload(0, 481, 256, 1, clut8);
    s.upload(768, 0, 64, 64, t15);
}

inline const uint32_t kClut4 = clut(0, 480), kClut8 = clut(0, 481);
inline const uint32_t kPage4 = page(10, 0, 0, 0), kPage8 = page(11, 0, 0, 1), kPage15 = page(12, 0, 0, 2);

// Flat and Gouraud triangles, quads, lines, poly-lines, dots and rectangles.
inline Scene scene_shapes() {
    Scene s;
    s.frame(rgb(16, 16, 48));
    // A fan of thin triangles around (60, 60): shared edges, every slope.
    const int fan[][2] = {{110, 60}, {95, 95}, {60, 110}, {25, 95}, {10, 60}, {25, 25}, {60, 10}, {95, 25}};
    for (int i = 0; i < 8; ++i) {
        const auto* a = fan[i];
        const auto* b = fan[(i + 1) % 8];
        s.put({cmd(0x20, rgb(40 + i * 25, 200 - i * 20, 90 + i * 15)), xy(60, 60), xy(a[0], a[1]), xy(b[0], b[1])});
    }
    // Gouraud triangle and quad.
    s.put({cmd(0x30, rgb(255, 0, 0)), xy(130, 10), rgb(0, 255, 0), xy(230, 30), rgb(0, 0, 255), xy(150, 110)});
    s.put({cmd(0x38, rgb(255, 255, 255)), xy(240, 10), rgb(255, 0, 255), xy(310, 20), rgb(0, 255, 255), xy(235, 100),
           rgb(0, 0, 0), xy(300, 110)});
    // Mono quad, rectangles, sprites and dots.
    s.put({cmd(0x28, rgb(200, 120, 40)), xy(10, 130), xy(70, 120), xy(20, 180), xy(80, 170)});
    s.put({cmd(0x60, rgb(90, 200, 90)), xy(100, 125), xy(40, 20)});
    s.put({cmd(0x70, rgb(255, 255, 0)), xy(150, 125)});
    s.put({cmd(0x78, rgb(0, 255, 255)), xy(165, 125)});
    for (int i = 0; i < 10; ++i) s.put({cmd(0x68, rgb(255, 255, 255)), xy(100 + i * 4, 150 + (i % 3))});
    // Lines: a star of 16 directions, a shaded line and a shaded poly-line.
    for (int i = 0; i < 16; ++i) {
        const int dx[16] = {40, 37, 28, 15, 0, -15, -28, -37, -40, -37, -28, -15, 0, 15, 28, 37};
        const int dy[16] = {0, 15, 28, 37, 40, 37, 28, 15, 0, -15, -28, -37, -40, -37, -28, -15};
        s.put({cmd(0x40, rgb(255, 200, 100)), xy(250, 180), xy(250 + dx[i], 180 + dy[i])});
    }
    s.put({cmd(0x50, rgb(255, 0, 0)), xy(10, 200), rgb(0, 0, 255), xy(190, 230)});
    s.put({cmd(0x58, rgb(255, 255, 0)), xy(20, 190), rgb(0, 255, 0), xy(60, 220), rgb(255, 0, 255), xy(110, 195),
           rgb(255, 255, 255), xy(150, 225), 0x55555555});
    return s;
}

// Textured triangles and quads at three depths, modulation, raw texels, sprites, stretched and
// mirrored sprites, and the texture window.
inline Scene scene_textures() {
    Scene s;
    s.frame(rgb(64, 64, 64));
    upload_textures(s);
    // 4-bit quad, raw (bit 24), and modulated darker.
    s.put({cmd(0x2D, rgb(128, 128, 128)), xy(10, 10), uv(0, 0, kClut4), xy(74, 10), uv(63, 0, kPage4), xy(10, 74),
           uv(0, 63), xy(74, 74), uv(63, 63)});
    s.put({cmd(0x2C, rgb(200, 100, 60)), xy(84, 10), uv(0, 0, kClut4), xy(148, 10), uv(63, 0, kPage4), xy(84, 74),
           uv(0, 63), xy(148, 74), uv(63, 63)});
    // 8-bit rotated quad (drawn as two triangles) and a 15-bit triangle.
    s.put({cmd(0x2C, rgb(128, 128, 128)), xy(190, 5), uv(0, 0, kClut8), xy(250, 30), uv(127, 0, kPage8), xy(165, 65),
           uv(0, 63), xy(225, 90), uv(127, 63)});
    s.put({cmd(0x24, rgb(128, 128, 128)), xy(255, 10), uv(0, 0), xy(315, 20), uv(63, 0, kPage15), xy(270, 90), uv(20, 63)});
    // Shaded textured triangle: the vertex colours tint the 15-bit sheet.
    s.put({cmd(0x34, rgb(255, 60, 60)), xy(10, 90), uv(0, 0), rgb(60, 255, 60), xy(110, 95), uv(63, 0, kPage15),
           rgb(60, 60, 255), xy(30, 170), uv(0, 63)});
    // Sprites from the 4-bit page (page comes from GP0 0xE1): variable size, 8 x 8 and 16 x 16.
    s.texpage(10, 0, 0, 0);
    s.put({cmd(0x65, rgb(128, 128, 128)), xy(120, 100), uv(0, 0, kClut4), xy(64, 40)});
    s.put({cmd(0x74, rgb(255, 128, 128)), xy(190, 100), uv(24, 24, kClut4)});
    s.put({cmd(0x7C, rgb(128, 255, 128)), xy(200, 100), uv(24, 24, kClut4)});
    // Stretched (64 texels over 32 pixels) and mirrored sprites through axis-aligned quads.
    s.put({cmd(0x2D), xy(230, 100), uv(0, 0, kClut4), xy(262, 100), uv(63, 0, kPage4), xy(230, 132), uv(0, 63),
           xy(262, 132), uv(63, 63)});
    s.put({cmd(0x2D), xy(270, 100), uv(63, 0, kClut4), xy(310, 100), uv(23, 0, kPage4), xy(270, 140), uv(63, 40),
           xy(310, 140), uv(23, 40)});
    // Texture window: the 16 x 16 tile at (16, 16) of the 15-bit sheet repeated over a 96 x 64
    // sprite (mask 0x1E keeps the low four bits of u and v, offset 2 supplies bit 4).
    s.texpage(12, 0, 0, 2);
    s.put({cmd(0xE2, 0x1E | 0x1E << 5 | 2 << 10 | 2 << 15)});
    s.put({cmd(0x65), xy(120, 160), uv(0, 0), xy(96, 64)});
    s.put({cmd(0xE2, 0)});
    // 8-bit sprite with its transparent palette stripes over a yellow bar.
    s.fill(224, 160, 96, 16, rgb(255, 255, 0));
    s.texpage(11, 0, 0, 1);
    s.put({cmd(0x65), xy(224, 150), uv(0, 0, kClut8), xy(90, 64)});
    return s;
}

// The four semi-transparency modes for flat, shaded and textured primitives, and the mask bit.
inline Scene scene_blending() {
    Scene s;
    s.frame(rgb(0, 0, 0));
    upload_textures(s);
    // Background: vertical colour bars.
    const uint32_t bars[5] = {rgb(255, 255, 255), rgb(255, 64, 64), rgb(64, 255, 64), rgb(64, 64, 255), rgb(128, 128, 128)};
    for (int i = 0; i < 5; ++i) s.fill(i * 64, 0, 64, 190, bars[i]);
    for (int mode = 0; mode < 4; ++mode) {
        const int y = 8 + mode * 45;
        // GP0 0xE1 selects the mode for rectangles and sprites; polygons carry it in their page.
        s.texpage(12, 0, mode, 2);
        s.put({cmd(0x62, rgb(160, 96, 32)), xy(8, y), xy(300, 10)});
        s.put({cmd(0x32, rgb(255, 0, 0)), xy(8, y + 12), rgb(0, 255, 0), xy(150, y + 12), rgb(0, 0, 255),
               xy(8, y + 38)});
        // Textured: only the mask-bit band (rows 40 to 51 of the sheet) blends.
        s.put({cmd(0x66, rgb(128, 128, 128)), xy(160, y + 12), uv(0, 28), xy(140, 28)});
    }
    // Mask bit: a set-mask rectangle, then a check-mask rectangle over it leaves it alone.
    s.texpage(12, 0, 0, 2);
    s.put({cmd(0xE6, 1)});
    s.put({cmd(0x60, rgb(255, 0, 0)), xy(20, 195), xy(100, 40)});
    s.put({cmd(0xE6, 2)});
    s.put({cmd(0x60, rgb(0, 0, 255)), xy(60, 205), xy(200, 20)});
    s.put({cmd(0xE6, 0)});
    return s;
}

// Drawing area and offset, primitives crossing the area's edges, fills that wrap at the bottom
// of VRAM and overlapping VRAM copies.
inline Scene scene_clip_copy() {
    Scene s;
    s.frame(rgb(20, 40, 20));
    upload_textures(s);
    // A framed sub-area at (40, 30)-(199, 149) with the origin moved to its centre.
    s.fill(32, 22, 176, 136, rgb(255, 255, 255));
    s.draw_area(40, 30, 199, 149);
    s.fill(32, 30, 176, 120, rgb(30, 30, 90));  // fills ignore the area (x rounds to 16)
    s.offset(120, 90);
    s.put({cmd(0x30, rgb(255, 0, 0)), xy(-150, -100), rgb(0, 255, 0), xy(150, -60), rgb(0, 0, 255), xy(-20, 120)});
    s.put({cmd(0x60, rgb(255, 255, 0)), xy(40, 20), xy(200, 30)});
    s.put({cmd(0x40, rgb(255, 255, 255)), xy(-200, 70), xy(200, -70)});
    s.put({cmd(0x2D), xy(-100, 30), uv(0, 0, kClut4), xy(-36, 30), uv(63, 0, kPage4), xy(-100, 94), uv(0, 63),
           xy(-36, 94), uv(63, 63)});
    s.draw_area(0, 0, 319, 239);
    s.offset(0, 0);
    // A fill from row 504, 16 rows high, wraps to rows 0 to 7.
    s.fill(224, 504, 96, 16, rgb(255, 128, 0));
    // A 64 x 64 copy of the 15-bit sheet, then the same block copied onto itself one pixel
    // right and four rows down, twice.
    s.put({cmd(0x80), xy(768, 0), xy(220, 30), xy(64, 64)});
    s.put({cmd(0x80), xy(220, 30), xy(221, 34), xy(64, 64)});
    s.put({cmd(0x80), xy(220, 30), xy(230, 130), xy(64, 64)});
    s.put({cmd(0x80), xy(230, 130), xy(226, 140), xy(64, 64)});
    return s;
}

}  // namespace gp0_scene
