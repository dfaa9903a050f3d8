// The text image guard: the reference copy of the game's code section that the memory bus keeps,
// so that translated and compiled code runs only while RAM still holds the bytes it was made from.
// The start-up arms it once the CD-ROM controller has the disc, from the game's executable file on
// the host, or else from the boot executable on the disc.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

// Registers the code section (everything after the 2,048-byte PS-X EXE header) of the local
// executable `exe`, else of the disc file named like it, else of the disc's boot executable named
// in SYSTEM.CNF, at `load_address`. Prints which one, or a warning when none could be had.
void arm_text_image_guard(const std::filesystem::path& exe, uint32_t load_address,
                          const std::filesystem::path& disc);

// The file name of the boot executable in a SYSTEM.CNF text: after "cdrom:" (any letter case),
// leading "\" and "/" skipped, up to a blank, ";" or the end (65 characters at most), the last
// path component only. Empty when there is none.
std::string system_cnf_boot_name(const std::string& text);
