// Shared by the state tests: a machine booted on the test BIOS with the state demo program (in
// this process, not yet running), and the full set of state digests.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/psx_bios_backend.h"
#include "fixture_machine.h"
#include "state/psx_netplay_rb.h"
#include "test_util.h"

namespace vxstate {

// The digests the self-check compares, in one record.
struct Digests {
    netplay_core_digest_rec core;
    uint32_t av, aux, cd, spad, dma, sio[5];
    bool operator==(const Digests& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};

inline Digests digests(const CPUState* ctx) {
    Digests d{};
    netplay_core_digest_parts(ctx, &d.core);
    d.av = netplay_av_digest();
    d.aux = netplay_aux_digest();
    d.cd = netplay_cdrom_digest();
    d.spad = netplay_spad_digest();
    d.dma = netplay_dma_digest();
    netplay_sio_digest_parts(d.sio);
    return d;
}

// Names of the parts that differ, for failure messages.
inline std::string diff_names(const Digests& a, const Digests& b) {
    static const char* const names[] = {"cpu", "clk", "tim", "ram", "dirty", "core", "av", "aux",
                                        "cd", "spad", "dma", "sioR", "sioP", "sioM", "sioT", "sio5"};
    const uint32_t* x = &a.core.cpu;
    const uint32_t* y = &b.core.cpu;
    std::string out;
    for (int i = 0; i < 16; ++i)
        if (x[i] != y[i]) out += std::string(out.empty() ? "" : ",") + names[i];
    return out;
}
static_assert(sizeof(Digests) == 16 * 4);

// The program's entry PC, from its PS-X EXE header.
inline uint32_t demo_entry_pc() {
    const auto exe = vxtest::read_file(vxtest::fixture("state_demo.exe"));
    return exe.size() >= 0x14 ? vxtest::rd32(exe, 0x10) : 0;
}

// Boots the machine (BIOS `rom`, default the state demo) in this process; exits 2 on failure.
inline void boot(CPUState& ctx, const char* rom = "state_demo_bios.rom") {
    if (chdir(VX_TEST_WORK_DIR) != 0) std::exit(3);
    std::string error;
    if (!vxtest::boot_fixture_machine(ctx, vxtest::fixture(rom), error)) {
        std::fprintf(stderr, "boot failed: %s\n", error.c_str());
        std::exit(2);
    }
}

}  // namespace vxstate
