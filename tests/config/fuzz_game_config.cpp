// libFuzzer target: game.toml text through the whole loader and the configuration hash, exactly as
// the runtime loads a file (the UTF-8 and nesting checks in front of the TOML parser). Every input
// must either load or throw; the sanitizers catch everything else.
//
// The text is handed over in an anonymous in-memory file, named by its /proc/self/fd path, so the
// target creates no directory and leaves nothing behind whatever way the run ends.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "config/game_config.h"

namespace {

// The in-memory file and its path, made on the first input.
struct MemFile {
    int fd;
    std::string path;
};

const MemFile& mem_file() {
    static const MemFile f = [] {
        const int fd = memfd_create("game.toml", MFD_CLOEXEC);
        if (fd < 0) std::abort();
        return MemFile{fd, "/proc/self/fd/" + std::to_string(fd)};
    }();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const MemFile& f = mem_file();
    if (ftruncate(f.fd, 0) != 0 || (size && pwrite(f.fd, data, size, 0) != ssize_t(size))) std::abort();
    try {
        const VantrelixV4::GameConfig gc = VantrelixV4::load_game_config(f.path);
        (void)VantrelixV4::overlay_codegen_config_hash(gc);
    } catch (const std::exception&) {
        // Refusing a bad file is the loader's job; only crashes and undefined behaviour count.
    }
    return 0;
}
