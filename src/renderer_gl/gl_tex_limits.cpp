// Texture-coordinate limits and the flip adjustment (see gl_tex_limits.h).
#include "renderer_gl/gl_tex_limits.h"

#include <algorithm>
#include <cstdint>

namespace glr {

namespace {

// Limits lo..hi as the fetch clamps them: within one 256-texel span, else the whole span.
void limit_pair(int lo, int hi, int* out_min, int* out_max) {
    const bool same = (lo >> 8) == (hi >> 8);
    *out_min = same ? lo & 255 : 0;
    *out_max = same ? hi & 255 : 255;
}

// One coordinate of a triangle; dir is its growth along the single screen axis it follows
// (> 0 grows, < 0 shrinks, 0 none or both axes).
void adjust(int t[3], int dir, int* out_min, int* out_max) {
    int lo = std::min({t[0], t[1], t[2]}), hi = std::max({t[0], t[1], t[2]});
    if (lo < hi && dir > 0) {
        --hi;
    } else if (lo < hi && dir < 0) {
        for (int i = 0; i < 3; ++i) ++t[i];
        ++lo;
    }
    limit_pair(lo, hi, out_min, out_max);
}

int axis_direction(const int x[3], const int y[3], const int t[3]) {
    const int64_t det = int64_t(x[1] - x[0]) * (y[2] - y[0]) - int64_t(x[2] - x[0]) * (y[1] - y[0]);
    const int64_t gx = int64_t(t[2]) * (y[0] - y[1]) - int64_t(t[0]) * (y[2] - y[1]) - int64_t(t[1]) * (y[0] - y[2]);
    const int64_t gy = int64_t(t[2]) * (x[1] - x[0]) + int64_t(t[0]) * (x[2] - x[1]) + int64_t(t[1]) * (x[0] - x[2]);
    if (det == 0 || (gx == 0) == (gy == 0)) return 0;
    int64_t g = gx != 0 ? gx : gy;
    if (det < 0) g = -g;
    return g > 0 ? 1 : -1;
}

}  // namespace

TexLimits triangle_tex_limits(const int x[3], const int y[3], const int u[3], const int v[3]) {
    TexLimits r{{u[0], u[1], u[2]}, {v[0], v[1], v[2]}, 0, 0, 255, 255};
    adjust(r.u, axis_direction(x, y, u), &r.u_min, &r.u_max);
    adjust(r.v, axis_direction(x, y, v), &r.v_min, &r.v_max);
    return r;
}

RectLimits rect_tex_limits(int u0, int v0, int u1, int v1) {
    RectLimits r{u0, v0, u1, v1, 0, 0, 255, 255};
    int* starts[2] = {&r.u0, &r.v0};
    int* ends[2] = {&r.u1, &r.v1};
    int* mins[2] = {&r.u_min, &r.v_min};
    int* maxs[2] = {&r.u_max, &r.v_max};
    for (int a = 0; a < 2; ++a) {
        int& s = *starts[a];
        int& e = *ends[a];
        int lo = std::min(s, e), hi = std::max(s, e);
        if (e > s) {
            --hi;
        } else if (e < s) {
            ++s, ++e;
            ++lo;
        }
        limit_pair(lo, hi, mins[a], maxs[a]);
    }
    return r;
}

}  // namespace glr
