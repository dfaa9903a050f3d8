// The GPU's section of the machine snapshot: the whole register state, including a command being
// collected, a poly-line in progress, both VRAM transfers and the 24-bit streaming state, in a
// fixed little-endian layout of 288 bytes. VRAM travels in a section of its own.
//
// One field list drives the size, the writer and the reader (one walk of it through the shared
// section cursor) and the text dump, so they cannot disagree. The reader parses into a copy and
// commits only a section whose counts, positions and state selectors are ones the GPU itself can
// reach: a snapshot file may come from anywhere, and a bad count would make intake write past the
// command buffer or stream past the staging array.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/ws_hooks.h"
#include "core/snapshot_section.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"

namespace {

// A field of the section: the name the text dump prints, where it lives in the register state,
// its width (the member's own size: int fields travel as their 32-bit patterns) and its count.
struct SnapField {
    const char* name;
    uint16_t offset;
    uint8_t width;
    uint8_t count;
};

#define GPU_SNAP(m) SnapField{#m, offsetof(GpuRegisters, m), sizeof(GpuRegisters::m), 1}
#define GPU_SNAP_ARRAY(m) \
    SnapField{#m, offsetof(GpuRegisters, m), sizeof(GpuRegisters::m[0]), sizeof(GpuRegisters::m) / sizeof(GpuRegisters::m[0])}

// Section order.
constexpr SnapField k_fields[] = {
    GPU_SNAP(texpage_x), GPU_SNAP(texpage_y), GPU_SNAP(semi_transparency), GPU_SNAP(texpage_colors),
    GPU_SNAP(dither_enabled), GPU_SNAP(draw_to_display), GPU_SNAP(texture_disable), GPU_SNAP(texture_window_value),
    GPU_SNAP(set_mask_bit), GPU_SNAP(check_mask_bit), GPU_SNAP(interlace_field), GPU_SNAP(reverse_flag),
    GPU_SNAP(draw_area_left), GPU_SNAP(draw_area_top), GPU_SNAP(draw_area_right), GPU_SNAP(draw_area_bottom),
    GPU_SNAP(draw_offset_x), GPU_SNAP(draw_offset_y),
    GPU_SNAP(hres1), GPU_SNAP(hres2), GPU_SNAP(vres), GPU_SNAP(video_mode), GPU_SNAP(display_depth),
    GPU_SNAP(vertical_interlace), GPU_SNAP(display_disabled), GPU_SNAP(irq1_flag), GPU_SNAP(dma_direction),
    GPU_SNAP(lcf), GPU_SNAP(display_area_x), GPU_SNAP(display_area_y), GPU_SNAP(h_display_x1),
    GPU_SNAP(h_display_x2), GPU_SNAP(v_display_y1), GPU_SNAP(v_display_y2), GPU_SNAP(gpuread_latch),
    GPU_SNAP(gp0_state), GPU_SNAP_ARRAY(gp0_cmd_buf), GPU_SNAP(gp0_words_collected), GPU_SNAP(gp0_words_needed),
    GPU_SNAP(gp0_next_source_addr), GPU_SNAP(gp0_cmd_source_addr),
    GPU_SNAP(polyline_color), GPU_SNAP(polyline_prev_x), GPU_SNAP(polyline_prev_y), GPU_SNAP(polyline_prev_c),
    GPU_SNAP(polyline_semi_trans), GPU_SNAP(polyline_has_prev),
    GPU_SNAP(vram_write_x), GPU_SNAP(vram_write_y), GPU_SNAP(vram_write_w), GPU_SNAP(vram_write_h),
    GPU_SNAP(vram_write_col), GPU_SNAP(vram_write_row), GPU_SNAP(vram_write_remaining),
    GPU_SNAP(vram_read_active), GPU_SNAP(vram_read_x), GPU_SNAP(vram_read_y), GPU_SNAP(vram_read_w),
    GPU_SNAP(vram_read_h), GPU_SNAP(vram_read_col), GPU_SNAP(vram_read_row),
    GPU_SNAP(s_d24_upload_x1), GPU_SNAP(s_d24_present_hold), GPU_SNAP(s_d24_prev_disp_h),
};

#undef GPU_SNAP
#undef GPU_SNAP_ARRAY

constexpr size_t field_index(std::string_view name) {
    for (size_t i = 0; i < std::size(k_fields); ++i)
        if (name == k_fields[i].name) return i;
    return std::size(k_fields);
}

constexpr uint32_t section_offset(size_t index) {
    uint32_t n = 0;
    for (size_t i = 0; i < index; ++i) n += uint32_t(k_fields[i].width) * k_fields[i].count;
    return n;
}

static_assert(section_offset(std::size(k_fields)) == 288);
static_assert(section_offset(field_index("draw_offset_x")) == 64);
static_assert(section_offset(field_index("gp0_state")) == 140);
static_assert(section_offset(field_index("gp0_cmd_buf")) == 144);
static_assert(section_offset(field_index("polyline_color")) == 224);
static_assert(section_offset(field_index("vram_write_x")) == 244);
static_assert(section_offset(field_index("vram_read_active")) == 260);
static_assert(section_offset(field_index("s_d24_upload_x1")) == 276);

// The text dump covers everything but the 24-bit streaming fields, which close the section.
constexpr size_t k_dump_fields = field_index("s_d24_upload_x1");

static_assert([] {
    for (const SnapField& f : k_fields)
        if (f.width != 2 && f.width != 4) return false;
    return true;
}(), "fields travel as 16- or 32-bit words");

uint8_t* field_ptr(GpuRegisters& s, const SnapField& f, int i) {
    return reinterpret_cast<uint8_t*>(&s) + f.offset + size_t(i) * f.width;
}

// One element of a field through the section cursor, at the field's width.
template <typename W> void walk_element(SectionCursor& c, uint8_t* at) {
    W v;
    std::memcpy(&v, at, sizeof v);
    c.field(v);
    std::memcpy(at, &v, sizeof v);
}

// The section: the fields of k_fields in order, for the size, the writer and the reader.
void snapshot_walk(SectionCursor& c, GpuRegisters& s) {
    for (const SnapField& f : k_fields)
        for (int i = 0; i < f.count; ++i) {
            if (f.width == 2) walk_element<uint16_t>(c, field_ptr(s, f, i));
            else walk_element<uint32_t>(c, field_ptr(s, f, i));
        }
}

uint32_t field_value(const GpuRegisters& s, const SnapField& f, int i) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&s) + f.offset + size_t(i) * f.width;
    if (f.width == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A transfer rectangle as the 0xA0/0xC0 headers decode it; while the transfer runs its position
// lies inside it.
bool transfer_ok(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t col, uint32_t row, bool live) {
    if (x > 1023 || y > 511 || w > 1024 || h > 512 || col > w || row > h) return false;
    return !live || (w >= 1 && h >= 1 && col < w && row < h);
}

// Counts, positions and state selectors within what the GPU can reach. Plain mode bits are
// masked wherever they are used and travel as stored.
bool snapshot_state_ok(const GpuRegisters& s) {
    if (s.gp0_state < GP0_IDLE || s.gp0_state > GP0_SHADED_POLYLINE) return false;

    // Command collection: at most 12 words (the largest command) in the 16-word buffer; while
    // collecting, at least the command word is in and at least one word is still to come.
    if (s.gp0_words_needed > 12 || s.gp0_words_collected > s.gp0_words_needed) return false;
    if (s.gp0_state == GP0_COLLECTING && (s.gp0_words_collected < 1 || s.gp0_words_collected >= s.gp0_words_needed))
        return false;

    // CPU-to-VRAM stream: the rectangle fits the staging array, and the words still expected
    // never exceed what the rectangle holds.
    const bool streaming = s.gp0_state == GP0_CPU_TO_VRAM;
    if (!transfer_ok(s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h, s.vram_write_col,
                     s.vram_write_row, streaming))
        return false;
    const uint32_t stream_words = (uint32_t(s.vram_write_w) * s.vram_write_h + 1) / 2;
    if (s.vram_write_remaining > stream_words || (streaming && s.vram_write_remaining == 0)) return false;

    if (s.vram_read_active > 1 ||
        !transfer_ok(s.vram_read_x, s.vram_read_y, s.vram_read_w, s.vram_read_h, s.vram_read_col, s.vram_read_row,
                     s.vram_read_active))
        return false;

    // Poly-line progress: a vertex plus the drawing offset, and the vertex/colour phase.
    auto polyline_coord_ok = [](int32_t v) { return v >= -2048 && v <= 2046; };
    if (s.polyline_has_prev > 2 || !polyline_coord_ok(s.polyline_prev_x) || !polyline_coord_ok(s.polyline_prev_y))
        return false;

    // Drawing area, offset and display position: the ranges their commands can set.
    if (s.draw_area_left > 1023 || s.draw_area_top > 1023 || s.draw_area_right > 1023 || s.draw_area_bottom > 1023)
        return false;
    auto offset_ok = [](int32_t v) { return v >= -1024 && v <= 1023; };
    if (!offset_ok(s.draw_offset_x) || !offset_ok(s.draw_offset_y)) return false;
    if (s.display_area_x > 1023 || s.display_area_y > 511) return false;
    if (s.h_display_x1 > 0xFFF || s.h_display_x2 > 0xFFF || s.v_display_y1 > 0x3FF || s.v_display_y2 > 0x3FF)
        return false;

    // 24-bit streaming: an extent within a VRAM row, a hold of at most three presents, a height
    // of a vertical display range.
    return s.s_d24_upload_x1 >= 0 && s.s_d24_upload_x1 <= 1024 && s.s_d24_present_hold >= 0 &&
           s.s_d24_present_hold <= 3 && s.s_d24_prev_disp_h >= 0 && s.s_d24_prev_disp_h <= 0x3FF;
}

}  // namespace

extern "C" {

uint32_t gpu_snapshot_bytes(void) {
    static const uint32_t bytes = section_bytes([](SectionCursor& c) { snapshot_walk(c, g_gpu); });
    return bytes;
}

void gpu_snapshot_write(void* buf) {
    if (!buf) return;
    SectionCursor c = SectionCursor::writer(buf, gpu_snapshot_bytes());
    snapshot_walk(c, g_gpu);
}

int gpu_snapshot_read(const void* buf, uint32_t size) {
    if (!buf || size != gpu_snapshot_bytes()) return 0;
    GpuRegisters s = g_gpu;
    SectionCursor c = SectionCursor::reader(buf, size);
    snapshot_walk(c, s);
    if (!c.complete() || !snapshot_state_ok(s)) return 0;
    g_gpu = s;
    // The backend learns the restored drawing area now; texture window, mask bits, offset and
    // semi-transparency reach it with the next commands that set them.
    gr_set_draw_area(int(s.draw_area_left), int(s.draw_area_top), int(s.draw_area_right), int(s.draw_area_bottom));
    g_psx_ws->nw_sync_target();
    return 1;
}

uint32_t gpu_cosim_snapshot_bytes(void) { return gpu_snapshot_bytes(); }
void gpu_cosim_snapshot_write(void* buf) { gpu_snapshot_write(buf); }

void gpu_cosim_dump(char* buf, int size) {
    if (!buf || size < 1) return;
    buf[0] = '\0';
    size_t used = 0;
    const size_t cap = size_t(size);
    // Appends one item; false once the buffer is full (the text stays terminated) or on error.
    auto put = [&](int n) {
        if (n < 0) {
            buf[0] = '\0';
            return false;
        }
        if (size_t(n) >= cap - used) {
            used = cap - 1;
            return false;
        }
        used += size_t(n);
        return true;
    };
    for (size_t k = 0; k < k_dump_fields; ++k) {
        const SnapField& f = k_fields[k];
        for (int i = 0; i < f.count; ++i) {
            const uint32_t v = field_value(g_gpu, f, i);
            const int n = f.count > 1 ? std::snprintf(buf + used, cap - used, " %s%d %08x", f.name, i, v)
                                      : std::snprintf(buf + used, cap - used, " %s %llx", f.name, (unsigned long long)v);
            if (!put(n)) return;
        }
    }
    put(std::snprintf(buf + used, cap - used, "\n"));
}
}
