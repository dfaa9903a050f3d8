// Shared by the state tests: a machine booted on the test BIOS with the state demo program (in
// this process, not yet running), and the full set of state digests.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_bios_backend.h"
#include "fixture_machine.h"
#include "state/psx_netplay_rb.h"
#include "state/savestate.h"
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

// The frame a vblank belongs to, from the cycle counter: a load restores that, not a host count.
inline uint64_t guest_frame() { return psx_get_cycle_count() / PSX_VBLANK_CYCLES; }

// A savestate round trip driven from the vblank callback: a save into `slot` at guest frame
// `save_frame`, the state digests of the frames after it recorded up to `load_frame`, where a load
// of the slot is requested, and the same frames compared as they are replayed. Guest frames come
// from the cycle counter, which a load restores.
struct SaveLoadReplay {
    static constexpr int kRunning = -1;
    using Recorded = std::function<void(const std::vector<Digests>&)>;

    SaveLoadReplay(uint64_t save, uint64_t load, int slot_number, const CPUState* machine, Recorded recorded_hook = {})
        : save_frame(save), load_frame(load), slot(slot_number), ctx(machine), on_recorded(std::move(recorded_hook)) {}

    uint64_t save_frame, load_frame;
    int slot;
    const CPUState* ctx;
    Recorded on_recorded;  // called before the load is requested
    // Whether the SPU and MDEC part takes part. The host audio pump takes a new baseline after a
    // load instead of rendering the interval it missed, so the SPU's state after a load only
    // matches the uninterrupted run when nothing was playing.
    bool compare_aux = true;
    int stage = 0;  // 0 running to the save, 1 recording after it, 2 replaying after the load
    std::vector<Digests> recorded, replayed;

    // One vblank of guest frame f: kRunning while the round trip goes on; then 0 when every
    // replayed frame had its recorded digests, else the failure (10 save refused, 11 save failed,
    // 12 load refused, 13 a frame differed, named on standard error, 14 frames missing).
    int tick(uint64_t f) {
        if (stage == 0 && f == save_frame) {
            if (!savestate_request_save(slot)) return 10;
            stage = 1;
        } else if (stage == 1 && f > save_frame) {
            if (f == save_frame + 1 && savestate_take_save_failed()) return 11;
            recorded.push_back(digests(ctx));
            if (f == load_frame) {
                if (on_recorded) on_recorded(recorded);
                if (!savestate_request_load(slot)) return 12;
                stage = 2;
            }
        } else if (stage == 2 && f > save_frame && f <= load_frame) {
            replayed.push_back(digests(ctx));
            const size_t i = replayed.size() - 1;
            if (!compare_aux && i < recorded.size()) replayed[i].aux = recorded[i].aux;
            if (i >= recorded.size() || !(replayed[i] == recorded[i])) {
                std::fprintf(stderr, "digest mismatch at frame %llu: %s\n", (unsigned long long)f,
                             i < recorded.size() ? diff_names(recorded[i], replayed[i]).c_str() : "extra frame");
                return 13;
            }
            if (f == load_frame) return replayed.size() == load_frame - save_frame ? 0 : 14;
        }
        return kRunning;
    }
};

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
