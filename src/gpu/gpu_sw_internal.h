// State and pixel helpers shared by the software renderer's source files (not for other modules).
#pragma once
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "gpu/gpu_sw_renderer.h"

// Drawing state (one instance for the process; see sw_renderer_init for the defaults).
extern uint16_t* g_vram;
extern int g_scale;
extern uint16_t* g_hr;  // scaled copy of VRAM, only while g_scale > 1
extern int g_hr_w, g_hr_h;
extern int g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2;  // the drawing area, inside VRAM
extern int g_semi_trans_enabled, g_semi_trans_mode;
extern int g_mask_set_bit, g_mask_check_bit;
extern uint8_t g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
extern uint8_t g_mod_r, g_mod_g, g_mod_b;
extern int g_raw_texture;
extern int g_texture_filter;
extern int g_uv_lim[4];  // u_min, v_min, u_max, v_max of the bilinear taps
extern int g_precise_valid, g_precise_x16[3], g_precise_y16[3];
extern int g_perspective_valid;
extern float g_perspective_q[3];
// Wide surfaces of native widescreen.
extern int g_wide_w;
extern uint16_t* g_wide_cur;
extern int g_wide_cur_base;

namespace swr {

// Whether the rasterisers take their shortcuts for common cases (on unless a test switches them
// off to draw the same primitives by the general path and compare the pixels).
extern bool g_shortcuts;

// The three surfaces a primitive is drawn into, in drawing order.
inline RasterTarget vram_target() { return {g_vram, 1024, 512, 1, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2}; }
bool scaled_target(RasterTarget* t);
bool wide_target(RasterTarget* t);

// The wide surface for a frame-buffer base, allocated on first use; null when wide rendering is
// off, the allocation fails or four other bases hold the surfaces.
uint16_t* wide_surf_for(int base);
// Frees every wide surface and clears the current wide target (width and offset are kept).
void wide_free_all();

// Marks a VRAM row dirty when the target is VRAM and dirty tracking is on.
void note_row_written(const RasterTarget& t, int row);

// Sets n pixels from p on to one colour. Fills are the renderer's widest writes (a whole-screen
// clear is some 150,000 pixels): they go eight pixels per store rather than one, four stores per
// step of a long run.
inline void fill_pixels(uint16_t* p, ptrdiff_t n, uint16_t colour) {
    typedef uint16_t u16x8 __attribute__((vector_size(16)));
    const u16x8 eight = {colour, colour, colour, colour, colour, colour, colour, colour};
    ptrdiff_t i = 0;
    for (; i + 32 <= n; i += 32) {
        std::memcpy(p + i, &eight, sizeof eight);
        std::memcpy(p + i + 8, &eight, sizeof eight);
        std::memcpy(p + i + 16, &eight, sizeof eight);
        std::memcpy(p + i + 24, &eight, sizeof eight);
    }
    for (; i + 8 <= n; i += 8) std::memcpy(p + i, &eight, sizeof eight);
    for (; i < n; ++i) p[i] = colour;
}

// Halves away from zero: the 16.16 position p (already multiplied by the scale) as an integer.
inline int round_16_16(int64_t p) {
    return p >= 0 ? int((p + 0x8000) >> 16) : -int((0x8000 - p) >> 16);
}

// Geometry of a primitive's wide pass (see wide_pass_begin).
struct WidePass {
    RasterTarget t;
    int s;        // scale
    int d;        // g_wide_off - g_wide_cur_base: VRAM x to surface x, before scaling
    bool stretch; // the primitive is a backdrop being stretched across the margins
    float h, m;   // stretch factor and centre
    int disp;     // 4:3 width inside the wide surface
    int stretch_x(int x) const;
};
// The stretch settings for a primitive the widescreen layer did or did not call a backdrop.
void wide_pass_setup(WidePass* wp, bool backdrop);
// False when no wide target is set. ask_backdrop: whether the primitive kind takes part in the
// backdrop stretch (triangles and rectangles do, lines do not).
bool wide_pass_begin(WidePass* wp, bool ask_backdrop);

// Blend modes of the pixel write rule; kBlendNone writes the colour as it is.
constexpr int kBlendNone = -1;

template <int BM>
inline uint16_t blend(uint16_t b, uint16_t f) {
    if constexpr (BM == 0) {
        // Per-channel floor((B + F) / 2) without unpacking.
        return uint16_t((b & f & 0x7FFF) + (((b ^ f) & 0x7BDE) >> 1));
    } else {
        int br = b & 31, bg = (b >> 5) & 31, bb = (b >> 10) & 31;
        int fr = f & 31, fg = (f >> 5) & 31, fb = (f >> 10) & 31;
        int r, g, bl;
        if constexpr (BM == 1) {
            r = br + fr, g = bg + fg, bl = bb + fb;
            r = r > 31 ? 31 : r, g = g > 31 ? 31 : g, bl = bl > 31 ? 31 : bl;
        } else if constexpr (BM == 2) {
            r = br - fr, g = bg - fg, bl = bb - fb;
            r = r < 0 ? 0 : r, g = g < 0 ? 0 : g, bl = bl < 0 ? 0 : bl;
        } else {
            r = br + (fr >> 2), g = bg + (fg >> 2), bl = bb + (fb >> 2);
            r = r > 31 ? 31 : r, g = g > 31 ? 31 : g, bl = bl > 31 ? 31 : bl;
        }
        return uint16_t(r | g << 5 | bl << 10);
    }
}

// Mask-bit settings in the form the inner loops use.
struct MaskBits {
    uint16_t check;  // 0x8000 when pixels with bit 15 set are protected
    uint16_t set;    // 0x8000 when written pixels get bit 15
    static MaskBits current() {
        return {uint16_t(g_mask_check_bit ? 0x8000 : 0), uint16_t(g_mask_set_bit ? 0x8000 : 0)};
    }
};

// The pixel write rule for one pixel. Returns true when the pixel was stored.
template <int BM>
inline bool put_pixel(uint16_t* p, uint16_t f, MaskBits mb) {
    if constexpr (BM == kBlendNone) {
        // Opaque pixels read the target only for the mask check.
        if (mb.check && (*p & 0x8000)) return false;
        *p = uint16_t(f | mb.set);
    } else {
        const uint16_t b = *p;
        if (b & mb.check) return false;
        *p = uint16_t(blend<BM>(b, f) | mb.set);
    }
    return true;
}

// Writes a texel's colour c: blended only when the primitive blends and the texel's bit 15 is set.
template <int BM>
inline bool put_texel(uint16_t* p, uint16_t tx, uint16_t c, MaskBits mb) {
    if constexpr (BM != kBlendNone) {
        if (tx & 0x8000) return put_pixel<BM>(p, c, mb);
    }
    return put_pixel<kBlendNone>(p, c, mb);
}

// Index of the blend mode in force in the specialisation tables: 0 opaque, 1 to 4 modes 0 to 3.
inline int blend_index() { return g_semi_trans_enabled ? 1 + (g_semi_trans_mode & 3) : 0; }

// How a textured primitive colours its texels: as they are, by the global modulation, or by the
// interpolated vertex colours.
enum TexKind { kTexRaw = 0, kTexModulated = 1, kTexShaded = 2 };
// Texture depth index of the specialisation tables: 0 4-bit, 1 8-bit, 2 15-bit, 3 any depth with
// bilinear filtering.
constexpr int kDepthBilinear = 3;
inline int depth_index(uint16_t tpage) {
    if (g_texture_filter) return kDepthBilinear;
    const int d = (tpage >> 7) & 3;
    return d > 2 ? 2 : d;
}
// Textured primitives drawn with the global modulation: raw, or a modulation of 16 everywhere,
// leaves texels unchanged.
inline int global_tex_kind() {
    return g_raw_texture || (g_mod_r == 16 && g_mod_g == 16 && g_mod_b == 16) ? kTexRaw : kTexModulated;
}

// Runs f.template operator()<BM>() with the blend mode in force for untextured primitives.
template <class F>
inline void with_blend_mode(F&& f) {
    if (!g_semi_trans_enabled) return f.template operator()<kBlendNone>();
    switch (g_semi_trans_mode & 3) {
        case 0: return f.template operator()<0>();
        case 1: return f.template operator()<1>();
        case 2: return f.template operator()<2>();
        default: return f.template operator()<3>();
    }
}

// Converts a float to int with truncation; values outside the int range give INT32_MIN,
// whose low byte is 0 (texture coordinates only use the low byte).
inline int trunc_to_int(float f) {
    if (f > -2147483648.0f && f < 2147483648.0f) return int(f);
    return INT32_MIN;
}

// The constants that place texels in VRAM, as ints or as lanes of ints (I).
template <class I>
struct TexelAddressing {
    I and_u, or_u, and_v;  // wrap to 0..255, then the window
    I or_v_page;           // the window's v bits | the page row: the page row is 0 or 256 and a
                           // windowed v at most 255, so the sum is an or
    I page_x;

    // Where texel (u, v) lives, u and v wrapped to 0..255 (only their low bytes count): the VRAM
    // index of its halfword and, for the palette depths, its bit position there. Depth 0: 4-bit
    // CLUT, 1: 8-bit CLUT, 2: 15-bit direct.
    template <int Depth>
    void address(I u, I v, I& word, I& shift) const {
        u = (u & and_u) | or_u;
        // Always inside VRAM's 512 rows.
        word = ((v & and_v) | or_v_page) << 10;
        if constexpr (Depth == 0) {
            word |= (page_x + (u >> 2)) & 0x3FF;
            shift = (u & 3) << 2;
        } else if constexpr (Depth == 1) {
            word |= (page_x + (u >> 1)) & 0x3FF;
            shift = (u & 1) << 3;
        } else {
            word |= (page_x + u) & 0x3FF;
            shift = I{};
        }
    }
};

// Texture source of one primitive: page, depth, palette and window, ready for the inner loops.
struct TexSource {
    const uint16_t* vram;
    int page_x, page_y, depth;
    int clut_base;  // row offset of the palette
    int clut_x;
    int tw_and_u, tw_or_u, tw_and_v, tw_or_v;  // wrap to 0..255, then the window
    bool window;

    TexSource(uint16_t tpage, uint16_t cx, uint16_t cy) {
        vram = g_vram;
        page_x = (tpage & 0xF) * 64;
        page_y = ((tpage >> 4) & 1) * 256;
        depth = (tpage >> 7) & 3;
        if (depth == 3) depth = 2;
        clut_base = (cy & 0x1FF) * 1024;
        clut_x = cx;
        window = g_tw_mask_x || g_tw_mask_y;
        // The window's masks and offsets are 5-bit, so a windowed coordinate stays in 0..255.
        constexpr int kByte = 0xFF, kWindowBits = 0x1F;
        tw_and_u = kByte & ~((g_tw_mask_x & kWindowBits) * 8);
        tw_or_u = (g_tw_mask_x & g_tw_off_x & kWindowBits) * 8;
        tw_and_v = kByte & ~((g_tw_mask_y & kWindowBits) * 8);
        tw_or_v = (g_tw_mask_y & g_tw_off_y & kWindowBits) * 8;
    }

    // The addressing constants, as ints or (I a vector type) each in every lane.
    template <class I>
    TexelAddressing<I> addressing() const {
        assert(tw_or_v < 256 && (page_y == 0 || page_y == 256));
        return {I{} + tw_and_u, I{} + tw_or_u, I{} + tw_and_v, I{} + (tw_or_v | page_y), I{} + page_x};
    }
    // Where texel (u, v) lives (see TexelAddressing::address). I is int, or a vector of ints for
    // four texels at once.
    template <int Depth, class I>
    void texel_address(I u, I v, I& word, I& shift) const {
        addressing<I>().template address<Depth>(u, v, word, shift);
    }
    // The texel at an address from texel_address (palette depths look up the CLUT).
    template <int Depth>
    uint16_t fetch_at(int word, int shift) const {
        if constexpr (Depth == 2) {
            return vram[word];
        } else {
            return palette_entry((vram[word] >> shift) & (Depth == 0 ? 0xF : 0xFF));
        }
    }
    // Palette entry idx (the palette's columns wrap at VRAM's right edge).
    uint16_t palette_entry(int idx) const { return vram[clut_base + ((clut_x + idx) & 0x3FF)]; }
    template <int Depth>
    uint16_t fetch(int u, int v) const {
        int word, shift;
        texel_address<Depth>(u, v, word, shift);
        return fetch_at<Depth>(word, shift);
    }
    uint16_t fetch_any(int u, int v) const {
        switch (depth) {
            case 0: return fetch<0>(u, v);
            case 1: return fetch<1>(u, v);
            default: return fetch<2>(u, v);
        }
    }
    // Bilinear filtering between four taps (0 for a transparent result).
    uint16_t fetch_bilinear(float u, float v) const;

    // Whether drawing VRAM row y, columns xa..xb, may change texels or palette entries this
    // source reads. Rasterisers then fetch and write pixel by pixel; otherwise they may fetch a
    // run of texels ahead of writing it.
    bool overlaps_row(int y, int xa, int xb) const { return overlaps_rect(y, y, xa, xb); }
    // The same for rows ya..yb.
    bool overlaps_rect(int ya, int yb, int xa, int xb) const {
        static constexpr int kPageWidth[3] = {64, 128, 256};
        if (ya < page_y + 256 && yb >= page_y && columns_overlap(page_x, kPageWidth[depth], xa, xb)) return true;
        const int clut_y = clut_base / 1024;
        return depth < 2 && ya <= clut_y && yb >= clut_y && columns_overlap(clut_x, depth == 0 ? 16 : 256, xa, xb);
    }

private:
    // Columns start .. start + n - 1, wrapping at 1024, against xa..xb (inside 0..1023).
    static bool columns_overlap(int start, int n, int xa, int xb) {
        start &= 0x3FF;
        const int end = start + n - 1;
        if (end < 1024) return xa <= end && xb >= start;
        return xb >= start || xa <= end - 1024;
    }
};

// Sub-texel offset that centres a bilinear sample in a pixel of a surface at scale s.
inline float bilinear_centre(int s) { return 0.5f / float(s > 1 ? s : 1) - 1.0f / 64.0f; }

// Modulation of texels by one set of factors, as channel tables: red alone, and green and blue
// together (indexed by texel bits 5-14), so that a texel costs two look-ups. Rebuilt only when
// the factors change, which is rare next to the texels.
struct ModulationTable {
    uint16_t r[32];
    uint16_t gb[1024];
    int key = -1;
    uint16_t apply(uint16_t tx) const { return uint16_t(r[tx & 31] | gb[(tx >> 5) & 1023]); }
};
const ModulationTable& modulation_table(int mr, int mg, int mb);

// Modulates a texel by 5-bit factors (16 leaves it unchanged); bit 15 is dropped.
inline uint16_t modulate(uint16_t tx, int mr, int mg, int mb) {
    int r = (mr * (tx & 31)) >> 4, g = (mg * ((tx >> 5) & 31)) >> 4, b = (mb * ((tx >> 10) & 31)) >> 4;
    r = r > 31 ? 31 : r, g = g > 31 ? 31 : g, b = b > 31 ? 31 : b;
    return uint16_t(r | g << 5 | b << 10);
}

// Columns of a row handled per texel-buffer fill.
constexpr int kChunk = 32;

// Columns of the next buffer fill of a row with `left` columns to go: whole buffers, except that
// the last fill keeps at least eight columns when the row has them, so that opaque runs are
// written in whole lane groups.
inline int chunk_columns(int left) { return left <= kChunk ? left : left < kChunk + 8 ? left - 8 : kChunk; }

// 16-bit lanes: eight for whole runs, four for short ones.
template <int N>
struct Lanes;
template <>
struct Lanes<8> {
    typedef int16_t type __attribute__((vector_size(16)));
};
template <>
struct Lanes<4> {
    typedef int16_t type __attribute__((vector_size(8)));
};
typedef Lanes<8>::type i16x8;

template <int N>
inline typename Lanes<N>::type load_lanes(const void* src) {
    typename Lanes<N>::type v;
    std::memcpy(&v, src, sizeof v);
    return v;
}
template <int N>
inline typename Lanes<N>::type splat_lanes(int v) {
    return typename Lanes<N>::type{} + int16_t(v);
}
// N 32-bit values that fit 16 bits, from src on, as 16-bit lanes (the low halves).
template <int N>
inline typename Lanes<N>::type narrow_lanes(const int32_t* src) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "low halves are the even 16-bit lanes");
    const auto lo = load_lanes<N>(src), hi = load_lanes<N>(src + N / 2);
    if constexpr (N == 8)
        return __builtin_shufflevector(lo, hi, 0, 2, 4, 6, 8, 10, 12, 14);
    else
        return __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
}
// Whether any lane is non-zero.
template <class V>
inline bool any_lane(V v) {
    static_assert(sizeof v % sizeof(uint64_t) == 0);
    uint64_t words[sizeof v / sizeof(uint64_t)];
    std::memcpy(words, &v, sizeof v);
    uint64_t any = 0;
    for (uint64_t w : words) any |= w;
    return any != 0;
}

// What colours the texels of one run: the global modulation's factors, or per-column 5-bit
// vertex channels (shaded kind; column i of the run at index i).
struct TexColour {
    int16_t factor[3] = {};                // global modulation: red, green, blue, 0..255
    i16x8 factor_lanes[3] = {};            // the same, in eight lanes
    const ModulationTable* lut = nullptr;  // their table, when pixels are coloured one by one
    const int32_t* r = nullptr;
    const int32_t* g = nullptr;
    const int32_t* b = nullptr;

    // The global modulation by mr, mg, mb. Opaque runs colour in lanes and need no table;
    // blending ones colour pixel by pixel, where the table is the cheaper form.
    static TexColour global(int mr, int mg, int mb, bool blends) {
        // 8-bit factors keep factor x channel inside a 16-bit lane.
        assert(mr >= 0 && mr <= 0xFF && mg >= 0 && mg <= 0xFF && mb >= 0 && mb <= 0xFF);
        TexColour tc;
        const int m[3] = {mr, mg, mb};
        for (int k = 0; k < 3; ++k) tc.factor[k] = int16_t(m[k]), tc.factor_lanes[k] = splat_lanes<8>(m[k]);
        if (blends) tc.lut = &modulation_table(mr, mg, mb);
        return tc;
    }
};

// The colour of non-transparent texel tx at column i of a run.
template <int Kind>
inline uint16_t texel_colour(uint16_t tx, const TexColour& tc, int i) {
    if constexpr (Kind == kTexRaw)
        return uint16_t(tx & 0x7FFF);
    else if constexpr (Kind == kTexModulated)
        return tc.lut ? tc.lut->apply(tx) : modulate(tx, tc.factor[0], tc.factor[1], tc.factor[2]);
    else
        return modulate(tx, tc.r[i], tc.g[i], tc.b[i]);
}

// The opaque texel rule on lanes, the same per lane as texel_colour and put_texel<kBlendNone>:
// texels tx over pixels dst, coloured by the factors fr, fg, fb (5-bit vertex channels or the
// global modulation; raw texels ignore them), `set` the mask set bit in every lane. Sets *out to
// the pixels to store and returns the lanes whose pixel was kept (all ones) or stored (zero).
template <int Kind, class V>
inline V opaque_texel_lanes(V tx, V dst, V fr, V fg, V fb, bool check, V set, V* out) {
    const V k31 = V{} + int16_t(31);
    V c;
    if constexpr (Kind == kTexRaw) {
        c = tx & 0x7FFF;
    } else {
        V r, g, b;
#ifdef __SSE2__
        if constexpr (sizeof(V) == 16) {
            // The high half of an unsigned product takes the shift: a channel at bit k times its
            // factor shifted left by 12 - k gives (channel x factor) >> 4 in the high half. The
            // factors (at most 255) stay inside the lanes so shifted, as do the products (at most
            // 31 x 255 << 12) inside 32 bits.
            const __m128i t = (__m128i)tx;
            r = (V)_mm_mulhi_epu16(_mm_slli_epi16(t, 11), _mm_slli_epi16((__m128i)fr, 1));
            g = (V)_mm_mulhi_epu16(_mm_and_si128(t, _mm_set1_epi16(31 << 5)), _mm_slli_epi16((__m128i)fg, 7));
            b = (V)_mm_mulhi_epu16(_mm_and_si128(t, _mm_set1_epi16(31 << 10)), _mm_slli_epi16((__m128i)fb, 2));
        } else
#endif
        {
            // Factors and channels are small enough that the products fit the lanes.
            const V ur = tx & k31, ug = (tx >> 5) & k31, ub = (tx >> 10) & k31;
            r = (ur * fr) >> 4, g = (ug * fg) >> 4, b = (ub * fb) >> 4;
        }
        r = r > k31 ? k31 : r, g = g > k31 ? k31 : g, b = b > k31 ? k31 : b;
        c = r | g << 5 | b << 10;
    }
    // Lanes left alone: transparent texels, and protected pixels when the mask check is on.
    V keep = tx == 0;
    if (check) keep |= dst < 0;
    *out = (dst & keep) | ((c | set) & ~keep);
    return keep;
}

// N texels (N is 8 or 4) coloured and written opaquely at once (see opaque_texel_lanes), the
// shaded kind's factors taken from column i on.
template <int Kind, int N>
inline typename Lanes<N>::type put_opaque_texels(uint16_t* p, const uint16_t* texel, const TexColour& tc, int i,
                                                 MaskBits mb) {
    using V = typename Lanes<N>::type;
    V fr{}, fg{}, fb{};
    if constexpr (Kind == kTexShaded) {
        fr = narrow_lanes<N>(tc.r + i), fg = narrow_lanes<N>(tc.g + i), fb = narrow_lanes<N>(tc.b + i);
    } else if constexpr (Kind == kTexModulated && N == 8) {
        fr = tc.factor_lanes[0], fg = tc.factor_lanes[1], fb = tc.factor_lanes[2];
    } else if constexpr (Kind == kTexModulated) {
        fr = splat_lanes<N>(tc.factor[0]), fg = splat_lanes<N>(tc.factor[1]), fb = splat_lanes<N>(tc.factor[2]);
    }
    V out;
    const V kept = opaque_texel_lanes<Kind>(load_lanes<N>(texel), load_lanes<N>(p), fr, fg, fb, mb.check != 0,
                                            V{} + int16_t(mb.set), &out);
    std::memcpy(p, &out, sizeof out);
    return ~kept;
}

// Colours and writes a run of n fetched texels to p[0] .. p[n - 1] by the texel rules: a texel
// of 0 leaves its pixel alone, the others take texel_colour and the pixel write rule (blended
// when BM blends and the texel's bit 15 is set). Returns true when a pixel was stored. Inlined
// into the span loops, which call it once per buffer fill.
template <int Kind, int BM>
__attribute__((always_inline)) inline bool put_texel_run(uint16_t* p, const uint16_t* texel, int n,
                                                         const TexColour& tc, MaskBits mb) {
    if constexpr (BM == kBlendNone) {
        // Opaque runs go by lane groups, the last group ending at the run's end: writing an
        // opaque texel over its own result gives the same pixel (stored again with the same
        // colour, or kept again), so columns done twice come out as once.
        if (n >= 8) {
            i16x8 stored{};
            int i = 0;
            for (; i + 8 <= n; i += 8) stored |= put_opaque_texels<Kind, 8>(p + i, texel + i, tc, i, mb);
            if (i < n) stored |= put_opaque_texels<Kind, 8>(p + n - 8, texel + n - 8, tc, n - 8, mb);
            return any_lane(stored);
        }
        if (n >= 4) {
            const auto stored = put_opaque_texels<Kind, 4>(p, texel, tc, 0, mb) |
                                put_opaque_texels<Kind, 4>(p + n - 4, texel + n - 4, tc, n - 4, mb);
            return any_lane(stored);
        }
    }
    bool wrote = false;
    for (int i = 0; i < n; ++i) {
        const uint16_t tx = texel[i];
        if (tx) wrote |= put_texel<BM>(p + i, tx, texel_colour<Kind>(tx, tc, i), mb);
    }
    return wrote;
}

// Sets the bilinear tap bounds for a texture span lo..hi mapped along one axis with direction dir
// (positive: the far texel is excluded at hi; negative: at lo).
void set_uv_limits(int axis, int lo, int hi, int dir);

}  // namespace swr
