// The executable handles the exit signals from before its own static objects are built, so a
// stop asked for while the process is still starting is recorded and acted on, never ended by the
// signal's default action (which leaves no report). This program is linked with the executable's
// file that installs them, as the executable is, and looks from a static object of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/crash_handler.h"

namespace {

// Whether SIGTERM had a handler while this program's static objects were being built (a
// constructor of default priority, as every static object of the runtime has).
struct SigtermAtStaticInit {
    bool handled = false;
    SigtermAtStaticInit() {
        struct sigaction sa = {};
        handled = sigaction(SIGTERM, nullptr, &sa) == 0 && (sa.sa_flags & SA_SIGINFO) != 0;
    }
} s_at_static_init;

TEST(ExitSignalsFirst, AreHandledBeforeTheProgramsStaticObjects) {
    EXPECT_TRUE(s_at_static_init.handled);
    // And what handles them records a stop (no callback here, so nothing ends the test).
    vx::platform::crash_exit_handlers_install({nullptr, nullptr, nullptr});
    testing::internal::CaptureStderr();
    ASSERT_EQ(raise(SIGTERM), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vx::platform::crash_exit_request_signal(), SIGTERM);
    EXPECT_NE(said.find("vantrelix: stop requested"), std::string::npos) << said;
}

}  // namespace
