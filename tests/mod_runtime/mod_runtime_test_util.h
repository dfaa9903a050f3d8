// Helpers for the mod runtime's tests: a scratch mods folder with packages and selections, the
// fixture discs, and the runtime's console lines captured.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_test_util.h"
#include "test_util.h"

namespace vxtest {

// A fixture disc file by name ("vxone.bin", "vxtest_none.chd").
inline std::string disc_fixture(const std::string& name) {
    return fixture("disc/" + name.substr(0, name.find_first_of("._")) + "/" + name);
}

inline std::string sha256_of_file(const std::string& path) {
    const std::vector<uint8_t> bytes = read_file(path);
    return VantrelixV4::fingerprint_text(bytes.data(), bytes.size());
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path.string(), std::vector<uint8_t>(text.begin(), text.end()));
}

// A mods folder in a scratch directory: <dir>/mods, with room beside it for discs and tools.
class ModsFolder {
public:
    std::filesystem::path dir() const { return scratch_.path(); }
    std::filesystem::path root() const { return dir() / "mods"; }
    // Installs packages/<id>/<version>/manifest.toml: the identity keys of format 5, `top` (keys
    // before any table), one [[target]] for the game "GAME" with `target_keys` and then `tables`.
    // Returns the package's folder.
    std::filesystem::path add(const std::string& id, const std::string& tables, const std::string& top = "",
                              const std::string& target_keys = "") {
        const std::string path = install_manifest(
            root().string(), id, "1.0.0",
            manifest_identity(5, id, "1.0.0") + top + "[[target]]\ngame_id = \"GAME\"\n" + target_keys + tables);
        return std::filesystem::path(path).parent_path();
    }
    void state(const std::string& tables) { write_text(root() / "state.toml", "format_version = 2\n" + tables); }

private:
    ScratchDir scratch_;
};

// A feature table, on by default unless `on` is false.
inline std::string feature(const std::string& id, bool on = true) {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = " + (on ? "true" : "false") + "\n";
}

// The [[target]] key that ties a package to one disc.
inline std::string disc_key(const std::string& sha256) { return "disc_sha256 = \"" + sha256 + "\"\n"; }

// The selection that switches a legacy package on.
inline std::string legacy_on(const std::string& id) { return "[[package]]\nid = \"" + id + "\"\nenabled = true\n"; }

// The lines of a text, without their line feeds.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(text.substr(at, nl - at));
    return out;
}

// What a call printed on standard output and standard error.
struct Printed {
    std::string out, err;
};

inline Printed printed_by(const std::function<void()>& call) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    call();
    std::fflush(stdout);
    std::fflush(stderr);
    Printed p;
    p.out = ::testing::internal::GetCapturedStdout();
    p.err = ::testing::internal::GetCapturedStderr();
    return p;
}

}  // namespace vxtest
