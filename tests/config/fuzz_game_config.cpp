// libFuzzer target: game.toml text through the whole loader and the configuration hash, exactly as
// the runtime loads a file (the UTF-8 and nesting checks in front of the TOML parser). Every input
// must either load or throw; the sanitizers catch everything else.
#include <cstdint>
#include <exception>

#include "config/game_config.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const VantrelixV4::GameConfig gc = VantrelixV4::load_game_config(vxfuzz::input_file(data, size));
        (void)VantrelixV4::overlay_codegen_config_hash(gc);
    } catch (const std::exception&) {
        // Refusing a bad file is the loader's job; only crashes and undefined behaviour count.
    }
    return 0;
}
