// A translations directory of table files for the translation module's tests, the module reset
// between tests, and its report parsed back as JSON.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/memory.h"
#include "mod_runtime/mod_runtime.h"
#include "mod_runtime/text_xlate.h"
#include "test_util.h"

namespace vxtest {

// こんにちは in Shift-JIS: five hiragana, worth capturing.
inline const std::string k_hello_sjis = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd";
inline const char* const k_hello_hex = "82b182f182c982bf82cd";

struct XlateTest : ::testing::Test {
    ScratchDir dir;

    void SetUp() override {
        mod_runtime_install_machine_hooks();  // as start-up does: dispatches and uploads reach it
        for (const char* v : {"PSX_LANG", "PSX_XLATE_CAPTURE", "PSX_XLATE_LE", "PSX_XLATE_ALLOW_NUL"}) unsetenv(v);
        text_xlate::reset_switches();
        text_xlate::reset_for_tests();
        std::filesystem::create_directories(translations());
        std::memset(memory_get_ram_ptr(), 0, 0x200000);
    }

    std::string translations() const { return dir.path() + "/translations"; }

    void table(const std::string& name, const std::string& text) const {
        std::ofstream(translations() + "/" + name, std::ios::binary) << text;
    }

    // text_xlate_init on this directory; returns what it printed on standard error.
    std::string init(const char* lang = "en") const {
        ::testing::internal::CaptureStderr();
        text_xlate_init(dir.path().c_str(), lang);
        return ::testing::internal::GetCapturedStderr();
    }

    // The report for `mode`; parse errors fail the test.
    static nlohmann::json report(const char* mode, int size = 1 << 20) {
        std::vector<char> buf(size_t(size) + 1, '#');
        const int n = text_xlate_debug_json(mode, buf.data(), size);
        EXPECT_GE(n, 0);
        EXPECT_LT(n, size);
        EXPECT_EQ(buf[size_t(n)], '\0');
        EXPECT_EQ(std::strlen(buf.data()), size_t(n));
        EXPECT_EQ(buf[size_t(size)], '#') << "written past the buffer";
        return nlohmann::json::parse(std::string(buf.data(), size_t(n)));
    }

    static void put_ram(uint32_t addr, const std::string& bytes) {
        std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFFu), bytes.data(), bytes.size());
    }
    static std::string ram(uint32_t addr, size_t n) {
        return std::string(reinterpret_cast<const char*>(memory_get_ram_ptr()) + (addr & 0x1FFFFFu), n);
    }
};

}  // namespace vxtest
