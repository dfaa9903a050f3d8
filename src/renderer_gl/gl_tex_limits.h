// Texture-coordinate limits of the OpenGL renderer's textured primitives.
//
// The card samples each pixel just before its centre (see gl_shaders.cpp), so along an axis where
// a coordinate grows the last texel would be reached one pixel early and along an axis where it
// shrinks every sample would floor one texel low. The limits clamp the first case and a shift of
// the whole coordinate by one texel corrects the second; coordinates that vary along both screen
// axes (rotated textures) keep their plain range. Pure functions, no GL.
#pragma once

namespace glr {

// Inclusive limits (0..255) and the coordinates to draw a primitive with.
struct TexLimits {
    int u[3], v[3];
    int u_min, v_min, u_max, v_max;
};
TexLimits triangle_tex_limits(const int x[3], const int y[3], const int u[3], const int v[3]);

// A rectangle whose texture runs from (u0, v0) at its top-left to (u1, v1) at its bottom-right
// (mirrored when u1 < u0 or v1 < v0).
struct RectLimits {
    int u0, v0, u1, v1;
    int u_min, v_min, u_max, v_max;
};
RectLimits rect_tex_limits(int u0, int v0, int u1, int v1);

}  // namespace glr
