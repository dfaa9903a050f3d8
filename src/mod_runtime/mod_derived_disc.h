// The derived disc: a patched disc image that a mod ships as an xdelta3 (VCDIFF) delta against the
// stock disc. At commit it is built once by the outside decoder into the cache beside the
// packages, checked by size and SHA-256, and published under the plan's fingerprint; later starts
// with the same plan reuse the cache file without running the decoder.
//
//   <mods root>/cache/<fingerprint>.bin         a finished derived disc
//   <mods root>/cache/<fingerprint>.tmp.<pid>   the decoder's output while it is built
//   <mods root>/cache/<fingerprint>.src.<pid>   a CHD stock disc decoded for the decoder
//
// The decoder is the program named by VANTRELIX_XDELTA3 when that is set and not empty, otherwise
// "xdelta3" ("xdelta3.exe" on Windows) in the directory holding the mods root. It is started with
// an argument vector of absolute paths, never through a shell.
#pragma once
#include <filesystem>
#include <string>

#include "mod_runtime/mod_runtime_state.h"

namespace VantrelixV4 {

// Builds or reuses the derived disc of `plan` (only its first recipe counts) against the stock
// disc `s.disc_path`. True with `output` set to the cache file, or empty when the plan has none;
// false with one message in `error`. No temporary file outlives a call.
bool materialize_derived_disc(const RuntimeMods& s, const ModResolution& plan, std::filesystem::path& output,
                              std::string& error);

// One argument as it must appear on a Windows command line so that the program's command-line
// splitting gives it back unchanged: untouched when it holds no blank, tab, line feed, vertical tab
// or double quote (an empty argument stays empty), else quoted with backslashes doubled before a
// quote and at the end.
std::wstring quote_windows_argument(const std::wstring& argument);

// The decoder's Windows command line: decoder, "-f -n -d -s", source, patch and output, each path
// quoted with quote_windows_argument.
std::wstring decoder_command_line(const std::wstring& decoder, const std::wstring& source, const std::wstring& patch,
                                  const std::wstring& output);

}  // namespace VantrelixV4
