// Start-up as the user meets it: the `vantrelix` executable's answer to bad BIOS paths (exit
// status and message), and stop requests that arrive before the guest runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/cpu_state.h"
#include "debug/crash_trace.h"
#include "frontend/boot.h"
#include "test_util.h"

namespace {

struct ProcessRun {
    int status;       // exit status, -1 when it did not exit
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs `vantrelix` with the given (shell-quoted) arguments in the test's work directory.
ProcessRun run_vantrelix(const std::string& args) {
    const std::string dir = VX_TEST_WORK_DIR;
    const std::string cmd = "cd '" + dir + "' && '" VX_VANTRELIX "' " + args + " >out.txt 2>err.txt";
    const int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, vxtest::read_text(dir + "/out.txt"),
            vxtest::read_text(dir + "/err.txt")};
}

TEST(Startup, BadBiosPathsEndWithStatusOne) {
    const std::string fifo = std::string(VX_TEST_WORK_DIR) + "/fifo.bin";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        std::string args;
        std::string line;  // the last line on standard error
    } cases[] = {
        {"''", "vantrelix: the BIOS path is empty"},
        {"--bios ''", "vantrelix: the BIOS path is empty"},
        {"/dev/zero", "vantrelix: BIOS activate failed for /dev/zero: not a regular file"},
        {"'" + fifo + "'", "vantrelix: BIOS activate failed for " + fifo + ": not a regular file"},
        {"--bios /no/such/bios.bin", "vantrelix: BIOS activate failed for /no/such/bios.bin: no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ProcessRun r = run_vantrelix(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1), c.line + "\n");
        EXPECT_EQ(r.out.find("executing"), std::string::npos);  // no guest code ran
    }
    const ProcessRun ok = run_vantrelix("--bios '" + vxtest::fixture("testbios.rom") + "'");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.out.find("execution completed"), std::string::npos);
}

// In a child process: the crash handlers as `vantrelix` installs them, then a stop request
// before the BIOS is read or before the guest is entered. Ends the process.
[[noreturn]] void stop_before_guest(bool before_bios) {
    if (chdir(VX_TEST_WORK_DIR) != 0) std::_Exit(3);
    std::remove("psx_last_run_report.json");
    psx_crash_trace_install_handlers();
    static CPUState ctx;
    std::string error;
    if (before_bios) raise(SIGINT);
    if (!vx::boot_machine(ctx, vxtest::fixture("testbios.rom"), error)) std::_Exit(2);
    if (before_bios) std::_Exit(7);  // start-up went on past the request
    raise(SIGTERM);
    vx::run_guest(ctx);
    std::_Exit(7);  // the guest ran to its end
}

TEST(Startup, StopRequestBeforeTheGuestRunsEndsTheProcess) {
    struct Case {
        bool before_bios;
        const char* origin;
    } cases[] = {{true, "sigint"}, {false, "sigterm"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        EXPECT_EXIT(stop_before_guest(c.before_bios), ::testing::ExitedWithCode(0), "stop requested");
        const std::string report = vxtest::read_text(std::string(VX_TEST_WORK_DIR) + "/psx_last_run_report.json");
        EXPECT_NE(report.find("\"reason\": \"atexit\""), std::string::npos) << report.substr(0, 300);
        EXPECT_NE(report.find(std::string("\"exit_origin\": \"") + c.origin + "\""), std::string::npos);
        EXPECT_NE(report.find("\"frame\": 0,"), std::string::npos);  // ended before the first vblank
    }
}

}  // namespace
