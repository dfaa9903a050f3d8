// The one list of steps after a restore: which of the frontend's places each restore runs and in
// what order, what the steps are given, and that the frontend's part runs without the machine's.
#include <gtest/gtest.h>

#include <vector>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "state/after_restore.h"

namespace {

using S = FrontendRestoreStep;

struct Seen {
    S step;
    AfterRestorePath path;
    CPUState* ctx;
    uint64_t host_frame;
};
std::vector<Seen> g_seen;

template <S kStep>
void record(const AfterRestore& r) {
    g_seen.push_back({kStep, r.path, r.ctx, r.host_frame});
}

// Every place filled with a recorder.
void fill_places() {
    after_restore_set_frontend_step(S::FrameCount, record<S::FrameCount>);
    after_restore_set_frontend_step(S::Mods, record<S::Mods>);
    after_restore_set_frontend_step(S::Presentation, record<S::Presentation>);
    after_restore_set_frontend_step(S::Pacing, record<S::Pacing>);
    after_restore_set_frontend_step(S::Audio, record<S::Audio>);
    after_restore_set_frontend_step(S::Depth24, record<S::Depth24>);
    after_restore_set_frontend_step(S::Renderer, record<S::Renderer>);
    after_restore_set_frontend_step(S::PostLoadProbe, record<S::PostLoadProbe>);
    g_seen.clear();
}

std::vector<S> steps_seen() {
    std::vector<S> out;
    for (const Seen& s : g_seen) out.push_back(s.step);
    return out;
}

TEST(AfterRestore, EachRestoreRunsItsFrontendStepsInOrder) {
    const struct {
        AfterRestorePath path;
        std::vector<S> steps;
    } table[] = {
        // The mods first (the restored RAM may lack their writes), the probe last.
        {AFTER_SAVESTATE_LOAD,
         {S::Mods, S::Presentation, S::Pacing, S::Audio, S::Depth24, S::Renderer, S::PostLoadProbe}},
        // A reload replays frames already seen: no mods, pacing, forced present or probe.
        {AFTER_SELFCHECK_RELOAD, {S::FrameCount, S::Audio, S::Depth24, S::Renderer}},
    };
    for (const bool frontend_only : {false, true}) {
        for (const auto& c : table) {
            static CPUState ctx;
            fill_places();
            after_restore_run({.path = c.path, .ctx = &ctx}, frontend_only);
            EXPECT_EQ(steps_seen(), c.steps) << "path " << int(c.path) << " frontend_only " << frontend_only;
            for (const Seen& s : g_seen) EXPECT_EQ(s.path, c.path);
        }
    }
}

TEST(AfterRestore, AReloadHandsItsNotedValuesToTheSteps) {
    static CPUState ctx;
    fill_places();
    interrupts_set_cycles_since_vblank(11);
    after_restore_run({.path = AFTER_SELFCHECK_RELOAD, .ctx = &ctx, .cycles_since_vblank = 1234, .host_frame = 777});
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen[0].step, S::FrameCount);
    EXPECT_EQ(g_seen[0].host_frame, 777u);
    EXPECT_EQ(g_seen[0].ctx, &ctx);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 1234u);
}

TEST(AfterRestore, TheFrontendsPartLeavesTheMachinesStepsOut) {
    static CPUState ctx;
    fill_places();
    interrupts_set_cycles_since_vblank(55);
    after_restore_run({.path = AFTER_SELFCHECK_RELOAD, .ctx = &ctx, .cycles_since_vblank = 1234}, true);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 55u);
    EXPECT_FALSE(g_seen.empty());
}

TEST(AfterRestore, AnEmptyPlaceIsSkipped) {
    static CPUState ctx;
    fill_places();
    after_restore_set_frontend_step(S::Depth24, nullptr);
    after_restore_run({.path = AFTER_SAVESTATE_LOAD, .ctx = &ctx}, true);
    EXPECT_EQ(steps_seen(),
              (std::vector<S>{S::Mods, S::Presentation, S::Pacing, S::Audio, S::Renderer, S::PostLoadProbe}));
}

}  // namespace
