// Autocapture's scheduling gates with a fake code provider and a fake clock: disabled until the
// scheduler is on and capture active, the sample interval (120 vblanks or 2 s), the growth a
// snapshot needs, the spacing between snapshots, the hand-over of a written snapshot to the
// provider, refused requests retried after 6, 12, ... 60 vblanks, futile requests backing off,
// a busy provider holding everything back, failed writes retried, and shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/fntrace.h"
#include "core/host_state.h"
#include "interp/dirty_ram_interp.h"
#include "interp/guest_machine.h"
#include "overlay/code_provider.h"
#include "overlay/overlay_capture.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// Milliseconds, moved only by the tests, so the time limits are met exactly and without waiting.
uint64_t s_now = 0;
uint64_t fake_clock() { return s_now; }

// The provider table takes plain function pointers with no context argument, so the state has to
// be static. It outlives a test and is reset in SetUp.
struct FakeProvider {
    static int busy;
    static int accept;
    static std::vector<uint64_t> asked;  // the vblank counts of every request
    static int is_busy() { return busy; }
    static int request() {
        // Recorded before the answer, so refused requests count too and their spacing can be
        // measured.
        asked.push_back(host_frame_count());
        return accept;
    }
};
int FakeProvider::busy = 0;
int FakeProvider::accept = 1;
std::vector<uint64_t> FakeProvider::asked;
const code_provider kFake = {"fake", nullptr, FakeProvider::request, FakeProvider::is_busy, nullptr};

// As the tests use it, 0 means no write, 1 one still running and 2 one that has ended and waits
// for the next tick to collect it.
int write_state() {
    int state = 0;
    overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
    return state;
}

struct Autocapture : ::testing::Test {
    vxtest::GuestMachine m;
    vxtest::ScratchDir dir;

    // The counters, clock and provider are shared by the whole process, so every test starts them
    // afresh. Capture is switched on here but stays inactive until activate() is called.
    void SetUp() override {
        s_now = 0;
        host_frame_count_set(0);
        g_dirty_window_dispatches = 0;
        g_dirty_ram_insns_run = 0;
        FakeProvider::busy = 0;
        FakeProvider::accept = 1;
        FakeProvider::asked.clear();
        overlay_autocapture_set_clock(fake_clock);
        code_provider_set_active(&kFake);
        g_overlay_region_floor = 0x100000;
        ASSERT_EQ(overlay_capture_set_path(dir.file("overlay_captures.json").c_str()), 1);
        overlay_capture_set_enabled(1);
        overlay_autocapture_set_enabled(1);
        fntrace_set_game_range(0x80010000u, 0);
    }
    void TearDown() override {
        overlay_autocapture_reset();
        overlay_capture_reset();
        overlay_capture_store_reset();
        overlay_autocapture_set_clock(nullptr);
        code_provider_set_active(nullptr);
        fntrace_set_game_range(0, 0);
    }
    // Enabling alone is not enough: the gate stays "disabled" until the game is marked as started
    // and a transfer arrives. The address lies above the floor of 0x100000 set in SetUp.
    void activate() {
        fntrace_mark_game_started(&m.ctx);
        const uint8_t byte = 0;
        overlay_capture_on_dma(0x1F0000, 1, &byte);
    }
    // One vblank at frame f and time ms; returns the gate it ended at.
    std::string tick(uint64_t f, uint64_t ms) {
        host_frame_count_set(f);
        s_now = ms;
        overlay_autocapture_tick();
        return overlay_autocapture_gate_name();
    }
    void grow(uint64_t dispatches, uint64_t insns) {
        g_dirty_window_dispatches += dispatches;
        g_dirty_ram_insns_run += insns;
    }
    // The write runs on in real time while the fake clock stands still, so this polls for up to
    // 500 x 5 ms = 2.5 s. State 2 means ended, not succeeded: a failed write passes here as well.
    void wait_written() {
        for (int i = 0; i < 500 && write_state() == 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(write_state(), 2);
    }
};

TEST_F(Autocapture, SamplesOnlyWhenOnActiveAndDue) {
    overlay_autocapture_set_enabled(0);
    EXPECT_EQ(tick(500, 50000), "disabled");
    overlay_autocapture_set_enabled(1);
    EXPECT_EQ(tick(500, 50000), "disabled") << "before the game started";
    activate();
    // Both limits are missed by one. At 120 the vblanks alone suffice; from there 239 and 3998 are
    // again 119 vblanks and 1,999 ms on.
    EXPECT_EQ(tick(119, 1999), "interval");
    EXPECT_EQ(tick(120, 1999), "none");
    EXPECT_EQ(tick(239, 3998), "interval");
    EXPECT_EQ(tick(240, 3999), "none") << "2,000 ms since the last sample";
    EXPECT_EQ(overlay_autocapture_ms_since_sample(), 0u);
    s_now = 4100;
    EXPECT_EQ(overlay_autocapture_ms_since_sample(), 101u);
}

TEST_F(Autocapture, ASnapshotNeedsEnoughNewInterpretedCode) {
    activate();
    // One short of each threshold, 128 dispatches and 100,000 instructions. The second grow leaves
    // the dispatches alone, so the instructions by themselves release the snapshot.
    grow(127, 99999);
    tick(120, 0);
    EXPECT_EQ(write_state(), 0) << "127 dispatches and 99,999 instructions are too little";
    uint64_t growth = 0;
    overlay_autocapture_get_status(nullptr, nullptr, &growth);
    EXPECT_EQ(growth, 127u);
    EXPECT_EQ(overlay_autocapture_last_insns_delta(), 99999u);
    grow(0, 100000);
    tick(240, 0);
    EXPECT_NE(write_state(), 0) << "100,000 instructions are enough";
    wait_written();
    EXPECT_EQ(tick(241, 0), "write-join");
    EXPECT_EQ(FakeProvider::asked, std::vector<uint64_t>{241}) << "the written snapshot goes to the provider";
    uint32_t accepted = 0;
    overlay_autocapture_get_status(nullptr, &accepted, nullptr);
    EXPECT_EQ(accepted, 1u);
    EXPECT_TRUE(fs::exists(dir.file("overlay_captures.json")));

    // The next snapshot comes 300 vblanks or 5,000 ms after this one, whichever is first.
    grow(128, 0);
    // The snapshot was taken at vblank 240 and time 0, so this is 240 vblanks and 4,999 ms later,
    // short on both counts. The tick at 600 is past both.
    tick(480, 4999);
    EXPECT_EQ(write_state(), 0);
    grow(128, 0);
    tick(600, 5000);
    EXPECT_NE(write_state(), 0);
    wait_written();
}

TEST_F(Autocapture, RefusedRequestsAreRetriedAndFutileOnesBackOff) {
    activate();
    FakeProvider::accept = 0;
    grow(128, 0);
    tick(120, 0);
    wait_written();
    EXPECT_EQ(tick(121, 0), "write-join");
    // One tick per vblank. The first request is made at 121, the next at 127, 139, 157 and so on;
    // the twelfth gap ends at 571, just inside the loop.
    for (uint64_t f = 122; f < 600; ++f) tick(f, 0);
    std::vector<uint64_t> gaps;
    for (size_t i = 1; i < FakeProvider::asked.size() && gaps.size() < 12; ++i)
        gaps.push_back(FakeProvider::asked[i] - FakeProvider::asked[i - 1]);
    EXPECT_EQ(gaps, (std::vector<uint64_t>{6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 60, 60}));
    EXPECT_EQ(overlay_autocapture_gate_name(), std::string("provider-pending"));

    // Accepted at last; the same document again, with no native candidate added since: futile.
    FakeProvider::accept = 1;
    const size_t asked = FakeProvider::asked.size();
    // The last refusal was at 571, so the next request is due at 631.
    uint64_t f = FakeProvider::asked.back() + 60;
    tick(f, 0);
    ASSERT_EQ(FakeProvider::asked.size(), asked + 1);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    grow(128, 0);
    f += 300;
    tick(f, 0);
    ASSERT_NE(write_state(), 0);
    wait_written();
    tick(++f, 0);
    EXPECT_EQ(FakeProvider::asked.size(), asked + 1) << "no request for the same document";
    uint32_t factor = 0, futile = 0;
    overlay_autocapture_get_futility(&factor, &futile);
    EXPECT_EQ(factor, 2u);
    EXPECT_EQ(futile, 1u);
    grow(128, 0);
    tick(f + 599, 9999);
    EXPECT_EQ(write_state(), 0) << "the next snapshot waits 600 vblanks or 10,000 ms";
    grow(128, 0);
    // The vblank is the same as before, so only time can release the snapshot. 12,000 and not
    // 10,000 because a sample must be due as well, 2,000 ms after the one at 9,999.
    tick(f + 599, 12000);
    EXPECT_NE(write_state(), 0);
    wait_written();
}

TEST_F(Autocapture, ABusyProviderHoldsRequestsAndSnapshotsBack) {
    activate();
    grow(128, 0);
    tick(120, 0);
    wait_written();
    FakeProvider::busy = 1;
    // The finished write is collected, but its request is held until the provider is free. It then
    // goes out at 123, the first tick that finds it so.
    tick(121, 0);
    EXPECT_TRUE(FakeProvider::asked.empty());
    EXPECT_EQ(tick(122, 0), "provider-pending");
    FakeProvider::busy = 0;
    tick(123, 0);
    EXPECT_EQ(FakeProvider::asked, std::vector<uint64_t>{123});
    FakeProvider::busy = 1;
    grow(128, 0);
    // 380 vblanks after the snapshot, with enough growth: nothing but the busy provider stands in
    // the way.
    tick(500, 0);
    EXPECT_EQ(write_state(), 0) << "no snapshot while the provider is busy";
}

TEST_F(Autocapture, FailedWritesAreRetriedAndHandedOverAtShutdown) {
    // The folder does not exist yet, so each write fails until it is created before the shutdown.
    const std::string later = dir.file("later/overlay_captures.json");
    ASSERT_EQ(overlay_capture_set_path(later.c_str()), 1);
    activate();
    grow(128, 0);
    tick(120, 0);
    wait_written();
    EXPECT_EQ(tick(121, 0), "write-join");
    int held = 0, attempts = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, &held, &attempts, nullptr, nullptr);
    EXPECT_EQ(held, 1);
    EXPECT_EQ(attempts, 1);
    // The failure was collected at 121, so 126 is one vblank early and 127 is due. That second
    // attempt fails too and brings the count to 2.
    EXPECT_EQ(tick(126, 0), "write-retry");
    EXPECT_EQ(write_state(), 0) << "retried after 6 vblanks";
    tick(127, 0);
    wait_written();
    tick(128, 0);
    overlay_autocapture_get_gates(nullptr, nullptr, &held, &attempts, nullptr, nullptr);
    EXPECT_EQ(attempts, 2);

    // Shutdown: the held snapshot goes to the preserve writer, which writes it once it can.
    fs::create_directories(dir.file("later"));
    overlay_autocapture_shutdown();
    // The shutdown may return before the file is written, so the test waits before looking for it.
    overlay_capture_wait_pending();
    overlay_autocapture_get_gates(nullptr, nullptr, &held, nullptr, nullptr, nullptr);
    EXPECT_EQ(held, 0);
    EXPECT_TRUE(fs::exists(later));
    EXPECT_TRUE(FakeProvider::asked.empty());
}

}  // namespace
