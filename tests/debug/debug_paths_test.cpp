// Where the debug commands write, through the server: a file the request names lands inside the
// working folder or nowhere, whatever the links in the way say.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "debug/debug_paths.h"
#include "debug_client.h"
#include "test_util.h"

using nlohmann::json;

namespace {

namespace fs = std::filesystem;

int port() { return dbgtest::ServerEnvironment::port(); }
json ask(const std::string& line) { return dbgtest::parsed(dbgtest::pumped(port(), line + "\n")); }

// A scratch folder holding the working folder "work", in which the test runs, and folders beside
// it that nothing may write into.
class Confined : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        root_ = scratch_.path();
        fs::create_directories(root_ / "work");
        old_ = fs::current_path();
        fs::current_path(root_ / "work");
    }
    void TearDown() override { fs::current_path(old_); }

    fs::path root_, old_;

private:
    vxtest::ScratchDir scratch_;
};

// A folder beside the working folder whose name begins with the working folder's name is outside
// it, reached by a relative or an absolute link.
TEST_F(Confined, SiblingWithTheWorkingFoldersNameAsPrefixIsOutside) {
    const fs::path sibling = root_ / "work2";
    fs::create_directories(sibling);
    fs::create_directory_symlink("../work2", "rel");
    fs::create_directory_symlink(sibling, "abs");
    for (const char* path : {"rel/x.json", "abs/x.json", "rel/missing/x.json"}) {
        SCOPED_TRACE(path);
        const json j = ask(std::string("{\"cmd\":\"dirty_block_dump_file\",\"path\":\"") + path + "\"}");
        EXPECT_EQ(j["ok"], false) << j.dump();
        EXPECT_NE(j.value("error", "").find("working directory"), std::string::npos) << j.dump();
    }
    EXPECT_TRUE(fs::is_empty(sibling)) << "a file was written into the sibling folder";
}

// A folder of the working folder is swapped, again and again, with a link to a folder outside
// while a stream of commands writes into it: every file and folder lands inside or nowhere. The
// outside folder already holds files of the names the commands write, which must keep their text.
TEST_F(Confined, FolderSwappedWithALinkNeverLeadsAWriteOut) {
    constexpr int k_writes = 1000;
    const fs::path outside = root_ / "outside";
    fs::create_directories(outside);
    const struct {
        const char* cmd;
        const char* key;
        const char* name;  // printf pattern of the file or folder name
    } k_writers[] = {
        {"dirty_block_dump_file", "path", "f%d.json"},
        {"event_ring_dump", "path", "e%d.json"},
        {"overlay_fp_dump", "path", "p%d.json"},
        {"dump_buffer", "path", "b%d.png"},
        {"overlay_dump", "dir", "o%d"},
    };
    auto name_of = [&](int i) {
        char name[32];
        std::snprintf(name, sizeof name, k_writers[i % std::size(k_writers)].name, i);
        return std::string(name);
    };
    for (int i = 0; i < k_writes; ++i) vxtest::write_file((outside / name_of(i)).string(), {'k', 'e', 'e', 'p'});
    fs::create_directory("d");
    fs::create_directory_symlink("../outside", "swap");

    std::atomic<bool> done{false};
    std::thread swapper([&done] {
        // Each exchange swaps the two names in one step: "d" is the folder or the link at any time.
        while (!done.load()) renameat2(AT_FDCWD, "d", AT_FDCWD, "swap", RENAME_EXCHANGE);
    });
    int written = 0;
    for (int i = 0; i < k_writes; ++i) {
        const auto& w = k_writers[i % std::size(k_writers)];
        const json j = ask(std::string("{\"cmd\":\"") + w.cmd + "\",\"" + w.key + "\":\"d/" + name_of(i) + "\"}");
        written += j.value("ok", false) ? 1 : 0;
    }
    done.store(true);
    swapper.join();

    EXPECT_GT(written, 0) << "no write went through: the test shows nothing";
    int entries = 0;
    for (const auto& e : fs::directory_iterator(outside)) {
        ++entries;
        EXPECT_TRUE(e.is_regular_file() && !e.is_symlink()) << e.path();
        EXPECT_EQ(vxtest::read_text(e.path().string()), "keep") << e.path() << " was overwritten";
    }
    EXPECT_EQ(entries, k_writes) << "something was written outside the working folder";
}

// Temporaries of the dump commands' default files that a killed run left in the working folder
// and the default overlay folder go at start; those of other names and of live writers stay.
TEST_F(Confined, KilledRunsDumpTemporariesAreRemoved) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);  // reaped: no process has this id now
    const std::string dead = "." + std::to_string(child) + ".AbCdEf.tmp", live = "." + std::to_string(getpid()) + ".AbCdEf.tmp";
    fs::create_directory("overlays");
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {"event_ring.json" + dead, true},
        {"dirty_insn_log.json" + dead, true},
        {"overlay_fp.json" + dead, true},
        {"psx_screenshot.png" + dead, true},
        {"overlays/0123ABCD.bin" + dead, true},
        {"event_ring.json" + live, false},       // this process may still commit it
        {"shot.png" + dead, false},              // a name the request chose: not known to be a dump
        {"overlays/notcrc.bin" + dead, false},
        {"overlays/event_ring.json" + dead, false},
    };
    for (const auto& c : cases) vxtest::write_file(c.name, {1});
    EXPECT_EQ(vx::debug::remove_stale_output_temporaries(), 5);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.name), !c.removed) << c.name;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new dbgtest::ServerEnvironment);
    return RUN_ALL_TESTS();
}
