// GLSL 3.30 sources of the OpenGL renderer's seven programs.
//
// Vertex positions are VRAM pixel coordinates. u_shift (0.5/S - 1/64) places integer VRAM
// coordinates just before the centre of the first scaled sample of each pixel, so the rasteriser's
// sample points fall on the console's integer pixel grid and interpolated texture coordinates at a
// fragment equal the console's stepped values. Colours in the scaled target carry the 5-bit
// channels in RGB and the mask bit in alpha (0.0 or 1.0).
#include "renderer_gl/gl_internal.h"

namespace glr::shader {

// Full-screen triangle whose v_uv spans u_uv_rect: .x..z left to right, .y at the top.
const char* const kFullscreenPresentVs = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    vec2 t = (p + 1.0) * 0.5;
    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, t.x), mix(u_uv_rect.w, u_uv_rect.y, t.y));
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Scanline gate shared by the present and blend programs: absent at 1x vertical magnification,
// complete from 2x.
#define VX_SCANLINE_GLSL                                                        \
    "uniform int u_scanline;\n"                                                 \
    "uniform float u_scanline_strength, u_scanline_lines, u_scanline_scale;\n"  \
    "vec3 scanline(vec3 rgb, float v) {\n"                                      \
    "    if (u_scanline == 0) return rgb;\n"                                    \
    "    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"               \
    "    if (gate <= 0.0) return rgb;\n"                                        \
    "    float beam = sin(3.14159265 * fract(v * u_scanline_lines));\n"         \
    "    return rgb * (1.0 - u_scanline_strength * gate * (1.0 - beam));\n"     \
    "}\n"

const char* const kPresentFs = "#version 330 core\n"
    "uniform sampler2D u_tex;\n"
    "uniform vec4 u_uv_rect;\n"
    "uniform int u_sharp;\n"
    "uniform vec2 u_tex_size, u_sharp_scale;\n"
    VX_SCANLINE_GLSL
    R"(in vec2 v_uv;
out vec4 frag;
vec4 bicubic(vec2 uv) {
    vec2 sp = uv * u_tex_size;
    vec2 t1 = floor(sp - 0.5) + 0.5;
    vec2 f = sp - t1;
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    vec2 w3 = f * f * (-0.5 + 0.5 * f);
    vec2 w12 = w1 + w2;
    vec2 p0 = (t1 - 1.0) / u_tex_size;
    vec2 p12 = (t1 + w2 / w12) / u_tex_size;
    vec2 p3 = (t1 + 2.0) / u_tex_size;
    vec4 c = vec4(0.0);
    c += texture(u_tex, vec2(p0.x, p0.y)) * w0.x * w0.y;
    c += texture(u_tex, vec2(p12.x, p0.y)) * w12.x * w0.y;
    c += texture(u_tex, vec2(p3.x, p0.y)) * w3.x * w0.y;
    c += texture(u_tex, vec2(p0.x, p12.y)) * w0.x * w12.y;
    c += texture(u_tex, vec2(p12.x, p12.y)) * w12.x * w12.y;
    c += texture(u_tex, vec2(p3.x, p12.y)) * w3.x * w12.y;
    c += texture(u_tex, vec2(p0.x, p3.y)) * w0.x * w3.y;
    c += texture(u_tex, vec2(p12.x, p3.y)) * w12.x * w3.y;
    c += texture(u_tex, vec2(p3.x, p3.y)) * w3.x * w3.y;
    return c;
}
vec4 sharp_bilinear(vec2 uv) {
    vec2 scale = max(u_sharp_scale, vec2(1.0));
    vec2 texel = uv * u_tex_size;
    vec2 tf = floor(texel);
    vec2 cd = texel - tf - 0.5;
    vec2 band = 0.5 - 0.5 / scale;
    vec2 f = (cd - clamp(cd, -band, band)) * scale + 0.5;
    vec2 p = (tf + f) / u_tex_size;
    p = clamp(p, min(u_uv_rect.xy, u_uv_rect.zw), max(u_uv_rect.xy, u_uv_rect.zw));
    return texture(u_tex, p);
}
void main() {
    vec4 c;
    if (u_sharp == 2) c = bicubic(v_uv);
    else if (u_sharp == 1) c = sharp_bilinear(v_uv);
    else c = texture(u_tex, v_uv);
    frag = vec4(scanline(c.rgb, v_uv.y), c.a);
}
)";

// Temporal blend of two captured frames; change-adaptive mode shows the nearer frame where the
// picture changes strongly instead of a double image.
const char* const kBlendFs = "#version 330 core\n"
    "uniform sampler2D u_prev, u_curr;\n"
    "uniform float u_alpha;\n"
    "uniform int u_blend_mode;\n"
    VX_SCANLINE_GLSL
    R"(in vec2 v_uv;
out vec4 frag;
void main() {
    vec4 p = texture(u_prev, v_uv), c = texture(u_curr, v_uv);
    float a = u_alpha;
    if (u_blend_mode == 1) {
        vec3 d = abs(c.rgb - p.rgb);
        float change = max(d.r, max(d.g, d.b));
        float safe = 1.0 - smoothstep(0.08, 0.20, change);
        a = mix(step(0.5, u_alpha), u_alpha, safe);
    }
    vec4 m = mix(p, c, a);
    frag = vec4(scanline(m.rgb, v_uv.y), m.a);
}
)";

#undef VX_SCANLINE_GLSL

// The x mapping of the drawing programs: an optional stretch about u_xcenter (negative u_xscale:
// edges stretched, centre kept), then the target's horizontal extent 2 * u_xhalf.
#define VX_XMAP_GLSL                                                                   \
    "uniform float u_shift, u_xoff, u_xhalf, u_xscale, u_xcenter;\n"                   \
    "vec2 vram_to_clip(vec2 pos) {\n"                                                  \
    "    float xb = pos.x;\n"                                                          \
    "    if (u_xscale < 0.0) {\n"                                                      \
    "        float s = -u_xscale, h = u_xhalf / s;\n"                                  \
    "        float l = u_xcenter - h, r = u_xcenter + h;\n"                            \
    "        if (xb < l) xb = l + (xb - l) * s;\n"                                     \
    "        else if (xb > r) xb = r + (xb - r) * s;\n"                                \
    "    } else {\n"                                                                   \
    "        xb = (xb - u_xcenter) * u_xscale + u_xcenter;\n"                          \
    "    }\n"                                                                          \
    "    return vec2((xb + u_shift + u_xoff) / u_xhalf - 1.0, (pos.y + u_shift) / 256.0 - 1.0);\n" \
    "}\n"

const char* const kGeoVs = "#version 330 core\n"
    VX_XMAP_GLSL
    R"(layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
noperspective out vec4 v_col;
void main() {
    gl_Position = vec4(vram_to_clip(a_pos), 0.0, 1.0);
    v_col = a_col;
}
)";

const char* const kGeoFs = R"(#version 330 core
noperspective in vec4 v_col;
out vec4 frag;
void main() { frag = v_col; }
)";

// Perspective: the clip position is multiplied by w = 1/q, so the post-divide position is
// unchanged and the texture coordinate is interpolated hyperbolically; q = 0 keeps w = 1 (affine).
const char* const kTexVs = "#version 330 core\n"
    VX_XMAP_GLSL
    R"(layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_page;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;
layout(location = 8) in float a_semi;
layout(location = 9) in float a_q;
out vec2 v_uv;
noperspective out vec4 v_col;
flat out ivec2 v_page;
flat out ivec2 v_clut;
flat out int v_depth;
flat out int v_raw;
flat out ivec4 v_limits;
flat out int v_semi;
void main() {
    float w = a_q > 0.0 ? 1.0 / a_q : 1.0;
    gl_Position = vec4(vram_to_clip(a_pos) * w, 0.0, w);
    v_uv = a_uv;
    v_col = a_col;
    v_page = ivec2(a_page);
    v_clut = ivec2(a_clut);
    v_depth = int(a_depth);
    v_raw = int(a_raw);
    v_limits = ivec4(a_limits);
    v_semi = int(a_semi);
}
)";

#undef VX_XMAP_GLSL

// Texels come from the native words: 4- and 8-bit pages index the CLUT, 15-bit pages are direct.
// A texel of 0 is transparent. The texture window replaces the per-primitive limits.
const char* const kTexFs = R"(#version 330 core
uniform usampler2D u_vram;
uniform ivec4 u_twin;  // mask x, mask y, offset x, offset y (units of 8 texels)
uniform int u_maskset, u_filter, u_semipass, u_semimode;
uniform float u_shift;
in vec2 v_uv;
noperspective in vec4 v_col;
flat in ivec2 v_page;
flat in ivec2 v_clut;
flat in int v_depth;
flat in int v_raw;
flat in ivec4 v_limits;
flat in int v_semi;
out vec4 frag;
out vec4 blend_factor;

uint vram(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }

uint fetch(int u, int v) {
    u &= 255;
    v &= 255;
    if (u_twin.x != 0 || u_twin.y != 0) {
        u = (u & ~(u_twin.x * 8)) | ((u_twin.z & u_twin.x) * 8);
        v = (v & ~(u_twin.y * 8)) | ((u_twin.w & u_twin.y) * 8);
    } else {
        u = clamp(u, v_limits.x, v_limits.z);
        v = clamp(v, v_limits.y, v_limits.w);
    }
    if (v_depth == 0) {
        uint w = vram(v_page.x + (u >> 2), v_page.y + v);
        int index = int((w >> uint((u & 3) * 4)) & 15u);
        return vram(v_clut.x + index, v_clut.y);
    }
    if (v_depth == 1) {
        uint w = vram(v_page.x + (u >> 1), v_page.y + v);
        int index = int((w >> uint((u & 1) * 8)) & 255u);
        return vram(v_clut.x + index, v_clut.y);
    }
    return vram(v_page.x + u, v_page.y + v);
}

// Channels as the target stores 5-bit values everywhere (k << 3), so blending works on the
// console's values.
vec3 channels(uint t) { return vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)) * 8.0 / 255.0; }

void main() {
    vec3 rgb;
    bool stp;
    if (u_filter == 0) {
        uint t = fetch(int(floor(v_uv.x)), int(floor(v_uv.y)));
        if (t == 0u) discard;
        rgb = channels(t);
        stp = (t & 0x8000u) != 0u;
    } else {
        vec2 uv = v_uv + vec2(u_shift);
        vec2 fl = floor(uv);
        ivec2 i = ivec2(fl);
        vec2 f = uv - fl - 0.5;
        ivec2 s = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
        f = abs(f);
        uint t00 = fetch(i.x, i.y);
        if (t00 == 0u) discard;  // the base texel decides cut-out
        uint t10 = fetch(i.x + s.x, i.y), t01 = fetch(i.x, i.y + s.y), t11 = fetch(i.x + s.x, i.y + s.y);
        // Transparent neighbours weigh nothing, so they never darken edges.
        float w00 = (1.0 - f.x) * (1.0 - f.y);
        float w10 = t10 == 0u ? 0.0 : f.x * (1.0 - f.y);
        float w01 = t01 == 0u ? 0.0 : (1.0 - f.x) * f.y;
        float w11 = t11 == 0u ? 0.0 : f.x * f.y;
        float ws = w00 + w10 + w01 + w11;
        // Truncated to 5 bits like the console's filtered texel.
        vec3 avg = (channels(t00) * w00 + channels(t10) * w10 + channels(t01) * w01 + channels(t11) * w11) / ws;
        rgb = floor(avg * 255.0 / 8.0 + 1e-3) * 8.0 / 255.0;
        float m = (float(t00 >> 15) * w00 + float(t10 >> 15) * w10 + float(t01 >> 15) * w01 +
                   float(t11 >> 15) * w11) / ws;
        stp = m >= 0.5;
    }
    if (u_semipass == 1 && stp) discard;
    if (u_semipass == 2 && !stp) discard;
    if (v_raw == 0) {
        // The console's 5-bit modulation: (texel * colour) >> 4, colour 16 neutral. v_col holds
        // the 5-bit colour channels.
        uvec3 k = uvec3(floor(rgb * 255.0 / 8.0 + 0.5));
        uvec3 m = uvec3(clamp(v_col.rgb, 0.0, 31.0));
        rgb = vec3(min((k * m) >> 4u, uvec3(31u))) * 8.0 / 255.0;
    }
    float factor = 0.0;
    if (u_semimode == 4 && v_semi != 0 && stp) {
        if (v_semi == 1) {
            rgb *= 0.5;
            factor = 0.5;
        } else if (v_semi == 4) {
            rgb *= 0.25;
            factor = 1.0;
        } else {
            factor = 1.0;
        }
    }
    frag = vec4(rgb, (stp || u_maskset == 1) ? 1.0 : 0.0);
    blend_factor = vec4(0.0, 0.0, 0.0, factor);
}
)";

const char* const kBlitVs = R"(#version 330 core
uniform float u_shift;
layout(location = 0) in vec2 a_pos;
void main() { gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0); }
)";

// Each destination sample takes the source texel at fragment / u_src_div + u_src_off; u_stp_pass
// selects texels by their mask bit so each pass can set the stencil its own way.
const char* const kBlitFs = R"(#version 330 core
uniform sampler2D u_src;
uniform float u_src_div;
uniform vec2 u_src_off;
uniform int u_stp_pass, u_maskset;
out vec4 frag;
void main() {
    vec4 c = texelFetch(u_src, ivec2(floor(gl_FragCoord.xy / u_src_div + u_src_off)), 0);
    bool stp = c.a >= 0.5;
    if (u_stp_pass == 1 && stp) discard;
    if (u_stp_pass == 2 && !stp) discard;
    frag = vec4(c.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);
}
)";

const char* const kFullscreenVs = R"(#version 330 core
void main() {
    gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
}
)";

// Each native pixel takes the lower-left sample of its S x S block, channels rounded to 5 bits.
const char* const kPackFs = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_scale;
out uvec4 word;
void main() {
    vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);
    uvec4 q = uvec4(c * 255.0 + 0.5) >> 3u;
    word = uvec4(q.r | (q.g << 5u) | (q.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u), 0u, 0u, 0u);
}
)";

const char* const kStencilFs = R"(#version 330 core
uniform sampler2D u_src;
out vec4 frag;
void main() {
    if (texelFetch(u_src, ivec2(gl_FragCoord.xy), 0).a < 0.5) discard;
    frag = vec4(0.0);
}
)";

}  // namespace glr::shader
