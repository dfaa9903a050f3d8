// The executable's directory and the white-space trim that the input readers and the start-up
// share.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/runtime_paths.h"

namespace {

TEST(RuntimePaths, TrimCopy) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"  inner text\r\n", "inner text"},
        {"\t\t", ""},
        {"", ""},
        {"\v\fx y\t", "x y"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // bytes from 0x80 up are never white space
        {std::string(" a\0b ", 5), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_copy(c.in), c.out) << c.in;
}

TEST(RuntimePaths, ExecutableDirectory) {
    const std::filesystem::path here = VX_TEST_BIN_DIR;
    EXPECT_TRUE(std::filesystem::equivalent(exe_dir_from_argv(nullptr), here));
    EXPECT_TRUE(std::filesystem::equivalent(exe_dir_from_argv("/elsewhere/prog"), here))
        << "the running executable wins over the first argument";
}

}  // namespace
