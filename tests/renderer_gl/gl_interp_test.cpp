// Temporal blending in the OpenGL renderer: which settings are accepted and what they print, when
// the captured history is kept or forgotten, the size of the captures at the internal scale, and
// the blended presents a VRAM present turns into. Rates of 1000 frames a second keep each blended
// interval one millisecond long.
#include <cstring>
#include <string>

#include "gl_test_util.h"

namespace {

struct Diag {
    int enabled, suspended, valid;
    double host, target;
    uint64_t swaps;
};

Diag diag() {
    Diag d{};
    uint64_t host = 0, target = 0;
    gl_renderer_interpolation_diag(&d.enabled, &d.suspended, &d.valid, &host, &target, &d.swaps);
    std::memcpy(&d.host, &host, sizeof host);
    std::memcpy(&d.target, &target, sizeof target);
    return d;
}

std::string set(int on, double host, double target, double source, int blend) {
    ::testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(on, host, target, source, blend);
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(GlInterp, WhichSettingsAreAccepted) {
    struct Case {
        int on;
        double host, target, source;
        int blend;
        bool accepted;
        double stored_target;
        const char* line;
    } cases[] = {
        {1, 144, 0, 59.94, 0, true, 144,
         "vantrelix: GL temporal frame blending enabled: 144.0 presents/s from 59.940 guest frames/s on the render "
         "thread (linear blend; no motion vectors)\n"},
        {1, 50, 0, 59.94, 1, true, 59.94,
         "vantrelix: GL temporal frame blending enabled: 59.9 presents/s from 59.940 guest frames/s on the render "
         "thread (change-adaptive blend; no motion vectors)\n"},
        {1, 60, 1000, 1000, 7, true, 1000,
         "vantrelix: GL temporal frame blending enabled: 1000.0 presents/s from 1000.000 guest frames/s on the render "
         "thread (linear blend; no motion vectors)\n"},
        {1, 144, 0, 0.5, 0, false, 0, "vantrelix: GL temporal frame blending disabled (host 144.0 Hz)\n"},
        {1, 60, 1200, 59.94, 0, false, 0, "vantrelix: GL temporal frame blending disabled (host 60.0 Hz)\n"},
        {0, 60, 120, 59.94, 0, false, 0, "vantrelix: GL temporal frame blending disabled (host 60.0 Hz)\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set(c.on, c.host, c.target, c.source, c.blend), c.line);
        const Diag d = diag();
        EXPECT_EQ(d.enabled, c.accepted ? 1 : 0) << c.line;
        EXPECT_EQ(d.host, c.host);
        EXPECT_EQ(d.target, c.stored_target);
        EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0) << "no context yet";
    }
}

TEST(GlInterp, CapturesBlendedPresentsAndWhenTheHistoryIsForgotten) {
    GL_START_OR_SKIP(2);
    gr_fill_rect(0, 0, 320, 240, 0x001F);
    set(1, 60, 1000, 1000, 0);
    ASSERT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
    const uint64_t events0 = gl_renderer_pres_total(), swaps0 = diag().swaps;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(diag().valid, 1);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);  // unchanged, but blending never skips
    EXPECT_EQ(diag().valid, 2);
    const uint64_t blended = diag().swaps - swaps0;
    EXPECT_GE(blended, 2u);
    ASSERT_EQ(gl_renderer_pres_total() - events0, blended);
    gl_present_event e{};
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e), 1);
    EXPECT_EQ(e.path, 4);
    EXPECT_EQ(e.src_w, 640);  // 320 x 240 at scale 2
    EXPECT_EQ(e.src_h, 480);
    // The held frame is the captured rectangle, shown again on request.
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);

    // The same settings again, or only another blend, keep the history; other rates forget it.
    set(1, 60, 1000, 1000, 0);
    EXPECT_EQ(diag().valid, 2);
    set(1, 60, 1000, 1000, 1);
    EXPECT_EQ(diag().valid, 2);
    set(1, 60, 1000, 500, 1);
    EXPECT_EQ(diag().valid, 0);

    // Suspension, a CPU frame and invalidation forget it too.
    struct Forget {
        const char* what;
        void (*act)();
    } forgets[] = {
        {"suspended", [] { gl_renderer_set_interpolation_suspended(1); }},
        {"cpu frame", [] {
             const uint32_t px[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
             gl_renderer_present(px, 2, 2, 0, 0, 0);
         }},
        {"blank", [] { gl_renderer_present_blank(); }},
        {"invalidated", [] { gl_renderer_invalidate_present(); }},
    };
    for (const Forget& f : forgets) {
        gl_renderer_set_interpolation_suspended(0);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        ASSERT_EQ(diag().valid, 1) << f.what;
        f.act();
        EXPECT_EQ(diag().valid, 0) << f.what;
    }
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
    gl_renderer_set_interpolation_suspended(1);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    // Suspended, the VRAM path presents directly again.
    const uint64_t before = diag().swaps;
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(diag().swaps, before);
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e), 1);
    EXPECT_EQ(e.path, 0);
    gl_renderer_set_interpolation_suspended(0);
    set(0, 60, 0, 59.94, 0);
}
