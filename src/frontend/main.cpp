// Process entry. Until the frontend's start-up sequence is in place this validates and loads the
// BIOS (our test BIOS beside the executable by default) and reports what it found.
#include <cstdio>
#include <string>

#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "frontend/bios_select.h"
#include "platform/host_paths.h"

int main(int argc, char** argv) {
    std::string bios = argc > 1 ? argv[1] : vx::platform::executable_dir() + "/testbios.rom";
    const psx_bios_backend* match = bios_backend_for_file(bios.c_str());
    if (!match) {
        std::fprintf(stderr, "BIOS Mismatch: %s is not a BIOS image this build was made for\n", bios.c_str());
        return 1;
    }
    psx_bios_activate(match);
    memory_init(bios.c_str());
    std::printf("vantrelix: bios_backend=%s  image=%s  wordsum=%08X\n", match->image->image_id,
                bios.c_str(), memory_get_bios_checksum());
    std::printf("vantrelix: guest execution is not available in this build yet\n");
    return 0;
}
