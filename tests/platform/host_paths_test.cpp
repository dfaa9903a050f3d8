// Whole-file replacement: readers see the old file or the new one, never a part.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host_paths.h"
#include "test_util.h"

namespace fs = std::filesystem;
using vx::platform::AtomicFile;
using vx::platform::write_file_atomic;

// The commit's sync, watched: this fsync stands in for the C library's in the whole test program
// and, while watching, notes what it was called on and what the file's name held at that moment.
namespace {
struct SyncWatch {
    bool on = false;
    int fail_errno = 0;       // the sync fails with this when not 0
    std::string target;       // the name the commit replaces
    int calls = 0;
    ino_t synced = 0;         // the file the last call synced
    std::string target_then;  // the target's bytes at the last call
};
SyncWatch g_sync;
}  // namespace

extern "C" int fsync(int fd) {
    if (g_sync.on) {
        ++g_sync.calls;
        struct stat st {};
        g_sync.synced = ::fstat(fd, &st) == 0 ? st.st_ino : 0;
        const std::vector<uint8_t> now = vxtest::read_file(g_sync.target);
        g_sync.target_then.assign(now.begin(), now.end());
        if (g_sync.fail_errno) {
            errno = g_sync.fail_errno;
            return -1;
        }
    }
    return int(::syscall(SYS_fsync, fd));
}

namespace {

class HostPaths : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }
    std::string text(const std::string& p) {
        const auto b = vxtest::read_file(p);
        return std::string(b.begin(), b.end());
    }
    // The names in the scratch folder, sorted: no temporary may be left behind.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    vxtest::ScratchDir scratch_;
    const fs::path dir_ = scratch_.path();
};

TEST_F(HostPaths, ReplacesTheWholeFile) {
    const std::string p = (dir_ / "report.json").string();
    ASSERT_TRUE(write_file_atomic(p, "first version", 13));
    ASSERT_TRUE(write_file_atomic(p.c_str(), "2nd", 3));
    EXPECT_EQ(text(p), "2nd");
    EXPECT_EQ(names(), std::vector<std::string>{"report.json"});

    AtomicFile f;
    ASSERT_TRUE(f.open(p.c_str()));
    ASSERT_TRUE(f.write("part", 4));
    EXPECT_EQ(text(p), "2nd");  // nothing visible before the commit
    ASSERT_TRUE(f.write(" two", 4));
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(text(p), "part two");
}

TEST_F(HostPaths, FailureLeavesTheOldFile) {
    const std::string p = (dir_ / "keep.json").string();
    ASSERT_TRUE(write_file_atomic(p, "old", 3));
    {
        AtomicFile f;
        ASSERT_TRUE(f.open(p.c_str()));
        f.write("new", 3);
    }  // dropped without commit
    EXPECT_EQ(text(p), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"keep.json"});

    EXPECT_FALSE(write_file_atomic((dir_ / "missing" / "x.json").string(), "x", 1));
    EXPECT_FALSE(write_file_atomic("", "x", 1));
    AtomicFile unopened;
    EXPECT_FALSE(unopened.write("x", 1));
    EXPECT_FALSE(unopened.commit());
}

// The new bytes reach the disk before they take the name: the commit syncs the temporary once,
// before the rename, and a failed sync keeps the old file.
TEST_F(HostPaths, CommitSyncsBeforeTheRename) {
    struct Case {
        const char* what;
        int fail_errno;
        bool committed;
    };
    const Case cases[] = {{"sync succeeds", 0, true}, {"sync fails", EIO, false}};
    const std::string p = (dir_ / "card1.mcd").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_file_atomic(p, "old", 3));
        AtomicFile f;
        ASSERT_TRUE(f.open(p.c_str()));
        ASSERT_TRUE(f.write("new", 3));
        struct stat temp {};
        ASSERT_EQ(::stat(f.temp_path(), &temp), 0);
        g_sync = SyncWatch{};
        g_sync.fail_errno = c.fail_errno;
        g_sync.target = p;
        g_sync.on = true;
        EXPECT_EQ(f.commit(), c.committed);
        g_sync.on = false;
        EXPECT_EQ(g_sync.calls, 1);
        EXPECT_EQ(g_sync.synced, temp.st_ino) << "the temporary is synced";
        EXPECT_EQ(g_sync.target_then, "old") << "before it takes the name";
        EXPECT_EQ(text(p), c.committed ? "new" : "old");
        EXPECT_EQ(names(), std::vector<std::string>{"card1.mcd"});
    }
}

// A symbolic link planted where the file or a temporary goes (here, an attacker sharing the
// folder) is replaced or stepped around, never written through.
TEST_F(HostPaths, PlantedLinksAreNeverWrittenThrough) {
    const std::string p = (dir_ / "psx_last_run_report.json").string();
    const std::string victim = (dir_ / "victim").string();
    struct Case {
        const char* what;
        std::string link;  // where the link is planted
        std::string to;    // what it points at
    } cases[] = {
        {"at the file's name", p, victim},
        {"at the file's name, dangling", p, (dir_ / "absent").string()},
        {"at the file's name, to a folder", p, dir_.string()},
        {"at the temporary name of old", p + ".tmp", victim},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(p);
        fs::remove(p + ".tmp");
        vxtest::write_file(victim, {'s', 'e', 'c', 'r', 'e', 't'});
        fs::create_symlink(c.to, c.link);
        ASSERT_TRUE(write_file_atomic(p, "report", 6));
        EXPECT_EQ(text(victim), "secret");
        EXPECT_FALSE(fs::exists(dir_ / "absent"));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p)));
        EXPECT_EQ(text(p), "report");
    }
}

// A walk beneath a root folder follows links only while they stay beneath it, and a file written
// beneath the root lands in the folder the walk reached: links in the tree, "..", and where
// they lead.
TEST_F(HostPaths, WalkBeneathARootNeverLeavesIt) {
    fs::create_directories(dir_ / "root/in/deeper");
    fs::create_directories(dir_ / "out");
    const fs::path root = dir_ / "root";
    fs::create_directory_symlink("in", root / "alias");                 // to a folder inside
    fs::create_directory_symlink("../..", root / "in/deeper/up");       // back to the root
    fs::create_directory_symlink("../out", root / "esc");               // above the root
    fs::create_directory_symlink(dir_ / "root/in", root / "absolute");  // absolute, even inside
    fs::create_directory_symlink("loop", root / "loop");
    fs::create_directory_symlink("in/../../root/in", root / "climb");   // passes above the root
    vxtest::write_file((root / "file").string(), {1});
    const struct {
        const char* folder;
        int err;               // 0: reached
        const char* reached;   // the folder reached, relative to the root
    } cases[] = {
        {".", 0, "."},
        {"in/deeper", 0, "in/deeper"},
        {"alias/deeper", 0, "in/deeper"},
        {"in/deeper/up/alias", 0, "in"},
        {"in/..", 0, "."},
        {"..", EXDEV, nullptr},
        {"in/../..", EXDEV, nullptr},
        {"esc", EXDEV, nullptr},
        {"in/deeper/up/esc", EXDEV, nullptr},
        {"absolute", EXDEV, nullptr},
        {"climb", EXDEV, nullptr},
        {"loop", ELOOP, nullptr},
        {"missing/x", ENOENT, nullptr},
        {"file/x", ENOTDIR, nullptr},
    };
    const int root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(root_fd, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        errno = 0;
        const int fd = vx::platform::open_folder_beneath(root_fd, c.folder);
        if (c.err) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.err) << std::strerror(errno);
            continue;
        }
        ASSERT_GE(fd, 0) << std::strerror(errno);
        struct stat got, want;
        ASSERT_EQ(::fstat(fd, &got), 0);
        ASSERT_EQ(::stat((root / c.reached).c_str(), &want), 0);
        EXPECT_EQ(got.st_ino, want.st_ino);
        ::close(fd);
    }
    // Written beneath the root: through a link inside to its folder; through one out, nowhere.
    ASSERT_TRUE(write_file_atomic({root_fd, "alias/deeper/a.json"}, "a", 1));
    EXPECT_EQ(text((root / "in/deeper/a.json").string()), "a");
    EXPECT_FALSE(write_file_atomic({root_fd, "esc/b.json"}, "b", 1));
    EXPECT_TRUE(write_file_atomic({root_fd, "esc"}, "b", 1)) << "a link at the name is replaced";
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "esc")));
    ::close(root_fd);
}

// Only a file or a link is ever replaced: run as root, a rename would otherwise put a plain file in
// the place of a device, a FIFO or a folder at the name.
TEST_F(HostPaths, OnlyAFileOrALinkIsReplaced) {
    const std::string p = (dir_ / "out.bin").string();
    struct Case {
        const char* what;
        void (*plant)(const std::string& at);
        bool (*still_there)(const std::string& at);
    } cases[] = {
        {"a FIFO", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); },
         [](const std::string& at) { return fs::is_fifo(fs::symlink_status(at)); }},
        {"a folder", [](const std::string& at) { fs::create_directory(at); },
         [](const std::string& at) { return fs::is_directory(fs::symlink_status(at)); }},
        {"a socket", [](const std::string& at) {
             const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(s, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             ASSERT_LT(at.size(), sizeof a.sun_path);
             std::memcpy(a.sun_path, at.c_str(), at.size() + 1);
             ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
             ::close(s);
         },
         [](const std::string& at) { return fs::is_socket(fs::symlink_status(at)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(p);
        c.plant(p);
        EXPECT_FALSE(write_file_atomic(p, "data", 4));
        EXPECT_TRUE(c.still_there(p));
        EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});  // no temporary left behind
    }
}

// Each writer gets a temporary of its own beside the file, so two at once never mix their bytes.
TEST_F(HostPaths, TemporariesAreUniqueAndBesideTheFile) {
    const std::string p = (dir_ / "event_ring.json").string();
    AtomicFile a, b;
    ASSERT_TRUE(a.open(p.c_str()));
    ASSERT_TRUE(b.open(p.c_str()));
    const std::string ta = a.temp_path(), tb = b.temp_path();
    EXPECT_NE(ta, tb);
    for (const std::string& t : {ta, tb}) {
        EXPECT_EQ(fs::path(t).parent_path(), dir_);
        EXPECT_EQ(t.rfind(p + ".", 0), 0u) << t;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(t)));
    }
    ASSERT_TRUE(a.write("first writer", 12));
    ASSERT_TRUE(b.write("second", 6));
    ASSERT_TRUE(a.commit());
    EXPECT_EQ(text(p), "first writer");
    ASSERT_TRUE(b.commit());
    EXPECT_EQ(text(p), "second");
    EXPECT_STREQ(a.temp_path(), "");
    EXPECT_EQ(names(), std::vector<std::string>{"event_ring.json"});
}

// A move that never replaces: an empty folder, a full one, a file and a link at the destination
// all stay as they are; a free name takes the folder with its contents.
TEST_F(HostPaths, RenameNoReplaceKeepsWhatIsThere) {
    using vx::platform::rename_no_replace;
    const fs::path from = dir_ / "staging";
    fs::create_directories(from / "sub");
    vxtest::write_file((from / "sub" / "f").string(), {1, 2});
    fs::create_directories(dir_ / "empty");
    fs::create_directories(dir_ / "full" / "keep");
    vxtest::write_file((dir_ / "file").string(), {9});
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    for (const char* taken : {"empty", "full", "file", "dangling"}) {
        SCOPED_TRACE(taken);
        EXPECT_EQ(rename_no_replace(from.string(), (dir_ / taken).string()), EEXIST);
        EXPECT_TRUE(fs::exists(from / "sub" / "f"));
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "empty"));
    EXPECT_TRUE(fs::is_directory(dir_ / "full" / "keep"));
    EXPECT_EQ(text((dir_ / "file").string()), "\x09");
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));

    ASSERT_EQ(rename_no_replace(from.string(), (dir_ / "published").string()), 0);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(vxtest::read_file((dir_ / "published" / "sub" / "f").string()), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(rename_no_replace((dir_ / "missing").string(), (dir_ / "x").string()), ENOENT);
}

// The temporary's name carries the writer's process id; only names of exactly that form parse.
TEST(AtomicTempNames, OnlyTheWritersPatternParses) {
    struct Case {
        const char* name;
        const char* target;  // nullptr: not a temporary
        long pid;
    } cases[] = {
        {"card1.mcd.4242.AbC9xZ.tmp", "card1.mcd", 4242},
        {"a.b.c.1.zzzzzz.tmp", "a.b.c", 1},
        {"card1.mcd.4242.AbC9x.tmp", nullptr, 0},     // five letters
        {"card1.mcd.4242.AbC9xZZ.tmp", nullptr, 0},   // seven letters
        {"card1.mcd.4242.AbC-xZ.tmp", nullptr, 0},    // a letter outside the alphabet
        {"card1.mcd.04242.AbC9xZ.tmp", nullptr, 0},   // leading zero
        {"card1.mcd.42a2.AbC9xZ.tmp", nullptr, 0},
        {"card1.mcd..AbC9xZ.tmp", nullptr, 0},        // no pid
        {".4242.AbC9xZ.tmp", nullptr, 0},             // no target
        {"card1.mcd.4242.AbC9xZ.tmpx", nullptr, 0},
        {"card1.mcd.AbC9xZ.tmp", nullptr, 0},         // the older form without a pid
        {"card1.mcd.12345678901.AbC9xZ.tmp", nullptr, 0},
    };
    for (const Case& c : cases) {
        std::string target;
        long pid = 0;
        const bool parsed = vx::platform::parse_atomic_temp_name(c.name, &target, &pid);
        EXPECT_EQ(parsed, c.target != nullptr) << c.name;
        if (parsed && c.target) {
            EXPECT_EQ(target, c.target) << c.name;
            EXPECT_EQ(pid, c.pid) << c.name;
        }
    }
    // A real temporary parses back to its file and this process.
    vxtest::ScratchDir dir;
    AtomicFile f;
    ASSERT_TRUE(f.open(dir.file("r.json").c_str()));
    std::string target;
    long pid = 0;
    ASSERT_TRUE(vx::platform::parse_atomic_temp_name(fs::path(f.temp_path()).filename().string(), &target, &pid));
    EXPECT_EQ(target, "r.json");
    EXPECT_EQ(pid, long(getpid()));
}

// Temporaries of dead writers go; those of live processes, other files and other targets stay.
TEST(AtomicTempNames, StaleTemporariesOfDeadProcessesAreRemoved) {
    vxtest::ScratchDir dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);  // reaped: no process has this id now
    const std::string dead = std::to_string(child), live = std::to_string(getpid()), init = "1";
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {"card1.mcd." + dead + ".AbCdEf.tmp", true},
        {"card1.mcd." + live + ".AbCdEf.tmp", false},   // this process may still commit it
        {"card1.mcd." + init + ".AbCdEf.tmp", false},   // a live process
        {"other.mcd." + dead + ".AbCdEf.tmp", false},   // not a target the caller owns
        {"card1.mcd." + dead + ".AbCdE.tmp", false},    // not the writer's pattern
        {"card1.mcd", false},
    };
    for (const Case& c : cases) vxtest::write_file(dir.file(c.name), {1});
    const int removed =
        vx::platform::remove_stale_temporaries(dir.path(), [](std::string_view t) { return t == "card1.mcd"; });
    EXPECT_EQ(removed, 1);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir.file(c.name)), !c.removed) << c.name;
}

// The small-file reader says which path and why it refused.
TEST(WholeFileReader, RefusalsNameThePathAndTheReason) {
    vxtest::ScratchDir dir;
    const std::string fifo = dir.file("fifo"), zero = dir.file("zero"), big = dir.file("big"), ok = dir.file("ok");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", zero);
    vxtest::write_file(big, std::vector<uint8_t>(11, 'x'));
    vxtest::write_file(ok, std::vector<uint8_t>(10, 'x'));
    struct Case {
        std::string path;
        std::string error;  // "" when read
    } cases[] = {
        {fifo, "cannot read " + fifo + ": not a regular file (a FIFO)"},
        {zero, "cannot read " + zero + ": not a regular file (a character device)"},
        {dir.path(), "cannot read " + dir.path() + ": not a regular file (a folder)"},
        {big, "cannot read " + big + ": larger than 10 bytes"},
        {dir.file("none"), "cannot read " + dir.file("none") + ": no such file"},
        {ok, ""},
    };
    for (const Case& c : cases) {
        const vx::platform::WholeFile f = vx::platform::read_whole_file(c.path, 10);
        EXPECT_EQ(f.ok(), c.error.empty()) << c.path;
        EXPECT_EQ(f.error, c.error) << c.path;
        EXPECT_EQ(f.text, c.error.empty() ? std::string(10, 'x') : "") << c.path;
    }
    std::string error;
    EXPECT_EQ(vx::platform::open_regular_file(fifo, &error), nullptr);
    EXPECT_EQ(error, "cannot open " + fifo + ": not a regular file (a FIFO)");
    EXPECT_EQ(vx::platform::open_regular_file(zero, &error), nullptr);
    EXPECT_EQ(error, "cannot open " + zero + ": not a regular file (a character device)");
    std::FILE* f = vx::platform::open_regular_file(ok, &error);
    ASSERT_NE(f, nullptr);
    char buf[16];
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 10u) << "a regular file reads as usual (blocking)";
    std::fclose(f);
}

}  // namespace
