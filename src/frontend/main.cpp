// Process entry: a headless run of the machine on its built-in default (our test BIOS beside the
// executable) or on the BIOS named by the first argument or --bios.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "debug/crash_trace.h"
#include "frontend/boot.h"
#include "frontend/frontend_state.h"
#include "platform/host_paths.h"

int main(int argc, char** argv) {
    std::fprintf(stderr, "vantrelix: main() entered\n");
    psx_crash_trace_install_handlers();
    std::string bios;
    bool bios_given = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bios") == 0 && i + 1 < argc) bios = argv[++i], bios_given = true;
        else if (std::strcmp(argv[i], "--headless") == 0) continue;
        else if (i == 1 && argv[i][0] != '-') bios = argv[i], bios_given = true;
        else {
            std::fprintf(stderr, "vantrelix: unknown argument %s\n", argv[i]);
            return 1;
        }
    }
    // Only a missing argument means the built-in default; an empty one is a mistake to report.
    if (bios_given && bios.empty()) {
        std::fprintf(stderr, "vantrelix: the BIOS path is empty\n");
        return 1;
    }
    if (!bios_given) bios = vx::platform::executable_dir() + "/testbios.rom";
    static CPUState ctx;
    std::string error;
    if (!vx::boot_machine(ctx, bios, error)) {
        std::fprintf(stderr, "vantrelix: %s\n", error.c_str());
        return 1;
    }
    vx::run_guest(ctx);
    std::printf("vantrelix: guest returned after %llu cycles, %llu frames\n",
                (unsigned long long)psx_get_cycle_count(), (unsigned long long)s_frame_count);
    std::printf("execution completed\n");
    return 0;
}
