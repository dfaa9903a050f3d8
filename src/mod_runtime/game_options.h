// Persistent game options: settings a game keeps only in RAM (text speed, sound mode), listed in
// game_options.toml, kept across runs in a small text file ("<game id>.options").
//
// At start-up the values saved by the last run are loaded. They reach the game at the game's own
// first store to each field (the option's init_store_pc): that store is made with the saved value
// in place of the game's default, by the memory bus for interpreted code and through
// psx_game_option_store for translated code. At process exit the fields are read back from RAM and
// the file is rewritten through a temporary file and a rename. A saved value that never reached
// the game (its store site is not known, or the run ended before the game got there) is written
// back unchanged, and a file none of whose values reached the game is left as it is.
//
// Options file, one entry a line:
//   # Persistent game options (issue #5). Written by the runtime on exit.
//   format_version=1
//   <name>=<value>            one line per field, in configuration order
// The reader skips lines beginning with a line feed, a carriage return or "#", and lines without
// "="; the key is everything before the first "=" (nothing trimmed); the value is an integer with
// automatic base (decimal, 0x hexadecimal, leading-zero octal). A format_version above 1 makes
// the whole file ignored.
#pragma once
#include <cstdint>
#include <vector>

#include "core/memory.h"  // g_game_options_stores_armed

namespace VantrelixV4 {
struct GameOption;
}

extern "C" {

// g_game_options_stores_armed (core/memory.h) is non-zero while some saved value waits for its
// field's first store: the memory bus then hands every RAM store to game_options_ram_store.

// Sets up the fields and loads the options file. `path` names the file; addrs, sizes (2 for a
// two-byte field, 1 for anything else) and names (null: "f") give the fields; mins and maxs
// (either may be null: no bound) the accepted range of a loaded value; init_store_pcs (may be
// null: none known) the guest PC of each field's first store. At most 32 fields are kept, the
// rest ignored; names are cut to 31 characters. A path of 1,024 characters or more configures
// nothing. A missing or unreadable file loads nothing, silently. Always returns 0.
int game_options_configure(const char* path, const uint32_t* addrs, const uint8_t* sizes, const char* const* names,
                           const int32_t* mins, const int32_t* maxs, const uint32_t* init_store_pcs, int count);

// Writes the options file from guest RAM (an exit handler). Writes nothing when no field is
// configured, when no file was loaded and every field is 0, or when a file was loaded but none of
// its values reached the game. A file that cannot be written is left as it was, silently.
void game_options_save_now(void);

// The value a guest store at a field's first-store site should make: the saved value of the first
// field whose address matches `addr` in its low 29 bits, else `value` as given. The field then
// counts as applied.
uint32_t psx_game_option_store(uint32_t addr, uint32_t value);

// The memory bus's hook while g_game_options_stores_armed: a store of `width` bytes of `value` at
// RAM offset `off`, made by the instruction at g_debug_last_store_pc. Returns the value to store:
// when that instruction is the first-store site of a field the store covers, with the field's
// saved bytes in place; bytes of the field outside the store are written at once.
uint32_t game_options_ram_store(uint32_t off, uint32_t width, uint32_t value);

// The JSON view of the debug server's "game_options" command into buf: always complete JSON;
// fields that do not fit whole are left out. Returns the bytes written (below `size`); 0 when buf
// is null or size is 0 or less.
int game_options_debug_json(char* buf, int size);
}

// The options of game_options.toml handed to game_options_configure as its parallel arrays:
// bounds are the option's min and max when it has a range (held to 32 bits), else none.
void game_options_configure_list(const std::vector<VantrelixV4::GameOption>& options, const char* persist_path);
