// A guest program of our own (fixtures/xlate/xlate_guest.c), run in the interpreter, prints two
// Shift-JIS messages through its print routine. The dispatch of that routine is where the
// translation module looks: with a table for the first message the routine is handed the
// translation and the program's line buffer holds it; the second message, which no table knows,
// is printed as it is and lands in the capture inventory.
#include <string>

#include "interp/guest_machine.h"
#include "xlate_test_util.h"

using nlohmann::json;

namespace {

struct GuestXlate : vxtest::XlateTest {
    struct Run {
        std::string line[2];
        uint32_t msg[2] = {};
    };

    Run run() {
        vxtest::GuestMachine m;
        Run r;
        if (!m.load_exe(std::string(VX_TEST_BIN_DIR) + "/xlate_guest.exe")) {
            ADD_FAILURE() << "xlate_guest.exe missing";
            return r;
        }
        m.run();
        EXPECT_EQ(vxtest::mailbox(0), 0x600DC0DEu) << "the program ran to its end";
        for (int i = 0; i < 2; ++i) {
            r.line[i] = ram(vxtest::mailbox(2 + i), 16).c_str();
            r.msg[i] = vxtest::mailbox(4 + i);
        }
        return r;
    }
};

TEST_F(GuestXlate, PrintedTextIsTranslated) {
    table("hello.toml", std::string("[[entry]]\nsrc_hex = \"") + vxtest::k_hello_hex + "\"\nen = \"Hi!\"\n");
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    init("en");
    unsetenv("PSX_XLATE_CAPTURE");
    const Run r = run();
    EXPECT_EQ(r.line[0], "\x82\x67\x82\x89\x81\x49") << "the print routine was handed the translation";
    EXPECT_EQ(r.line[1], "\x83\x41\x83\x43\x83\x45\x83\x47") << "no table entry: printed as it is";
    EXPECT_EQ(ram(r.msg[0], 10), vxtest::k_hello_sjis) << "the game's own string is untouched";
    EXPECT_EQ(report("stats")["hits"], 1);

    const json inv = report("inventory");
    ASSERT_EQ(inv.size(), 2u);
    for (const json& rec : inv) {
        if (rec["xl"] != true) continue;  // the other one stays in a1 and is seen again later
        EXPECT_EQ(rec["pc"], "8000f000") << "seen entering the print routine";
        EXPECT_EQ(rec["count"], 1);
        EXPECT_EQ(rec["hex"], vxtest::k_hello_hex);
    }
    const json todo = report("todo");
    ASSERT_EQ(todo.size(), 1u);
    EXPECT_EQ(todo[0]["hex"], "8341834383458347");
    char addr[9];
    std::snprintf(addr, sizeof addr, "%08x", r.msg[1]);
    EXPECT_EQ(todo[0]["addr"], addr);
}

TEST_F(GuestXlate, SourceLanguagePrintsTheOriginal) {
    table("hello.toml", std::string("[[entry]]\nsrc_hex = \"") + vxtest::k_hello_hex + "\"\nen = \"Hi!\"\n");
    init("jp");
    const Run r = run();
    EXPECT_EQ(r.line[0], vxtest::k_hello_sjis);
    EXPECT_EQ(report("stats")["hits"], 0);
}

}  // namespace
