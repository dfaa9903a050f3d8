// Running the SIO guest program (fixtures/sio/sio_guest.c) in the interpreter: a bare machine
// with fresh timing, the port reset and the cards chosen, then the program to its end and its
// result record copied out.
#pragma once
#include <cstring>
#include <string>

#include "core/exceptions.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "fixtures/sio/sio_guest.h"
#include "interp/guest_machine.h"
#include "sound_input/memcard.h"
#include "sound_input/sio.h"

namespace vxtest {

// Resets timing, exceptions and the port; opens the cards of `slots` in `card_dir`. The caller
// sets up the pads, then starts the clock with psx_advance_cycles(0).
inline void reset_for_sio_guest(GuestMachine& m, const std::string& card_dir, const memcard_slot_config slots[2]) {
    psx_cycles_reset_for_boot();
    timers_init();
    interrupts_init();
    psx_icache_reset();
    psx_exceptions_reset_for_boot();
    m.reset_context();
    sio_init();
    memcard_init_slots(card_dir.c_str(), slots);
}

// Runs sio_guest.exe to its end and copies its result record; false when it cannot be loaded.
inline bool run_sio_guest(GuestMachine& m, sio_guest_out& out) {
    if (!m.load_exe(std::string(VX_TEST_BIN_DIR) + "/sio_guest.exe")) return false;
    m.run();
    const uint32_t at = m.word(0x801F0008u);  // mailbox word 2: the record's address
    std::memcpy(&out, m.ram() + (at & 0x1FFFFFu), sizeof out);
    return true;
}

}  // namespace vxtest
