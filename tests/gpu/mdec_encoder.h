// A small MDEC stream encoder for tests and benchmarks, written from the textbook side (JFIF
// colour, floating-point DCT, the standard zig-zag, MPEG's intra quantiser matrix) and sharing
// nothing with the decoder: a picture encoded here and decoded by the device must come back close
// to the original. Macroblocks go column by column (top to bottom, then the next column), as
// movie players upload them.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vxtest::mdec {

struct Rgb {
    uint8_t r, g, b;
};

struct Picture {
    int w = 0, h = 0;
    std::vector<Rgb> px;  // row by row
    Rgb& at(int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }
    const Rgb& at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

// Row-major index of each zig-zag step (the JPEG order).
constexpr std::array<uint8_t, 64> k_zigzag_natural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// MPEG-1's default intra matrix, row-major.
constexpr std::array<uint8_t, 64> k_intra_matrix = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

constexpr uint16_t END = 0xFE00;

// The quantisation table in zig-zag order, with the DC step 2 that movie encoders use.
inline std::array<uint8_t, 64> quant_table() {
    std::array<uint8_t, 64> q{};
    for (int k = 0; k < 64; ++k) q[size_t(k)] = k_intra_matrix[k_zigzag_natural[size_t(k)]];
    q[0] = 2;
    return q;
}

// The DCT basis the guest uploads with command 3: P[u * 8 + x] = 32768 c(u) cos((2x + 1) u pi / 16),
// c(0) = 1/sqrt(2), else 1.
inline std::array<int16_t, 64> idct_matrix() {
    std::array<int16_t, 64> p{};
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) {
            const double c = u == 0 ? std::sqrt(0.5) : 1.0;
            p[size_t(u * 8 + x)] = int16_t(std::lround(32768.0 * c * std::cos((2 * x + 1) * u * M_PI / 16)));
        }
    return p;
}

// A known picture: smooth colour waves, a soft disc and a few hard-edged bars.
inline Picture test_picture(int w, int h) {
    Picture p{w, h, std::vector<Rgb>(size_t(w) * size_t(h))};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double r = 128 + 90 * std::sin(x / 41.0 + y / 67.0);
            double g = 128 + 80 * std::cos(x / 53.0 - y / 29.0);
            double b = 64 + 160.0 * y / h;
            const double d = std::hypot(x - w * 0.6, y - h * 0.45);
            const double disc = std::clamp((60 - d) / 8, 0.0, 1.0);
            r = r * (1 - disc) + 240 * disc, g = g * (1 - disc) + 220 * disc, b = b * (1 - disc) + 40 * disc;
            if (x >= 24 && x < 72 && (y / 20) % 2 == 0) r = 20, g = 30, b = 200;
            const auto c8 = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
            p.at(x, y) = {c8(r), c8(g), c8(b)};
        }
    return p;
}

// One 8 x 8 block of samples (-128..127 range, row by row) as run-length codes ending in END.
inline void encode_block(const double s[64], const uint8_t q[64], int scale, std::vector<uint16_t>& out) {
    double f[64];
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += s[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
            const double cu = u == 0 ? std::sqrt(0.5) : 1.0, cv = v == 0 ? std::sqrt(0.5) : 1.0;
            f[v * 8 + u] = cu * cv / 4 * sum;
        }
    const auto code10 = [](long v) { return uint16_t(std::clamp(v, -512L, 511L) & 0x3FF); };
    out.push_back(uint16_t(scale << 10) | code10(std::lround(f[0] / q[0])));
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const double step = q[k] * scale / 8.0;
        const long v = std::lround(f[k_zigzag_natural[size_t(k)]] / step);
        if (v == 0) {
            ++run;
            continue;
        }
        out.push_back(uint16_t(run << 10) | code10(v));
        run = 0;
    }
    out.push_back(END);
}

// The whole picture (sides multiples of 16) as macroblocks Cr, Cb, Y1..Y4, with 4:2:0 chroma.
inline std::vector<uint16_t> encode(const Picture& p, const std::array<uint8_t, 64>& q, int scale) {
    std::vector<uint16_t> out;
    const auto ycc = [&](int x, int y, double& yy, double& cb, double& cr) {
        const Rgb c = p.at(x, y);
        yy = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
        cb = (c.b - yy) / 1.772;
        cr = (c.r - yy) / 1.402;
    };
    for (int mx = 0; mx < p.w / 16; ++mx)
        for (int my = 0; my < p.h / 16; ++my) {
            double cr[64], cb[64], ys[4][64];
            for (int i = 0; i < 16; ++i)
                for (int j = 0; j < 16; ++j) {
                    double yy, b, r;
                    ycc(mx * 16 + j, my * 16 + i, yy, b, r);
                    ys[(i / 8) * 2 + j / 8][(i % 8) * 8 + j % 8] = yy - 128;
                }
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) {
                    double sb = 0, sr = 0;
                    for (int d = 0; d < 4; ++d) {
                        double yy, b, r;
                        ycc(mx * 16 + j * 2 + d % 2, my * 16 + i * 2 + d / 2, yy, b, r);
                        sb += b, sr += r;
                    }
                    cb[i * 8 + j] = sb / 4, cr[i * 8 + j] = sr / 4;
                }
            encode_block(cr, q.data(), scale, out);
            encode_block(cb, q.data(), scale, out);
            for (auto& y : ys) encode_block(y, q.data(), scale, out);
        }
    return out;
}

// 24-bit decoder output (macroblocks column by column) back into a picture.
inline Picture from_macroblocks24(const uint8_t* data, int w, int h) {
    Picture p{w, h, std::vector<Rgb>(size_t(w) * size_t(h))};
    const int rows = h / 16;
    for (int n = 0; n < (w / 16) * rows; ++n)
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j) {
                const uint8_t* c = data + size_t(n) * 768 + size_t(i * 16 + j) * 3;
                p.at((n / rows) * 16 + j, (n % rows) * 16 + i) = {c[0], c[1], c[2]};
            }
    return p;
}

inline double psnr(const Picture& a, const Picture& b) {
    double se = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        const double dr = a.px[i].r - b.px[i].r, dg = a.px[i].g - b.px[i].g, db = a.px[i].b - b.px[i].b;
        se += dr * dr + dg * dg + db * db;
    }
    const double mse = se / (3.0 * double(a.px.size()));
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// ---- command words for register 0 or DMA channel 0 ----

inline uint32_t pack(uint16_t lo, uint16_t hi) { return uint32_t(lo) | uint32_t(hi) << 16; }

// Command 2 with both tables.
inline std::vector<uint32_t> quant_command(const std::array<uint8_t, 64>& luma, const std::array<uint8_t, 64>& chroma) {
    std::vector<uint32_t> w = {0x40000001u};
    for (int i = 0; i < 128; i += 4) {
        const auto b = [&](int k) -> uint32_t { return k < 64 ? luma[size_t(k)] : chroma[size_t(k - 64)]; };
        w.push_back(b(i) | b(i + 1) << 8 | b(i + 2) << 16 | b(i + 3) << 24);
    }
    return w;
}

inline std::vector<uint32_t> idct_command(const std::array<int16_t, 64>& p) {
    std::vector<uint32_t> w = {0x60000000u};
    for (int i = 0; i < 64; i += 2) w.push_back(pack(uint16_t(p[size_t(i)]), uint16_t(p[size_t(i + 1)])));
    return w;
}

// Command 1 over a stream, padded with END fill to a whole number of words, and further to
// `align` words in all (command included) when asked.
constexpr uint32_t DECODE_24BIT = 0x30000000u, DECODE_15BIT = 0x38000000u;
inline std::vector<uint32_t> decode_command(std::vector<uint16_t> s, uint32_t flags, size_t align = 1) {
    while (s.size() % 2 || (s.size() / 2 + 1) % align) s.push_back(END);
    std::vector<uint32_t> w = {flags | uint32_t(s.size() / 2)};
    for (size_t i = 0; i < s.size(); i += 2) w.push_back(pack(s[i], s[i + 1]));
    return w;
}

}  // namespace vxtest::mdec
