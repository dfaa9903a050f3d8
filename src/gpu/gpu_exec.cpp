// GP0 command execution: decodes a complete command into register-state changes and renderer
// backend operations, with the drawing offset, the hardware's size limits, culling against the
// drawing area and sub-pixel data for the next triangle. Every fill and drawing command passes
// through the widescreen layer once, decoded and before the offset (psx_ws_prim): the layer notes
// and tags it and moves, squashes or stretches it, and gives the horizontal bounds to cull against.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ws_hooks.h"
#include "core/memory.h"
#include "diagnostics/crash_trace.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_sw_renderer.h"
#include "gte/gte_ext.h"
#include "gte/pgxp.h"
#include "platform/host_memory.h"
#include "platform/host_paths.h"

namespace {

GpuRegisters& S = g_gpu;
// Words of the current command as the guest wrote them. W[0] holds the opcode in its top byte, and
// for drawing commands and fills a colour in the lower 24 bits.
const uint32_t* const W = g_gpu.gp0_cmd_buf;

// ---- Widescreen census (diagnostics): one record per draw command ----
struct WsCensusRecord {
    uint32_t frame;
    uint32_t src_addr;
    int16_t cam_x, cam_y;
    int16_t x, y;
    int16_t xmin, xmax;
    // Left edge of the drawing area when the command ran, which tells apart commands aimed at
    // different parts of VRAM.
    int16_t base_x;
    uint8_t opcode;
    uint8_t tagged;
};
// Keeps padding out of the record. At 24 bytes the full ring takes 48 MiB.
static_assert(sizeof(WsCensusRecord) == 24);
// Must stay a power of two, because slots are picked by masking the sequence number.
constexpr uint32_t WS_CENSUS_SLOTS = 0x200000;
int ws_census_on = 1;
WsCensusRecord* ws_census = nullptr;
// Records written so far, never wrapped. The low bits select the slot, and the whole value tells
// the dump how much of the ring is filled.
uint64_t ws_census_seq = 0;

int s_texture_correction_enabled = 0;
// Outcome counts of prepare_texture_triangle: each prepared triangle adds to exactly one of the
// other four.
struct {
    uint64_t prepared, perspective, off, no_source, no_depth;
} s_texcorr;

char s_reason[96];


// Coordinates are signed 11-bit values, x in the low half of the word and y in the high half; the
// bits above them are ignored.
int vert_x(uint32_t w) { return gpu_sext11(w); }
int vert_y(uint32_t w) { return gpu_sext11(w >> 16); }
int red(uint32_t w) { return int(w & 0xFF); }
int green(uint32_t w) { return int((w >> 8) & 0xFF); }
int blue(uint32_t w) { return int((w >> 16) & 0xFF); }
int raw_bit(uint32_t w) { return int((w >> 24) & 1); }
// The palette's x comes in steps of 16 pixels and its y in single lines. An attribute of 0x7812
// gives x = 18 * 16 = 288 and y = 480.
uint16_t clut_x(uint32_t t) { return uint16_t(((t >> 16) & 0x3F) * 16); }
uint16_t clut_y(uint32_t t) { return uint16_t((t >> 22) & 0x1FF); }
int tex_u(uint32_t t) { return int(t & 0xFF); }
int tex_v(uint32_t t) { return int((t >> 8) & 0xFF); }

void st(uint32_t w0) { gr_set_semi_transparency(int((w0 >> 25) & 1), int(S.semi_transparency)); }

// The polygon's texture page attribute (bits 16-24 of its second texture word) also updates the
// register state, even when the primitive is then dropped.
uint16_t apply_tpage(uint32_t t1) {
    const uint32_t a = (t1 >> 16) & 0x1FF;
    S.texpage_x = a & 0xF;
    S.texpage_y = (a >> 4) & 1;
    S.semi_transparency = (a >> 5) & 3;
    S.texpage_colors = (a >> 7) & 3;
    // The returned value keeps the 9 bits in the layout that register_tpage builds, so the backend
    // gets one format from both.
    return uint16_t(a);
}

uint16_t register_tpage() {
    // Rectangles carry no page of their own and use the one left by the last 0xE1 command or
    // textured polygon.
    return uint16_t(S.texpage_x | S.texpage_y << 4 | S.semi_transparency << 5 | S.texpage_colors << 7);
}

// The command as the widescreen layer takes it: opcode, and the drawing area's horizontal bounds
// for the layer to widen; the caller fills in the geometry.
psx_ws_prim ws_prim_of(uint32_t op) {
    psx_ws_prim p{};
    p.opcode = op;
    p.left = int(S.draw_area_left);
    p.right = int(S.draw_area_right);
    return p;
}

// True when the box (after the offset and every widescreen change) lies wholly outside the drawing
// bounds: the layer's horizontal ones, the drawing area's vertical ones.
bool box_outside(const psx_ws_prim& p, int xmin, int xmax, int ymin, int ymax) {
    // The bounds are inclusive, so a box that only touches an edge is kept.
    return xmax < p.left || xmin > p.right || ymax < int(S.draw_area_top) || ymin > int(S.draw_area_bottom);
}

// 1 when the triangle's bounding box lies wholly outside the drawing bounds, else 0.
int draw_area_out_bbox(const psx_ws_prim& p, const int xs[3], const int ys[3]) {
    const auto [xmin, xmax] = std::minmax({xs[0], xs[1], xs[2]});
    const auto [ymin, ymax] = std::minmax({ys[0], ys[1], ys[2]});
    return box_outside(p, xmin, xmax, ymin, ymax) ? 1 : 0;
}

bool triangle_oversized(const int* xs, const int* ys) {
    const auto [xmin, xmax] = std::minmax({xs[0], xs[1], xs[2]});
    const auto [ymin, ymax] = std::minmax({ys[0], ys[1], ys[2]});
    // A span of 1023 by 511 is still drawn; one more in either direction drops the triangle.
    return xmax - xmin > 1023 || ymax - ymin > 511;
}

enum PolyKind { POLY_MONO, POLY_TEXTURED, POLY_SHADED, POLY_SHADED_TEXTURED };

// Word layout of a polygon: vertex word k at vtx + k * stride, texture word at vertex + 1,
// colour word at vertex - 1.
struct PolyLayout {
    int stride;
    bool textured, shaded;
};
// Indexed by PolyKind, so the order must match the enum. A shaded textured polygon has vertices at
// words 1, 4, 7 and 10, textures at 2, 5, 8 and 11, and colours at 0, 3, 6 and 9.
constexpr PolyLayout kLayouts[4] = {{1, false, false}, {2, true, false}, {2, false, true}, {3, true, true}};

int vertex_index(PolyKind kind, int k) { return 1 + k * kLayouts[kind].stride; }

// Polygon opcodes 0x20-0x3F: bit 4 shaded, bit 2 textured (bit 3 quad).
PolyKind poly_kind(uint32_t op) {
    return (op & 0x14) == 0x14 ? POLY_SHADED_TEXTURED
         : (op & 0x10)          ? POLY_SHADED
         : (op & 0x04)          ? POLY_TEXTURED
                                : POLY_MONO;
}

// Leftmost and rightmost vertex x of a drawing command in the buffer, before the offset: every
// vertex of a polygon, the first vertex of anything else.
struct XSpan {
    int min, max;
};
XSpan command_x_span(uint32_t op) {
    XSpan span{vert_x(W[1]), vert_x(W[1])};
    // Anything but a polygon ends here: its later words may be sizes, colours or texture data,
    // which must not be read as vertices.
    if (op < 0x20 || op > 0x3F) return span;
    const int stride = kLayouts[poly_kind(op)].stride;
    const int n = (op & 8) ? 4 : 3;
    for (int k = 1; k < n; ++k) {
        const int x = vert_x(W[1 + k * stride]);
        span.min = std::min(span.min, x), span.max = std::max(span.max, x);
    }
    return span;
}

// The game keeps its camera in the scratchpad; the census notes it with each command.
constexpr uint32_t k_census_cam_x_addr = 0x1F800176u;
constexpr uint32_t k_census_cam_y_addr = 0x1F800186u;

// A census read of the camera: in place while nothing observes the bus's reads (the bus would only
// read the scratchpad), else through the bus, where they join the guest's stream of reads.
int16_t census_scratch_half(uint32_t addr) {
    if (!psx_reads_unobserved()) return int16_t(psx_read_half(addr));
    int16_t v;
    std::memcpy(&v, memory_get_scratchpad_ptr() + (addr - PSX_SCRATCH_BASE), sizeof v);
    return v;
}

void ws_census_record(uint32_t op, XSpan span, int tagged) {
    if (!ws_census) {
        // Allocated at the first record, so a session without the census pays nothing. If the
        // memory can't be had, the census turns itself off instead of trying again at each
        // command.
        ws_census = static_cast<WsCensusRecord*>(std::calloc(WS_CENSUS_SLOTS, sizeof(WsCensusRecord)));
        if (!ws_census) {
            ws_census_on = 0;
            return;
        }
        vx::platform::advise_huge_pages(ws_census, size_t(WS_CENSUS_SLOTS) * sizeof(WsCensusRecord));
    }
    // Once the ring is full, the newest record overwrites the oldest.
    WsCensusRecord& r = ws_census[ws_census_seq & (WS_CENSUS_SLOTS - 1)];
    r.frame = uint32_t(gpu_frame_now());
    r.src_addr = S.gp0_cmd_source_addr;
    r.cam_x = census_scratch_half(k_census_cam_x_addr);
    r.cam_y = census_scratch_half(k_census_cam_y_addr);
    r.x = int16_t(vert_x(W[1]));
    r.y = int16_t(vert_y(W[1]));
    r.xmin = int16_t(span.min);
    r.xmax = int16_t(span.max);
    r.base_x = int16_t(S.draw_area_left);
    r.opcode = uint8_t(op);
    r.tagged = uint8_t(tagged ? 1 : 0);
    ++ws_census_seq;
}

// Hands the decoded command to the widescreen layer, the one call of its notes, tag and
// transforms, then records a drawing command in the census (from its words as the guest wrote them).
void through_widescreen(psx_ws_prim& p) {
    // Must come before the census record, which stores the tag that the layer sets in p. Fills
    // also pass through here, but their opcode is below 0x20 and they are not recorded.
    g_psx_ws->prim(&p);
    if (ws_census_on && p.opcode >= 0x20) ws_census_record(p.opcode, command_x_span(p.opcode), p.tagged);
}

[[noreturn]] void halt_unimplemented(uint32_t op) {
    std::snprintf(s_reason, sizeof s_reason, "GPU GP0 unimplemented command 0x%02X (word 0x%08X)", op, W[0]);
    psx_fatal_halt(s_reason);
}

// ---- Triangles ----

// Draws one triangle of a polygon command given the indexes of its vertices (0-3) and the final
// screen coordinates of all the polygon's vertices.
void draw_triangle(PolyKind kind, const int v[3], const int* xs, const int* ys, uint16_t tpage) {
    const int i0 = vertex_index(kind, v[0]), i1 = vertex_index(kind, v[1]), i2 = vertex_index(kind, v[2]);
    const int txs[3] = {xs[v[0]], xs[v[1]], xs[v[2]]}, tys[3] = {ys[v[0]], ys[v[1]], ys[v[2]]};
    // Goes first because it also clears the perspective data. Called after
    // prepare_texture_triangle, it would wipe the depths just set up for this triangle.
    prepare_precise_triangle(i0, i1, i2, txs, tys);
    switch (kind) {
    case POLY_MONO: gr_draw_flat_triangle(txs[0], tys[0], txs[1], tys[1], txs[2], tys[2], gpu_colour15(W[0])); break;
    case POLY_SHADED:
        // Each colour sits in the word before its vertex; for vertex 0 that is W[0], the command
        // word itself.
        gr_draw_gouraud_triangle(txs[0], tys[0], gpu_colour15(W[i0 - 1]), txs[1], tys[1], gpu_colour15(W[i1 - 1]),
                                 txs[2], tys[2], gpu_colour15(W[i2 - 1]));
        break;
    case POLY_TEXTURED: {
        prepare_texture_triangle(i0, i1, i2);
        // The palette comes from the polygon's first texture word, also for the second triangle of
        // a quad, which doesn't include vertex 0.
        const uint32_t c = W[vertex_index(kind, 0) + 1];
        gr_draw_textured_triangle(txs[0], tys[0], tex_u(W[i0 + 1]), tex_v(W[i0 + 1]), txs[1], tys[1],
                                  tex_u(W[i1 + 1]), tex_v(W[i1 + 1]), txs[2], tys[2], tex_u(W[i2 + 1]),
                                  tex_v(W[i2 + 1]), clut_x(c), clut_y(c), tpage);
        break;
    }
    case POLY_SHADED_TEXTURED: {
        prepare_texture_triangle(i0, i1, i2);
        const uint32_t c = W[vertex_index(kind, 0) + 1];
        gr_draw_shaded_textured_triangle(
            txs[0], tys[0], tex_u(W[i0 + 1]), tex_v(W[i0 + 1]), W[i0 - 1] & 0xFFFFFF, txs[1], tys[1],
            tex_u(W[i1 + 1]), tex_v(W[i1 + 1]), W[i1 - 1] & 0xFFFFFF, txs[2], tys[2], tex_u(W[i2 + 1]),
            tex_v(W[i2 + 1]), W[i2 - 1] & 0xFFFFFF, clut_x(c), clut_y(c), tpage, raw_bit(W[0]));
        break;
    }
    }
}

void exec_triangle(PolyKind kind) {
    const PolyLayout& L = kLayouts[kind];
    // Done before any test can return, so that a dropped triangle still leaves its texture page in
    // the registers.
    const uint16_t tpage = L.textured ? apply_tpage(W[vertex_index(kind, 1) + 1]) : 0;
    psx_ws_prim p = ws_prim_of(W[0] >> 24);
    for (int k = 0; k < 3; ++k) p.xs[k] = vert_x(W[vertex_index(kind, k)]), p.ys[k] = vert_y(W[vertex_index(kind, k)]);
    // Size is judged on the guest's own coordinates, before the layer changes them, so stretching
    // a triangle doesn't make it count as oversized here. The dropped one still goes to the layer
    // and the census.
    p.dropped = triangle_oversized(p.xs, p.ys);
    through_widescreen(p);
    if (p.dropped) return;
    int xs[3], ys[3];
    for (int k = 0; k < 3; ++k) xs[k] = p.xs[k] + S.draw_offset_x, ys[k] = p.ys[k] + S.draw_offset_y;
    if (draw_area_out_bbox(p, xs, ys)) return;
    // Only the flat textured kind has a single colour for the whole primitive. Shaded textured
    // triangles pass their colours per vertex, and the others use no texture.
    if (kind == POLY_TEXTURED) gr_set_color_modulation(red(W[0]), green(W[0]), blue(W[0]), raw_bit(W[0]));
    st(W[0]);
    static constexpr int tri[3] = {0, 1, 2};
    draw_triangle(kind, tri, xs, ys, tpage);
}

// ---- Quads ----

// A textured quad laid out as an axis-aligned sprite (also mirrored) is drawn as one.
bool textured_quad_as_sprite(const int* xs, const int* ys, uint16_t tpage) {
    // Expects the usual corner order: 0 and 1 share a row, 2 and 3 the other one, 0 and 2 share a
    // column. A rotated quad fails here and is drawn as triangles.
    if (!(ys[0] == ys[1] && ys[2] == ys[3] && xs[0] == xs[2] && xs[1] == xs[3])) return false;
    const uint32_t t[4] = {W[2], W[4], W[6], W[8]};
    if (!(tex_u(t[0]) == tex_u(t[2]) && tex_u(t[1]) == tex_u(t[3]) && tex_v(t[0]) == tex_v(t[1]) &&
          tex_v(t[2]) == tex_v(t[3])))
        return false;
    const int width = std::abs(xs[1] - xs[0]), height = std::abs(ys[2] - ys[0]);
    if (!width || !height) return false;
    // Texture coordinates are matched to the screen's left and top edges, whichever vertex comes
    // first. A 16-pixel quad with u from 0 to 16 takes the direct copy; with u from 16 to 0 the
    // difference is -16, so it goes to the scaled call, which gets both ends and can run
    // backwards.
    const bool left_first = xs[0] <= xs[1], top_first = ys[0] <= ys[2];
    const int u_left = tex_u(left_first ? t[0] : t[1]), u_right = tex_u(left_first ? t[1] : t[0]);
    const int v_top = tex_v(top_first ? t[0] : t[2]), v_bottom = tex_v(top_first ? t[2] : t[0]);
    const int x = std::min(xs[0], xs[1]), y = std::min(ys[0], ys[2]);
    if (u_right - u_left == width && v_bottom - v_top == height)
        gr_draw_textured_rect(x, y, width, height, u_left, v_top, clut_x(t[0]), clut_y(t[0]), tpage);
    else
        gr_draw_textured_rect_scaled(x, y, width, height, u_left, v_top, u_right, v_bottom, clut_x(t[0]),
                                     clut_y(t[0]), tpage);
    return true;
}

void exec_quad(PolyKind kind) {
    const PolyLayout& L = kLayouts[kind];
    const uint16_t tpage = L.textured ? apply_tpage(W[vertex_index(kind, 1) + 1]) : 0;
    psx_ws_prim p = ws_prim_of(W[0] >> 24);
    for (int k = 0; k < 4; ++k) p.xs[k] = vert_x(W[vertex_index(kind, k)]), p.ys[k] = vert_y(W[vertex_index(kind, k)]);
    // The quad is split along the edge between vertices 1 and 2, and both triangles share it.
    static constexpr int tri_a[3] = {0, 1, 2}, tri_b[3] = {2, 1, 3};
    auto oversized = [&](const int* t) {
        const int txs[3] = {p.xs[t[0]], p.xs[t[1]], p.xs[t[2]]}, tys[3] = {p.ys[t[0]], p.ys[t[1]], p.ys[t[2]]};
        return triangle_oversized(txs, tys);
    };
    // Each half is tested for size by itself, so a quad with one oversized half still draws the
    // other. The whole command is dropped only when both are too large.
    const bool drop_a = oversized(tri_a), drop_b = oversized(tri_b);
    p.dropped = drop_a && drop_b;
    through_widescreen(p);
    if (p.dropped) return;
    // The layer has replaced the quad with a rectangle whose corner is in xs[0] and ys[0] and
    // whose size is in w and h. It is drawn without the bounds test below.
    if (p.flags & PSX_WS_PRIM_AS_RECT) {
        st(W[0]);
        gr_draw_flat_rect(p.xs[0] + S.draw_offset_x, p.ys[0] + S.draw_offset_y, p.w, p.h, gpu_colour15(W[0]));
        return;
    }
    int xs[4], ys[4];
    for (int k = 0; k < 4; ++k) xs[k] = p.xs[k] + S.draw_offset_x, ys[k] = p.ys[k] + S.draw_offset_y;
    const auto [xmin, xmax] = std::minmax({xs[0], xs[1], xs[2], xs[3]});
    const auto [ymin, ymax] = std::minmax({ys[0], ys[1], ys[2], ys[3]});
    if (box_outside(p, xmin, xmax, ymin, ymax)) return;
    if (kind == POLY_SHADED) {
        const uint32_t colours[4] = {W[0], W[2], W[4], W[6]};
        gpu_diag_shaded_quad(xs, ys, colours);
    }
    if (kind == POLY_TEXTURED) gr_set_color_modulation(red(W[0]), green(W[0]), blue(W[0]), raw_bit(W[0]));
    st(W[0]);
    // A blended flat quad that forms an upright rectangle becomes one rectangle operation. The
    // width is xmax - xmin, so the right column and bottom row are left out: x from 10 to 20
    // covers 10 pixels, 10 to 19.
    if (kind == POLY_MONO && ((W[0] >> 25) & 1) && ws_axis_aligned_quad(xs, ys) && xmax - xmin >= 1 && ymax - ymin >= 1) {
        gr_draw_flat_rect(xmin, ymin, xmax - xmin, ymax - ymin, gpu_colour15(W[0]));
        return;
    }
    // Only for the flat textured kind: the helper reads texture words at 2, 4, 6 and 8, which hold
    // other data in a shaded textured quad.
    if (kind == POLY_TEXTURED && textured_quad_as_sprite(xs, ys, tpage)) return;
    if (!drop_a) draw_triangle(kind, tri_a, xs, ys, tpage);
    if (!drop_b) draw_triangle(kind, tri_b, xs, ys, tpage);
}

// ---- Lines ----

void exec_line(bool shaded) {
    // A shaded line has the second colour in W[2], which moves its second point to W[3].
    const uint32_t p0 = W[1], p1 = shaded ? W[3] : W[2];
    psx_ws_prim p = ws_prim_of(W[0] >> 24);
    p.xs[0] = vert_x(p0), p.ys[0] = vert_y(p0), p.xs[1] = vert_x(p1), p.ys[1] = vert_y(p1);
    // Lines follow the same limits as triangles, 1023 across and 511 down, measured before the
    // layer and the offset.
    p.dropped = std::abs(p.xs[1] - p.xs[0]) > 1023 || std::abs(p.ys[1] - p.ys[0]) > 511;
    through_widescreen(p);
    if (p.dropped) return;
    const int x0 = p.xs[0] + S.draw_offset_x, x1 = p.xs[1] + S.draw_offset_x;
    const int y0 = p.ys[0] + S.draw_offset_y, y1 = p.ys[1] + S.draw_offset_y;
    if (box_outside(p, std::min(x0, x1), std::max(x0, x1), std::min(y0, y1), std::max(y0, y1))) return;
    st(W[0]);
    if (shaded) gr_draw_shaded_line(x0, y0, gpu_colour15(W[0]), x1, y1, gpu_colour15(W[2]));
    else gr_draw_line(x0, y0, x1, y1, gpu_colour15(W[0]));
}

// ---- Rectangles and sprites ----

void exec_mono_rect() {
    psx_ws_prim p = ws_prim_of(W[0] >> 24);
    p.xs[0] = vert_x(W[1]);
    p.ys[0] = vert_y(W[1]);
    // Sizes over the limit saturate here: a width field of 0x400 becomes 1023 and a height of 512
    // or more becomes 511. The textured rectangle masks its fields instead.
    p.w = (W[2] & 0xFC00) ? 1023 : int(W[2] & 0xFFFF);
    p.h = W[2] > 0x1FFFFFFu ? 511 : int(W[2] >> 16);
    through_widescreen(p);
    const int width = p.w, height = p.h;
    // Tested after the layer, which may have squashed the width to nothing.
    if (width < 1 || height == 0) return;
    const int fx = p.xs[0] + S.draw_offset_x, fy = p.ys[0] + S.draw_offset_y;
    if (box_outside(p, fx, fx + width - 1, fy, fy + height - 1)) return;
    st(W[0]);
    gr_draw_flat_rect(fx, fy, width, height, gpu_colour15(W[0]));
}

void exec_textured_rect() {
    psx_ws_prim p = ws_prim_of(W[0] >> 24);
    p.xs[0] = vert_x(W[1]);
    p.ys[0] = vert_y(W[1]);
    // The fields are masked, so a width of 0x400 becomes 0 and nothing is drawn.
    const int old_width = int(W[3] & 0x3FF), height = int((W[3] >> 16) & 0x1FF);
    p.w = old_width;
    p.h = height;
    through_widescreen(p);
    const int width = p.w;
    const bool scaled = width != old_width;
    if (width <= 0 || height == 0) return;
    const int x = p.xs[0] + S.draw_offset_x, fy = p.ys[0] + S.draw_offset_y;
    if (box_outside(p, x, x + width - 1, fy, fy + height - 1)) return;
    gr_set_color_modulation(red(W[0]), green(W[0]), blue(W[0]), raw_bit(W[0]));
    st(W[0]);
    const uint16_t tpage = register_tpage();
    const int u = tex_u(W[2]), v = tex_v(W[2]);
    // A changed width still reads the full source range: a sprite of 64 texels squashed to 48
    // pixels maps u to u + 64 onto those 48.
    if (scaled)
        gr_draw_textured_rect_scaled(x, fy, width, height, u, v, u + old_width, v + height, clut_x(W[2]),
                                     clut_y(W[2]), tpage);
    else
        gr_draw_textured_rect(x, fy, width, height, u, v, clut_x(W[2]), clut_y(W[2]), tpage);
}

// Dots (1 x 1) and the 8 x 8 and 16 x 16 sprites, mono and textured. The widescreen layer may
// squash a sprite to another width; a width below 1 drops every kind but the mono 16 x 16.
void exec_fixed_sprite(uint32_t op) {
    const bool textured = op & 4;
    // Opcodes 0x68 to 0x6F are dots, 0x70 to 0x77 are 8 x 8 and 0x78 to 0x7F are 16 x 16.
    const int size = op < 0x70 ? 1 : op < 0x78 ? 8 : 16;
    psx_ws_prim p = ws_prim_of(op);
    p.xs[0] = vert_x(W[1]);
    p.ys[0] = vert_y(W[1]);
    p.w = p.h = size;
    through_widescreen(p);
    const int width = p.w;
    if (width < 1 && !(size == 16 && !textured)) return;
    // Only textured sprites need the scaled call. A mono one has no texels to map and takes the
    // new width directly.
    const bool scaled = textured && width != size;
    const int x = p.xs[0] + S.draw_offset_x, fy = p.ys[0] + S.draw_offset_y;
    // The bounds test covers mono dots, both 8 x 8 kinds and the textured 16 x 16. Textured dots
    // and mono 16 x 16 sprites go to the backend without it.
    const bool culled = size == 1 ? !textured : !(size == 16 && !textured);
    if (culled && box_outside(p, x, x + std::max(width, 1) - 1, fy, fy + size - 1)) return;
    if (!textured) {
        st(W[0]);
        gr_draw_flat_rect(x, fy, width, size, gpu_colour15(W[0]));
        return;
    }
    gr_set_color_modulation(red(W[0]), green(W[0]), blue(W[0]), raw_bit(W[0]));
    st(W[0]);
    const uint16_t tpage = register_tpage();
    const int u = tex_u(W[2]), v = tex_v(W[2]);
    if (scaled)
        gr_draw_textured_rect_scaled(x, fy, width, size, u, v, u + size, v + size, clut_x(W[2]), clut_y(W[2]), tpage);
    else
        gr_draw_textured_rect(x, fy, size, size, u, v, clut_x(W[2]), clut_y(W[2]), tpage);
}

// ---- Fills, copies, transfers, environment ----

void exec_fill() {
    // Fills work in blocks of 16 pixels: x is rounded down and the width up, so x = 0x13 becomes
    // 0x10 and a width of 0x11 becomes 0x20. The drawing offset and drawing area are not applied.
    const int x = int(W[1] & 0x3F0), y = int((W[1] >> 16) & 0x1FF);
    const int w = int(((W[2] & 0x3FF) + 15) & 0x7F0), h = int((W[2] >> 16) & 0x1FF);
    const uint16_t c = gpu_colour15(W[0]);
    psx_ws_prim p = ws_prim_of(W[0] >> 24);
    p.xs[0] = x, p.ys[0] = y, p.w = w, p.h = h;
    through_widescreen(p);
    // Sent in addition to the normal fill. Both use the values decoded from the command, not those
    // in p, so the layer's only influence on a fill here is this flag.
    if (p.flags & PSX_WS_PRIM_WIDE_CLEAR) gr_wide_clear(x, y, h, c);
    gr_fill_rect(x, y, w, h, c);
}

void decode_rect(uint32_t pos, uint32_t size, uint16_t& x, uint16_t& y, uint16_t& w, uint16_t& h) {
    x = uint16_t(pos & 0x3FF);
    y = uint16_t((pos >> 16) & 0x1FF);
    // A size field of zero means the full extent, 1024 across or 512 down, so neither size is ever
    // 0.
    w = uint16_t(size & 0x3FF ? size & 0x3FF : 1024);
    h = uint16_t((size >> 16) & 0x1FF ? (size >> 16) & 0x1FF : 512);
}

void exec_copy() {
    uint16_t sx, sy, dx, dy, w, h;
    // Both calls decode the same size word; only the position differs, so w and h come out the
    // same twice.
    decode_rect(W[1], W[3], sx, sy, w, h);
    decode_rect(W[2], W[3], dx, dy, w, h);
    gr_copy_rect(sx, sy, dx, dy, w, h);
}

void exec_cpu_to_vram() {
    decode_rect(W[1], W[2], S.vram_write_x, S.vram_write_y, S.vram_write_w, S.vram_write_h);
    gpu_diag_a0_begin(S.vram_write_x, S.vram_write_y, S.vram_write_w, S.vram_write_h);
    S.vram_write_col = S.vram_write_row = 0;
    // The data comes as two pixels per word, and an odd total still takes a whole last word: 3 x 3
    // = 9 pixels need 5 words.
    S.vram_write_remaining = (uint32_t(S.vram_write_w) * S.vram_write_h + 1) / 2;
    // From here on, incoming GP0 words are pixel data rather than commands.
    S.gp0_state = GP0_CPU_TO_VRAM;
}

void exec_vram_to_cpu() {
    decode_rect(W[1], W[2], S.vram_read_x, S.vram_read_y, S.vram_read_w, S.vram_read_h);
    gpu_diag_c0_begin(S.vram_read_x, S.vram_read_y, S.vram_read_w, S.vram_read_h);
    // A read leaves gp0_state alone and is marked by this flag, with its own position counters,
    // apart from those of an upload.
    S.vram_read_active = 1;
    S.vram_read_col = S.vram_read_row = 0;
}

void draw_area_changed() {
    // Runs after each corner command, so between 0xE3 and 0xE4 the area pairs a new corner with an
    // old one. The trace skips such an area when it is empty or reversed.
    split_trace_note_draw_area();
    gr_set_draw_area(int(S.draw_area_left), int(S.draw_area_top), int(S.draw_area_right), int(S.draw_area_bottom));
    // Comes after the backend has received the new area.
    g_psx_ws->nw_sync_target();
}

void exec_environment(uint32_t op) {
    const uint32_t w = W[0];
    switch (op) {
    case 0xE1:
        S.texpage_x = w & 0xF;
        S.texpage_y = (w >> 4) & 1;
        S.semi_transparency = (w >> 5) & 3;
        S.texpage_colors = (w >> 7) & 3;
        S.dither_enabled = (w >> 9) & 1;
        S.draw_to_display = (w >> 10) & 1;
        S.texture_disable = (w >> 11) & 1;
        break;
    case 0xE2:
        S.texture_window_value = w & 0xFFFFF;
        gr_set_texture_window(S.texture_window_value);
        break;
    case 0xE3:
        S.draw_area_left = w & 0x3FF;
        S.draw_area_top = (w >> 10) & 0x3FF;
        draw_area_changed();
        break;
    case 0xE4:
        S.draw_area_right = w & 0x3FF;
        S.draw_area_bottom = (w >> 10) & 0x3FF;
        draw_area_changed();
        break;
    case 0xE5:
        // Both offsets are signed 11-bit fields, x in bits 0 to 10 and y in bits 11 to 21. A value
        // of 0x7FF means -1.
        S.draw_offset_x = gpu_sext11(w);
        S.draw_offset_y = gpu_sext11(w >> 11);
        g_doff_min_this = std::min(g_doff_min_this, S.draw_offset_y);
        g_doff_max_this = std::max(g_doff_max_this, S.draw_offset_y);
        ++g_doff_cnt_this;
        gr_set_draw_offset(S.draw_offset_x, S.draw_offset_y);
        break;
    case 0xE6:
        S.set_mask_bit = w & 1;
        S.check_mask_bit = (w >> 1) & 1;
        gr_set_mask_bits(int(S.set_mask_bit), int(S.check_mask_bit));
        break;
    // 0xE0 and 0xE7 to 0xEF arrive here and change nothing.
    default: break;
    }
}

}  // namespace

extern "C" {

void gp0_execute_command(void) {
    const uint32_t op = W[0] >> 24;
    ++g_gp0_counters.gp0_opcode_count[op];
    // Counted and recorded before any dispatch, so a command that halts below still shows up in
    // the diagnostics.
    gp0_ring_record(W, int(S.gp0_words_needed));

    if (op <= 0x01) {
        ++g_gp0_counters.gp0_nop_count;
        return;
    }
    if (op == 0x02) ++g_gp0_counters.gp0_fill_count;
    else if (op >= 0x20 && op <= 0x7F) ++g_gp0_counters.gp0_draw_count;
    else if (op >= 0x80 && op <= 0xDF) ++g_gp0_counters.gp0_copy_count;
    else if (op >= 0xE1 && op <= 0xE6) ++g_gp0_counters.gp0_env_count;

    // Must precede the range tests below: the line range 0x40 to 0x5F also contains 0x48 to 0x4F
    // and 0x58 to 0x5F, which would otherwise be run as single lines.
    if (op == 0x1F || (op >= 0x48 && op <= 0x4F) || (op >= 0x58 && op <= 0x5F) || (op >= 0xF0 && op <= 0xFE))
        halt_unimplemented(op);
    if (op == 0x02) return exec_fill();
    if (op >= 0x20 && op < 0x40) {
        const PolyKind kind = poly_kind(op);
        if (op & 8) {
            switch (kind) {
            case POLY_MONO: return gp0_exec_mono_quad();
            case POLY_TEXTURED: return gp0_exec_textured_quad();
            case POLY_SHADED: return gp0_exec_shaded_quad();
            default: return gp0_exec_shaded_textured_quad();
            }
        }
        return exec_triangle(kind);
    }
    if (op >= 0x40 && op < 0x60) return exec_line(op >= 0x50);
    if (op >= 0x60 && op <= 0x63) return exec_mono_rect();
    if (op >= 0x64 && op <= 0x67) return gp0_exec_textured_rect();
    if (op >= 0x68 && op <= 0x7F) return exec_fixed_sprite(op);
    if (op >= 0x80 && op <= 0x9F) return exec_copy();
    if (op >= 0xA0 && op <= 0xBF) return exec_cpu_to_vram();
    if (op >= 0xC0 && op <= 0xDF) return exec_vram_to_cpu();
    // An opcode that matches no range, such as 0x03 to 0x1E or 0xFF, ends here without effect
    // beyond the counters and the ring.
    if (op >= 0xE0 && op <= 0xEF) return exec_environment(op);
}

void gp0_exec_mono_quad(void) { exec_quad(POLY_MONO); }
void gp0_exec_textured_quad(void) { exec_quad(POLY_TEXTURED); }
void gp0_exec_shaded_quad(void) { exec_quad(POLY_SHADED); }
void gp0_exec_shaded_textured_quad(void) { exec_quad(POLY_SHADED_TEXTURED); }
void gp0_exec_textured_rect(void) { exec_textured_rect(); }

// Accepts the corners in any order. Each vertex must lie on a corner of the bounding box and sets
// one of four bits, and only 0xF, with each corner taken once, passes. A quad without width or
// height can't set all the bits and gives 0.
int ws_axis_aligned_quad(const int xs[4], const int ys[4]) {
    const auto [xmin, xmax] = std::minmax({xs[0], xs[1], xs[2], xs[3]});
    const auto [ymin, ymax] = std::minmax({ys[0], ys[1], ys[2], ys[3]});
    int corners = 0;
    for (int k = 0; k < 4; ++k) {
        if ((xs[k] != xmin && xs[k] != xmax) || (ys[k] != ymin && ys[k] != ymax)) return 0;
        corners |= 1 << ((xs[k] == xmax ? 1 : 0) | (ys[k] == ymax ? 2 : 0));
    }
    return corners == 0xF;
}

void prepare_precise_triangle(int i0, int i1, int i2, const int xs[3], const int ys[3]) {
    // Clears what an earlier textured triangle left behind, so an untextured one can't inherit its
    // depths.
    gr_set_perspective_triangle(0, 0, 0, 0);
    if (!gte_geometry_correction_enabled()) {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    const int idx[3] = {i0, i1, i2};
    int p[6];
    bool any = false;
    for (int k = 0; k < 3; ++k) {
        const uint32_t w = W[idx[k]];
        // All ones marks a command without a source address in guest memory. It is passed on
        // unchanged, since adding the word offset would turn it into a plausible address.
        const uint32_t addr = S.gp0_cmd_source_addr == 0xFFFFFFFFu ? 0xFFFFFFFFu : S.gp0_cmd_source_addr + 4 * idx[k];
        const int rx = vert_x(w), ry = vert_y(w);
        int32_t px = 0, py = 0, pz = 0;
        if (pgxp_get_precise_vertex(addr, w, rx, ry, &px, &py, &pz)) any = true;
        // Carry the offset and every widescreen shift over in whole pixels.
        p[2 * k] = int(uint32_t(xs[k] - rx) << 16) + px;
        // The results are 16.16 fixed point: a shift of 10 pixels adds 10 << 16 = 655360. The
        // difference is shifted as unsigned because it may be negative.
        p[2 * k + 1] = int(uint32_t(ys[k] - ry) << 16) + py;
    }
    // One vertex with precise data is enough to use the precise triangle. With none, the previous
    // one is switched off so that it can't affect this draw.
    if (any) gr_set_precise_triangle(1, p[0], p[1], p[2], p[3], p[4], p[5]);
    else gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

void prepare_texture_triangle(int i0, int i1, int i2) {
    // Off until all three depths are known, so each early return below leaves plain affine
    // texturing.
    gr_set_perspective_triangle(0, 0, 0, 0);
    ++s_texcorr.prepared;
    if (!s_texture_correction_enabled) {
        ++s_texcorr.off;
        return;
    }
    if (S.gp0_cmd_source_addr == 0xFFFFFFFFu) {
        ++s_texcorr.no_source;
        return;
    }
    const int idx[3] = {i0, i1, i2};
    float wk[3];
    for (int k = 0; k < 3; ++k) {
        int32_t z = 0;
        // Reduced to a word-aligned offset within the 2 MiB of main RAM, which removes the segment
        // bits of the address.
        const uint32_t addr = (S.gp0_cmd_source_addr + 4 * uint32_t(idx[k])) & 0x1FFFFCu;
        // One missing depth gives up the correction for the whole triangle. A depth of 0 counts as
        // missing, since it has no reciprocal.
        if (!gte_precision_load_word(addr, W[idx[k]], nullptr, nullptr, &z) || z == 0) {
            ++s_texcorr.no_depth;
            return;
        }
        wk[k] = 1.0f / float(z);
    }
    ++s_texcorr.perspective;
    // Scaled so that the nearest vertex gets 1: depths of 1000, 2000 and 4000 become 1, 0.5 and
    // 0.25. Only the ratios matter for perspective.
    const float m = std::max({wk[0], wk[1], wk[2]});
    gr_set_perspective_triangle(1, wk[0] / m, wk[1] / m, wk[2] / m);
}

void gpu_texture_correction_set(int on) {
    s_texture_correction_enabled = on != 0;
    // Turning the correction off must not stop the precision tracking while geometry correction or
    // the precise nclip setting still needs it.
    pgxp_set_enabled(on ? 1 : (gte_geometry_correction_enabled() || ws_precise_nclip_cfg));
}

int gpu_texture_correction_enabled(void) { return s_texture_correction_enabled; }

void gpu_pgxp_rederive_enable(void) {
    // Works out the tracking state again from all of its users; to be called when one of the other
    // two settings has changed.
    pgxp_set_enabled(s_texture_correction_enabled || gte_geometry_correction_enabled() || ws_precise_nclip_cfg);
}

// Taken from the software renderer's own count, not from s_texcorr, which counts triangles
// prepared here.
int gpu_texture_correction_hits(void) { return sw_perspective_triangle_count(); }

void gpu_texture_correction_stats(uint64_t* prepared, uint64_t* perspective, uint64_t* off,
                                  uint64_t* no_source, uint64_t* no_depth) {
    if (prepared) *prepared = s_texcorr.prepared;
    if (perspective) *perspective = s_texcorr.perspective;
    if (off) *off = s_texcorr.off;
    if (no_source) *no_source = s_texcorr.no_source;
    if (no_depth) *no_depth = s_texcorr.no_depth;
}

int gpu_ws_census_set(int on) {
    // Turning it off keeps the records, so they can still be dumped. Turning it on after a failed
    // allocation makes the next command try again.
    ws_census_on = on != 0;
    return ws_census_on;
}

uint64_t gpu_ws_census_seq(void) { return ws_census_seq; }

// Writes the records of the given frames, both ends included, oldest first. Returns the number of
// rows, 0 if nothing was ever recorded, or 0xFFFFFFFF if the file could not be opened, written or
// committed.
uint32_t gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, vx::platform::FileTarget target) {
    if (!ws_census) return 0;
    // Replaced whole: a link at the name is replaced, never written through, and a file cut short
    // (full disk) is never reported as a complete dump.
    vx::platform::AtomicFile f;
    if (!f.open(target)) return 0xFFFFFFFFu;
    std::string text = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";
    bool ok = true;
    uint32_t written = 0;
    // After a wrap only the last WS_CENSUS_SLOTS records exist: with a sequence number of 0x200005
    // the dump starts at record 5.
    const uint64_t oldest = ws_census_seq > WS_CENSUS_SLOTS ? ws_census_seq - WS_CENSUS_SLOTS : 0;
    for (uint64_t n = oldest; ok && n < ws_census_seq; ++n) {
        const WsCensusRecord& r = ws_census[n & (WS_CENSUS_SLOTS - 1)];
        if (r.frame < first_frame || r.frame > last_frame) continue;
        char row[160];
        // The widest possible row stays well below 160 characters, so the text is never cut and
        // len can be used as its size.
        const int len = std::snprintf(row, sizeof row, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame,
                                      r.src_addr, r.cam_x, r.cam_y, r.x, r.y, r.xmin, r.xmax, r.base_x, r.opcode,
                                      r.tagged);
        text.append(row, size_t(len));
        if (text.size() >= 65536) {  // written in pieces: the whole census is tens of MiB of text
            // A failed write ends the loop through ok, and the final test then skips the commit.
            ok = f.write(text.data(), text.size());
            text.clear();
        }
        ++written;
    }
    // The remaining text is written first and the file is committed only if each write succeeded,
    // so a failure is never returned as a row count.
    return ok && f.write(text.data(), text.size()) && f.commit() ? written : 0xFFFFFFFFu;
}

}
