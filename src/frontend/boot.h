// Headless machine start-up: builds the console on the calling thread in the order the runtime
// requires (cycle reset, BIOS, renderer, devices, CPU context) and enters the guest.
#pragma once
#include <cstdint>
#include <string>

struct CPUState;
struct psx_bios_backend;

namespace vx {

// Validates and loads the BIOS, initialises the devices and builds the CPU context. The BIOS
// backend is the registered one whose image matches the file, or `backend` when given (fixture
// ROMs of the test BIOS carry programs of their own). On failure returns false with a one-line
// reason in `error`. A stop request (SIGINT, SIGTERM) pending once the BIOS file is read ends the
// process there (status 0, as during the run).
bool boot_machine(CPUState& ctx, const std::string& bios_path, std::string& error,
                  const psx_bios_backend* backend = nullptr);

// Start-up of the state modules once the game's entry PC is known (nothing without one): the
// function-trace game range, savestate slots under `state_dir` (no folder when empty) scoped to
// `disc_number` (0 for a single disc), a slot load named by PSX_LOAD_SLOT, and the rollback
// self-check.
void configure_state(CPUState& ctx, const std::string& state_dir, uint32_t entry_pc, int disc_number);

// The per-vblank work of a headless run, registered by boot_machine (tests that watch the frames
// register their own callback and call this from it). A self-check reload does not return.
void headless_vblank();

// Enters the guest through the scheduler; returns when the guest stops. A stop request pending on
// entry ends the process before any guest code runs.
void run_guest(CPUState& ctx);

}  // namespace vx
