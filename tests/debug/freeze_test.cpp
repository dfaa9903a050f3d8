// The freeze watchdog: classification and dump policy over synthetic sample rings, whole beats
// driven one by one against the emulator's counters (heartbeat file, dumps and their limit), the
// fatal dump, and the watchdog thread itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "core/cpu_state.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "diagnostics/crash_trace.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/freeze_heartbeat.h"
#include "diag_test_util.h"
#include "core/host_state.h"
#include "interp/dirty_ram_interp.h"

namespace {

using json = nlohmann::json;

// ---- classification ----

struct Window {
    // Two samples 19 beats apart, the only pair the verdict should depend on. Each case below
    // spells out both, so the difference between them is the whole input.
    heartbeat_sample older, newer;
};

// A ring of `count` samples whose newest is `w.newer` and whose sample 19 beats older is `w.older`
// (the others are noise the classifier must not look at).
uint32_t classify(const Window& w, uint32_t count = 20, uint32_t head = 37) {
    // With the default head of 37 the newest sample goes to slot 36 and the older one to slot 17.
    // The filler in the other slots has frame numbers that fall as the slot number rises and a
    // different function in each, so a classifier that read a neighbouring slot would get a
    // different difference from the one the case sets up.
    heartbeat_sample ring[k_freeze_ring_size];
    for (uint32_t i = 0; i < k_freeze_ring_size; ++i) {
        std::memset(&ring[i], 0, sizeof(ring[i]));
        ring[i].frame = 999999 - i;
        ring[i].cur_fn = i;
    }
    ring[(head - 1) % k_freeze_ring_size] = w.newer;
    // The subtraction is unsigned and may pass below zero: head 3 gives 3 - 20, which modulo 64 is
    // slot 47. That works because the ring size divides 2^32.
    ring[(head - 20) % k_freeze_ring_size] = w.older;
    return freeze_classify(ring, head % k_freeze_ring_size, count);
}

// Two samples built with the defaults differ in the frame number alone, so a case names further
// fields only when it wants them to move or to hold a given value.
heartbeat_sample sample(uint64_t frame, uint32_t fn = 0x80010000, uint32_t store = 0x80010010, uint64_t insns = 0,
                        uint64_t exc_re = 0) {
    heartbeat_sample s = {};
    s.frame = frame;
    s.cur_fn = fn;
    s.store_pc = store;
    s.dirty_insns = insns;
    s.exc_re = exc_re;
    return s;
}

TEST(FreezeClassify, EveryKind) {
    struct Case {
        const char* name;
        Window w;
        uint32_t expect;
    };
    // Most windows advance 40 frames, far from the slow limit, so that one other condition
    // decides. The storm limit is per frame and strict: 40 * 30000 re-entries over 40 frames is
    // 30,000 and counts, 40 * 20000 is exactly 20,000 and does not. A stopped or reversed frame
    // counter is a hard freeze even though the function changed, and the last case fixes the order
    // between two matches: 3 frames with nothing moving is slow, not spin.
    const Case cases[] = {
        {"frames advance, code moves", {sample(100, 0x80010000), sample(140, 0x80020000)}, FREEZE_NONE},
        {"only the interpreter moves", {sample(100, 1, 2, 500), sample(140, 1, 2, 900)}, FREEZE_NONE},
        {"only the store pc moves", {sample(100, 1, 2), sample(140, 1, 3)}, FREEZE_NONE},
        {"frame counter stopped", {sample(100, 1), sample(100, 2)}, FREEZE_HARD},
        {"frame counter went back", {sample(100, 1), sample(50, 2)}, FREEZE_HARD},
        {"30,000 re-entries per frame", {sample(100, 1, 2, 0, 0), sample(140, 3, 4, 0, 40 * 30000)},
         FREEZE_REENTRY_STORM},
        {"exactly 20,000 per frame is no storm", {sample(100, 1, 2, 0, 0), sample(140, 3, 4, 0, 40 * 20000)},
         FREEZE_NONE},
        {"re-entry count went back", {sample(100, 1, 2, 0, 1000000), sample(140, 3, 4, 0, 0)}, FREEZE_NONE},
        {"five frames in 19 beats", {sample(100, 1), sample(105, 2)}, FREEZE_SLOW_FRAMES},
        {"ten frames is enough", {sample(100, 1), sample(110, 2)}, FREEZE_NONE},
        {"frames advance but nothing moves", {sample(100, 7, 8, 9), sample(140, 7, 8, 9)}, FREEZE_SPIN},
        {"slow and stuck is slow", {sample(100, 7, 8, 9), sample(103, 7, 8, 9)}, FREEZE_SLOW_FRAMES},
    };
    for (const Case& c : cases) EXPECT_EQ(classify(c.w), c.expect) << c.name;
    const Window stopped = {sample(100), sample(100)};
    EXPECT_EQ(classify(stopped, 19), FREEZE_NONE) << "fewer than 20 samples are never classified";
    // Head 3 puts the newest sample in slot 2 and the older one in slot 47, so the walk back has
    // to cross slot 0.
    EXPECT_EQ(classify(stopped, 64, 3), FREEZE_HARD) << "the window wraps around the ring";
    EXPECT_EQ(freeze_classify(nullptr, 0, 64), FREEZE_NONE);
}

TEST(FreezeClassify, KindNames) {
    EXPECT_STREQ(freeze_kind_name(FREEZE_HARD), "hard_freeze");
    EXPECT_STREQ(freeze_kind_name(FREEZE_REENTRY_STORM), "reentry_storm");
    EXPECT_STREQ(freeze_kind_name(FREEZE_SLOW_FRAMES), "slow_frames");
    EXPECT_STREQ(freeze_kind_name(FREEZE_FATAL), "fatal");
    EXPECT_STREQ(freeze_kind_name(FREEZE_SPIN), "spin_freeze");
    // Values without a name of their own, including 0, give a fixed text instead of a null
    // pointer, so the result can go straight into a dump.
    EXPECT_STREQ(freeze_kind_name(0), "unknown");
    EXPECT_STREQ(freeze_kind_name(9), "unknown");
}

// ---- dump policy ----

// Feeds beats to the policy; a due dump succeeds unless `fail` says otherwise. Returns the dumps
// asked for, by kind.
std::vector<uint32_t> feed(freeze_dump_policy& p, const std::vector<uint32_t>& kinds, bool fail = false) {
    std::vector<uint32_t> asked;
    for (uint32_t k : kinds) {
        // The policy only says that a dump is due; it learns the outcome from the record call,
        // which must come before the next beat is observed. The state stays in `p`, so a second
        // feed() with the same policy continues the run, open episode included.
        if (freeze_dump_policy_observe(&p, k, 0)) {
            asked.push_back(k);
            freeze_dump_policy_record_result(&p, fail ? 0 : 1);
        }
    }
    return asked;
}

std::vector<uint32_t> repeat(uint32_t kind, int n) { return std::vector<uint32_t>(size_t(n), kind); }

// Joins runs of beats into one timeline. The left side is taken by value and extended, so the
// operands of a longer chain stay as they were.
std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(FreezePolicy, HardFreezeDumpsOnceAndLaterEpisodesAreSuppressed) {
    freeze_dump_policy p = {};
    // Thirty bad beats form one episode: the first asks for the dump and the other 29 find it
    // already served.
    EXPECT_EQ(feed(p, repeat(FREEZE_HARD, 30)), std::vector<uint32_t>{FREEZE_HARD});
    EXPECT_EQ(p.in_episode, 1u);
    EXPECT_TRUE(feed(p, repeat(FREEZE_NONE, 19)).empty());
    EXPECT_EQ(p.in_episode, 1u) << "19 quiet beats do not end an episode";
    feed(p, repeat(FREEZE_NONE, 1));
    EXPECT_EQ(p.in_episode, 0u);
    // A new episode of a kind whose dump is already spent asks for nothing. Its five beats add one
    // suppressed event, because episodes are counted and not beats.
    EXPECT_TRUE(feed(p, repeat(FREEZE_HARD, 5)).empty());
    EXPECT_EQ(p.dumps_written, 1u);
    EXPECT_EQ(p.events_suppressed, 1u);
}

TEST(FreezePolicy, EscalationToHardFreezeWritesTheSecondDump) {
    freeze_dump_policy p = {};
    // There are two classes, hard freeze and everything else, with one dump each. Slow frames
    // spend the second class, so the spin beats ask for nothing; the hard freeze still has its own
    // dump; the closing storm beats neither ask nor lower the episode's kind, which stays hard.
    const auto asked = feed(p, repeat(FREEZE_SLOW_FRAMES, 5) + repeat(FREEZE_SPIN, 3) + repeat(FREEZE_HARD, 4) +
                                   repeat(FREEZE_REENTRY_STORM, 2));
    EXPECT_EQ(asked, (std::vector<uint32_t>{FREEZE_SLOW_FRAMES, FREEZE_HARD}));
    EXPECT_EQ(p.episode_kind, uint32_t(FREEZE_HARD));
    EXPECT_EQ(p.dumps_written, 2u);
    // Every class is done: nothing more, whatever follows.
    EXPECT_TRUE(feed(p, repeat(FREEZE_NONE, 20) + repeat(FREEZE_SPIN, 3) + repeat(FREEZE_NONE, 20) +
                            repeat(FREEZE_HARD, 3))
                    .empty());
    // One event for each of the two later episodes. The changes of kind inside the first episode
    // added none.
    EXPECT_EQ(p.events_suppressed, 2u);
}

TEST(FreezePolicy, AtMostTwoDumpsInAnyRun) {
    // The seed is fixed so that a failure can be repeated. The two limits checked below must hold
    // for whatever sequence comes out, so the test expects no particular dumps.
    std::mt19937 rng(36);
    const uint32_t kinds[] = {FREEZE_NONE, FREEZE_NONE, FREEZE_NONE, FREEZE_HARD, FREEZE_REENTRY_STORM,
                              FREEZE_SLOW_FRAMES, FREEZE_SPIN, FREEZE_FATAL};
    for (int run = 0; run < 200; ++run) {
        freeze_dump_policy p = {};
        std::vector<uint32_t> beats;
        // Each step adds a run of 1 to 30 equal beats. Three of the eight kinds are quiet, so
        // quiet stretches of 20 or more turn up and close episodes, which brings the policy back
        // to a fresh start many times in one run.
        for (int i = 0; i < 300; ++i) beats.insert(beats.end(), rng() % 30 + 1, kinds[rng() % 8]);
        const auto asked = feed(p, beats);
        EXPECT_LE(asked.size(), size_t(k_freeze_automatic_dump_limit));
        EXPECT_LE(std::count(asked.begin(), asked.end(), uint32_t(FREEZE_HARD)), 1);
    }
}

TEST(FreezePolicy, FailedDumpsRetryOnLaterEpisodesUpToThree) {
    freeze_dump_policy p = {};
    // Each failure ends its episode, so the next bad beat tries again; the third gives up.
    EXPECT_EQ(feed(p, repeat(FREEZE_HARD, 10), /*fail=*/true).size(), 3u);
    EXPECT_EQ(p.dumps_failed, 3u);
    // Three failures close the class as a written dump would, so a disk that cannot be written is
    // not tried on every beat. The other class is untouched, which is why the spin after 20 quiet
    // beats still gets its dump.
    EXPECT_EQ(p.hard_done, 1u);
    EXPECT_EQ(p.other_done, 0u);
    EXPECT_EQ(feed(p, repeat(FREEZE_NONE, 20) + repeat(FREEZE_SPIN, 2)), std::vector<uint32_t>{FREEZE_SPIN});
}

TEST(FreezePolicy, NothingOnceAFatalReasonIsRecordedAndFatalIsNeverClassified) {
    freeze_dump_policy p = {};
    EXPECT_EQ(freeze_dump_policy_observe(&p, FREEZE_HARD, 1), 0);
    EXPECT_EQ(freeze_dump_policy_observe(&p, FREEZE_FATAL, 0), 0);
    // A refused beat must not open an episode either, or the state would claim a freeze that was
    // neither dumped nor counted.
    EXPECT_EQ(p.in_episode, 0u);
    EXPECT_EQ(freeze_dump_policy_observe(nullptr, FREEZE_HARD, 0), 0);
}

// ---- whole beats in this process ----

std::vector<std::string> dumps_in(const std::string& dir) {
    // The prefix keeps the heartbeat file, which lies in the same directory, out of the count.
    // Directory order is unspecified, hence the sort; it goes by name, so tests that expect two
    // dumps count them by kind and do not rely on which comes first.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("psx_freeze_dump_", 0) == 0) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

class Beats : public ::testing::Test {
protected:
    void SetUp() override {
        // The watchdog's state belongs to the process and outlives a test. The thread is stopped
        // first so that it cannot beat while the state is being reset and the counters are set to
        // their starting values.
        freeze_heartbeat_stop();
        freeze_heartbeat_reset();
        std::memset(&cpu_, 0, sizeof(cpu_));
        debug_server_set_cpu(&cpu_);
        host_frame_count_set(1000);
        g_debug_current_func_addr = 0x80010000;
        g_debug_last_store_pc = 0x80010020;
    }
    void TearDown() override {
        // The debug server holds the address of a fixture member, which must be withdrawn before
        // the fixture is destroyed.
        debug_server_set_cpu(nullptr);
        // A reason left standing would keep later tests in this process from getting their
        // automatic dumps.
        g_psx_fatal_reason = nullptr;
    }

    // `n` beats, each after `step` has moved the emulator's counters on.
    template <class Step> void beats(int n, Step step) {
        // The files are written under relative names, so the working directory is moved to the
        // scratch directory for the length of the beats.
        diagtest::InDir in(dir_.path());
        for (int i = 0; i < n; ++i) {
            step(i);
            // One whole beat on the calling thread, without the watchdog thread: the sample, the
            // classification, a dump if one is due, and the heartbeat file. The number of beats is
            // therefore exact and no test here has to wait.
            heartbeat_write();
        }
    }
    // Two frames a beat make 38 in a window of 19 beats, well above the ten that are enough, and
    // the function address changes as well, so this is neither slow nor a spin.
    static void healthy(int i) {
        host_frame_count_set(host_frame_count() + 2);
        g_debug_current_func_addr = 0x80010000 + uint32_t(i) * 4;
    }
    // Leaves every counter alone, so once 19 such beats have passed the two ends of the window are
    // equal.
    static void frozen(int) {}
    // One step in four advances the frame counter, which leaves 4 or 5 advances in a window of 19
    // beats. The function moves on every beat, so slow frames are the only match.
    static void slow(int i) {
        if (i % 4 == 0) host_frame_count_advance();
        g_debug_current_func_addr += 4;
    }

    json heartbeat() { return diagtest::read_json(dir_.file("psx_freeze_heartbeat.json")); }
    std::vector<std::string> dumps() { return dumps_in(dir_.path()); }

    diagtest::ScratchDir dir_;
    // Registered with the debug server from SetUp to TearDown, so what a test stores here shows up
    // in the heartbeat and the dumps.
    CPUState cpu_;
};

TEST_F(Beats, HealthyRunWritesTheHeartbeatAndNoDump) {
    cpu_.pc = 0x80012345;
    cpu_.gpr[PSX_REG_RA] = 0x80010108;
    beats(40, healthy);
    EXPECT_TRUE(dumps().empty());
    json h = heartbeat();
    ASSERT_TRUE(h.is_object());
    EXPECT_EQ(h["backend"], "psx-runtime");
    // 1000 at the start plus 40 beats of 2 frames. The last step has i = 39, and 0x80010000 + 39 *
    // 4 gives 0x8001009C.
    EXPECT_EQ(h["frame_count"], 1080);
    EXPECT_EQ(h["current_func"], "0x8001009C");
    EXPECT_EQ(h["automatic_freeze_dumps"], 0);
    EXPECT_EQ(h["automatic_freeze_dump_limit"], 2);
    EXPECT_TRUE(h["fatal"].is_null());
    ASSERT_EQ(h["ring"].size(), 40u);
    // The step runs before the beat, so the first sample already holds 1002.
    EXPECT_EQ(h["ring"][0]["frame"], 1002);
    EXPECT_EQ(h["ring"][39]["frame"], 1080);
    EXPECT_EQ(h["ring"][39]["cur_fn"], "0x8001009C");
    EXPECT_EQ(h["cpu"]["pc"], "0x80012345");
    EXPECT_EQ(h["cpu"]["gpr"].size(), 32u);
    // The 1024 bytes of the scratchpad, written as two hex digits each.
    EXPECT_EQ(h["scratchpad"].get<std::string>().size(), 2048u);
    // The peek starts 0x20 bytes before the register's value, 0x80010108 - 0x20, so its 64 bytes
    // cover the code on both sides of the return address.
    EXPECT_EQ(h["ram_peeks"]["ra"]["addr"], "0x800100E8");
    EXPECT_EQ(h["ram_peeks"]["ra"]["len"], 64);
    beats(40, healthy);
    EXPECT_EQ(heartbeat()["ring"].size(), 64u) << "the ring keeps the last 64 samples";

    // The keys, in the file's order.
    const auto ordered = nlohmann::ordered_json::parse(diagtest::read_text(dir_.file("psx_freeze_heartbeat.json")));
    std::vector<std::string> keys;
    for (const auto& [k, v] : ordered.items()) keys.push_back(k);
    const std::vector<std::string> expect = {
        "backend", "wall_clock_epoch", "frame_count", "psx_cycle_count", "current_func", "last_store_pc",
        "total_checks", "dispatch_count", "in_exception", "post_exception_cooldown", "exception_entries",
        "exception_reentry_blocks", "sio_irq_pending", "sio_irq_countdown", "sio_stat", "sio_ctrl",
        "sio_card_active", "i_stat", "i_mask", "mc_max_state", "tx_writes", "dirty_ram_blocks", "dirty_ram_insns",
        "dirty_pump_max_gap_insns", "dirty_pump_count", "t1_count", "t1_target", "t1_mode", "t1_clock_src",
        "t1_irq_on_target", "t1_irq_fired", "bail_top_site_ra", "bail_top_wild_pc", "bail_top_site_sp",
        "bail_top_guest_sp", "bail_top_count", "bail_unique_keys", "bail_first_site_ra", "bail_first_wild_pc",
        "bail_first_frame", "bail_first_in_exc", "ra_tw_latched", "ra_tw_site", "ra_tw_pc", "ra_tw_prev_ra",
        "ra_tw_frame", "ra_tw_in_exc", "ra_tw_sp", "vblank_raise_count", "vblank_deliver_count", "vblank_ack_count",
        "irq_deliver_count", "tcp_send_stall_ms", "tcp_clients_dropped", "bail_first", "bail_resolved",
        "bail_flattened", "bail_anomaly", "automatic_freeze_dumps", "failed_freeze_dumps",
        "suppressed_freeze_events", "automatic_freeze_dump_limit", "fatal", "ring", "cpu", "scratchpad", "ram_peeks"};
    // The plain json type sorts its keys by name, so only the ordered parse can show the order in
    // the file. A key that is added, renamed or moved has to be changed in this list too.
    EXPECT_EQ(keys, expect);
}

TEST_F(Beats, HardFreezeWritesOneDumpThatParsesWithEmptySections) {
    beats(19, frozen);
    EXPECT_TRUE(dumps().empty()) << "no classification before 20 samples";
    // The first of these beats brings the 20th sample and with it the dump; the other 19 belong to
    // the same episode and write nothing.
    beats(20, frozen);
    const auto files = dumps();
    ASSERT_EQ(files.size(), 1u);
    const std::string text = diagtest::read_text(files[0]);
    // With exceptions turned off a malformed text gives a discarded value, so the next check fails
    // and prints the start of the file.
    json d = json::parse(text, nullptr, false);
    ASSERT_TRUE(d.is_object()) << text.substr(0, 400);
    EXPECT_EQ(d["wedge_kind"], 1);
    EXPECT_EQ(d["wedge_kind_name"], "hard_freeze");
    EXPECT_EQ(d["frame_count"], 1000);
    EXPECT_EQ(d["caps"], json::parse(R"({"wtrace_all":262144,"wtrace":65536,"frames":3600,"sio_pc":65536,)"
                                     R"("thread":65536,"restore":65536,"fn_entry":65536,"dirty_block":262144})"));
    // The dump was written during the 20th beat, so it holds 20 samples although 39 beats have
    // run.
    EXPECT_EQ(d["heartbeat_ring"].size(), 20u);
    const auto ordered = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : ordered.items()) keys.push_back(k);
    const std::vector<std::string> expect = {
        "backend", "wall_clock_epoch", "frame_count", "psx_cycle_count", "current_func", "last_store_pc",
        "total_checks", "dispatch_count", "in_exception", "exception_entries", "exception_reentry_blocks",
        "sio_stat", "sio_ctrl", "sio_card_active", "i_stat", "i_mask", "mc_max_state", "tx_writes",
        "dirty_ram_blocks", "dirty_ram_insns", "dirty_pump_max_gap_insns", "dirty_pump_count", "tcp_send_stall_ms",
        "tcp_clients_dropped", "bail_first", "bail_resolved", "bail_flattened", "bail_anomaly", "present_slow_count",
        "present_vsync_disabled", "wedge_kind", "wedge_kind_name", "caps", "heartbeat_ring", "wtrace_all", "wtrace",
        "frame_history", "sio_pc_trace", "thread_trace", "restore_trace", "fn_entry", "dirty_block", "main_stack",
        "main_stack_samples", "cpu", "scratchpad", "ram_peeks"};
    EXPECT_EQ(keys, expect);
    for (const char* key : {"wtrace_all", "wtrace", "frame_history", "sio_pc_trace", "thread_trace", "restore_trace",
                            "fn_entry", "dirty_block"}) {
        // The search is over the raw text because parsing would not show the layout: two spaces of
        // indent, the key, an empty array, a comma and a line end. No trace store is published
        // here, so these sections are empty.
        EXPECT_NE(text.find(std::string("  \"") + key + "\": [],\n"), std::string::npos) << key;
    }
    // Written from the emulation thread itself: no stack sample.
    EXPECT_EQ(d["main_stack"], json::array());
    EXPECT_EQ(d["main_stack_samples"], json::array());
    EXPECT_TRUE(d["cpu"].is_object());
    json h = heartbeat();
    EXPECT_EQ(h["automatic_freeze_dumps"], 1);

    // Recovery, 20 quiet beats, a second freeze. Its onset reads as slow frames (the window still
    // spans frames from before it), which may dump once; the hard freeze it escalates to may not.
    beats(40, healthy);
    // The frames in the window shrink by two with each frozen beat: after 17 beats 4 are left,
    // which reads as slow, and after 19 none, which reads as a hard freeze.
    beats(25, frozen);
    const auto after = dumps();
    ASSERT_EQ(after.size(), 2u);
    int slow = 0;
    for (const auto& f : after) slow += diagtest::read_json(f)["wedge_kind_name"] == "slow_frames";
    EXPECT_EQ(slow, 1);
    // The hard freeze in the second episode is the event counted here, since its class had spent
    // its dump in the first.
    EXPECT_EQ(heartbeat()["suppressed_freeze_events"], 1);
}

TEST_F(Beats, SlowFramesEscalateToHardFreeze) {
    beats(25, slow);
    ASSERT_EQ(dumps().size(), 1u);
    EXPECT_EQ(diagtest::read_json(dumps()[0])["wedge_kind_name"], "slow_frames");
    // The last slow step, i = 24, still advanced a frame, so the window stands still only from the
    // 19th frozen beat on. Until then it reads as slow frames, which keeps the episode open and
    // makes the hard freeze an escalation within it.
    beats(25, frozen);
    const auto files = dumps();
    ASSERT_EQ(files.size(), 2u);
    int hard = 0;
    for (const auto& f : files) hard += diagtest::read_json(f)["wedge_kind_name"] == "hard_freeze";
    EXPECT_EQ(hard, 1);
    EXPECT_EQ(heartbeat()["automatic_freeze_dumps"], 2);
}

TEST_F(Beats, APauseOfTheRuntimeIsNoFreezeButAStallAfterItIs) {
    beats(20, healthy);
    freeze_heartbeat_pause_begin();  // e.g. the save-state menu: the frame counter stands
    freeze_heartbeat_pause_begin();  // pauses nest
    freeze_heartbeat_pause_end();
    // One of the two pauses is still open, so a single end must not resume the classification.
    EXPECT_EQ(freeze_heartbeat_paused(), 1);
    // Twice the samples that a classification needs, so without the pause this would be a hard
    // freeze.
    beats(40, frozen);
    freeze_heartbeat_pause_end();
    EXPECT_EQ(freeze_heartbeat_paused(), 0);
    EXPECT_TRUE(dumps().empty()) << "the pause was taken for a freeze";
    EXPECT_EQ(heartbeat()["frame_count"], 1040) << "the heartbeat goes on during a pause";
    // Running again: no window may reach back into the pause, where the frames stood still.
    beats(25, healthy);
    EXPECT_TRUE(dumps().empty()) << "the frames of the pause were counted against the run after it";
    freeze_dump_policy p;
    freeze_heartbeat_policy(&p);
    // The pause must leave no trace in the policy: no open episode and no event. Otherwise the
    // real stall below might be taken for part of an earlier one.
    EXPECT_EQ(p.in_episode, 0u);
    EXPECT_EQ(p.events_suppressed, 0u);

    // A real stall after the pause is one.
    beats(20, frozen);
    int hard = 0;
    for (const auto& f : dumps()) hard += diagtest::read_json(f)["wedge_kind_name"] == "hard_freeze";
    EXPECT_EQ(hard, 1);
}

TEST_F(Beats, SpinFreeze) {
    // Frames advance while the guest stays put.
    beats(25, [](int) { host_frame_count_set(host_frame_count() + 3); });
    const auto files = dumps();
    ASSERT_EQ(files.size(), 1u);
    json d = diagtest::read_json(files[0]);
    EXPECT_EQ(d["wedge_kind_name"], "spin_freeze");
    EXPECT_EQ(d["main_stack_samples"], json::array()) << "no stack samples from the emulation thread itself";
}

TEST_F(Beats, FatalReasonStopsAutomaticDumpsAndShowsEscaped) {
    g_psx_fatal_reason = "GPU \"bad\"\tcommand\\";
    // Thirty beats are past the 20 samples needed, so it is the reason alone that holds the dump
    // back.
    beats(30, frozen);
    EXPECT_TRUE(dumps().empty());
    json h = heartbeat();
    ASSERT_TRUE(h.is_object());
    // The quotes and the backslash come back unchanged through JSON escapes, while the tab is
    // replaced by a space.
    EXPECT_EQ(h["fatal"], "GPU \"bad\" command\\");
}

TEST_F(Beats, FatalDumpIsWrittenOnceWithEscapedBackend) {
    {
        diagtest::InDir in(dir_.path());  // the thread's first beat lands here
        // Starting is what sets the backend name, and the name outlasts both the stop and the
        // reset that follow.
        freeze_heartbeat_start("odd\"back\\end-and-a-very-long-name-cut-at-31");
        freeze_heartbeat_stop();
    }
    // Drops whatever the thread sampled, so the dump's ring holds exactly the three beats that
    // come next.
    freeze_heartbeat_reset();
    beats(3, healthy);
    {
        diagtest::InDir in(dir_.path());
        // Needs neither a classification nor 20 samples: three beats are enough. The argument does
        // not replace the backend name in the dump, and the second call adds no file.
        freeze_heartbeat_fatal_dump("ignored");
        freeze_heartbeat_fatal_dump("second");
    }
    const auto files = dumps();
    ASSERT_EQ(files.size(), 1u);
    json d = diagtest::read_json(files[0]);
    ASSERT_TRUE(d.is_object());
    // Cut at 31 characters, counted before escaping: the quote and the backslash count as one
    // each.
    EXPECT_EQ(d["backend"], "odd\"back\\end-and-a-very-long-na");
    EXPECT_EQ(d["wedge_kind"], 4);
    EXPECT_EQ(d["wedge_kind_name"], "fatal");
    EXPECT_EQ(d["heartbeat_ring"].size(), 3u);
    EXPECT_EQ(d["main_stack"], json::array());
    diagtest::InDir in(dir_.path());
    freeze_heartbeat_start("psx-runtime");  // the name for the other tests
    freeze_heartbeat_stop();
}

TEST(FreezeDumpPath, NameMustFit) {
    char buf[128];
    EXPECT_EQ(freeze_dump_format_path(buf, sizeof(buf), "psx-runtime", 1700000000, 3), 1);
    EXPECT_STREQ(buf, "psx_freeze_dump_psx-runtime_1700000000_3.json");
    // The name has 45 characters, so 46 bytes hold it with its terminator. One byte less is
    // refused, since a shortened name would lose part of its ending.
    EXPECT_EQ(freeze_dump_format_path(buf, 46, "psx-runtime", 1700000000, 3), 1);
    EXPECT_EQ(freeze_dump_format_path(buf, 45, "psx-runtime", 1700000000, 3), 0);
    EXPECT_EQ(freeze_dump_format_path(buf, 64, "psx-runtime", -5, 0), 1);
    EXPECT_STREQ(buf, "psx_freeze_dump_psx-runtime_-5_0.json");
}

// ---- the thread ----

TEST(FreezeThread, HeartbeatFileAppearsAndKeepsBeating) {
    diagtest::ScratchDir dir;
    diagtest::InDir in(dir.path());
    freeze_heartbeat_stop();
    freeze_heartbeat_reset();
    // The beat count is compared with its value at this point, because it is not assumed to start
    // from zero after a reset.
    const uint64_t before = freeze_heartbeat_beats();
    freeze_heartbeat_start("psx-runtime");
    freeze_heartbeat_start("again");  // ignored while running
    EXPECT_EQ(freeze_heartbeat_running(), 1);
    // Pass or fail never depends on speed: the limits are far beyond a beat of 100 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    json h;
    while (std::chrono::steady_clock::now() < deadline) {
        h = diagtest::read_json(dir.file("psx_freeze_heartbeat.json"));
        // Both conditions are needed: a readable file proves one beat, and three more beats prove
        // that the thread goes on. Until the file exists the read gives no object and the loop
        // tries again.
        if (h.is_object() && freeze_heartbeat_beats() >= before + 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    freeze_heartbeat_stop();
    EXPECT_EQ(freeze_heartbeat_running(), 0);
    ASSERT_TRUE(h.is_object());
    // Also shows that the second start, with another name, changed nothing.
    EXPECT_EQ(h["backend"], "psx-runtime");
    EXPECT_GE(freeze_heartbeat_beats(), before + 3);
    // Nothing but the heartbeat is left: the temporaries were renamed.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    const uint64_t stopped = freeze_heartbeat_beats();
    // Longer than two beats of 100 ms, so a thread that was still running would show in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(freeze_heartbeat_beats(), stopped) << "a stopped watchdog does not beat";
}

}  // namespace
