// The overlay pipeline's start-up and the capture store's location: the environment variables and
// the environment files in their order and with their line rules, the folder made for the store;
// then the start-up's choices: no toolchain and no command, the environment's command and switch,
// the native block list, the history folder, the built command's text, and the one error that
// ends the start-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "frontend/overlay_startup.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_backend.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// Environment variables belong to the whole process, so a value left by one test, or inherited
// from the shell, would change the next result. The fixture therefore clears these names both
// before and after each test.
const char* const kSwitches[] = {"PSX_OVERLAY_CAPTURES",        "PSX_OVERLAY_CAPTURE_ROOT",
                                 "PSX_OVERLAY_AUTOCOMPILE_CMD", "PSX_OVERLAY_AUTOCOMPILE_OFF",
                                 "PSX_OVERLAY_AUTOCOMPILE_CWD", "PSX_OVERLAY_BACKEND"};

// Makes the parent folders first, because an output stream does not create them. The stream is a
// temporary, so the file is flushed and closed when the statement ends, before a following
// resolve() looks at it. Existing content is replaced, not appended to.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// The project r and the executable's folder e lie in separate branches of the scratch folder, and
// e is three levels deep, so a file can be put above e without landing in r. Both paths are built
// from scratch, which must stay declared before them.
struct Location : ::testing::Test {
    vxtest::ScratchDir scratch;
    fs::path r = fs::path(scratch.path()) / "project";
    fs::path e = fs::path(scratch.path()) / "a" / "b" / "exe";

    void SetUp() override {
        for (const char* v : kSwitches) unsetenv(v);
        fs::create_directories(r);
        fs::create_directories(e);
    }
    void TearDown() override {
        for (const char* v : kSwitches) unsetenv(v);
    }
    fs::path resolve() { return resolve_overlay_capture_path(r, e, "SLUS-00000"); }
};

TEST_F(Location, TheEnvironmentWinsOverEveryFile) {
    write(r / ".vantrelix.env", "PSX_OVERLAY_CAPTURES=from_file.json\n");
    EXPECT_EQ(resolve(), r / "from_file.json");
    setenv("PSX_OVERLAY_CAPTURE_ROOT", "captures", 1);
    EXPECT_EQ(resolve(), r / "captures" / "SLUS-00000" / "overlay_captures.json");
    // Resolving is more than a lookup: with a capture root set, the folder for the game id exists
    // once resolve() has returned.
    EXPECT_TRUE(fs::is_directory(r / "captures" / "SLUS-00000"));
    // The capture root is still set here, which is what makes this a test of precedence. Joined to
    // r the value is r/store/../x.json, which reduces to r/x.json by text alone; no folder named
    // store is needed.
    setenv("PSX_OVERLAY_CAPTURES", "store/../x.json", 1);
    EXPECT_EQ(resolve(), r / "x.json") << "the file variable wins over the root, in lexically normal form";
    setenv("PSX_OVERLAY_CAPTURES", (r / "abs.json").c_str(), 1);
    EXPECT_EQ(resolve(), r / "abs.json");
}

// The steps build on each other: files written earlier stay in place, so each new expectation also
// shows which file wins over those already there. Reordering the steps would change what they
// prove.
TEST_F(Location, EnvironmentFilesAreSearchedInOrder) {
    EXPECT_EQ(resolve(), e / "overlay_captures.json") << "nothing configured";
    // A file two levels above E: relative to its own folder.
    write(e.parent_path().parent_path() / ".vantrelix.env", "PSX_OVERLAY_CAPTURES=rel/c.json\n");
    EXPECT_EQ(resolve(), e.parent_path().parent_path() / "rel" / "c.json");
    // .env beside a parent of E is never read; .env in R is.
    write(e.parent_path() / ".env", "PSX_OVERLAY_CAPTURES=wrong.json\n");
    EXPECT_EQ(resolve(), e.parent_path().parent_path() / "rel" / "c.json");
    write(r / ".env", "PSX_OVERLAY_CAPTURE_ROOT=root\n");
    EXPECT_EQ(resolve(), r / "root" / "SLUS-00000" / "overlay_captures.json");
    // R/.vantrelix.env with only an unrelated name: the search goes on with R/.env.
    write(r / ".vantrelix.env", "OTHER=1\n");
    EXPECT_EQ(resolve(), r / "root" / "SLUS-00000" / "overlay_captures.json");
}

TEST_F(Location, LinesFollowTheirRules) {
    // The rows show that blanks and a carriage return around name and value are dropped, and that
    // quotes go only as a matching pair, so the mixed pair stays in the file name. Names are
    // case-sensitive, an export prefix is not understood, the last assignment wins, and the first
    // equals sign splits the line: a=b.json survives whole.
    struct Case {
        const char* text;
        const char* store;  // relative to R; "" for the default beside E
    } cases[] = {
        {"# PSX_OVERLAY_CAPTURES=no.json\n\nPSX_OVERLAY_CAPTURES\n", ""},
        {"  PSX_OVERLAY_CAPTURES = spaced.json  \r\n", "spaced.json"},
        {"PSX_OVERLAY_CAPTURES=\"quoted.json\"\n", "quoted.json"},
        {"PSX_OVERLAY_CAPTURES='single.json'\n", "single.json"},
        {"PSX_OVERLAY_CAPTURES=\"mixed.json'\n", "\"mixed.json'"},
        {"export PSX_OVERLAY_CAPTURES=exported.json\n", ""},
        {"psx_overlay_captures=lower.json\n", ""},
        {"PSX_OVERLAY_CAPTURES=first.json\nPSX_OVERLAY_CAPTURES=last.json\n", "last.json"},
        {"PSX_OVERLAY_CAPTURES=a=b.json\n", "a=b.json"},
    };
    for (const Case& c : cases) {
        write(r / ".vantrelix.env", c.text);
        EXPECT_EQ(resolve(), c.store[0] ? r / c.store : e / "overlay_captures.json") << c.text;
    }
}

TEST_F(Location, AStoreFolderThatCannotBeMadeFallsBackBesideTheExecutable) {
    // A regular file takes the name that the store's parent folder needs, so creating that folder
    // fails whatever rights the test runs with.
    write(r / "blocked", "a file, not a folder");
    setenv("PSX_OVERLAY_CAPTURES", "blocked/store.json", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve(), e / "overlay_captures.json");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The text after the last colon is the reason for the failure and is left unchecked.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("vantrelix: cannot create overlay capture store " +
                                                                (r / "blocked").string() + ": ",
                                                            0),
              0u);
}

// A recognised override replaces the wish, even when it is auto; foo and the empty string leave
// the wish standing. An unknown or missing wish counts as auto, which takes gcc when the toolchain
// flag is 1 and tcc when it is 0. An explicit gcc stays gcc even with the flag at 0.
TEST(Backend, TheWishTheOverrideAndTheToolchainDecide) {
    const struct {
        const char* wish;      // null: none configured
        const char* override;  // null: PSX_OVERLAY_BACKEND unset
        int gcc_toolchain;
        int effective;
        const char* message;
    } cases[] = {
        {"gcc", nullptr, 0, OVERLAY_BACKEND_GCC, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
        {"tcc", nullptr, 1, OVERLAY_BACKEND_TCC, "backend resolved: want=tcc effective=tcc (gcc_toolchain=1)"},
        {"auto-no-gcc", nullptr, 1, OVERLAY_BACKEND_TCC,
         "backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=1)"},
        {nullptr, nullptr, 1, OVERLAY_BACKEND_GCC, "backend resolved: want=auto effective=gcc (gcc_toolchain=1)"},
        {"anything", nullptr, 0, OVERLAY_BACKEND_TCC, "backend resolved: want=auto effective=tcc (gcc_toolchain=0)"},
        {"gcc", "tcc", 1, OVERLAY_BACKEND_TCC, "backend resolved: want=tcc effective=tcc (gcc_toolchain=1)"},
        {"gcc", "foo", 0, OVERLAY_BACKEND_GCC, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
        {"auto-no-gcc", "foo", 1, OVERLAY_BACKEND_TCC,
         "backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=1)"},
        {"tcc", "auto", 1, OVERLAY_BACKEND_GCC, "backend resolved: want=auto effective=gcc (gcc_toolchain=1)"},
        {"gcc", "", 0, OVERLAY_BACKEND_GCC, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
    };
    for (const auto& c : cases) {
        // A row without an override must remove the variable, or it would inherit the value set by
        // an earlier row.
        if (c.override) setenv("PSX_OVERLAY_BACKEND", c.override, 1);
        else unsetenv("PSX_OVERLAY_BACKEND");
        // The resolve call has to come first: the message and the active backend checked below are
        // the state it leaves behind.
        EXPECT_EQ(overlay_backend_resolve(c.wish, c.gcc_toolchain), c.effective) << (c.wish ? c.wish : "(none)");
        EXPECT_STREQ(overlay_backend_last_msg(), c.message);
        EXPECT_EQ(overlay_backend_active(), c.effective);
    }
    // This test does not use the Location fixture, so it has to clean up the variable itself.
    unsetenv("PSX_OVERLAY_BACKEND");
    EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
    EXPECT_STREQ(overlay_backend_name(0), "auto");
}

struct Startup : Location {
    OverlayStartupInputs in;
    void SetUp() override {
        Location::SetUp();
        setenv("PSX_OVERLAY_IMAGE_WARM", "0", 1);
        in.exe_dir = e;
        in.project_root = r;
        in.game_id = "SLUS-00000";
    }
    // The pipeline's parts keep process-wide state that would carry into the next start-up. They
    // are reset while the scratch folder's owner is still alive, since fixture members are
    // destroyed after TearDown.
    void TearDown() override {
        autocompile_reset();
        overlay_autocapture_reset();
        overlay_capture_reset();
        overlay_capture_store_reset();
        overlay_loader_reset();
        Location::TearDown();
    }
    // Suits start-ups that succeed: an exception would leave the stdout capture open, which is why
    // the refusal test calls the start-up directly.
    std::string run() {
        testing::internal::CaptureStdout();
        overlay_pipeline_startup(in);
        return testing::internal::GetCapturedStdout();
    }
    uint32_t autocapture_on() {
        uint32_t on = 0;
        overlay_autocapture_get_status(&on, nullptr, nullptr);
        return on;
    }
};

TEST_F(Startup, WithoutToolchainOrCommandCaptureRecordsButNothingCompiles) {
    const std::string out = run();
    const fs::path store = e / "overlay_captures.json";
    // Without a gcc toolchain "auto" takes tcc, which has no bundled toolchain either.
    EXPECT_EQ(out, "vantrelix: additive overlay capture store = " + store.string() +
                       " (+ .d history)\nvantrelix: tcc tier active but no bundled toolchain at " +
                       (e / "overlay_toolchain").string() + " (overlay gaps -> interpreter)\n");
    EXPECT_EQ(autocompile_configured(), 0);
    EXPECT_EQ(autocapture_on(), 0u);
    EXPECT_EQ(std::string(overlay_capture_path()), store.string());
    int active = 0;
    overlay_loader_get_status(&active, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(active, 1) << "the loader runs over the cache beside the executable";
}

TEST_F(Startup, TheEnvironmentSuppliesOrSwitchesOffTheCommand) {
    // The command is a harmless program that just succeeds. The off switch is set to 0 in this
    // half, which shows that its value counts and not its mere presence.
    setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", "true", 1);
    setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "0", 1);
    in.native_block = {0x80100000u};
    std::string out = run();
    EXPECT_NE(out.find("vantrelix: overlay native blocklist seeded with 1 entry\n"), std::string::npos) << out;
    EXPECT_NE(out.find("vantrelix: overlay autocompile command overridden by environment\n"
                       "vantrelix: overlay autocompile interpreter: "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("vantrelix: overlay autocompile enabled (tcc); cache=" + (e / "cache").string() +
                       "; captures=" + (e / "overlay_captures.json").string() + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(autocompile_configured(), 1);
    EXPECT_EQ(autocapture_on(), 1u);
    // A second start-up in one test needs the fixture's cycle by hand. TearDown also clears the
    // variables, so they are set again below, while the inputs object is the same one and keeps
    // whatever SetUp does not assign.
    TearDown();
    SetUp();

    setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", "true", 1);
    setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "1", 1);
    in.native_block = {0x80100000u, 0x80100100u};
    out = run();
    EXPECT_NE(out.find("seeded with 2 entries\n"), std::string::npos) << out;
    EXPECT_NE(out.find("vantrelix: overlay autocompile disabled by environment\n"), std::string::npos) << out;
    // The command is set as well, so this shows the off switch winning over it, and autocapture
    // staying off with it.
    EXPECT_EQ(autocompile_configured(), 0);
    EXPECT_EQ(autocapture_on(), 0u);
}

TEST_F(Startup, TheHistoryFolderIsMadeInTheProject) {
    in.history = true;
    // A relative folder is taken from the project root, whereas the addendum file sits beside the
    // store in the executable's folder.
    in.persist_dir = "captures/history";
    const std::string out = run();
    EXPECT_TRUE(fs::is_directory(r / "captures" / "history"));
    EXPECT_NE(out.find("vantrelix: durable overlay capture history enabled (" + e.string() +
                       "/overlay_captures.addendum.jsonl; immutable dir=" + (r / "captures/history").string() + ")\n"),
              std::string::npos)
        << out;
}

TEST_F(Startup, TheBuiltCommandNamesEveryPiece) {
    const fs::path t = e / "overlay_toolchain";
    // The command comes back in two forms: argv holds bare arguments, while text puts quotes
    // around the paths.
    auto [argv, text] = overlay_built_command(in, "/s/c.json", "tcc");
    EXPECT_EQ(text, "\"" + (t / "python/python").string() + "\" \"" + (t / "compile_overlays.py").string() +
                        "\" --captures \"/s/c.json\" --game-toml \"game.toml\" --recompiler \"" +
                        (t / "vantrelix-game").string() + "\" --runtime-include \"" + (t / "include").string() +
                        "\" --out-dir \"" + (e / "cache").string() + "\" --compiler tcc --tcc \"" +
                        (t / "tcc/tcc").string() + "\"");
    // The interpreter and the script make 2, and seven options with one value each make 14, so 16
    // in all.
    EXPECT_EQ(argv.size(), 16u);
    EXPECT_EQ(argv.back(), (t / "tcc/tcc").string());
    in.game_toml = r / "game.toml";
    std::tie(argv, text) = overlay_built_command(in, "/s/c.json", "gcc");
    EXPECT_NE(text.find("--game-toml \"" + (r / "game.toml").string() + "\""), std::string::npos);
    // The suffix is 15 characters long. Finding it at the very end proves that no --tcc option
    // follows when the compiler is gcc.
    EXPECT_EQ(text.substr(text.size() - 15), " --compiler gcc");
}

TEST_F(Startup, AStorePathTheStoreRefusesEndsTheStartUp) {
    // Each round adds 101 characters, a separator and a 100-character name, so a 60-character
    // start ends at 868 after eight rounds. Short components keep each name within the usual file
    // name limit, leaving the total length as the cause of the refusal.
    fs::path deep = e;
    while (deep.string().size() < 800) deep /= std::string(100, 'd');
    in.exe_dir = deep;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_THROW(
        {
            try {
                overlay_pipeline_startup(in);
            } catch (const std::runtime_error& err) {
                // The message is checked inside, then the exception is thrown on, because
                // EXPECT_THROW sees only what leaves the block.
                EXPECT_STREQ(err.what(), "overlay capture path exceeds runtime limit");
                throw;
            }
        },
        std::runtime_error);
    // The text is not needed, but fetching it ends the capture; GoogleTest allows one capture per
    // stream at a time, so a later test could not start its own.
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("vantrelix: overlay capture path is too long"),
              std::string::npos);
}

}  // namespace
