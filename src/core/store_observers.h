// Who observes the CPU's stores to RAM. Each rarely armed observer of the bus's store path owns one
// bit of g_psx_store_observers and keeps it set while it is armed, so that the store path's common
// case tests one word (psx_ram_stores_unobserved, core/ram_store.h) instead of every observer's own
// switch. A set bit only sends stores to the bus's full path, which asks each observer itself: an
// owner sets its bit no later than it arms and clears it no earlier than it disarms, through
// psx_store_observer_set; nothing else writes the word.
#pragma once
#include <cstdint>

extern "C" {

enum psx_store_observer : uint32_t {
    PSX_STORE_OBS_LS_SHADOW = 1u << 0,     // the load/store shadow records or replays (g_ls_mode)
    PSX_STORE_OBS_SHARD_RECORD = 1u << 1,  // a data shard is recorded (g_ds_recording): words and halves only
    PSX_STORE_OBS_WRITE_WATCH = 1u << 2,   // the debug server's write watch (g_debug_write_watch_active)
    PSX_STORE_OBS_PARITY_TRACE = 1u << 3,  // the parity trace is armed (g_parity_trace_armed)
    PSX_STORE_OBS_CARD_DATA = 1u << 4,     // a card byte waits to be seen stored (g_card_data_writes_armed)
    PSX_STORE_OBS_GAME_OPTIONS = 1u << 5,  // a saved game option waits for its store (g_game_options_stores_armed)
};

extern uint32_t g_psx_store_observers;  // the bits of the armed observers
}

// Sets (armed) or clears `observer`'s bit.
inline void psx_store_observer_set(psx_store_observer observer, bool armed) {
    if (armed) g_psx_store_observers |= observer;
    else g_psx_store_observers &= ~uint32_t(observer);
}

// The observers a CPU store of N bytes can concern: a data shard records words and halves only.
template <int N>
inline constexpr uint32_t k_psx_store_observers_of = N == 1 ? ~uint32_t(PSX_STORE_OBS_SHARD_RECORD) : ~0u;
