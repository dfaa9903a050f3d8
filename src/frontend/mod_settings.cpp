// Mod-facing setters of the frontend's settings (see mod_settings.h).
#include "frontend/mod_settings.h"

#include <cstdio>

#include "frontend/frontend_settings.h"
#include "gpu/gpu_render.h"

namespace {

constexpr uint32_t kMaxDiscDivisor = 1024;
constexpr uint32_t kMaxInstantBudget = 256;
constexpr uint32_t kMaxLoadMultiplier = 1024;
constexpr uint32_t kMaxReleaseFrames = 60;

}  // namespace

extern "C" {

int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
    if (divisor >= 1 && divisor <= kMaxDiscDivisor) {
        g_mod_disc_speed_divisor = int(divisor);
        g_mod_disc_instant_rate = -1;
        return 1;
    }
    if (divisor == 0 && instant_budget >= 1 && instant_budget <= kMaxInstantBudget) {
        g_mod_disc_speed_divisor = 0;
        g_mod_disc_instant_rate = int(instant_budget);
        return 1;
    }
    std::fprintf(stderr, "vantrelix: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                 instant_budget);
    return 0;
}

int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
    if (multiplier > kMaxLoadMultiplier || release_frames > kMaxReleaseFrames) {
        std::fprintf(stderr, "vantrelix: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        return 0;
    }
    g_mod_load_wall_multiplier = int(multiplier);
    g_mod_load_release_frames = int(release_frames);
    return 1;
}

int psx_mod_set_bezel_artwork(const char* path) {
    if (!path || !*path) {
        std::fprintf(stderr, "vantrelix: mod rejected empty bezel artwork path\n");
        return 0;
    }
    g_bezel_path = path;
    g_video_renderer = GPU_BACKEND_OPENGL;
    std::printf("vantrelix: mod selected bezel artwork %s\n", path);
    return 1;
}
}
