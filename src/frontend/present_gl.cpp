// OpenGL paths of the presentation step (see present_gl.h).
#include "frontend/present_gl.h"

#include "renderer_gl/gpu_gl_renderer.h"

extern "C" {

void gl_present_before_display(int force_after_load) {
    if (force_after_load) gl_renderer_flush_cpu_uploads();
}

void gl_present_blank_frame(void) { gl_renderer_present_blank(); }

int gl_present_from_target(const GpuDisplayInfo* info, const PresentDecision* d, int fbo_present, int linear) {
    if (info->depth24) return 0;
    if (fbo_present) {
        if (d->wide) {
            // A wide present that fails does not end the attempt: control falls through to the
            // sync below and returns 0, so the caller can still stage the frame from current CPU
            // VRAM.
            if (gl_renderer_present_wide_fbo(info->display_x, info->display_y, d->height, linear)) return 1;
        } else {
            gl_renderer_present_vram(info->display_x, info->display_y, d->out_width, d->height, linear, d->force43);
            return 1;
        }
    }
    gl_renderer_sync_cpu();
    return 0;
}

void gl_present_cpu_frame(const uint32_t* pixels, int w, int h, int linear, int pillar, int fmv_filter) {
    // Set before the present because the present call takes no filter argument; passing it for
    // every staged frame keeps one frame's filter from carrying over to the next.
    gl_renderer_set_fmv_filter(fmv_filter);
    gl_renderer_present(pixels, w, h, linear, pillar, 0);
}

int gl_present_hold_last(void) { return gl_renderer_present_hold_last(); }
}
