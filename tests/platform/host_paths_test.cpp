// Whole-file replacement: readers see the old file or the new one, never a part.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/host_paths.h"
#include "test_util.h"

namespace fs = std::filesystem;
using vx::platform::AtomicFile;
using vx::platform::write_file_atomic;

namespace {

class HostPaths : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }
    std::string text(const std::string& p) {
        const auto b = vxtest::read_file(p);
        return std::string(b.begin(), b.end());
    }
    vxtest::ScratchDir scratch_;
    const fs::path dir_ = scratch_.path();
};

TEST_F(HostPaths, ReplacesTheWholeFile) {
    const std::string p = (dir_ / "report.json").string();
    ASSERT_TRUE(write_file_atomic(p, "first version", 13));
    ASSERT_TRUE(write_file_atomic(p.c_str(), "2nd", 3));
    EXPECT_EQ(text(p), "2nd");
    EXPECT_FALSE(fs::exists(p + ".tmp"));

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
    EXPECT_FALSE(fs::exists(p + ".tmp"));

    EXPECT_FALSE(write_file_atomic((dir_ / "missing" / "x.json").string(), "x", 1));
    EXPECT_FALSE(write_file_atomic("", "x", 1));
    AtomicFile unopened;
    EXPECT_FALSE(unopened.write("x", 1));
    EXPECT_FALSE(unopened.commit());
}

}  // namespace
