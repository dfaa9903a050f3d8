// Widescreen projection, geometry-correction table, precision timeline and replay sandbox.
// These share process-wide module state, so every test sets what it relies on.
#include <gtest/gtest.h>

#include "core/ws_hooks.h"
#include "gte/gte_ext.h"
#include "gte/pgxp.h"
#include "gte_test_util.h"

using namespace vxtest;

namespace {

void reset_widescreen() {
    gte_set_display_aspect(0, 0);
    gte_ws_set_suppress(0);
    gte_ws_set_far_threshold(900);
    gte_ws_set_dome_expand(0, 0, 0);
    gte_ws_configure_dome_sites(nullptr, 0);
    gte_dome_probe(0, 4000);
    gte_ext_set_caller_ra(0);
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
}

TEST(GteWidescreen, DisplayAspectSquashRatio) {
    reset_widescreen();
    gte_set_display_aspect(16, 9);  // 3/4
    EXPECT_EQ(gte_ext_project_x(-1000, 100), -750);
    EXPECT_EQ(gte_ext_project_x(-999, 100), -749) << "truncates toward zero";
    EXPECT_EQ(gte_ext_project_x(999, 100), 749);
    gte_set_display_aspect(21, 9);  // 36/63 = 4/7
    EXPECT_EQ(gte_ext_project_x(700, 100), 400);
    gte_set_display_aspect(0, 9);
    EXPECT_EQ(gte_ext_project_x(-1000, 100), -1000);
    gte_set_display_aspect(4, 3);
    EXPECT_EQ(gte_ext_project_x(-1000, 100), -1000);
}

TEST(GteWidescreen, DomeExpansionOfFarVertices) {
    reset_widescreen();
    gte_ws_set_dome_expand(1, 16, 9);  // 48/36
    EXPECT_EQ(gte_ext_project_x(360, 900), 480);
    EXPECT_EQ(gte_ext_project_x(360, 899), 360) << "near vertices are unchanged";
    int mn = -1, mx = -1, n = -1, far = -1;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 899);
    EXPECT_EQ(mx, 900);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(far, 1);
    gte_ws_get_sz_stats(&mn, nullptr, &n, nullptr);
    EXPECT_EQ(mn, 0) << "reading resets the statistics";
    EXPECT_EQ(n, 0);

    gte_ws_set_dome_expand(1, 4, 3);  // not wider than 4:3
    EXPECT_EQ(gte_ext_project_x(360, 5000), 360);
    gte_ws_set_dome_expand(1, 16, 0x40000000);  // den * 4 overflows
    EXPECT_EQ(gte_ext_project_x(360, 5000), 360);
}

TEST(GteWidescreen, SuppressExemptsFarVerticesAndDomeSitesSkipTheSquash) {
    reset_widescreen();
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    EXPECT_EQ(gte_ext_project_x(400, 100), 300);
    EXPECT_EQ(gte_ext_project_x(400, 900), 400);
    gte_ws_set_suppress(0);

    const uint32_t sites[] = {0x80012340};
    gte_ws_configure_dome_sites(sites, 1);
    gte_ext_set_caller_ra(0x80012348);  // the call site + 8
    EXPECT_EQ(gte_ext_project_x(400, 100), 400);
    gte_ext_set_caller_ra(0xA0012348);  // same physical site
    EXPECT_EQ(gte_ext_project_x(400, 100), 400);
    gte_ext_set_caller_ra(0x80012350);
    EXPECT_EQ(gte_ext_project_x(400, 100), 300);
    reset_widescreen();
}

TEST(GteWidescreen, DomeProbeSlots) {
    reset_widescreen();
    gte_dome_probe(1, 1000);
    for (uint32_t site = 1; site <= 8; ++site) {
        gte_ext_set_caller_ra(site * 0x10);
        gte_ext_project_x(1, 1000 + site);
        gte_ext_project_x(1, 999);  // below the threshold: not recorded
    }
    gte_ext_set_caller_ra(0x10);
    gte_ext_project_x(1, 5000);
    uint32_t s[8] = {}, c[8] = {};
    int32_t m[8] = {};
    EXPECT_EQ(gte_dome_probe_dump(s, c, m, 5), 5);
    EXPECT_EQ(s[0], 0x10u);
    EXPECT_EQ(c[0], 2u);
    EXPECT_EQ(m[0], 5000);
    EXPECT_EQ(s[4], 0x50u);
    EXPECT_EQ(gte_dome_probe_dump(s, c, m, 0), 0);
    EXPECT_EQ(gte_dome_probe_dump(s, c, m, 8), 8);
    reset_widescreen();
}

// ---- Geometry correction through real projections ----

// RTPS of a vertex whose projected position is (ofx + x, ofy + y) with sub-pixel offsets: the
// screen sum is OFX/OFY (16.16) because the rotation is zero.
uint32_t project_at(Gte& g, int32_t ofx, int32_t ofy, uint32_t h = 0) {
    g.c(TRZ, 100).c(H, h).c(OFX, uint32_t(ofx)).c(OFY, uint32_t(ofy)).run(0x01 | kSf);
    return g.rd(SXY2);
}

TEST(GteGeometryCorrection, RecordLookupAmbiguityAndSaturation) {
    reset_widescreen();
    gte_geometry_correction_set(1);
    ASSERT_EQ(gte_geometry_correction_enabled(), 1);
    Gte g;
    const uint32_t w = project_at(g, (10 << 16) + 0x4000, (20 << 16) + 0x8000);
    EXPECT_EQ(w, pair(10, 20));
    int32_t x = 0, y = 0;
    ASSERT_EQ(gte_geometry_correction_lookup(w, &x, &y), 1);
    EXPECT_EQ(x, (10 << 16) + 0x4000);
    EXPECT_EQ(y, (20 << 16) + 0x8000);

    project_at(g, (10 << 16) + 0x4000, (20 << 16) + 0x8000);  // same position again: still fine
    EXPECT_EQ(gte_geometry_correction_lookup(w, nullptr, nullptr), 1);
    project_at(g, (10 << 16) + 0x4001, (20 << 16) + 0x8000);  // another sub-pixel position
    EXPECT_EQ(gte_geometry_correction_lookup(w, &x, &y), 0);

    const uint32_t sat = project_at(g, 5000 << 16, 0);
    EXPECT_EQ(int16_t(sat), 1023);
    uint32_t lookups = 0, hits = 0, unrec = 0, ambig = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
    EXPECT_EQ(gte_geometry_correction_lookup(sat, nullptr, nullptr), 0);
    uint32_t unrec2 = 0;
    gte_geometry_correction_stats(nullptr, nullptr, &unrec2, nullptr);
    EXPECT_EQ(unrec2, unrec + 1) << "a saturated vertex is never recorded";
    EXPECT_EQ(ambig, 1u);
    EXPECT_EQ(hits, 2u);
    EXPECT_EQ(gte_geometry_correction_lookup(pair(2000, 0), nullptr, nullptr), 0) << "outside the window";

    gte_geometry_correction_set(0);
    EXPECT_EQ(gte_geometry_correction_lookup(w, nullptr, nullptr), 0);
}

TEST(GteGeometryCorrection, TimelineInvalidationAndSpeculation) {
    reset_widescreen();
    gte_geometry_correction_set(1);
    Gte g;
    const uint32_t w = project_at(g, 30 << 16, 40 << 16);
    ASSERT_EQ(gte_geometry_correction_lookup(w, nullptr, nullptr), 1);
    gte_canonicalize_cpu_state(&g.ctx);  // a state load invalidates the timeline
    EXPECT_EQ(gte_geometry_correction_lookup(w, nullptr, nullptr), 0);

    project_at(g, 30 << 16, 40 << 16);
    gte_precision_speculative_begin();
    EXPECT_EQ(gte_geometry_correction_lookup(w, nullptr, nullptr), 0) << "no lookups while speculating";
    project_at(g, 31 << 16, 40 << 16);  // not recorded while speculating
    gte_precision_timeline_invalidate();  // deferred to the end of speculation
    gte_precision_speculative_end();
    EXPECT_EQ(gte_geometry_correction_lookup(w, nullptr, nullptr), 0);

    project_at(g, 30 << 16, 40 << 16);
    gte_precision_speculative_begin();
    gte_precision_speculative_end();
    EXPECT_EQ(gte_geometry_correction_lookup(w, nullptr, nullptr), 1) << "a clean speculation keeps entries";
    gte_precision_speculative_end();  // unbalanced end does nothing
    gte_geometry_correction_set(0);
}

TEST(GteReplaySandbox, CommandsRunWithoutSideEffects) {
    reset_widescreen();
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    gte_geometry_correction_set(1);
    pgxp_invalidate_all();

    EXPECT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(gte_replay_side_effects_begin(), 0) << "already active";
    EXPECT_EQ(pgxp_test_suppress_depth(), 1u);
    Gte in;
    in.matrix(RT11RT12, {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000}).vec(0, 100, 50, 0);
    const uint32_t w_in = project_at(in, 160 << 16, 120 << 16, 100);
    gte_replay_side_effects_end();
    EXPECT_EQ(gte_replay_sandbox_active(), 0) << "one end leaves the sandbox";
    EXPECT_EQ(pgxp_test_suppress_depth(), 0u);

    EXPECT_EQ(gte_geometry_correction_lookup(w_in, nullptr, nullptr), 0) << "no table record";
    int n = -1;
    gte_ws_get_sz_stats(nullptr, nullptr, &n, nullptr);
    EXPECT_EQ(n, 0) << "no statistics";

    Gte out;
    out.matrix(RT11RT12, {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000}).vec(0, 100, 50, 0);
    const uint32_t w_out = project_at(out, 160 << 16, 120 << 16, 100);
    EXPECT_EQ(w_in, w_out) << "same registers, squash included";
    EXPECT_EQ(int16_t(w_out), 160 + 75) << "x term 100 squashed by 3/4";
    EXPECT_EQ(in.rd(MAC0), out.rd(MAC0));
    EXPECT_EQ(gte_geometry_correction_lookup(w_out, nullptr, nullptr), 1);
    gte_geometry_correction_set(0);
    reset_widescreen();
}

TEST(GtePreciseNclip, DiagnosticsWithoutThePreciseGate) {
    // (The counters live for the process: another test may have counted before.)
    uint64_t hits = 9, fallbacks = 9, disagreements = 9, before = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    before = hits + fallbacks + disagreements;
    Gte g;
    g.d(SXY0, pair(0, 0)).d(SXY1, pair(0, 10)).d(SXY2, pair(10, 0)).run(0x06);
    EXPECT_EQ(g.mac(0), -100);
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    EXPECT_EQ(hits + fallbacks + disagreements, before) << "precise NCLIP is off: nothing counted";
    EXPECT_EQ(gte_nclip_precise_bltz(-100), 1);
    EXPECT_EQ(gte_nclip_precise_bltz(5), 0);
}

// Three vertices whose whole pixels lie on one line (native MAC0 0) but whose sub-pixel positions
// turn clockwise: the precise sign, recorded by NCLIP while precise NCLIP is on, answers for
// MAC0 0; the first NCLIP after precise NCLIP is turned off drops it, as NCLIP leaves its
// bookkeeping out only while no sign is recorded.
TEST(GtePreciseNclip, RecordedSignAnswersUntilTheNextNclipWithoutIt) {
    reset_widescreen();
    pgxp_set_enabled(1);
    // The layer answers that its squash applies now: the off table with that one answer changed.
    const psx_ws_ops* const saved = g_psx_ws;
    static psx_ws_ops squashing = psx_ws_off;
    squashing.precise_nclip_enabled = +[] { return 1; };
    psx_ws_install(&squashing);
    ws_precise_nclip_cfg = 1;
    uint64_t hits_before = 0, hits = 0;
    gte_nclip_precise_stats(&hits_before, nullptr, nullptr);
    Gte g;
    g.matrix(RT11RT12, {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000}).vec(0, 0, 0, 0);
    project_at(g, 0, 0);  // H = 0: each vertex lands exactly on OFX, OFY
    project_at(g, 10 << 16, 0x8000);
    project_at(g, 20 << 16, 0);
    g.run(0x06);
    ASSERT_EQ(g.mac(0), 0);
    gte_nclip_precise_stats(&hits, nullptr, nullptr);
    EXPECT_EQ(hits, hits_before + 1);
    EXPECT_EQ(gte_nclip_precise_bltz(0), 1) << "the precise sign is negative";

    ws_precise_nclip_cfg = 0;
    g.run(0x06);
    EXPECT_EQ(gte_nclip_precise_bltz(0), 0) << "the sign was dropped by the NCLIP after";
    g.run(0x06);
    EXPECT_EQ(gte_nclip_precise_bltz(0), 0);

    psx_ws_install(saved);
    pgxp_set_enabled(0);
}

TEST(GteTraceRings, ReportEmpty) {
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(gte_rtp_ring_dump_json(buf, sizeof buf, 10), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(gte_fstat_dump_json(nullptr, 0, 10), 0);
    EXPECT_EQ(gte_rtp_ring_total() + gte_latch_total() + gte_intpl_ring_total(), 0u);
    EXPECT_EQ(gte_get_exec_count(), 0u);
}

}  // namespace
