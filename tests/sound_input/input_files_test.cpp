// The host input files: keybinds.ini (keyboard and mouse binds per player), input.ini (the
// controller mapping) and the [KeyMap] section of config.ini (host hotkeys). Missing files are
// written with their default text byte for byte; reading is lenient, and a line without '=' is
// reported and skipped. Also the stick conversion that turns controller axes into stick bytes.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sound_input/host_keymap.h"
#include "sound_input/input_config.h"
#include "sound_input/psx_keybinds.h"
#include "sound_input/psx_stick.h"
#include "test_util.h"

namespace fs = std::filesystem;

// Checks the three settings readers and the stick conversion by writing small files into a scratch
// directory, loading them, and comparing the resulting tables and the exact text on standard
// error. Loaded settings live in process globals, so each fixture puts back the defaults that
// later tests start from. Loading input.ini also loads the keybinds.ini beside it, which ties
// those two groups together. The operator stands outside the unnamed namespace because vector
// comparison finds it through the namespace of HotkeyBinding.
bool operator==(const HotkeyBinding& a, const HotkeyBinding& b) {
    return a.keycode == b.keycode && a.scancode == b.scancode && a.mods == b.mods;
}

namespace {

using vxtest::read_text;

void write_text(const std::string& path, const std::string& text) {
    vxtest::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Players are numbered from 1 in this interface, hence the start at 1 and the inclusive bound.
void reset_all_keybinds() {
    for (int p = 1; p <= PSX_KEYBINDS_PLAYERS; ++p) psx_keybinds_reset_player(p);
}

// ---- keybinds.ini ----

const char* const KEYBINDS_HEADER =
    "# Vantrelix Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
    "\n";

// The lines follow the order of the bind table, so cross is index 4 and rs_right index 23. The
// arrow keys appear twice, for the D-pad and for the left stick, while the right stick starts
// unbound.
const char* const DEFAULT_PLAYER_BLOCK =
    "up        = Up\n"
    "down      = Down\n"
    "left      = Left\n"
    "right     = Right\n"
    "cross     = X\n"
    "circle    = S\n"
    "square    = Z\n"
    "triangle  = A\n"
    "l1        = Q\n"
    "r1        = W\n"
    "l2        = E\n"
    "r2        = R\n"
    "l3        = T\n"
    "r3        = Y\n"
    "start     = Return\n"
    "select    = Right Shift\n"
    "ls_up     = Up\n"
    "ls_down   = Down\n"
    "ls_left   = Left\n"
    "ls_right  = Right\n"
    "rs_up     = None\n"
    "rs_down   = None\n"
    "rs_left   = None\n"
    "rs_right  = None\n"
    "\n";

// The 5 is written out, so a change in the number of player slots shows up as a difference from
// this text instead of being followed silently.
std::string default_keybinds_text() {
    std::string t = KEYBINDS_HEADER;
    for (int p = 1; p <= 5; ++p) t += "[player" + std::to_string(p) + "]\n" + DEFAULT_PLAYER_BLOCK;
    return t;
}

// Each test gets a new scratch directory, as GoogleTest builds a new fixture object per test. The
// binds are global and are reset on both sides, which also clears what a failed test leaves
// behind.
class Keybinds : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        reset_all_keybinds();
    }
    void TearDown() override { reset_all_keybinds(); }

    // Loads `body` as keybinds.ini; returns what was printed on standard error.
    std::string load(const std::string& body) {
        write_text(dir.file("keybinds.ini"), body);
        testing::internal::CaptureStderr();
        // Passes the path of an input.ini that need not exist: only its directory counts, and
        // keybinds.ini is looked for there.
        psx_keybinds_init(dir.file("input.ini").c_str());
        return testing::internal::GetCapturedStderr();
    }
    // Finds an input by name, so that most tests do not depend on table positions. Returns -1 for
    // a name the table lacks.
    static int idx(const char* name) {
        for (int i = 0; i < psx_keybinds_button_count(); ++i)
            if (std::strcmp(psx_keybinds_button_name(i), name) == 0) return i;
        return -1;
    }
    vxtest::ScratchDir dir;
};

TEST_F(Keybinds, MissingFileIsWrittenWithTheDefaults) {
    // Guards the expected text itself. An accidental edit of the header in this test stops here
    // rather than appearing as a difference in the written file.
    ASSERT_EQ(std::strlen(KEYBINDS_HEADER), 934u);
    testing::internal::CaptureStdout();
    // The trailing slash must not be doubled in the path that is printed and written. The second
    // load passes the same directory without the slash and has to find the same file, now
    // reporting Loaded instead of Wrote.
    psx_keybinds_init((dir.path() + "/").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + dir.file("keybinds.ini") + "\n");
    EXPECT_EQ(read_text(dir.file("keybinds.ini")), default_keybinds_text());

    // Read back, nothing changes.
    testing::internal::CaptureStdout();
    psx_keybinds_init(dir.path().c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + dir.file("keybinds.ini") + "\n");
    // Right Shift is a key name of two words, so this also shows that blanks inside a name survive
    // the round trip.
    for (int p = 1; p <= 5; ++p) EXPECT_EQ(psx_keybinds_get_button(p, idx("select")), SDL_SCANCODE_RSHIFT);
}

// The path is read as a directory if it ends in a separator or if its last part has no dot;
// otherwise the last part is taken off as a file name. The rule looks at the text alone, so the
// existing directory v1.2 without a slash puts the file in its parent.
TEST_F(Keybinds, PathDerivedFromTheArgument) {
    fs::create_directories(dir.file("cfg"));
    fs::create_directories(dir.file("v1.2"));
    const struct {
        std::string arg, file;
    } cases[] = {
        {dir.file("cfg/input.ini"), dir.file("cfg/keybinds.ini")},  // a file: its directory
        {dir.file("cfg"), dir.file("cfg/keybinds.ini")},            // no '.' in the last part: a directory
        {dir.file("v1.2/"), dir.file("v1.2/keybinds.ini")},         // a trailing separator: a directory
        {dir.file("v1.2/x.exe"), dir.file("v1.2/keybinds.ini")},
        {dir.file("v1.2"), dir.file("keybinds.ini")},               // a '.': read as a file name
    };
    for (const auto& c : cases) {
        // Some cases share a target file, so one left by an earlier case would make the check pass
        // without anything being written.
        fs::remove(c.file);
        testing::internal::CaptureStdout();
        psx_keybinds_init(c.arg.c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(fs::exists(c.file)) << c.arg;
    }
}

TEST_F(Keybinds, ParsingEdgeCases) {
    const std::string err = load(
        "; a comment\n"
        "[player1]\n"
        "  CROSS =  X , Mouse1  \n"
        "circle = lmb\n"
        "start = enter\n"
        "square = NoSuchKey\n"
        "triangle =\n"
        "this line has no equals sign\n"
        "l1 = Left Ctrl, Right Ctrl, Space\n"
        "not_an_input = Q\n"
        "r1 = AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAbcd\n"
        "[player2]\n"
        "up = None\ndown = None\nleft = None\nright = None\ncross = None\ncircle = None\nsquare = None\n"
        "triangle = None\nl1 = None\nr1 = None\nl2 = None\nr2 = None\nl3 = None\nr3 = None\nstart = None\n"
        "select = None\nls_up = None\nls_down = None\nls_left = None\nls_right = None\n"
        "[player6]\n"
        "cross = Q\n"
        "[player3]\n"
        "cross = Space\n");
    // Other lines of this text are reported too, so the message is searched for and not compared
    // whole. The number counts the comment and the section line, which makes the bad line the
    // eighth.
    EXPECT_NE(err.find("keybinds.ini:8: no '='; line skipped\n"), std::string::npos) << err;

    EXPECT_EQ(psx_keybinds_get_button(1, idx("cross")), SDL_SCANCODE_X);
    // Mouse buttons share one number space with keyboard scancodes, starting at
    // PSX_BIND_MOUSE_FIRST for Mouse1, so a single integer can hold either kind of bind.
    EXPECT_EQ(psx_keybinds_get_button_alt(1, idx("cross")), PSX_BIND_MOUSE_FIRST);
    EXPECT_EQ(psx_keybinds_get_button(1, idx("circle")), PSX_BIND_MOUSE_FIRST);
    EXPECT_EQ(psx_keybinds_get_button(1, idx("start")), SDL_SCANCODE_RETURN);
    EXPECT_EQ(psx_keybinds_get_button(1, idx("square")), 0) << "unknown names leave the input unbound";
    EXPECT_EQ(psx_keybinds_get_button(1, idx("triangle")), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, idx("l1")), SDL_SCANCODE_LCTRL);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, idx("l1")), 0) << "the second comma starts no third bind";
    EXPECT_EQ(psx_keybinds_get_button(1, idx("r1")), 0) << "a long unknown name";

    // A slot with nothing bound falls back to the defaults.
    EXPECT_EQ(psx_keybinds_get_button(2, idx("cross")), SDL_SCANCODE_X);
    EXPECT_EQ(psx_keybinds_get_button(2, idx("up")), SDL_SCANCODE_UP);
    // [player6] selects nobody: its line reaches no player.
    for (int p = 1; p <= 5; ++p) EXPECT_NE(psx_keybinds_get_button(p, idx("cross")), SDL_SCANCODE_Q) << p;
    // Shows that a valid section after the rejected [player6] is read normally again.
    EXPECT_EQ(psx_keybinds_get_button(3, idx("cross")), SDL_SCANCODE_SPACE);
}

// Each mistake is one line on standard error naming the file, the line and the key, and saying
// what is used instead; lines the rules accept (None, an empty value, the file as written) say
// nothing.
TEST_F(Keybinds, MistakesAreNamedWithFileLineAndKey) {
    // The report is compared with the whole of standard error, so a second message for the same
    // mistake fails the case just as a missing one does.
    const struct {
        std::string body;
        const char* report;  // after "vantrelix: <path>"; null: nothing is reported
        const char* input;   // checked to be unbound after the load, when not null
    } cases[] = {
        {"[player1]\ncross = Xx\n", ":2: cross: unknown key name \"Xx\"; cross is left unbound", "cross"},
        {"[player1]\ncross = X, Mouse9\n", ":2: cross: unknown key name \"Mouse9\"; cross has no second bind", nullptr},
        {"[player1]\ncrss = X\n", ":2: crss: not an input (up, cross, l1, ls_up, ...); ignored", nullptr},
        {"cross = Q\n[player1]\n", ":1: cross: not under a [playerN] section; ignored", nullptr},
        {"[player0]\ncross = Q\n", ":1: [player0]: not a section [player1] to [player5]; its lines are ignored",
         nullptr},
        {"[player1]\n\ncross X\n", ":3: no '='; line skipped", nullptr},
        {"[player1]\ncross = None\ntriangle =\n", nullptr, "cross"},
        {default_keybinds_text(), nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // Starts each case from the default binds, so an input found unbound was unbound by this
        // body and not by the case before it.
        reset_all_keybinds();
        // Standard output and standard error have separate captures, which is why this one can
        // stay open while load() uses the other.
        testing::internal::CaptureStdout();
        const std::string err = load(c.body);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, c.report ? "vantrelix: " + dir.file("keybinds.ini") + c.report + "\n" : "") << c.body;
        if (c.input) {
            EXPECT_EQ(psx_keybinds_get_button(1, idx(c.input)), 0) << c.body;
        }
    }
    // Looks at what the last case left, the default text, where cross has a single key.
    EXPECT_EQ(psx_keybinds_get_button_alt(1, idx("cross")), 0);
}

TEST_F(Keybinds, SaveWritesAlternatesAndReadsBack) {
    // Writes the default file and also settles the path that psx_keybinds_save(), which takes no
    // argument, writes to later.
    psx_keybinds_init(dir.path().c_str());
    psx_keybinds_set_button(2, idx("cross"), SDL_SCANCODE_K);
    // 515 is the bind value for Mouse3, as the saved line below shows.
    psx_keybinds_set_button_alt(2, idx("cross"), 515);
    psx_keybinds_set_button(4, idx("rs_up"), SDL_SCANCODE_I);
    testing::internal::CaptureStdout();
    psx_keybinds_save();
    testing::internal::GetCapturedStdout();
    const std::string text = read_text(dir.file("keybinds.ini"));
    EXPECT_NE(text.find("[player2]\nup        = Up\n"), std::string::npos);
    EXPECT_NE(text.find("cross     = K, Mouse3\n"), std::string::npos);
    EXPECT_NE(text.find("rs_up     = I\n"), std::string::npos);

    // Puts the defaults back in memory, so the values checked afterwards can only have come from
    // the file.
    reset_all_keybinds();
    testing::internal::CaptureStdout();
    psx_keybinds_init(dir.path().c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_keybinds_get_button(2, idx("cross")), SDL_SCANCODE_K);
    EXPECT_EQ(psx_keybinds_get_button_alt(2, idx("cross")), 515);
    EXPECT_EQ(psx_keybinds_get_button(4, idx("rs_up")), SDL_SCANCODE_I);
    EXPECT_EQ(psx_keybinds_get_button(1, idx("cross")), SDL_SCANCODE_X);
}

TEST_F(Keybinds, HeldKeysAndMouseButtonsMakeThePadWord) {
    // Inputs missing from the text keep their default keys, which is why Return and Up still work
    // below although the section names neither.
    load("[player1]\ncross = X, Mouse1\nls_left = J\nls_right = L\nrs_down = K\n");
    uint8_t keys[SDL_NUM_SCANCODES] = {};
    const int cross = idx("cross");
    EXPECT_EQ(cross, 4);
    EXPECT_EQ(psx_keybinds_pad_word_with_mouse(keys, 0, 1), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word_with_mouse(keys, SDL_BUTTON_LMASK, 1), 0xBFFF) << "the left mouse button";
    EXPECT_EQ(psx_keybinds_pad_word_with_mouse(keys, SDL_BUTTON_RMASK, 1), 0xFFFF);
    keys[SDL_SCANCODE_X] = 1;
    EXPECT_EQ(psx_keybinds_pad_word_with_mouse(keys, 0, 1), 0xBFFF) << "or the X key";
    keys[SDL_SCANCODE_RETURN] = keys[SDL_SCANCODE_UP] = 1;
    // Three held inputs clear three bits: Cross 0x4000, Start 0x0008 and Up 0x0010 add up to
    // 0x4018, and its complement is 0xBFE7.
    EXPECT_EQ(psx_keybinds_pad_word_with_mouse(keys, 0, 1), 0xBFE7) << "Start and Up as well";
    EXPECT_EQ(psx_keybinds_dpad_active(keys, 1), 1);
    EXPECT_EQ(psx_keybinds_any_held(keys, 1), 1);

    keys[SDL_SCANCODE_J] = keys[SDL_SCANCODE_L] = keys[SDL_SCANCODE_K] = 1;
    // Starts from the centre because psx_keybinds_sticks() changes just the axes whose keys are
    // held. Right X has no key here and keeps its 0x80.
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    psx_keybinds_sticks(keys, 1, sticks);
    EXPECT_EQ(sticks[0], 255) << "ls_left and ls_right held: the later test wins";
    EXPECT_EQ(sticks[1], 0) << "Up is also ls_up";
    EXPECT_EQ(sticks[2], 0x80);
    EXPECT_EQ(sticks[3], 255);

    // Bad arguments.
    EXPECT_EQ(psx_keybinds_pad_word_with_mouse(nullptr, 0, 1), -1);
    // Valid players are 1 to 5. The failure value -1 lies outside the range 0 to 0xFFFF of real
    // pad words, so a caller can tell it from a pad with nothing held.
    EXPECT_EQ(psx_keybinds_pad_word_with_mouse(keys, 0, 6), -1);
    EXPECT_EQ(psx_keybinds_dpad_active(keys, 0), 0);
    // With all keys up, both queries must return 0 for a valid player, which sets this apart from
    // the 0 given for a bad player number above.
    std::memset(keys, 0, sizeof keys);
    EXPECT_EQ(psx_keybinds_dpad_active(keys, 1), 0);
    EXPECT_EQ(psx_keybinds_any_held(keys, 1), 0);
}

TEST_F(Keybinds, TableAccessors) {
    EXPECT_EQ(psx_keybinds_button_count(), 24);
    EXPECT_STREQ(psx_keybinds_button_name(23), "rs_right");
    EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
    EXPECT_STREQ(psx_keybinds_button_label(24), "?");
    EXPECT_STREQ(psx_keybinds_button_name(-1), "?");
    psx_keybinds_set_button(0, 4, 7);   // ignored
    psx_keybinds_set_button(1, 24, 7);  // ignored
    EXPECT_EQ(psx_keybinds_get_button(0, 4), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, 24), 0);
    // Differs from psx_keybinds_set_button(), which ignores a bad player number. Here player 9
    // changes player 1, so a caller must check the number before setting an alternate.
    psx_keybinds_set_button_alt(9, 4, 7);  // a bad player addresses player 1
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 7);
    // The raw table counts players from 0, unlike the accessors: row 0 is player 1.
    EXPECT_EQ(psx_keybinds_get()[0][4], SDL_SCANCODE_X);
    // The value 0 means unbound, so this takes the Up key away from player 3's D-pad, and the
    // reset of player 1 must not bring it back.
    psx_keybinds_set_button(3, 0, 0);
    psx_keybinds_reset_player(1);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 0);
    EXPECT_EQ(psx_keybinds_get_button(3, 0), 0) << "only the named player is reset";
}

// ---- stick conversion ----

TEST(StickConversion, DeadZoneAndAntiDeadZone) {
    // Past the dead zone the length is rescaled from dz..32767 to anti..32767, and the byte is (v
    // + 32768) / 256 rounded down. For 8001 that is 6000 + 1 * 26767 / 24767, about 6001, and
    // 38769 / 256 gives 151. For -8001 it is 26767 / 256, which gives 104: the two sides are not
    // mirror images around 0x80.
    const struct {
        int x, y, dz, anti;
        uint8_t bx, by;
    } cases[] = {
        {8000, 0, 8000, 0, 0x80, 0x80},      // on the dead zone: centre
        {32767, 0, 8000, 0, 0xFF, 0x80},     // full push
        {-32768, 0, 8000, 0, 0x00, 0x80},
        {8001, 0, 8000, 6000, 151, 0x80},    // just past: starts at the anti-dead zone
        {0, -8001, 8000, 6000, 0x80, 104},
        {20000, 0, 32767, 0, 0x80, 0x80},    // a dead zone above 32,766: always the centre
        {0, -32768, -5, 0, 0x80, 0x00},      // a negative dead zone counts as 0
        {23170, 23170, 0, 0, 218, 218},      // a diagonal keeps its direction
        {30000, 30000, 0, 0, 218, 218},      // beyond the circle: limited to full deflection
        {16384, 0, 0, 40000, 0xFF, 0x80},    // the anti-dead zone is limited to 32,767
    };
    // The dead zone works on the length of the vector and not on each axis. For (30000, 30000) the
    // length is about 42426; limited to 32767 it leaves about 23170 per axis, the same 218 as the
    // case on the circle.
    for (const auto& c : cases) {
        uint8_t x = 0, y = 0;
        psx_stick_to_dualshock(c.x, c.y, c.dz, c.anti, &x, &y);
        EXPECT_EQ(x, c.bx) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
        EXPECT_EQ(y, c.by) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
    }
    psx_stick_to_dualshock(1, 1, 0, 0, nullptr, nullptr);  // null outputs are skipped
}

// ---- input.ini ----

const char* const DEFAULT_INPUT_INI =
    "; Vantrelix input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n"
    "\n"
    "[mapping]\n"
    "up = dpup\ndown = dpdown\nleft = dpleft\nright = dpright\n"
    "cross = a\ncircle = b\nsquare = x\ntriangle = y\n"
    "l1 = leftshoulder\nr1 = rightshoulder\nl2 = lefttrigger\nr2 = righttrigger\n"
    "l3 = leftstick\nr3 = rightstick\nstart = start\nselect = back\n"
    "ls_up = lefty-\nls_down = lefty+\nls_left = leftx-\nls_right = leftx+\n"
    "rs_up = righty-\nrs_down = righty+\nrs_left = rightx-\nrs_right = rightx+\n";

using Sources = std::vector<InputSource>;
// Short names for the tables below, where a source is a kind and an SDL button or axis number:
// {NEG, 0} is the left stick pushed left, {POS, 4} the left trigger.
constexpr int BTN = InputSource::button, POS = InputSource::axis_positive, NEG = InputSource::axis_negative;

// Looks an entry up by name. A missing name is recorded as a failure but the test goes on, because
// the fatal assertions of GoogleTest cannot be used in a function that returns a value.
const PsxButtonMap& entry(const ControllerMap& m, const char* name) {
    for (const PsxButtonMap& e : m)
        if (std::strcmp(e.name, name) == 0) return e;
    // Static, so that the reference handed back stays valid after the return. It has no sources,
    // so checks on it fail or pass without touching bad memory.
    static PsxButtonMap none{};
    ADD_FAILURE() << "no entry " << name;
    return none;
}

// A load changes the shared dead zone, the main map, the maps by GUID and the keyboard binds, and
// TearDown restores all four.
class InputIni : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        // A file without a deadzone line leaves the current value alone, so the tests need a known
        // one to start from.
        controller_deadzone = 3277;
    }
    void TearDown() override {
        controller_deadzone = 3277;
        controller_map = default_controller_map();
        controller_maps_by_guid.clear();
        reset_all_keybinds();
    }
    // Loads `body` as input.ini; returns standard error.
    std::string load(const std::string& body) {
        write_text(ini(), body);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        load_input_config_file(ini());
        // The text on standard output, such as the line about keybinds.ini, is read and dropped to
        // end the capture.
        testing::internal::GetCapturedStdout();
        return testing::internal::GetCapturedStderr();
    }
    std::string ini() const { return dir.file("input.ini"); }
    vxtest::ScratchDir dir;
};

TEST_F(InputIni, MissingFileIsWrittenWithTheDefaultsAndTheBuiltInMapsStay) {
    ASSERT_EQ(std::strlen(DEFAULT_INPUT_INI), 872u);
    // This first load also creates keybinds.ini, which is why the load after the removal of
    // input.ini reports that file as Loaded and not as Wrote.
    load("[mapping]\ncross = b\n[mapping.abc]\ncircle = a\n");  // state to be reset
    fs::remove(ini());
    testing::internal::CaptureStdout();
    load_input_config_file(ini());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_text(ini()), DEFAULT_INPUT_INI);
    EXPECT_TRUE(fs::exists(dir.file("keybinds.ini"))) << "the keyboard binds are loaded beside it";
    EXPECT_NE(out.find("[Keybinds] Loaded " + dir.file("keybinds.ini")), std::string::npos) << out;
    EXPECT_TRUE(controller_maps_by_guid.empty());

    // The ls_ entries have no bit of their own but carry a D-pad bit in digital_bit: ls_left holds
    // 0x0080, the bit of left. The rs_ entries have neither. The order is checked along with the
    // values, since both tables are walked by index.
    const struct {
        const char* name;
        uint16_t bit, digital_bit;
        Sources sources;
    } want[] = {
        {"up", 0x0010, 0, {{BTN, 11}}},        {"down", 0x0040, 0, {{BTN, 12}}},
        {"left", 0x0080, 0, {{BTN, 13}}},      {"right", 0x0020, 0, {{BTN, 14}}},
        {"cross", 0x4000, 0, {{BTN, 0}}},      {"circle", 0x2000, 0, {{BTN, 1}}},
        {"square", 0x8000, 0, {{BTN, 2}}},     {"triangle", 0x1000, 0, {{BTN, 3}}},
        {"l1", 0x0400, 0, {{BTN, 9}}},         {"r1", 0x0800, 0, {{BTN, 10}}},
        {"l2", 0x0100, 0, {{POS, 4}}},         {"r2", 0x0200, 0, {{POS, 5}}},
        {"l3", 0x0002, 0, {{BTN, 7}}},         {"r3", 0x0004, 0, {{BTN, 8}}},
        {"start", 0x0008, 0, {{BTN, 6}}},      {"select", 0x0001, 0, {{BTN, 4}}},
        {"ls_up", 0, 0x0010, {{NEG, 1}}},      {"ls_down", 0, 0x0040, {{POS, 1}}},
        {"ls_left", 0, 0x0080, {{NEG, 0}}},    {"ls_right", 0, 0x0020, {{POS, 0}}},
        {"rs_up", 0, 0, {{NEG, 3}}},           {"rs_down", 0, 0, {{POS, 3}}},
        {"rs_left", 0, 0, {{NEG, 2}}},         {"rs_right", 0, 0, {{POS, 2}}},
    };
    for (size_t i = 0; i < controller_map.size(); ++i) {
        const PsxButtonMap& e = controller_map[i];
        EXPECT_STREQ(e.name, want[i].name);
        EXPECT_EQ(e.bit, want[i].bit) << e.name;
        EXPECT_EQ(e.digital_bit, want[i].digital_bit) << e.name;
        EXPECT_EQ(e.sources, want[i].sources) << e.name;
    }
    EXPECT_EQ(controller_deadzone, 3277);

    // The written file reads back to the same maps.
    load_input_config_file(ini());
    EXPECT_EQ(entry(controller_map, "ls_left").sources, (Sources{{NEG, 0}}));
}

TEST_F(InputIni, SourceLists) {
    // A list keeps its order and its duplicates. A stick axis without a direction gives no source,
    // while a trigger without one counts as positive, so lt equals lefttrigger+. Names such as
    // lsleft already contain their direction, and a sign after them is ignored.
    const struct {
        const char* text;
        Sources sources;
    } cases[] = {
        {"a, b", {{BTN, 0}, {BTN, 1}}},
        {"none", {}},
        {"disabled, , NONE", {}},
        {"A , Y", {{BTN, 0}, {BTN, 3}}},                 // trimmed and lower-cased
        {"view, select, back", {{BTN, 4}, {BTN, 4}, {BTN, 4}}},  // duplicates stay
        {"guide, menu, lb, rb, l1, r1", {{BTN, 5}, {BTN, 6}, {BTN, 9}, {BTN, 10}, {BTN, 9}, {BTN, 10}}},
        {"dpadup, dpaddown, dpadleft, dpadright", {{BTN, 11}, {BTN, 12}, {BTN, 13}, {BTN, 14}}},
        {"leftx", {}},                                    // a stick axis needs a direction
        {"leftx-, righty+", {{NEG, 0}, {POS, 3}}},
        {"lefttrigger-, lt, r2+, rt-", {{NEG, 4}, {POS, 4}, {POS, 5}, {NEG, 5}}},
        {"lsleft+, lsup, rsright-, rsdown", {{NEG, 0}, {NEG, 1}, {POS, 2}, {POS, 3}}},  // fixed directions
        {"leftx\xE2\x88\x92", {}},                         // U+2212 is no direction
        {"a+", {{BTN, 0}}},                               // a direction on a button is dropped
        {"paddle1, misc1", {{BTN, 16}, {BTN, 15}}},       // SDL's own button names
        {"+", {}},
        {"nosuchthing, x", {{BTN, 2}}},
    };
    // An empty result is a valid outcome: none, blanks and unknown names add nothing, and the
    // remaining names of the list still count.
    for (const auto& c : cases) EXPECT_EQ(parse_source_list(c.text), c.sources) << c.text;
}

TEST_F(InputIni, MappingSectionsAndEdgeCases) {
    // The order of sections matters. A GUID section starts as a copy of the main map as it stands
    // at that point, so lines of [mapping] that come later do not reach it.
    const std::string err = load(
        "[Mapping.ABCDEF]  ; before [mapping]: a copy of the built-in map\n"
        "square = y\n"
        "[ mapping ]\n"
        "Cross = a, b   # either presses Cross\n"
        "circle = none\n"
        "l2 = lefttrigger-\n"
        "ls_left = leftx\n"
        "unknown_entry = a\n"
        "a line without an equals sign\n"
        "[mapping.0123]\n"
        "triangle = start\n"
        "[other]\n"
        "cross = x\n"
        "[controller]\n"
        "deadzone = 99999\n");
    EXPECT_NE(err.find("input.ini:9: no '='; line skipped\n"), std::string::npos) << err;
    EXPECT_EQ(entry(controller_map, "cross").sources, (Sources{{BTN, 0}, {BTN, 1}}));
    EXPECT_TRUE(entry(controller_map, "circle").sources.empty());
    EXPECT_EQ(entry(controller_map, "l2").sources, (Sources{{NEG, 4}}));
    // A source that is refused leaves the input without any, and the default leftx- does not come
    // back.
    EXPECT_TRUE(entry(controller_map, "ls_left").sources.empty());
    // Still on X: the line square = y belonged to the GUID section, and cross = x under [other]
    // reached no map either.
    EXPECT_EQ(entry(controller_map, "square").sources, (Sources{{BTN, 2}}));

    ASSERT_EQ(controller_maps_by_guid.size(), 2u);
    // The section was written as ABCDEF. GUID keys are stored in lower case, so lookups have to
    // use lower case as well.
    const ControllerMap& early = controller_maps_by_guid.at("abcdef");
    EXPECT_EQ(entry(early, "square").sources, (Sources{{BTN, 3}}));
    EXPECT_EQ(entry(early, "cross").sources, (Sources{{BTN, 0}})) << "copied before [mapping] changed it";
    const ControllerMap& late = controller_maps_by_guid.at("0123");
    EXPECT_EQ(entry(late, "cross").sources, (Sources{{BTN, 0}, {BTN, 1}})) << "copied after";
    EXPECT_EQ(entry(late, "triangle").sources, (Sources{{BTN, 6}}));
    // 99999 is limited to the largest axis value.
    EXPECT_EQ(controller_deadzone, 32767);
}

TEST_F(InputIni, MistakesAreNamedWithFileLineAndKey) {
    // Each report names what happens instead, and that depends on the state so far. After enabled
    // = no, the bad word in the next line keeps controllers off, whereas a bad word on its own
    // leaves them on.
    const struct {
        const char* body;
        const char* report;  // after "vantrelix: <path>"; null: nothing is reported
    } cases[] = {
        {"[mapping]\ncross = aa\n", ":2: cross: unknown source \"aa\"; cross is left unmapped"},
        {"[mapping]\ncross = a, bb\n", ":2: cross: unknown source \"bb\"; left out; the others on the line are used"},
        {"[mapping]\nls_up = lefty\n", ":2: ls_up: \"lefty\" needs a direction (lefty+ or lefty-); ls_up is left unmapped"},
        {"[mapping.ab12]\ncrss = a\n", ":2: crss: not an input (up, cross, l1, ls_up, ...); ignored"},
        {"[maping]\ncross = a\n", ":1: [maping]: not a section [controller], [mapping] or [mapping.<guid>]; its lines are ignored"},
        {"[controller]\nenabled = maybe\n", ":2: enabled: \"maybe\" is not true/false, yes/no, on/off or 1/0; controllers stay on"},
        {"[controller]\nenabled = no\nenabled = nope\n", ":3: enabled: \"nope\" is not true/false, yes/no, on/off or 1/0; controllers stay off"},
        {"[controller]\ndeadzone = abc\n", ":2: deadzone: \"abc\" is not a whole number; 0 is used"},
        {"[controller]\ndeadzone = 3000x\n", ":2: deadzone: \"3000x\" is not a whole number; 3000 is used"},
        {"[controller]\ndeadzone = 40000\n", ":2: deadzone: \"40000\" is outside 0..32767; 32767 is used"},
        {"[controller]\ndeadzon = 100\n", ":2: deadzon: unknown key in [controller]; ignored"},
        {"[controller]\ndevice = 1\ndeadzone = 0\n[mapping]\ncross = none\ncircle = a, b\n", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(load(c.body), c.report ? "vantrelix: " + ini() + c.report + "\n" : "") << c.body;
    EXPECT_EQ(load(default_input_ini_text()), "") << "the file as written reads back without a word";
}

// Switching controllers off empties the sources in the main map and in the maps by GUID alike, so
// a GUID section cannot bring a controller back. When the key is repeated the last valid word
// wins: 0 followed by yes leaves the sources in place.
TEST_F(InputIni, ControllerSwitchAndDeadZone) {
    const struct {
        const char* controller_lines;
        bool sources_left;
        int deadzone;
    } cases[] = {
        {"enabled = off\n", false, 3277},
        {"enabled = NO\ndeadzone = -5\n", false, 0},
        {"enabled = 0\nenabled = yes\ndeadzone = 1234\n", true, 1234},
        {"enabled = maybe\ndeadzone = abc\n", true, 0},  // an unknown word leaves the switch on
        {"device = 3\n", true, 3277},
    };
    for (const auto& c : cases) {
        // Cases without a deadzone line expect 3277, which would otherwise be the value left by
        // the case before.
        controller_deadzone = 3277;
        load(std::string("[mapping.ff00]\ncross = b\n[controller]\n") + c.controller_lines);
        EXPECT_EQ(!entry(controller_map, "cross").sources.empty(), c.sources_left) << c.controller_lines;
        EXPECT_EQ(!entry(controller_maps_by_guid.at("ff00"), "cross").sources.empty(), c.sources_left)
            << c.controller_lines;
        EXPECT_EQ(controller_deadzone, c.deadzone) << c.controller_lines;
    }
}

// The new list replaces the old one, so r3 no longer answers to rightstick. An unknown name must
// change no entry, which the comparison with a fresh default map confirms for all entries but r3.
TEST_F(InputIni, ApplySourcesByName) {
    ControllerMap m = default_controller_map();
    apply_sources_to_map(m, "r3", "x, y");
    apply_sources_to_map(m, "nothing", "a");
    EXPECT_EQ(entry(m, "r3").sources, (Sources{{BTN, 2}, {BTN, 3}}));
    ControllerMap untouched = default_controller_map();
    for (size_t i = 0; i < m.size(); ++i) {
        if (std::strcmp(m[i].name, "r3") == 0) continue;
        EXPECT_EQ(m[i].sources, untouched[i].sources) << m[i].name;
    }
}

// ---- config.ini [KeyMap] ----

class Hotkeys : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
    // Loading a null path restores the default keys, so hotkeys set by one test do not reach the
    // next.
    void TearDown() override { host_keymap_load(nullptr); }
    std::string load(const std::string& body) {
        write_text(dir.file("config.ini"), body);
        testing::internal::CaptureStderr();
        host_keymap_load(dir.file("config.ini").c_str());
        return testing::internal::GetCapturedStderr();
    }
    // Copies the bindings into a vector so that they compare by value. The action must be a valid
    // one, because host_keymap_action() returns null for others and the result is used unchecked.
    static std::vector<HotkeyBinding> bindings(int action) {
        const HotkeyAction* a = host_keymap_action(action);
        return std::vector<HotkeyBinding>(a->bindings, a->bindings + a->count);
    }
    // The size tells host_keymap_label() how much of the buffer it may use; a test can pass less
    // than 32 to see a label cut, but must not pass more. The returned string is a copy, so the
    // local buffer may go away.
    static std::string label(int action, size_t size = 32) {
        char buf[32];
        return host_keymap_label(action, buf, size);
    }
    vxtest::ScratchDir dir;
};

// Each group covers the left and the right key: Ctrl is 0x0040 | 0x0080. Bindings store the whole
// group, so either side satisfies them.
constexpr int SHIFT = 0x0003, CTRL = 0x00C0, ALT = 0x0300;

TEST_F(Hotkeys, DefaultsWithoutAFile) {
    host_keymap_load(nullptr);
    EXPECT_EQ(bindings(HOTKEY_FULLSCREEN),
              (std::vector<HotkeyBinding>{{SDLK_RETURN, SDL_SCANCODE_RETURN, ALT}, {SDLK_f, SDL_SCANCODE_F, CTRL}}));
    EXPECT_EQ(bindings(HOTKEY_TURBO), (std::vector<HotkeyBinding>{{SDLK_TAB, SDL_SCANCODE_TAB, 0}}));
    EXPECT_EQ(bindings(HOTKEY_VOLUME_UP), (std::vector<HotkeyBinding>{{SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0}}));
    EXPECT_EQ(bindings(HOTKEY_VOLUME_DOWN), (std::vector<HotkeyBinding>{{SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0}}));
    // Shares the F key with the second binding of Fullscreen. The two stay apart because modifiers
    // have to match exactly.
    EXPECT_EQ(bindings(HOTKEY_DISPLAY_PERF), (std::vector<HotkeyBinding>{{SDLK_f, SDL_SCANCODE_F, 0}}));
    EXPECT_TRUE(bindings(HOTKEY_REWIND).empty());
    EXPECT_EQ(bindings(HOTKEY_SAVE_STATE_MENU), (std::vector<HotkeyBinding>{{SDLK_F7, SDL_SCANCODE_F7, 0}}));
    EXPECT_EQ(bindings(HOTKEY_SCANLINES), (std::vector<HotkeyBinding>{{SDLK_F6, SDL_SCANCODE_F6, 0}}));
    host_keymap_load(dir.file("missing.ini").c_str());
    EXPECT_EQ(bindings(HOTKEY_TURBO).size(), 1u);
    // HOTKEY_COUNT is one past the last action and has no entry.
    EXPECT_EQ(host_keymap_action(HOTKEY_COUNT), nullptr);
}

TEST_F(Hotkeys, KeyMapSection) {
    const std::string err = load(
        "[General]\nTurbo = F1\n"
        "  [keymap]\n"
        "  Fullscreen = F11, ctrl+shift+f, alt+Return, F12, F10\n"
        "turbo = None\n"
        "Rewind = None\n"
        "VolumeUp = Keypad +\n"
        "VolumeDown = Bogus Key\n"
        "DisplayPerf = Alt+Shift+ALT+p, (UNBOUND), \n"
        "Teleport = T\n"
        "a line without equals\n"
        "# Scanlines = F2\n"
        "[KeyMap2]\nScanlines = F3\n");
    // A valid list replaces the defaults rather than adding to them. An action holds at most four
    // keys, so F12 is the last one kept.
    EXPECT_EQ(bindings(HOTKEY_FULLSCREEN),
              (std::vector<HotkeyBinding>{{SDLK_F11, SDL_SCANCODE_F11, 0},
                                          {SDLK_f, SDL_SCANCODE_F, SHIFT | CTRL},
                                          {SDLK_RETURN, SDL_SCANCODE_RETURN, ALT},
                                          {SDLK_F12, SDL_SCANCODE_F12, 0}}))
        << "the fifth key is dropped";
    EXPECT_EQ(bindings(HOTKEY_TURBO), (std::vector<HotkeyBinding>{{SDLK_TAB, SDL_SCANCODE_TAB, 0}}))
        << "None keeps the default; [General] does not count";
    EXPECT_TRUE(bindings(HOTKEY_REWIND).empty());
    // The plus sign is also what separates modifiers from the key, so a name that ends in one has
    // to be recognised as a whole.
    EXPECT_EQ(bindings(HOTKEY_VOLUME_UP), (std::vector<HotkeyBinding>{{SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0}}));
    EXPECT_EQ(bindings(HOTKEY_VOLUME_DOWN), (std::vector<HotkeyBinding>{{SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0}}))
        << "an unknown key leaves the default";
    // Alt given twice counts once, and the order of modifiers is free. The unbound word and the
    // empty item after the last comma add no binding.
    EXPECT_EQ(bindings(HOTKEY_DISPLAY_PERF), (std::vector<HotkeyBinding>{{SDLK_p, SDL_SCANCODE_P, ALT | SHIFT}}));
    EXPECT_EQ(bindings(HOTKEY_SCANLINES), (std::vector<HotkeyBinding>{{SDLK_F6, SDL_SCANCODE_F6, 0}}))
        << "[KeyMap2] is another section";
    // Line numbers count from the top of the file, including the [General] lines that have no
    // effect on hotkeys.
    EXPECT_NE(err.find("config.ini:8: VolumeDown: unknown key name \"Bogus Key\"; VolumeDown keeps its default keys\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("config.ini:11: no '='; line skipped\n"), std::string::npos) << err;
}

TEST_F(Hotkeys, MistakesAreNamedWithFileLineAndKey) {
    // The consequence in a report depends on the action: Turbo has default keys to keep, while
    // Rewind has none and stays unbound. In these literals a hex escape takes in all hex digits
    // that follow it, so text placed after one must not begin with a digit or a letter from a to
    // f.
    const struct {
        const char* body;
        const char* report;  // after "vantrelix: <path>"; null: nothing is reported
    } cases[] = {
        {"[KeyMap]\nTurbo = Tabb\n", ":2: Turbo: unknown key name \"Tabb\"; Turbo keeps its default keys"},
        {"[KeyMap]\nRewind = Ctrl+Rr\n", ":2: Rewind: unknown key name \"Rr\"; Rewind stays unbound"},
        {"[KeyMap]\nTurbo = Tab, Tabb\n", ":2: Turbo: unknown key name \"Tabb\"; left out"},
        {"[KeyMap]\nTurbo = F1, F2, F3, F4, Shift+F5\n", ":2: Turbo: more than 4 keys; \"Shift+F5\" is left out"},
        {"[KeyMap]\n\nTurbbo = Tab\n",
         ":3: Turbbo: not a hotkey action (Fullscreen, Turbo, VolumeUp, VolumeDown, DisplayPerf, Rewind, "
         "SaveStateMenu, Scanlines); ignored"},
        {"[KeyMap]\nturbo = none\nRewind = (unbound)\n[Other]\nTurbbo = x\n", nullptr},
        // A garbage line's control bytes and DEL are shown escaped, never sent to the terminal.
        {"[KeyMap]\nTur\x1b[2Jbo\x7f = Tab\n",
         ":2: Tur\\x1b[2Jbo\\x7f: not a hotkey action (Fullscreen, Turbo, VolumeUp, VolumeDown, DisplayPerf, Rewind, "
         "SaveStateMenu, Scanlines); ignored"},
        {"[KeyMap]\nTurbo = \x1b]0;title\x07\x7f\n",
         ":2: Turbo: unknown key name \"\\x1b]0;title\\x07\\x7f\"; Turbo keeps its default keys"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(load(c.body), c.report ? "vantrelix: " + dir.file("config.ini") + c.report + "\n" : "") << c.body;
}

TEST_F(Hotkeys, Matching) {
    host_keymap_load(nullptr);
    // A key matches by its keycode or by its scancode, so either may be 0. Shift, Ctrl and Alt
    // must be held exactly as bound, and a surplus one prevents the match. Caps Lock, Num Lock and
    // the GUI keys are not looked at.
    const struct {
        int action, keycode, scancode, mods, match;
    } cases[] = {
        {HOTKEY_FULLSCREEN, SDLK_f, SDL_SCANCODE_F, KMOD_LCTRL, 1},
        {HOTKEY_FULLSCREEN, SDLK_f, SDL_SCANCODE_F, KMOD_RCTRL | KMOD_CAPS | KMOD_NUM, 1},  // lock keys ignored
        {HOTKEY_FULLSCREEN, SDLK_f, SDL_SCANCODE_F, 0, 0},
        {HOTKEY_DISPLAY_PERF, SDLK_f, SDL_SCANCODE_F, 0, 1},
        {HOTKEY_DISPLAY_PERF, SDLK_f, SDL_SCANCODE_F, KMOD_LCTRL, 0},
        {HOTKEY_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_RALT, 1},
        {HOTKEY_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_RALT | KMOD_LSHIFT, 0},  // exact groups
        {HOTKEY_TURBO, 0, SDL_SCANCODE_TAB, 0, 1},        // the scancode alone matches
        {HOTKEY_TURBO, SDLK_TAB, 0, 0, 1},
        {HOTKEY_TURBO, SDLK_TAB, 0, KMOD_GUI, 1},
        {HOTKEY_REWIND, SDLK_TAB, SDL_SCANCODE_TAB, 0, 0},  // no bindings
        {HOTKEY_COUNT, SDLK_TAB, SDL_SCANCODE_TAB, 0, 0},
        {-1, SDLK_TAB, SDL_SCANCODE_TAB, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_keymap_match_event(c.action, c.keycode, c.scancode, c.mods), c.match)
            << "action " << c.action << " key " << c.keycode << " mods " << c.mods;
    // This form has no scancode argument and matches by keycode alone.
    EXPECT_EQ(host_keymap_match(HOTKEY_SCANLINES, SDLK_F6, 0), 1);
    EXPECT_EQ(host_keymap_match(HOTKEY_SCANLINES, SDLK_F6, KMOD_SHIFT), 0);

    // The polling form reads an array indexed by scancode instead of a key event, and modifiers
    // are passed separately. Holding Alt therefore stops Turbo even while Tab is down, and a null
    // array counts as no key held.
    uint8_t keys[SDL_NUM_SCANCODES] = {};
    EXPECT_EQ(host_keymap_down(HOTKEY_TURBO, keys, 0), 0);
    keys[SDL_SCANCODE_TAB] = 1;
    EXPECT_EQ(host_keymap_down(HOTKEY_TURBO, keys, 0), 1);
    EXPECT_EQ(host_keymap_down(HOTKEY_TURBO, keys, KMOD_ALT), 0);
    EXPECT_EQ(host_keymap_down(HOTKEY_TURBO, nullptr, 0), 0);
}

TEST_F(Hotkeys, Labels) {
    load("[KeyMap]\n"
         "Fullscreen = Ctrl+Shift+F1\n"
         "Turbo = /\n"
         "VolumeUp = Alt+=\n"
         "VolumeDown = Keypad -\n"
         "DisplayPerf = p\n"
         "Rewind = [\n"
         "Scanlines = '\n");
    // Letters are shown in upper case and some punctuation keys as words, while modifiers keep
    // their mixed case and come before the key. F7 is the default of an action that the loaded
    // text does not mention.
    const struct {
        int action;
        const char* label;
    } cases[] = {
        {HOTKEY_FULLSCREEN, "Ctrl+Shift+F1"},
        {HOTKEY_TURBO, "SLASH"},
        {HOTKEY_VOLUME_UP, "Alt+EQUAL"},
        {HOTKEY_VOLUME_DOWN, "KEYPAD -"},
        {HOTKEY_DISPLAY_PERF, "P"},
        {HOTKEY_REWIND, "LBRK"},
        {HOTKEY_SAVE_STATE_MENU, "F7"},
        {HOTKEY_SCANLINES, "APOS"},
    };
    for (const auto& c : cases) EXPECT_EQ(label(c.action), c.label) << c.action;
    // A size of 6 leaves room for five characters and the terminator.
    EXPECT_EQ(label(HOTKEY_FULLSCREEN, 6), "Ctrl+") << "cut to the buffer";
    // With no buffer, or a size of 0, the result is an empty string and not null, so a caller can
    // print it directly.
    EXPECT_STREQ(host_keymap_label(HOTKEY_TURBO, nullptr, 8), "");
    char buf[4] = "xyz";
    EXPECT_STREQ(host_keymap_label(HOTKEY_TURBO, buf, 0), "");

    host_keymap_load(nullptr);
    EXPECT_EQ(label(HOTKEY_REWIND), "") << "an action without keys";
}

TEST_F(Hotkeys, ConfigIniBesideTheExecutableFirst) {
    fs::create_directories(dir.file("exe"));
    write_text(dir.file("exe/config.ini"), "[KeyMap]\nTurbo = F2\n");
    host_keymap_load_beside(dir.file("exe"));
    EXPECT_EQ(bindings(HOTKEY_TURBO), (std::vector<HotkeyBinding>{{SDLK_F2, SDL_SCANCODE_F2, 0}}));
    host_keymap_load_beside(dir.file("elsewhere"));  // the working directory holds none here
    // F2 from the previous load is gone: each load begins from the defaults, and keys from an
    // earlier file are not carried over.
    EXPECT_EQ(bindings(HOTKEY_TURBO), (std::vector<HotkeyBinding>{{SDLK_TAB, SDL_SCANCODE_TAB, 0}}));
}

}  // namespace
