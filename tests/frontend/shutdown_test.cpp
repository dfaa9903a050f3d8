// The runtime shutdown: what the overlay pipeline captured reaches the capture store. A periodic
// snapshot is still being written when the shutdown starts; the shutdown waits for that write,
// then writes the store once more from the live evidence, so code that ran after the periodic
// snapshot is in the store too.
#include <gtest/gtest.h>

#include <string>

#include "core/fntrace.h"
#include "core/host_state.h"
#include "frontend/shutdown.h"
#include "interp/guest_machine.h"
#include "overlay/code_provider.h"
#include "overlay/overlay_capture.h"
#include "test_util.h"

namespace {

uint64_t s_now_ms = 0;
uint64_t fake_clock() { return s_now_ms; }

// Interpreted code at `addr`: a few words in RAM with their executed-PC bits.
void ran_code_at(uint32_t addr) {
    vxtest::poke(addr, {0x27BDFFE8u, 0xAFBF0010u, 0x03E00008u, 0x27BD0018u});
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t word = ((addr & 0x1FFFFFu) >> 2) + i;
        g_dirty_ram_exec_pc_bitmap[word >> 5] |= 1u << (word & 31);
    }
}

std::string window_of(uint32_t addr) {
    char text[64];
    std::snprintf(text, sizeof text, "\"load_addr\": \"0x%08X\"", addr);
    return text;
}

TEST(Shutdown, WaitsForCaptureWritesAndWritesTheCaptureStore) {
    vxtest::GuestMachine m;
    vxtest::ScratchDir dir;
    const std::string store = dir.file("overlay_captures.json");
    ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
    code_provider_set_active(nullptr);
    overlay_autocapture_set_clock(fake_clock);
    overlay_capture_set_enabled(1);
    overlay_autocapture_set_enabled(1);
    fntrace_set_game_range(0x80010000u, 0);
    fntrace_mark_game_started(&m.ctx);
    const uint8_t byte = 0;
    overlay_capture_on_dma(0x1F8000, 1, &byte);  // capture is active from the game's first CD-ROM DMA
    ASSERT_EQ(overlay_capture_is_active(), 1);

    // A periodic snapshot of the first code goes to its writer thread...
    constexpr uint32_t kEarly = 0x801E0000u, kLate = 0x801F0000u;
    ran_code_at(kEarly);
    g_dirty_window_dispatches += 128;
    host_frame_count_set(120);
    overlay_autocapture_tick();
    int writing = 0;
    overlay_autocapture_get_gates(nullptr, &writing, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(writing, 0) << "no periodic snapshot started";
    // ...and more code runs before the window is closed.
    ran_code_at(kLate);

    shutdown_runtime();
    int held = 1;
    overlay_autocapture_get_gates(nullptr, &writing, &held, nullptr, nullptr, nullptr);
    EXPECT_EQ(writing, 0) << "a capture write still runs after the shutdown";
    EXPECT_EQ(held, 0);
    const std::string doc = vxtest::read_text(store);
    EXPECT_NE(doc.find(window_of(kLate)), std::string::npos) << "the code run last is not in the capture store";

    overlay_autocapture_set_clock(nullptr);
    overlay_autocapture_reset();
    overlay_capture_reset();
    overlay_capture_store_reset();
}

}  // namespace
