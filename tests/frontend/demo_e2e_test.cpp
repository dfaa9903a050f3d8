// The built-in default end to end: the test BIOS boots the demo disc through the CD-ROM controller
// and runs the demo program (GTE cube drawn through ordering tables and DMA, MDEC title, SPU tune
// and CD audio, pad, memory card). Each run is a child process of its own on a fresh machine, in a
// folder of its own; it stops at a fixed frame and leaves what the host sees there as files: the
// displayed picture (read through the GPU's display description), the mailbox, the SPU's output
// and the memory card. Guest time is counted in frames, so nothing here depends on how fast the
// machine running the test is.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "fixture_machine.h"
#include "gpu/golden_util.h"
#include "interp/dirty_ram_interp.h"
#include "interp/jit_x64.h"
#include "sound_input/audio_trace.h"
#include "sound_input/memcard.h"
#include "sound_input/sio.h"
#include "state/savestate.h"
#include "state/state_test_util.h"
#include "runtime_install.h"
#include "test_util.h"

#include "../fixtures/demo/demo.h"
#include "../fixtures/guest/vxtest.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFrames = 300;      // boot, the one-second title, then the cube with two saves
constexpr uint64_t kTitleFrame = 80;   // the title is shown from about frame 45 to 105
constexpr int kMailboxWords = 2 + DEMO_R_COUNT;

// What one run left behind.
struct DemoRun {
    bool ok = false;
    std::string why;
    golden::Picture picture;
    std::vector<uint32_t> mailbox;
    std::vector<uint8_t> audio;  // the SPU's output as a WAV file
    std::vector<uint8_t> card;   // card1.mcd
    uint64_t idle_skips = 0;     // idle-loop skips made
    uint64_t host_code_runs = 0;  // entries into generated host code
    std::vector<vxstate::Digests> frames;  // the state digests at every vblank
};

CPUState g_ctx;
fs::path g_out;
uint64_t g_stop_frame = 0;
// Buttons held on pad 1 from a frame on (active low; 0xFFFF: none), as a player would.
uint16_t g_hold_buttons = 0xFFFF;
uint64_t g_hold_from = 0;

// How a run is made: pad 1's buttons (active low; 0xFFFF: none) held from a frame on, as a player
// would, and whether idle loops are skipped.
struct RunOptions {
    uint16_t hold = 0xFFFF;
    uint64_t hold_from = 0;
    bool idle_skip = false;
    bool host_code = true;  // generated host code for hot blocks (else every block threaded)
};

std::vector<vxstate::Digests> g_frame_digests;

void write_results() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    std::vector<uint8_t> rgb;
    for (int y = 0; y < info.height; ++y)
        for (int x = 0; x < info.width; ++x) {
            uint8_t r, g, b;
            gpu_display_pixel_rgb(&info, x, y, &r, &g, &b);
            rgb.insert(rgb.end(), {r, g, b});
        }
    std::vector<uint8_t> head(8);
    vxtest::put32(head, 0, uint32_t(info.width));
    vxtest::put32(head, 4, uint32_t(info.height));
    head.insert(head.end(), rgb.begin(), rgb.end());
    vxtest::write_file((g_out / "picture.bin").string(), head);
    const uint8_t* ram = memory_get_ram_ptr();
    vxtest::write_file((g_out / "mailbox.bin").string(),
                       std::vector<uint8_t>(ram + VX_MAILBOX_PHYS, ram + VX_MAILBOX_PHYS + 4 * kMailboxWords));
    audio_trace_dump_wav(AUDIO_TAP_SPU_OUT, (g_out / "audio.wav").c_str(), -1, -1);
    dirty_ram_block_stats blocks{};
    dirty_ram_interp_block_stats(&blocks);
    std::vector<uint8_t> skips(16);
    vxtest::put32(skips, 0, uint32_t(g_idle_skip_count));
    vxtest::put32(skips, 4, uint32_t(g_idle_skip_count >> 32));
    vxtest::put32(skips, 8, uint32_t(blocks.jit_runs));
    vxtest::put32(skips, 12, uint32_t(blocks.jit_runs >> 32));
    vxtest::write_file((g_out / "skips.bin").string(), skips);
    const auto* d = reinterpret_cast<const uint8_t*>(g_frame_digests.data());
    vxtest::write_file((g_out / "digests.bin").string(),
                       std::vector<uint8_t>(d, d + g_frame_digests.size() * sizeof(vxstate::Digests)));
    memcard_flush_all();
}

void stop_at_frame() {
    sdl_vblank_present();
    g_frame_digests.push_back(vxstate::digests(&g_ctx));
    if (uint64_t(host_frame_count()) >= g_hold_from) sio_set_pad_state_slot(0, g_hold_buttons);
    if (uint64_t(host_frame_count()) < g_stop_frame) return;
    write_results();
    std::fflush(stdout);
    std::_Exit(0);
}

// The child: the machine on the shipped test BIOS with `disc`, run to frame `frames`.
[[noreturn]] void child_run(const std::string& disc, const fs::path& out, uint64_t frames, const RunOptions& opt) {
    if (chdir(out.c_str()) != 0) std::_Exit(3);
    g_out = out;
    g_stop_frame = frames;
    g_hold_buttons = opt.hold;
    g_hold_from = opt.hold_from;
    g_idle_skip_enabled = opt.idle_skip ? 1 : 0;
    dirty_ram_interp_set_jit(opt.host_code ? 1 : 0);
    std::string error;
    if (!vxtest::boot_fixture_machine(g_ctx, vxtest::fixture("testbios.rom"), error, psx_bios_find("TESTBIOS"),
                                      disc)) {
        std::fprintf(stderr, "boot failed: %s\n", error.c_str());
        std::_Exit(2);
    }
    audio_trace_init();
    memcard_init_slots(out.c_str(), nullptr);
    sio_set_pad_connected(0, 1);  // a digital pad in port 1, as a keyboard player has
    gpu_set_vblank_callback(stop_at_frame);
    vxtest::run_fixture_guest(g_ctx);
    std::_Exit(4);  // the demo never returns
}

// Runs the demo on `disc` (a fixture path) in a child process, in `out`, for `frames` frames.
DemoRun run_demo(const std::string& disc, const fs::path& out, uint64_t frames = kFrames, const RunOptions& opt = {}) {
    DemoRun run;
    fs::create_directories(out);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) child_run(vxtest::fixture(disc), out, frames, opt);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        run.why = "the run failed (status " + std::to_string(status) + ")";
        return run;
    }
    const std::vector<uint8_t> pic = vxtest::read_file((out / "picture.bin").string());
    const std::vector<uint8_t> mb = vxtest::read_file((out / "mailbox.bin").string());
    if (pic.size() < 8 || mb.size() != 4u * kMailboxWords) {
        run.why = "the run left no results";
        return run;
    }
    run.picture.w = int(vxtest::rd32(pic, 0));
    run.picture.h = int(vxtest::rd32(pic, 4));
    run.picture.rgb.assign(pic.begin() + 8, pic.end());
    for (int i = 0; i < kMailboxWords; ++i) run.mailbox.push_back(vxtest::rd32(mb, 4 * size_t(i)));
    run.audio = vxtest::read_file((out / "audio.wav").string());
    run.card = vxtest::read_file((out / "card1.mcd").string());
    const std::vector<uint8_t> skips = vxtest::read_file((out / "skips.bin").string());
    if (skips.size() == 16) {
        run.idle_skips = vxtest::rd32(skips, 0) | uint64_t(vxtest::rd32(skips, 4)) << 32;
        run.host_code_runs = vxtest::rd32(skips, 8) | uint64_t(vxtest::rd32(skips, 12)) << 32;
    }
    const std::vector<uint8_t> digests = vxtest::read_file((out / "digests.bin").string());
    run.frames.resize(digests.size() / sizeof(vxstate::Digests));
    if (!run.frames.empty()) std::memcpy(run.frames.data(), digests.data(), run.frames.size() * sizeof(vxstate::Digests));
    run.ok = true;
    return run;
}

uint32_t result(const DemoRun& r, int i) { return r.mailbox[2 + size_t(i)]; }

class DemoE2E : public ::testing::Test {
protected:
    vxtest::ScratchDir dir_;
    fs::path folder(const std::string& name) const { return fs::path(dir_.path()) / name; }
};

// The boot from either container, the pictures (the cube, and the title before it) against the
// reviewed goldens, what the program checked, the saved counter, and a second run giving the same
// frames and sound.
TEST_F(DemoE2E, BootsFromCueAndChdAndDrawsTheCube) {
    const DemoRun cue = run_demo("disc/demo/demo.cue", folder("cue"));
    ASSERT_TRUE(cue.ok) << cue.why;
    const DemoRun chd = run_demo("disc/demo/demo.chd", folder("chd"));
    ASSERT_TRUE(chd.ok) << chd.why;

    EXPECT_EQ(cue.mailbox[0], DEMO_MARK_RUNNING) << std::hex << "boot word " << cue.mailbox[0];
    EXPECT_EQ(result(cue, DEMO_R_GTE_OK), 8u) << "every vertex of the resting cube projected as the CPU predicts";
    // The resting cube's front top-left corner, worked out here: 160 - 180 * 300 / 920, rounded
    // to nearest as the GTE's division does.
    const uint32_t front_tl = (uint32_t(120 - 59) << 16) | uint32_t(160 - 59);
    EXPECT_EQ(result(cue, DEMO_R_GTE_SXY + 0), front_tl);
    EXPECT_EQ(result(cue, DEMO_R_GTE_SZ + 0), uint32_t(DEMO_TRZ - DEMO_CUBE_HALF));
    EXPECT_EQ(result(cue, DEMO_R_GTE_SZ + 6), uint32_t(DEMO_TRZ + DEMO_CUBE_HALF));
    EXPECT_GE(result(cue, DEMO_R_FACES), 1u);
    EXPECT_LE(result(cue, DEMO_R_FACES), 3u) << "at most three faces of a cube face the viewer";
    EXPECT_EQ(result(cue, DEMO_R_PAD), 0xFFFFu) << "pad 1 connected, nothing held";
    EXPECT_EQ(result(cue, DEMO_R_SPU_RAM_OK), 1u);
    EXPECT_EQ(result(cue, DEMO_R_MDEC_OK), 1u);
    EXPECT_EQ(result(cue, DEMO_R_CDDA), 3u) << "Play of the audio track accepted";
    EXPECT_GT(result(cue, DEMO_R_NOTES), 8u);
    EXPECT_EQ(result(cue, DEMO_R_SAVES), 2u);
    EXPECT_EQ(result(cue, DEMO_R_SAVE_END), uint32_t(0x47)) << "the card took the sector";

    // The card file holds the directory frame and the last counter.
    ASSERT_EQ(cue.card.size(), MEMCARD_SIZE);
    const uint8_t* dir = &cue.card[DEMO_CARD_DIR_SECTOR * 128];
    EXPECT_EQ(dir[0], 0x51);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dir + 10), 16), DEMO_CARD_NAME);
    const uint8_t* data = &cue.card[DEMO_CARD_DATA_SECTOR * 128];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 6), DEMO_CARD_MAGIC);
    EXPECT_EQ(vxtest::rd32(data + 8), 2u);

    // One picture from both containers, the reviewed one.
    EXPECT_EQ(cue.picture.w, 320);
    EXPECT_EQ(cue.picture.h, 240);
    EXPECT_EQ(vxtest::sha256_hex(cue.picture.rgb), vxtest::sha256_hex(chd.picture.rgb));
    EXPECT_EQ(cue.mailbox, chd.mailbox);
    // And earlier the title picture, decoded by the MDEC.
    const DemoRun title = run_demo("disc/demo/demo.cue", folder("title"), kTitleFrame);
    ASSERT_TRUE(title.ok) << title.why;
    EXPECT_EQ(result(title, DEMO_R_MDEC_OK), 1u) << "flat macroblocks, brighter downwards";
    EXPECT_EQ(result(title, DEMO_R_FRAMES), 0u) << "still the title";
    golden::Picture cube_pic = cue.picture, title_pic = title.picture;
    cube_pic.name = "demo_frame300";
    title_pic.name = "demo_title";
    golden::check(fs::path(VX_SOURCE_DIR) / "tests/frontend/demo_golden", {cube_pic, title_pic});

    // The tune and the disc's track reached the SPU's output; a second run is the same to the bit.
    ASSERT_GT(cue.audio.size(), 44u + 4u * 44100u) << "more than a second of sound";
    int peak = 0;
    for (size_t i = 44; i + 1 < cue.audio.size(); i += 2)
        peak = std::max(peak, std::abs(int(int16_t(cue.audio[i] | (cue.audio[i + 1] << 8)))));
    EXPECT_GT(peak, 2000) << "the tune is audible";
    const DemoRun again = run_demo("disc/demo/demo.cue", folder("again"));
    ASSERT_TRUE(again.ok) << again.why;
    EXPECT_EQ(vxtest::sha256_hex(again.picture.rgb), vxtest::sha256_hex(cue.picture.rgb));
    EXPECT_EQ(again.mailbox, cue.mailbox);
    EXPECT_EQ(vxtest::sha256_hex(again.audio), vxtest::sha256_hex(cue.audio));
    EXPECT_EQ(again.card, cue.card);
}

// Pad 1 steers the cube: right held speeds up the turn about the vertical axis and leaves the
// other; cross stops both.
TEST_F(DemoE2E, PadSteersTheCube) {
    constexpr uint16_t kRight = 0xFFDF, kCross = 0xBFFF;
    const DemoRun plain = run_demo("disc/demo/demo.cue", folder("plain"), 220);
    const DemoRun right = run_demo("disc/demo/demo.cue", folder("right"), 220, {kRight, 180});
    const DemoRun cross = run_demo("disc/demo/demo.cue", folder("cross"), 220, {kCross, 180});
    const DemoRun cross_later = run_demo("disc/demo/demo.cue", folder("cross_later"), 221, {kCross, 180});
    for (const DemoRun* r : {&plain, &right, &cross, &cross_later}) ASSERT_TRUE(r->ok) << r->why;
    EXPECT_EQ(result(plain, DEMO_R_PAD), 0xFFFFu);
    EXPECT_EQ(result(right, DEMO_R_PAD), kRight);
    const uint32_t plain_angles = result(plain, DEMO_R_ANGLES), right_angles = result(right, DEMO_R_ANGLES);
    EXPECT_EQ(right_angles >> 16, plain_angles >> 16) << "the turn about the other axis is unchanged";
    EXPECT_GT((right_angles - plain_angles) & 0xFFFu, 0u) << "a faster turn about the vertical axis";
    EXPECT_EQ(result(cross, DEMO_R_PAD), kCross);
    EXPECT_EQ(result(cross, DEMO_R_ANGLES), result(cross_later, DEMO_R_ANGLES)) << "stopped: a frame later, the same pose";
    EXPECT_GT(result(cross_later, DEMO_R_FRAMES), result(cross, DEMO_R_FRAMES));
}

// Skipping the demo's idle loops (as its game.toml asks) changes nothing the host sees: the same
// picture, mailbox, sound and card as running every iteration, with the pad in play and a save.
TEST_F(DemoE2E, IdleSkipGivesTheSameRun) {
    const RunOptions plain_opt{0xFFDF, 150, false}, skip_opt{0xFFDF, 150, true};
    const DemoRun plain = run_demo("disc/demo/demo.cue", folder("plain"), 200, plain_opt);
    const DemoRun skip = run_demo("disc/demo/demo.cue", folder("skip"), 200, skip_opt);
    ASSERT_TRUE(plain.ok) << plain.why;
    ASSERT_TRUE(skip.ok) << skip.why;
    EXPECT_EQ(plain.idle_skips, 0u);
    EXPECT_GT(skip.idle_skips, 150u) << "about one skip per frame waited for";
    EXPECT_EQ(result(skip, DEMO_R_SAVES), 1u);
    EXPECT_EQ(vxtest::sha256_hex(skip.picture.rgb), vxtest::sha256_hex(plain.picture.rgb));
    EXPECT_EQ(skip.mailbox, plain.mailbox);
    EXPECT_EQ(vxtest::sha256_hex(skip.audio), vxtest::sha256_hex(plain.audio));
    EXPECT_EQ(skip.card, plain.card);
}

// The first vblank at which two runs' state digests differ, with the parts that differ ("" when
// every frame agrees and both ran as many).
std::string first_difference(const DemoRun& a, const DemoRun& b) {
    for (size_t f = 0; f < std::min(a.frames.size(), b.frames.size()); ++f)
        if (!(a.frames[f] == b.frames[f]))
            return "frame " + std::to_string(f + 1) + ": " + vxstate::diff_names(a.frames[f], b.frames[f]);
    if (a.frames.size() != b.frames.size())
        return std::to_string(a.frames.size()) + " frames against " + std::to_string(b.frames.size());
    return "";
}

// Generated host code runs the demo exactly as the threaded handlers do: the same state digests
// at every vblank for 600 frames (boot, title, cube, saves, idle loops skipped as the demo's
// settings ask) and the same picture, sound, card and mailbox at the end. Setting
// VX_DEMO_REFERENCE to a folder also holds the run against the one recorded there (recorded when
// the folder has none), so that a change meant to keep every result can be checked across builds.
TEST_F(DemoE2E, HostCodeGivesTheSameFramesAsThreadedRuns) {
    constexpr uint64_t kLongRun = 600;
    RunOptions host_opt, threaded_opt;
    host_opt.idle_skip = threaded_opt.idle_skip = true;
    threaded_opt.host_code = false;
    const DemoRun host = run_demo("disc/demo/demo.cue", folder("host"), kLongRun, host_opt);
    const DemoRun threaded = run_demo("disc/demo/demo.cue", folder("threaded"), kLongRun, threaded_opt);
    ASSERT_TRUE(host.ok) << host.why;
    ASSERT_TRUE(threaded.ok) << threaded.why;
    if (vx_interp::jit_enabled()) {
        EXPECT_GT(host.host_code_runs, 1000u) << "hot blocks ran as host code";
    }
    EXPECT_EQ(threaded.host_code_runs, 0u);
    EXPECT_EQ(host.frames.size(), kLongRun);
    EXPECT_EQ(first_difference(host, threaded), "");
    EXPECT_EQ(vxtest::sha256_hex(host.picture.rgb), vxtest::sha256_hex(threaded.picture.rgb));
    EXPECT_EQ(host.mailbox, threaded.mailbox);
    EXPECT_EQ(vxtest::sha256_hex(host.audio), vxtest::sha256_hex(threaded.audio));
    EXPECT_EQ(host.card, threaded.card);

    const char* reference = std::getenv("VX_DEMO_REFERENCE");
    if (reference == nullptr || *reference == 0) return;
    const fs::path ref(reference);
    if (!fs::exists(ref / "digests.bin")) {
        fs::create_directories(ref);
        for (const char* name : {"digests.bin", "picture.bin", "mailbox.bin", "audio.wav", "card1.mcd"})
            fs::copy_file(folder("host") / name, ref / name, fs::copy_options::overwrite_existing);
        std::printf("recorded the reference run in %s\n", reference);
        return;
    }
    for (const char* name : {"digests.bin", "picture.bin", "mailbox.bin", "audio.wav", "card1.mcd"})
        EXPECT_TRUE(vxtest::read_file((ref / name).string()) == vxtest::read_file((folder("host") / name).string()))
            << name << " differs from the reference run";
}

// A disc the BIOS cannot boot: the reason on the screen and in the mailbox, and no program runs.
TEST_F(DemoE2E, BootFailureIsShownAndLeftInTheMailbox) {
    const DemoRun run = run_demo("disc/nocnf/nocnf.cue", folder("nocnf"), 60);
    ASSERT_TRUE(run.ok) << run.why;
    EXPECT_EQ(run.mailbox[0], VX_BOOT_FAILED_MARK | 3u) << std::hex << run.mailbox[0] << ": NO SYSTEM.CNF";
    ASSERT_EQ(run.picture.w, 320);
    ASSERT_EQ(run.picture.h, 240);
    size_t text = 0, background = 0;
    for (size_t i = 0; i + 2 < run.picture.rgb.size(); i += 3) {
        const uint8_t* p = &run.picture.rgb[i];
        text += p[0] > 200 && p[1] > 200 && p[2] > 200;
        background += p[0] == 0 && p[1] == 0 && p[2] > 0 && p[2] < 0x40;
    }
    EXPECT_GT(text, 500u) << "white text on the screen";
    EXPECT_GT(background, 320u * 200u) << "on the dark blue failure screen";
}

// A savestate taken mid-demo (cube spinning, tune playing, disc and card in use) and loaded later
// replays the frames after it with the same state digests as the uninterrupted run: CPU, RAM,
// timers, GPU and VRAM (so the same pictures), CD-ROM, DMA, SIO. Not the SPU's: the host audio
// pump starts afresh after a load (see SaveLoadReplay::compare_aux).
constexpr uint64_t kSaveFrame = 200, kLoadFrame = 260;

vxstate::SaveLoadReplay g_replay{kSaveFrame, kLoadFrame, 2, &g_ctx};

void save_then_load_vblank() {
    host_frame_count_advance();
    const int done = g_replay.tick(vxstate::guest_frame());
    if (done != vxstate::SaveLoadReplay::kRunning) std::_Exit(done);
}

[[noreturn]] void save_mid_demo_then_load(const std::string& dir, bool idle_skip) {
    if (chdir(dir.c_str()) != 0) std::_Exit(3);
    g_idle_skip_enabled = idle_skip ? 1 : 0;
    std::string error;
    if (!vxtest::boot_fixture_machine(g_ctx, vxtest::fixture("testbios.rom"), error, psx_bios_find("TESTBIOS"),
                                      vxtest::fixture("disc/demo/demo.cue"))) {
        std::fprintf(stderr, "boot failed: %s\n", error.c_str());
        std::_Exit(2);
    }
    memcard_init_slots(dir.c_str(), nullptr);
    const std::vector<uint8_t> exe = vxtest::read_file(vxtest::fixture("demo.exe"));
    vxtest::configure_fixture_state(g_ctx, dir, exe.size() >= 0x14 ? vxtest::rd32(exe, 0x10) : 0, 0);
    g_replay.compare_aux = false;
    gpu_set_vblank_callback(save_then_load_vblank);
    vxtest::run_fixture_guest(g_ctx);
    std::_Exit(20);
}

// Also with idle loops skipped: the skip leaves nothing behind that a state would have to hold.
TEST_F(DemoE2E, SavestateMidDemoReplaysTheSameFrames) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool idle_skip : {false, true}) {
        SCOPED_TRACE(idle_skip ? "idle skip" : "every iteration");
        const std::string dir = folder(idle_skip ? "state_skip" : "state").string();
        fs::create_directories(dir);
        EXPECT_EXIT(save_mid_demo_then_load(dir, idle_skip), ::testing::ExitedWithCode(0), "savestate: SAVED slot 2");
    }
}

// `vantrelix` as a user has it after the build: the default media beside the executable, run with
// no arguments but --headless and a frame limit; it boots the demo, reports progress and its
// speed, ends on its own and leaves the saved counter on the card beside it.
TEST(DemoExecutable, RunsTheBuiltInDefaultHeadless) {
    vxtest::RuntimeInstall app;
    const fs::path media = VX_DEFAULT_MEDIA_DIR;
    for (const char* f : {"game.toml", "demo.exe", "demo.cue", "demo.bin", "demo_track02.bin"})
        fs::copy_file(media / f, app.root() / f);
    const vxtest::ProcessRun r = app.run({"--headless"}, {}, {"PSX_HEADLESS_FRAMES=200"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    for (const char* line : {"vantrelix: loaded game config ", "(Vantrelix Demo, SLUS-00027)",
                             "vantrelix: disc region NTSC-U (serial SLUS-00027)",
                             "vantrelix: headless run of 200 frames (PSX_HEADLESS_FRAMES)", "vantrelix: frame 60/200, ",
                             "vantrelix: frame 180/200, ", "vantrelix: headless run done: 200 frames in "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("execution completed"), std::string::npos) << "the demo never returns";
    const std::vector<uint8_t> card = vxtest::read_file((app.root() / "card1.mcd").string());
    ASSERT_EQ(card.size(), MEMCARD_SIZE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&card[DEMO_CARD_DATA_SECTOR * 128]), 6), DEMO_CARD_MAGIC);
    EXPECT_EQ(vxtest::rd32(&card[DEMO_CARD_DATA_SECTOR * 128 + 8]), 1u) << "the first save, at demo frame 60";
}

}  // namespace
