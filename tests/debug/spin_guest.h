// A running machine for debug-server tests: the test BIOS with its spinning program, built as the
// headless frontend builds it, runs on this thread while a client thread talks to the server (the
// guest's own safe points poll it). Once the client is done the program is told to return.
#pragma once
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "fixture_machine.h"
#include "frontend/frontend_tick.h"
#include "gpu/gpu.h"

namespace dbgtest {

constexpr uint32_t k_spin_stop = 0x5709;  // tests/fixtures/debug/spin.c
inline std::atomic<bool> g_spin_stop{false};

// The frontend's per-vblank work, then the stop word once the client is done.
inline void spin_vblank() {
    sdl_vblank_present();
    if (g_spin_stop.load()) {
        const uint32_t stop = k_spin_stop;
        std::memcpy(memory_get_ram_ptr() + 0x1F0008, &stop, sizeof stop);
    }
}

// Runs `client` on its own thread while the machine runs here; returns what the client returned.
// `booted` is false (with the reason in `error`) when the machine did not boot; the client then
// talks to a server polled by this thread alone.
template <class Client> auto run_with_spin_guest(Client client, bool* booted, std::string* error) {
    g_spin_stop = false;
    auto done = std::async(std::launch::async, [&] {
        auto result = client();
        g_spin_stop = true;
        return result;
    });
    static CPUState ctx;
    *booted = vxtest::boot_fixture_machine(ctx, vxtest::fixture("spin_bios.rom"), *error);
    if (*booted) {
        gpu_set_vblank_callback(spin_vblank);
        vxtest::run_fixture_guest(ctx);
    } else {
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) debug_server_poll();
    }
    return done.get();
}

}  // namespace dbgtest
