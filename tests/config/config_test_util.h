// Helpers for the configuration tests: a throw-away project directory to write game.toml into, and
// PS-X EXE images to parse.
#pragma once
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <toml/exception.hpp>  // the library's exception types only

#include "test_util.h"

namespace vxtest {

// A fresh directory marked as a project root (".git"), removed with everything in it.
class TempProject {
public:
    TempProject() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vx_config_XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        std::filesystem::create_directory(root_ / ".git");
    }
    ~TempProject() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempProject(const TempProject&) = delete;
    TempProject& operator=(const TempProject&) = delete;

    const std::filesystem::path& root() const { return root_; }

    std::filesystem::path write(const std::string& name, const std::string& text) const {
        const std::filesystem::path p = root_ / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

private:
    std::filesystem::path root_;
};

// "" when `load` returns, else what it threw: the kind of the TOML library's own errors
// (toml-type-error, toml-syntax, toml-missing-key) or the message of any other runtime error.
template <class F>
std::string load_error_kind(F&& load) {
    try {
        load();
        return "";
    } catch (const toml::type_error&) {
        return "toml-type-error";
    } catch (const toml::syntax_error&) {
        return "toml-syntax";
    } catch (const std::out_of_range&) {
        return "toml-missing-key";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

inline std::filesystem::path config_fixture(const std::string& name) {
    return std::filesystem::path(VX_SOURCE_DIR) / "tests/fixtures/config" / name;
}

// The header words of a PS-X EXE that the tests vary.
struct ExeFields {
    uint32_t t_addr = 0x80010000, t_size = 0x800, pc0 = 0x80010000;
    uint32_t b_addr = 0, b_size = 0, sp = 0;
};

// A PS-X EXE image with the given header words; every payload byte is `payload` (0x11 by
// default: non-zero, so BSS checks can see them).
inline std::vector<uint8_t> make_exe(const ExeFields& f, uint8_t payload = 0x11) {
    std::vector<uint8_t> b(2048 + size_t(f.t_size), payload);
    std::fill(b.begin(), b.begin() + 2048, 0);
    std::memcpy(b.data(), "PS-X EXE", 8);
    put32(b, 0x10, f.pc0);
    put32(b, 0x18, f.t_addr);
    put32(b, 0x1C, f.t_size);
    put32(b, 0x28, f.b_addr);
    put32(b, 0x2C, f.b_size);
    put32(b, 0x38, f.sp);
    return b;
}

// The [game] and [recompiler] blocks every accepted game.toml needs.
inline const char* kMinimalHead =
    "[game]\nname = \"T\"\nexe = \"game.exe\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
    "text_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n\n[recompiler]\nseeds = \"seeds.toml\"\n\n";

}  // namespace vxtest
