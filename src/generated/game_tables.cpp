// The game translation is not linked into this build: its tables are empty, so every game address
// goes to the interpreter.
#include "core/psx_tables.h"

extern "C" const psx_game_tables k_psx_game_tables = {nullptr, 0, nullptr, 0, 0, 0};
