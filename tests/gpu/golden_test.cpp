// Golden images: GP0 scenes drawn by the software backend, converted for presentation and
// compared by SHA-256 of their RGB pixels with reviewed PNGs committed in tests/gpu/golden.
#include <functional>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gp0_scene.h"
#include "golden_util.h"

namespace {

using namespace gp0_scene;

struct Golden {
    const char* name;
    std::function<Scene()> build;
    int scale;  // internal scale; the picture is 320 x 240 times the scale
};

const Golden kGoldens[] = {
    {"shapes", scene_shapes, 1},
    {"textures", scene_textures, 1},
    {"blending", scene_blending, 1},
    {"clip_copy", scene_clip_copy, 1},
    {"textures_2x", scene_textures, 2},
    {"shapes_2x", scene_shapes, 2},
};

// Draws a scene from power-on and returns its 320 x 240 display (times the scale) as RGB bytes.
std::vector<uint8_t> draw(const Golden& g, int* w, int* h) {
    gr_set_backend(GPU_BACKEND_SOFTWARE);
    gr_set_scale(g.scale);
    gpu_init();
    for (uint32_t word : g.build().w) gpu_write_gp0(word);
    *w = 320 * g.scale;
    *h = 240 * g.scale;
    std::vector<uint32_t> argb(size_t(*w) * *h);
    gr_render_display_hires(argb.data(), *w * 4, 0, 0, 320, 240);
    gr_set_scale(1);
    std::vector<uint8_t> rgb_bytes(argb.size() * 3);
    for (size_t i = 0; i < argb.size(); ++i) {
        rgb_bytes[i * 3 + 0] = uint8_t(argb[i] >> 16);
        rgb_bytes[i * 3 + 1] = uint8_t(argb[i] >> 8);
        rgb_bytes[i * 3 + 2] = uint8_t(argb[i]);
    }
    return rgb_bytes;
}

TEST(Golden, ScenesMatchReviewedImages) {
    std::vector<golden::Picture> pictures;
    for (const auto& g : kGoldens) {
        golden::Picture pic{g.name, {}, 0, 0};
        pic.rgb = draw(g, &pic.w, &pic.h);
        pictures.push_back(std::move(pic));
    }
    golden::check(golden::fs::path(VX_SOURCE_DIR) / "tests" / "gpu" / "golden", pictures);
}

}  // namespace
