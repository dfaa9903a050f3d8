// The OpenGL backend table and its state operations for VRAM, scale and filtering.
#include <algorithm>

#include "gpu/gpu_sw_renderer.h"
#include "renderer_gl/gl_backend_ops.h"
#include "renderer_gl/gl_internal.h"
#include "renderer_gl/gpu_gl_renderer.h"

namespace glr {

void glb_init(uint16_t* vram) {
    Pipeline& p = pipe();
    // Pending batches are flushed while p.vram still names the old array; this is skipped when the
    // pipeline is not up.
    if (p.raster_ok) flush_batches();
    p.vram = vram;
    sw_renderer_init(vram);
    // The software renderer under this backend always runs at 1x.
    sw_renderer_set_scale(1);
    // Carried across the reset below, which puts the rest of the draw state back to its defaults.
    const int stencil_valid = draw_state().stencil_valid;
    draw_state() = DrawState{};
    draw_state().stencil_valid = stencil_valid;
    p.tex_filter = 0;
}

void glb_set_scale(int scale) {
    // Only the request is stored, clamped so that 0 becomes 1 and 8 becomes 4. glb_scale returns
    // the separate scale field, so it need not show the new value straight after this call.
    pipe().req_scale = std::clamp(scale, 1, 4);
    sw_renderer_set_scale(1);
}

int glb_scale() { return pipe().scale; }

void glb_set_texture_filter(int on) {
    // Stored as 0 or 1, while the software renderer is handed the caller's value as it came.
    pipe().tex_filter = on != 0;
    sw_set_texture_filter(on);
}

int glb_texture_filter() { return pipe().tex_filter; }

}  // namespace glr

namespace {

using namespace glr;

// The entries are matched to the members of GpuBackend by position alone, so both orders must
// change together. The compiler cannot catch every slip: glb_fill_rect and glb_draw_flat_rect have
// the same signature and could be swapped without an error.
const GpuBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
};

}  // namespace

extern "C" const GpuBackend* gl_backend_get(void) { return &GL_BACKEND; }
