// Software renderer: triangles (flat, Gouraud, textured, shaded textured) and texel fetches.
//
// One edge walker serves every kind. Each kind is a "shader" type with the attributes it
// interpolates; the walker, the shader and the pixel write rule are instantiated together for
// each combination of blend mode, texture depth, modulation and perspective, so the inner loops
// carry no per-pixel indirection. The combination is chosen once per primitive. Opaque textured
// rows of a primitive that cannot change its own texels (the common case) take a shorter path
// with the palette copied once (g_shortcuts off draws everything by the general path, for tests).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "gpu/gpu_sw_internal.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

using namespace swr;

namespace {

// One triangle edge in 32.32 fixed point. Positions round up, except that a position at most
// 2048 / 2^32 above an integer gives that integer.
struct Edge {
    int64_t slope = 0;
    int64_t base = 0;
    int ya = 0;

    Edge(int xa, int ya_, int xb, int yb) : ya(ya_) {
        const int64_t dy = int64_t(yb) - ya_, dx = int64_t(xb) - xa;
        if (dy > 0) {
            // Rounded away from zero.
            const int64_t bias = dx > 0 ? dy - 1 : dx < 0 ? -(dy - 1) : 0;
            slope = (dx * (int64_t(1) << 32) + bias) / dy;
        }
        base = int64_t(xa) * (int64_t(1) << 32) + int64_t(0xFFFFF800u);
    }
    int x_at(int y) const { return int((slope * (int64_t(y) - ya) + base) >> 32); }
};

// Walks the rows of a triangle in one target and hands each visible span to the shader.
// Rows y_top .. y_bottom - 1 are drawn; in a row, columns left .. right - 1.
template <class Sh>
void walk(const RasterTarget& t, const int X[3], const int Y[3], Sh& sh) {
    int i0 = 0, i1 = 1, i2 = 2;
    if (Y[i1] < Y[i0]) std::swap(i0, i1);
    if (Y[i2] < Y[i1]) std::swap(i1, i2);
    if (Y[i1] < Y[i0]) std::swap(i0, i1);
    const int yt = Y[i0], ym = Y[i1], yb = Y[i2];
    if (yt == yb) return;

    const Edge lng(X[i0], yt, X[i2], yb), upper(X[i0], yt, X[i1], ym), lower(X[i1], ym, X[i2], yb);
    const int y_first = std::max({yt, t.clip_y1, 0});
    const int y_last = std::min({yb - 1, t.clip_y2, t.height - 1});
    const int x_lo = std::max(t.clip_x1, 0);
    const int x_hi = std::min(t.clip_x2 + 1, t.width);

    typename Sh::EdgeVal on_long, on_short;
    for (int y = y_first; y <= y_last; ++y) {
        const bool top_half = y < ym;
        const int xl = lng.x_at(y);
        const int xs = top_half ? upper.x_at(y) : lower.x_at(y);
        const bool long_is_left = xl < xs;
        const int left = long_is_left ? xl : xs, right = long_is_left ? xs : xl;
        const int xa = std::max(left, x_lo), xb = std::min(right, x_hi) - 1;
        if (xa > xb) continue;

        if constexpr (Sh::kHasAttributes) {
            const float fl = float(y - yt) / float(yb - yt);
            sh.edge(on_long, i0, i2, fl);
            if (top_half)
                sh.edge(on_short, i0, i1, float(y - yt) / float(ym - yt));
            else
                sh.edge(on_short, i1, i2, float(y - ym) / float(yb - ym));
        }
        uint16_t* row = t.pixels + size_t(y) * t.width;
        const auto& l = long_is_left ? on_long : on_short;
        const auto& r = long_is_left ? on_short : on_long;
        if (sh.span(row, y, xa, xb, left, right, l, r)) note_row_written(t, y);
    }
}

// Per-pixel attributes are computed four columns at a time into small buffers, then the pixels
// are fetched and written one by one. Lane arithmetic is plain IEEE single precision (no fused
// operations), so each lane equals the scalar formula.
typedef float f32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));

inline f32x4 splat(float f) { return f32x4{f, f, f, f}; }
inline i32x4 splat(int i) { return i32x4{i, i, i, i}; }

// Truncation toward zero; out-of-range lanes give INT32_MIN, like trunc_to_int.
inline i32x4 trunc4(f32x4 v) {
#ifdef __SSE2__
    return (i32x4)_mm_cvttps_epi32((__m128)v);
#else
    return i32x4{trunc_to_int(v[0]), trunc_to_int(v[1]), trunc_to_int(v[2]), trunc_to_int(v[3])};
#endif
}

inline i32x4 clamp31(i32x4 v) {
    v = v < 0 ? splat(0) : v;
    return v > 31 ? splat(31) : v;
}

// The row fraction t = (x - left) / (right - left) of four columns at a time, from column x on.
class RowFraction {
public:
    RowFraction(int x, int left, f32x4 width) : d_(splat(x - left) + i32x4{0, 1, 2, 3}), width_(width) {}
    // The next four columns' fractions.
    f32x4 next() {
        const f32x4 t = __builtin_convertvector(d_, f32x4) / width_;
        d_ += 4;
        return t;
    }

private:
    i32x4 d_;  // x - left of the next four columns
    f32x4 width_;
};

template <int BM>
struct FlatShader {
    static constexpr bool kHasAttributes = false;
    struct EdgeVal {};
    uint16_t colour;
    MaskBits mb;

    void edge(EdgeVal&, int, int, float) const {}
    bool span(uint16_t* row, int, int xa, int xb, int, int, const EdgeVal&, const EdgeVal&) const {
        if (BM == kBlendNone && !mb.check) {
            fill_pixels(row + xa, xb - xa + 1, uint16_t(colour | mb.set));
            return true;
        }
        bool wrote = false;
        for (int x = xa; x <= xb; ++x) wrote |= put_pixel<BM>(row + x, colour, mb);
        return wrote;
    }
};

// Channels are 5-bit ints, truncated on the edges and across the row; no dithering.
template <int BM>
struct GouraudShader {
    static constexpr bool kHasAttributes = true;
    struct EdgeVal {
        int r, g, b;
    };
    int r[3], g[3], b[3];
    MaskBits mb;

    void edge(EdgeVal& e, int a, int z, float f) const {
        e.r = r[a] + int(float(r[z] - r[a]) * f);
        e.g = g[a] + int(float(g[z] - g[a]) * f);
        e.b = b[a] + int(float(b[z] - b[a]) * f);
    }
    bool span(uint16_t* row, int, int xa, int xb, int left, int right, const EdgeVal& L, const EdgeVal& R) const {
        const f32x4 width = splat(float(right - left));
        const f32x4 dr = splat(float(R.r - L.r)), dg = splat(float(R.g - L.g)), db = splat(float(R.b - L.b));
        const i32x4 lr = splat(L.r), lg = splat(L.g), lb = splat(L.b);
        alignas(16) uint16_t colour[kChunk + 3];
        bool wrote = false;
        for (int x0 = xa; x0 <= xb; x0 += kChunk) {
            const int n = std::min(kChunk, xb - x0 + 1);
            RowFraction fraction(x0, left, width);
            for (int i = 0; i < n; i += 4) {
                const f32x4 t = fraction.next();
                const i32x4 c = clamp31(lr + trunc4(dr * t)) | clamp31(lg + trunc4(dg * t)) << 5 |
                                clamp31(lb + trunc4(db * t)) << 10;
                for (int k = 0; k < 4; ++k) colour[i + k] = uint16_t(c[k]);
            }
            uint16_t* p = row + x0;
            if (BM == kBlendNone && !mb.check) {
                for (int i = 0; i < n; ++i) p[i] = uint16_t(colour[i] | mb.set);
                wrote = true;
            } else {
                for (int i = 0; i < n; ++i) wrote |= put_pixel<BM>(p + i, colour[i], mb);
            }
        }
        return wrote;
    }
};

// Everything a textured triangle needs besides its positions.
struct TexTriangle {
    int u[3], v[3];
    int r[3], g[3], b[3];  // 5-bit vertex channels (shaded) or the global modulation
    uint16_t clut_x, clut_y, tpage;
    int kind;
    bool perspective;
    float q[3];
};

template <int Kind, int BM, int Depth>
struct TexShader {
    static constexpr bool kHasAttributes = true;
    static constexpr bool kBilinear = Depth == kDepthBilinear;
    static constexpr bool kDirect = Depth == 2;  // 15-bit texels: one VRAM read each
    struct EdgeVal {
        float u, v, q, uq, vq, r, g, b;
    };
    float u[3], v[3], q[3], uq[3], vq[3], r[3], g[3], b[3];
    TexColour global;  // global modulation
    TexSource src;
    MaskBits mb;
    float centre;      // bilinear sample offset
    bool feedback_possible;  // drawing into VRAM where the texels may come from
    bool perspective;  // u and v follow u q / q (rare: only with texture correction)
    // Set by prepare_shortcut when the rows may go by span_opaque; palette depths then read their
    // entries from `palette`, copied once.
    bool opaque_rows = false;
    static constexpr int kPaletteSize = Depth == 0 ? 16 : Depth == 1 ? 256 : 1;
    alignas(16) uint16_t palette[kPaletteSize];
    TexelAddressing<i32x4> addressing;  // src's, in lanes
    i16x8 set_lanes;                    // the mask set bit in every lane

    TexShader(const TexTriangle& tt, const RasterTarget& t) : src(tt.tpage, tt.clut_x, tt.clut_y) {
        for (int i = 0; i < 3; ++i) {
            u[i] = float(tt.u[i]);
            v[i] = float(tt.v[i]);
            q[i] = tt.q[i];
            uq[i] = u[i] * q[i];
            vq[i] = v[i] * q[i];
            r[i] = float(tt.r[i]);
            g[i] = float(tt.g[i]);
            b[i] = float(tt.b[i]);
        }
        if constexpr (Kind == kTexModulated) global = TexColour::global(tt.r[0], tt.g[0], tt.b[0], BM != kBlendNone);
        mb = MaskBits::current();
        centre = bilinear_centre(t.scale);
        perspective = tt.perspective;
        feedback_possible = t.pixels == g_vram;
    }

    void edge(EdgeVal& e, int a, int z, float f) const {
        e.u = u[a] + (u[z] - u[a]) * f;
        e.v = v[a] + (v[z] - v[a]) * f;
        if (perspective) {
            e.q = q[a] + (q[z] - q[a]) * f;
            e.uq = uq[a] + (uq[z] - uq[a]) * f;
            e.vq = vq[a] + (vq[z] - vq[a]) * f;
        }
        if constexpr (Kind == kTexShaded) {
            e.r = r[a] + (r[z] - r[a]) * f;
            e.g = g[a] + (g[z] - g[a]) * f;
            e.b = b[a] + (b[z] - b[a]) * f;
        }
    }

    // Decides, once feedback_possible is final, whether opaque affine rows take span_opaque: the
    // primitive must not be able to change a texel or palette entry it reads, so that texels may
    // be fetched in any order and the palette read once.
    void prepare_shortcut() {
        opaque_rows = g_shortcuts && BM == kBlendNone && !kBilinear && !perspective && !feedback_possible;
        if (!opaque_rows) return;
        if constexpr (Depth < 2)
            for (int i = 0; i < kPaletteSize; ++i) palette[i] = src.palette_entry(i);
        addressing = src.template addressing<i32x4>();
        set_lanes = splat_lanes<8>(mb.set);
    }

    bool span(uint16_t* row, int y, int xa, int xb, int left, int right, const EdgeVal& L, const EdgeVal& R) const {
        if (opaque_rows && xb - xa + 1 >= 8) return span_opaque(row, xa, xb, left, right, L, R);
        // Chosen per span so that the affine rows carry no perspective test per column.
        return perspective ? span_as<true>(row, y, xa, xb, left, right, L, R)
                           : span_as<false>(row, y, xa, xb, left, right, L, R);
    }

    // Stores the texels of eight columns at out[0] .. out[7], from their texture coordinates (four
    // columns in each pair).
    void texels8(i32x4 u0, i32x4 v0, i32x4 u1, i32x4 v1, uint16_t* out) const {
        i32x4 w0, s0, w1, s1;
        addressing.template address<Depth>(u0, v0, w0, s0);
        addressing.template address<Depth>(u1, v1, w1, s1);
        alignas(16) int32_t w[8], sh[8];
        std::memcpy(w, &w0, sizeof w0);
        std::memcpy(w + 4, &w1, sizeof w1);
        // The lanes go through memory: eight loads of the addresses cost less than taking them
        // out of the registers one by one, which the compiler would do otherwise.
        __asm__("" : "+m"(w));
        // Every address is masked into VRAM.
        const uint16_t* vram = src.vram;
        if constexpr (Depth == 2) {
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) out[k] = vram[uint32_t(w[k])];
        } else {
            std::memcpy(sh, &s0, sizeof s0);
            std::memcpy(sh + 4, &s1, sizeof s1);
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) out[k] = palette[(vram[uint32_t(w[k])] >> sh[k]) & (kPaletteSize - 1)];
        }
    }

    // An opaque affine row of at least eight columns whose texels the primitive cannot change, in
    // groups of eight columns, the last group ending at the row's end (an opaque texel written
    // twice gives the pixel once; see put_texel_run). Each column's coordinates are those of
    // span_as; only the order of the fetches differs. Each group is fetched, coloured and written
    // before the next: no buffers between the steps, so a group costs only its own work.
    bool span_opaque(uint16_t* row, int xa, int xb, int left, int right, const EdgeVal& L, const EdgeVal& R) const {
        assert(xb - xa + 1 >= 8);
        const f32x4 width = splat(float(right - left));
        const f32x4 u0 = splat(L.u), du = splat(R.u - L.u), v0 = splat(L.v), dv = splat(R.v - L.v);
        i16x8 fr{}, fg{}, fb{};
        if constexpr (Kind == kTexModulated)
            fr = global.factor_lanes[0], fg = global.factor_lanes[1], fb = global.factor_lanes[2];
        auto channel = [&](float l, float r, f32x4 t0, f32x4 t1) {
            const i32x4 a = clamp31(trunc4(splat(l) + splat(r - l) * t0));
            const i32x4 b = clamp31(trunc4(splat(l) + splat(r - l) * t1));
            return __builtin_shufflevector((i16x8)a, (i16x8)b, 0, 2, 4, 6, 8, 10, 12, 14);
        };
        alignas(16) uint16_t texel[8];
        i16x8 kept = splat_lanes<8>(-1);
        for (int x = xa; x <= xb; x += 8) {
            const int at = std::min(x, xb - 7);
            const i32x4 d = splat(at - left) + i32x4{0, 1, 2, 3};
            const f32x4 t0 = __builtin_convertvector(d, f32x4) / width;
            const f32x4 t1 = __builtin_convertvector(d + 4, f32x4) / width;
            texels8(trunc4(u0 + du * t0), trunc4(v0 + dv * t0), trunc4(u0 + du * t1), trunc4(v0 + dv * t1), texel);
            if constexpr (Kind == kTexShaded) {
                fr = channel(L.r, R.r, t0, t1);
                fg = channel(L.g, R.g, t0, t1);
                fb = channel(L.b, R.b, t0, t1);
            }
            i16x8 out;
            kept &= opaque_texel_lanes<Kind>(load_lanes<8>(texel), load_lanes<8>(row + at), fr, fg, fb, mb.check != 0,
                                             set_lanes, &out);
            std::memcpy(row + at, &out, sizeof out);
        }
        return any_lane(~kept);
    }

    template <bool Perspective>
    bool span_as(uint16_t* row, int y, int xa, int xb, int left, int right, const EdgeVal& L, const EdgeVal& R) const {
        const bool feedback = feedback_possible && src.overlaps_row(y, xa, xb);
        const f32x4 width = splat(float(right - left));
        // Per column: the texel's address (VRAM halfword and bit position), or the sample
        // position when filtering.
        alignas(16) int32_t word[kChunk + 3], shift[kChunk + 3];
        alignas(16) int32_t cr[kChunk + 3], cg[kChunk + 3], cb[kChunk + 3];
        alignas(16) float fu_buf[kBilinear ? kChunk + 3 : 1], fv_buf[kBilinear ? kChunk + 3 : 1];
        alignas(16) uint16_t texel[kChunk + 3];
        TexColour tc = global;
        if constexpr (Kind == kTexShaded) tc.r = cr, tc.g = cg, tc.b = cb;
        bool wrote = false;
        for (int x0 = xa, n; x0 <= xb; x0 += n) {
            n = chunk_columns(xb - x0 + 1);
            RowFraction fraction(x0, left, width);
            for (int i = 0; i < n; i += 4) {
                const f32x4 t = fraction.next();
                f32x4 fu = splat(L.u) + splat(R.u - L.u) * t;
                f32x4 fv = splat(L.v) + splat(R.v - L.v) * t;
                if constexpr (Perspective) {
                    const f32x4 fq = splat(L.q) + splat(R.q - L.q) * t;
                    const i32x4 use = fq > splat(1e-12f);
                    fu = use ? (splat(L.uq) + splat(R.uq - L.uq) * t) / fq : fu;
                    fv = use ? (splat(L.vq) + splat(R.vq - L.vq) * t) / fq : fv;
                }
                if constexpr (kBilinear) {
                    *reinterpret_cast<f32x4*>(fu_buf + i) = fu + splat(centre);
                    *reinterpret_cast<f32x4*>(fv_buf + i) = fv + splat(centre);
                } else {
                    i32x4 w, sh;
                    src.template texel_address<Depth>(trunc4(fu), trunc4(fv), w, sh);
                    *reinterpret_cast<i32x4*>(word + i) = w;
                    if constexpr (Depth != 2) *reinterpret_cast<i32x4*>(shift + i) = sh;
                    // Direct texels are fetched straight from the lanes. Lanes past n hold
                    // addresses inside VRAM too (every address is masked to it).
                    if constexpr (kDirect)
                        if (!feedback) {
                            const int32_t* wk = word + i;
                            uint16_t* tk = texel + i;
#pragma GCC unroll 4
                            for (int k = 0; k < 4; ++k) tk[k] = src.vram[uint32_t(wk[k])];
                        }
                }
                if constexpr (Kind == kTexShaded) {
                    *reinterpret_cast<i32x4*>(cr + i) = clamp31(trunc4(splat(L.r) + splat(R.r - L.r) * t));
                    *reinterpret_cast<i32x4*>(cg + i) = clamp31(trunc4(splat(L.g) + splat(R.g - L.g) * t));
                    *reinterpret_cast<i32x4*>(cb + i) = clamp31(trunc4(splat(L.b) + splat(R.b - L.b) * t));
                }
            }
            uint16_t* p = row + x0;
            auto fetch = [&](int i) {
                if constexpr (kBilinear)
                    return src.fetch_bilinear(fu_buf[i], fv_buf[i]);
                else
                    return src.template fetch_at<Depth>(word[i], Depth == 2 ? 0 : shift[i]);
            };
            if (feedback) {
                for (int i = 0; i < n; ++i) {
                    const uint16_t tx = fetch(i);
                    if (tx) wrote |= put_texel<BM>(p + i, tx, texel_colour<Kind>(tx, tc, i), mb);
                }
            } else {
                if constexpr (!kDirect)
                    for (int i = 0; i < n; ++i) texel[i] = fetch(i);
                wrote |= put_texel_run<Kind, BM>(p, texel, n, tc, mb);
            }
        }
        return wrote;
    }
};

void tri_flat(const RasterTarget& t, const int X[3], const int Y[3], uint16_t colour) {
    with_blend_mode([&]<int BM>() {
        FlatShader<BM> sh{colour, MaskBits::current()};
        walk(t, X, Y, sh);
    });
}

void tri_gouraud(const RasterTarget& t, const int X[3], const int Y[3], const uint16_t c[3]) {
    with_blend_mode([&]<int BM>() {
        GouraudShader<BM> sh;
        for (int i = 0; i < 3; ++i) sh.r[i] = c[i] & 31, sh.g[i] = (c[i] >> 5) & 31, sh.b[i] = (c[i] >> 10) & 31;
        sh.mb = MaskBits::current();
        walk(t, X, Y, sh);
    });
}

// Textured triangles: one instantiation per (kind, blend mode, depth or bilinear).
using TexTriFn = void (*)(const RasterTarget&, const int*, const int*, const TexTriangle&);

template <int Kind, int BM, int Depth>
void tri_textured_impl(const RasterTarget& t, const int* X, const int* Y, const TexTriangle& tt) {
    TexShader<Kind, BM, Depth> sh(tt, t);
    if (sh.feedback_possible) {
        // Rows need the per-row test only when the triangle's box (clipped to the target, so a
        // superset of the pixels drawn) touches the texels or palette it reads.
        const int xa = std::max({std::min({X[0], X[1], X[2]}), t.clip_x1, 0});
        const int xb = std::min({std::max({X[0], X[1], X[2]}), t.clip_x2, t.width - 1});
        const int ya = std::max({std::min({Y[0], Y[1], Y[2]}), t.clip_y1, 0});
        const int yb = std::min({std::max({Y[0], Y[1], Y[2]}), t.clip_y2, t.height - 1});
        sh.feedback_possible = xa <= xb && ya <= yb && sh.src.overlaps_rect(ya, yb, xa, xb);
    }
    sh.prepare_shortcut();
    walk(t, X, Y, sh);
}

template <size_t... I>
constexpr std::array<TexTriFn, sizeof...(I)> make_tex_tri_table(std::index_sequence<I...>) {
    return {&tri_textured_impl<int(I / 20), int((I / 4) % 5) - 1, int(I % 4)>...};
}
constexpr auto k_tex_tri = make_tex_tri_table(std::make_index_sequence<3 * 5 * 4>());

void tri_textured(const RasterTarget& t, const int X[3], const int Y[3], const TexTriangle& tt) {
    const size_t i = size_t(tt.kind) * 20 + size_t(blend_index()) * 4 + size_t(depth_index(tt.tpage));
    k_tex_tri[i](t, X, Y, tt);
}

// Bilinear tap bounds of a textured triangle (see set_uv_limits).
void triangle_uv_limits(const int X[3], const int Y[3], const int* u, const int* v) {
    const int A = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    const int sign_a = (A > 0) - (A < 0);
    const int* coords[2] = {u, v};
    for (int axis = 0; axis < 2; ++axis) {
        const int* c = coords[axis];
        const int dx = c[0] * (Y[1] - Y[2]) + c[1] * (Y[2] - Y[0]) + c[2] * (Y[0] - Y[1]);
        const int dy = c[0] * (X[2] - X[1]) + c[1] * (X[0] - X[2]) + c[2] * (X[1] - X[0]);
        // Only a texture mapped along a single screen axis has a well-defined far edge.
        const int grad = dx == 0 ? dy : dy == 0 ? dx : 0;
        const int lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]});
        set_uv_limits(axis, lo, hi, sign_a * ((grad > 0) - (grad < 0)));
    }
}

// The three passes of a triangle: VRAM, the scaled copy and the wide surface. draw(target, X, Y)
// rasterises with the pass's coordinates.
template <class Draw>
void triangle_passes(const int X[3], const int Y[3], Draw&& draw) {
    if (g_vram) draw(vram_target(), X, Y);
    RasterTarget t;
    if (scaled_target(&t)) {
        const int s = t.scale;
        int xs[3], ys[3];
        for (int i = 0; i < 3; ++i) {
            if (g_precise_valid) {
                xs[i] = round_16_16(int64_t(s) * g_precise_x16[i]);
                ys[i] = round_16_16(int64_t(s) * g_precise_y16[i]);
            } else {
                xs[i] = X[i] * s;
                ys[i] = Y[i] * s;
            }
        }
        draw(t, xs, ys);
    }
    WidePass wp;
    if (wide_pass_begin(&wp, true)) {
        const int s = wp.s;
        int xs[3], ys[3];
        for (int i = 0; i < 3; ++i) {
            if (g_precise_valid) {
                xs[i] = round_16_16(int64_t(s) * g_precise_x16[i]) + s * wp.d;
                ys[i] = round_16_16(int64_t(s) * g_precise_y16[i]);
            } else {
                xs[i] = s * (wp.d + (wp.stretch ? wp.stretch_x(X[i]) : X[i]));
                ys[i] = s * Y[i];
            }
        }
        draw(wp.t, xs, ys);
    }
}

// The precise and perspective settings belong to one triangle.
void end_triangle() {
    g_precise_valid = 0;
    g_perspective_valid = 0;
}

bool has_area(const int X[3], const int Y[3]) {
    return (int64_t(X[1]) - X[0]) * (int64_t(Y[2]) - Y[0]) != (int64_t(X[2]) - X[0]) * (int64_t(Y[1]) - Y[0]);
}

// A textured triangle coloured by the global modulation.
TexTriangle global_tex_triangle(const int u[3], const int v[3], uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
    return {{u[0], u[1], u[2]}, {v[0], v[1], v[2]},
            {g_mod_r, g_mod_r, g_mod_r}, {g_mod_g, g_mod_g, g_mod_g}, {g_mod_b, g_mod_b, g_mod_b},
            clut_x, clut_y, tpage, global_tex_kind(), false, {}};
}

void draw_textured(const int X[3], const int Y[3], TexTriangle& tt) {
    if (has_area(X, Y)) {
        if (g_texture_filter) triangle_uv_limits(X, Y, tt.u, tt.v);
        tt.perspective = g_perspective_valid != 0;
        for (int i = 0; i < 3; ++i) tt.q[i] = g_perspective_q[i];
        triangle_passes(X, Y, [&](const RasterTarget& t, const int* xs, const int* ys) { tri_textured(t, xs, ys, tt); });
    }
    end_triangle();
}

}  // namespace

uint16_t TexSource::fetch_bilinear(float u, float v) const {
    const float fu_floor = std::floor(u), fv_floor = std::floor(v);
    const int iu = trunc_to_int(fu_floor), iv = trunc_to_int(fv_floor);
    int fu = trunc_to_int((u - fu_floor) * 256.0f), fv = trunc_to_int((v - fv_floor) * 256.0f);
    // Non-finite coordinates have no fraction.
    if (fu < 0 || fu > 255) fu = 0;
    if (fv < 0 || fv > 255) fv = 0;
    int nu, wu, nv, wv;
    if (fu >= 128) nu = iu + 1, wu = fu - 128;
    else nu = iu - 1, wu = 128 - fu;
    if (fv >= 128) nv = iv + 1, wv = fv - 128;
    else nv = iv - 1, wv = 128 - fv;
    wu = std::min(wu, 128);
    wv = std::min(wv, 128);

    int u0 = iu & 0xFF, u1 = nu & 0xFF, v0 = iv & 0xFF, v1 = nv & 0xFF;
    if (!window) {
        auto clamp = [](int c, int lo, int hi) { return c < lo ? lo : c > hi ? hi : c; };
        u0 = clamp(u0, g_uv_lim[0], g_uv_lim[2]), u1 = clamp(u1, g_uv_lim[0], g_uv_lim[2]);
        v0 = clamp(v0, g_uv_lim[1], g_uv_lim[3]), v1 = clamp(v1, g_uv_lim[1], g_uv_lim[3]);
    }
    const uint16_t t00 = fetch_any(u0, v0);
    if (!t00) return 0;
    const uint16_t taps[4] = {t00, fetch_any(u1, v0), fetch_any(u0, v1), fetch_any(u1, v1)};
    int w[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
    int sum = 0, masked = 0, r = 0, g = 0, b = 0;
    for (int i = 0; i < 4; ++i) {
        if (!taps[i]) w[i] = 0;
        sum += w[i];
        r += (taps[i] & 31) * w[i];
        g += ((taps[i] >> 5) & 31) * w[i];
        b += ((taps[i] >> 10) & 31) * w[i];
        if (taps[i] & 0x8000) masked += w[i];
    }
    return uint16_t((r / sum) | (g / sum) << 5 | (b / sum) << 10 | (2 * masked >= sum ? 0x8000 : 0));
}

void swr::set_uv_limits(int axis, int lo, int hi, int dir) {
    if (lo < hi) {
        if (dir > 0) --hi;
        else if (dir < 0) ++lo;
    }
    const bool same_page = (lo >> 8) == (hi >> 8);
    g_uv_lim[axis] = same_page ? lo & 0xFF : 0;
    g_uv_lim[axis + 2] = same_page ? hi & 0xFF : 255;
}

extern "C" {

uint16_t texel_fetch(int u, int v, uint16_t tpage, uint16_t clut_x, uint16_t clut_y) {
    return TexSource(tpage, clut_x, clut_y).fetch_any(u & 0xFF, v & 0xFF);
}

uint16_t texel_fetch_bilinear(float u, float v, uint16_t tpage, uint16_t clut_x, uint16_t clut_y) {
    return TexSource(tpage, clut_x, clut_y).fetch_bilinear(u, v);
}

void raster_flat_triangle(const RasterTarget* t, const SwFlatVertex v[3], uint16_t colour15) {
    const int X[3] = {v[0].x, v[1].x, v[2].x}, Y[3] = {v[0].y, v[1].y, v[2].y};
    tri_flat(*t, X, Y, colour15);
}

void raster_gouraud_triangle(const RasterTarget* t, const SwGouraudVertex v[3]) {
    const int X[3] = {v[0].x, v[1].x, v[2].x}, Y[3] = {v[0].y, v[1].y, v[2].y};
    const uint16_t c[3] = {v[0].colour, v[1].colour, v[2].colour};
    tri_gouraud(*t, X, Y, c);
}

void raster_textured_triangle(const RasterTarget* t, const SwTexVertex v[3], uint16_t clut_x,
                              uint16_t clut_y, uint16_t tpage, int perspective_valid, float q0,
                              float q1, float q2) {
    const int X[3] = {v[0].x, v[1].x, v[2].x}, Y[3] = {v[0].y, v[1].y, v[2].y};
    const int u[3] = {v[0].u, v[1].u, v[2].u}, tv[3] = {v[0].v, v[1].v, v[2].v};
    TexTriangle tt = global_tex_triangle(u, tv, clut_x, clut_y, tpage);
    tt.perspective = perspective_valid != 0;
    tt.q[0] = q0, tt.q[1] = q1, tt.q[2] = q2;
    tri_textured(*t, X, Y, tt);
}

void raster_shaded_textured_triangle(const RasterTarget* t, const SwShadedTexVertex v[3],
                                     uint16_t clut_x, uint16_t clut_y, uint16_t tpage, int raw,
                                     int perspective_valid, float q0, float q1, float q2) {
    const int X[3] = {v[0].x, v[1].x, v[2].x}, Y[3] = {v[0].y, v[1].y, v[2].y};
    TexTriangle tt{{v[0].u, v[1].u, v[2].u}, {v[0].v, v[1].v, v[2].v},
                   {v[0].r, v[1].r, v[2].r}, {v[0].g, v[1].g, v[2].g}, {v[0].b, v[1].b, v[2].b},
                   clut_x, clut_y, tpage, raw ? kTexRaw : kTexShaded, perspective_valid != 0, {q0, q1, q2}};
    tri_textured(*t, X, Y, tt);
}

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15) {
    const int X[3] = {x0, x1, x2}, Y[3] = {y0, y1, y2};
    triangle_passes(X, Y, [&](const RasterTarget& t, const int* xs, const int* ys) { tri_flat(t, xs, ys, colour15); });
    end_triangle();
}

void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2) {
    const int X[3] = {x0, x1, x2}, Y[3] = {y0, y1, y2};
    const uint16_t c[3] = {c0, c1, c2};
    triangle_passes(X, Y, [&](const RasterTarget& t, const int* xs, const int* ys) { tri_gouraud(t, xs, ys, c); });
    end_triangle();
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t tpage) {
    const int X[3] = {x0, x1, x2}, Y[3] = {y0, y1, y2};
    const int u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    TexTriangle tt = global_tex_triangle(u, v, clut_x, clut_y, tpage);
    draw_textured(X, Y, tt);
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                      uint16_t tpage, int raw) {
    const int X[3] = {x0, x1, x2}, Y[3] = {y0, y1, y2};
    const uint32_t c[3] = {c0, c1, c2};
    TexTriangle tt{{u0, u1, u2}, {v0, v1, v2}, {}, {}, {}, clut_x, clut_y, tpage, raw ? kTexRaw : kTexShaded, false, {}};
    for (int i = 0; i < 3; ++i) {
        tt.r[i] = int((c[i] >> 3) & 0x1F);
        tt.g[i] = int((c[i] >> 11) & 0x1F);
        tt.b[i] = int((c[i] >> 19) & 0x1F);
    }
    draw_textured(X, Y, tt);
}

}  // extern "C"
