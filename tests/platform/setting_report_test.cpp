// The one-line report of an unusable setting: where, which key, what is wrong, what is used. The
// cases are the shapes readers rely on (no line, no key, nothing used instead) and user text that
// would otherwise break the line.
#include <gtest/gtest.h>

#include <string>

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
        // A report stays one line, and no control byte reaches the terminal.
        {"a\nb.ini", 1, "k\r", "x\ty", "z\x1b", "a\\x0ab.ini:1: k\\x0d: x\\x09y; z\\x1b"},
        {"c.ini", 2, "k\x7f", "\x1b[2J", "", "c.ini:2: k\\x7f: \\x1b[2J"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vx::platform::setting_report_text(c.file, c.line, c.key, c.problem, c.used), c.text) << c.text;
    EXPECT_EQ(vx::platform::quoted("a\nb\x7f"), "\"a\\x0ab\\x7f\"");
}

// The one rule for text a report did not write: every control byte and DEL as \xNN, the rest
// (UTF-8 included) unchanged; line feeds kept only when asked.
TEST(SettingReport, PrintableEscapesControlBytesAndDel) {
    const struct {
        std::string in;
        bool keep_line_breaks;
        std::string out;
    } cases[] = {
        {"plain text", false, "plain text"},
        {std::string("a\0b", 3), false, "a\\x00b"},
        {"\x01\x1f\x20\x7e\x7f", false, "\\x01\\x1f ~\\x7f"},
        {"caf\xc3\xa9 \xff", false, "caf\xc3\xa9 \xff"},
        {"line 1\n 2 | x\x1b\r\n", false, "line 1\\x0a 2 | x\\x1b\\x0d\\x0a"},
        {"line 1\n 2 | x\x1b\r\n", true, "line 1\n 2 | x\\x1b\\x0d\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vx::platform::printable(c.in, c.keep_line_breaks), c.out) << c.out;
}

TEST(SettingReport, SwitchReportNamesTheVariableAndItsValue) {
    testing::internal::CaptureStderr();
    vx::platform::report_switch("PSX_HEADLESS_FRAMES", "0x10", "not a positive whole number", "no frame limit");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vantrelix: PSX_HEADLESS_FRAMES=0x10: not a positive whole number; no frame limit\n");
}

}  // namespace
