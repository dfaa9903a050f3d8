// Rollback determinism self-check: proves while the game runs that loading a snapshot and
// feeding the same input again reproduces the same machine, frame after frame.
//
// When PSX_RB_SELFCHECK is on it repeatedly opens a window: an in-memory snapshot at a safe point,
// a recorded span of frames (pad input and state digests of each), then several reloads that
// replay the input. Replay 1 is checked against the recording (restore drift), replay 2 against
// replay 1 (cold) and replay 3 against replay 2 (warm, which alone decides PASS or FAIL). Lines
// go to standard error; the self-check never stops the game.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {

// One pad sample, as netplay exchanges them.
struct PsxNetPad {
    uint16_t buttons;  // active low, 0xFFFF = nothing pressed
    uint8_t lx, ly, rx, ry;  // 0x80 = centre
    uint8_t analog;
    uint8_t valid;     // 1 when sampled this frame
};
static_assert(sizeof(PsxNetPad) == 8);

// Reads the settings and arms the self-check (when switched on and the HLE scheduler runs).
void psx_selfcheck_init(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc);
int psx_selfcheck_enabled(void);
int psx_selfcheck_defer_present(void);
int psx_selfcheck_resim_active(void);
int psx_selfcheck_input_locked(void);
int psx_selfcheck_replay_input(void);
void psx_selfcheck_note_pad(int slot, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int analog);
// With mash on and a window armed or recording: replaces the sample's buttons, returns 1.
int psx_selfcheck_mash_override(PsxNetPad* pad);
// Per frame end, from the frontend tick; a non-zero hold keeps a new window from opening.
void psx_selfcheck_finish_frame(int hold);
// After the frame's present: a pending reload (does not return when it reloads).
void psx_selfcheck_flush_load(void);
// At the interrupt check's safe point: takes the window's snapshot or performs a reload.
void psx_selfcheck_poll(CPUState* ctx, uint32_t resume_pc);

// Window results so far (tests, diagnostics).
uint32_t psx_selfcheck_windows_passed(void);
uint32_t psx_selfcheck_windows_failed(void);
}
