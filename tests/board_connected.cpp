// Every test program runs on a connected machine: the board joins the devices, the interpreter and
// the generated code to the ground before main, so a test (or a default argument) may ask for a
// BIOS backend or the game's tables at any point. Tests that boot a machine still call
// board_connect themselves, as start-up does; that second call changes nothing.
#include "board/board.h"

namespace {
[[maybe_unused]] const bool s_connected = (board_connect(), true);
}
