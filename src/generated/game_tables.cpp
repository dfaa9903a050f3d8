// The game translation is not linked into this build: its tables are empty, so every game address
// goes to the interpreter.
#include "core/psx_tables.h"

extern "C" const psx_game_tables k_psx_game_tables = {nullptr, 0, nullptr, 0, 0, 0};

// No game translation: the value names the hand-written test BIOS translation alone.
extern "C" const uint32_t k_psx_codegen_hash = 0x7E57B105u;
