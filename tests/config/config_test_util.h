// Helpers for the configuration tests: a throw-away project directory to write game.toml into.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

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

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline std::filesystem::path config_fixture(const std::string& name) {
    return std::filesystem::path(VX_SOURCE_DIR) / "tests/fixtures/config" / name;
}

// The [game] and [recompiler] blocks every accepted game.toml needs.
inline const char* kMinimalHead =
    "[game]\nname = \"T\"\nexe = \"game.exe\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
    "text_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n\n[recompiler]\nseeds = \"seeds.toml\"\n\n";

}  // namespace vxtest
