// The watchdog against a machine that really freezes. Three runs of the helper, side by side and
// of the same length in watchdog beats: a guest that spins in place with interrupts masked and an
// emulation thread stalled in host code are each detected and dumped once; a healthy run is not.
// Every outcome is decided by the beat count, never by how fast the machine is.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diag_test_util.h"

namespace {

using json = nlohmann::json;

constexpr const char* kBeats = "32";  // classification starts at beat 20

struct HelperRun {
    std::string mode;
    diagtest::ScratchDir dir;
    pid_t pid = -1;
    int status = -1;

    std::vector<json> dumps() const {
        std::vector<json> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0)
                out.push_back(diagtest::read_json(e.path().string()));
        return out;
    }
};

pid_t start(HelperRun& r) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(r.dir.path().c_str()) != 0) _exit(127);
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) _exit(127);
        const std::string rom = std::string(VX_FIXTURE_DIR) + "/testbios.rom";
        execl(VX_FREEZE_HELPER, VX_FREEZE_HELPER, r.mode.c_str(), rom.c_str(), kBeats, nullptr);
        _exit(127);
    }
    return pid;
}

// Frames of a stack sample that lie in the helper's own code.
int helper_frames(const json& walk) {
    int n = 0;
    for (const auto& f : walk)
        if (f.contains("module") && f["module"].get<std::string>().find("vx_freeze_helper") != std::string::npos) ++n;
    return n;
}

TEST(FreezeE2E, RealFreezesAreDumpedAndAHealthyRunIsNot) {
    HelperRun runs[3];
    runs[0].mode = "healthy";
    runs[1].mode = "spin";
    runs[2].mode = "stall";
    for (HelperRun& r : runs) r.pid = start(r);
    for (HelperRun& r : runs) {
        int st = 0;
        ASSERT_EQ(waitpid(r.pid, &st, 0), r.pid);
        ASSERT_TRUE(WIFEXITED(st)) << r.mode;
        EXPECT_EQ(WEXITSTATUS(st), 0) << r.mode;
    }

    for (HelperRun& r : runs) {
        json h = diagtest::read_json(r.dir.file("psx_freeze_heartbeat.json"));
        ASSERT_TRUE(h.is_object()) << r.mode;
        EXPECT_EQ(h["backend"], "psx-runtime");
        EXPECT_GE(h["ring"].size(), 30u) << r.mode;
    }

    const HelperRun& healthy = runs[0];
    EXPECT_TRUE(healthy.dumps().empty());
    json hh = diagtest::read_json(healthy.dir.file("psx_freeze_heartbeat.json"));
    EXPECT_EQ(hh["automatic_freeze_dumps"], 0);
    EXPECT_GT(hh["dirty_ram_insns"], 0) << "the healthy guest is interpreted";

    const auto spin = runs[1].dumps();
    ASSERT_EQ(spin.size(), 1u);
    EXPECT_EQ(spin[0]["wedge_kind_name"], "spin_freeze");
    EXPECT_EQ(spin[0]["current_func"], "0x00030000");
    EXPECT_EQ(spin[0]["main_stack"], json::array());
    ASSERT_EQ(spin[0]["main_stack_samples"].size(), 8u);
    for (const auto& walk : spin[0]["main_stack_samples"]) EXPECT_GT(helper_frames(walk), 0);
    EXPECT_EQ(spin[0]["wtrace"], json::array());

    const auto stall = runs[2].dumps();
    ASSERT_EQ(stall.size(), 1u);
    EXPECT_EQ(stall[0]["wedge_kind_name"], "hard_freeze");
    EXPECT_EQ(stall[0]["frame_count"], 3);
    EXPECT_EQ(stall[0]["main_stack_samples"], json::array());
    const json& walk = stall[0]["main_stack"];
    ASSERT_FALSE(walk.empty());
    EXPECT_EQ(walk[0]["depth"], 0);
    EXPECT_GT(helper_frames(walk), 0);
    json sh = diagtest::read_json(runs[2].dir.file("psx_freeze_heartbeat.json"));
    EXPECT_EQ(sh["automatic_freeze_dumps"], 1);
}

}  // namespace
