// The one-line report of an unusable setting: where, which key, what is wrong, what is used. The
// cases are the shapes readers rely on (no line, no key, nothing used instead) and user text that
// would otherwise break the line.
#include <gtest/gtest.h>

#include "platform/setting_report.h"

namespace {

TEST(SettingReport, OneLineWithWhereWhatAndInstead) {
    const struct {
        const char* file;
        int line;
        const char* key;
        const char* problem;
        const char* used;
        const char* text;
    } cases[] = {
        {"cfg/keybinds.ini", 5, "cross", "unknown key name \"Xx\"", "cross is left unbound",
         "cfg/keybinds.ini:5: cross: unknown key name \"Xx\"; cross is left unbound"},
        {"input.ini", 0, "deadzone", "bad", "0 is used", "input.ini: deadzone: bad; 0 is used"},
        {"input.ini", 3, "", "no '='", "line skipped", "input.ini:3: no '='; line skipped"},
        {"a.toml", 2, "k", "bad", "", "a.toml:2: k: bad"},
        {"a\nb.ini", 1, "k\r", "x\ty", "z\x1b", "a?b.ini:1: k?: x?y; z?"},  // a report stays one line
    };
    for (const auto& c : cases)
        EXPECT_EQ(vx::platform::setting_report_text(c.file, c.line, c.key, c.problem, c.used), c.text) << c.text;
    EXPECT_EQ(vx::platform::quoted("a\nb"), "\"a?b\"");
}

TEST(SettingReport, SwitchReportNamesTheVariableAndItsValue) {
    testing::internal::CaptureStderr();
    vx::platform::report_switch("PSX_HEADLESS_FRAMES", "0x10", "not a positive whole number", "no frame limit");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vantrelix: PSX_HEADLESS_FRAMES=0x10: not a positive whole number; no frame limit\n");
}

}  // namespace
