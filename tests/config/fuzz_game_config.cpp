// libFuzzer target: game.toml text through the whole loader and the configuration hash. Every
// input must either load or throw; the sanitizers catch everything else.
#include <stdlib.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/game_config.h"

namespace {

// A private project directory (marked with .git) that the file is written into on each run.
const std::filesystem::path& work_dir() {
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vx_fuzz_config_XXXXXX").string();
        if (!mkdtemp(tmpl.data())) abort();
        std::filesystem::create_directory(std::filesystem::path(tmpl) / ".git");
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(work_dir(), ec);
        });
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path file = work_dir() / "game.toml";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    try {
        const VantrelixV4::GameConfig gc = VantrelixV4::load_game_config(file);
        (void)VantrelixV4::overlay_codegen_config_hash(gc);
    } catch (const std::exception&) {
        // Refusing a bad file is the loader's job; only crashes and undefined behaviour count.
    }
    return 0;
}
