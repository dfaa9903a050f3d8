// Where the debug commands write, through the server: a file the request names lands inside the
// working folder or nowhere, whatever the links in the way say.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new dbgtest::ServerEnvironment);
    return RUN_ALL_TESTS();
}
