// Start-up as the user meets it: the `vantrelix` executable's answer to bad BIOS paths (exit
// status and message).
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
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, vxtest::read_text(dir + "/out.txt"), vxtest::read_text(dir + "/err.txt")};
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

}  // namespace
