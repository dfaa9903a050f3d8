// The command line of the runtime. The outside launcher program may pass paths with spaces
// unquoted, so they arrive split into several words; the parser joins such words back together,
// keeping the longest joined text that names an existing file-system entry. Nothing on the command
// line ends the program: values are checked later by the steps that use them.
#pragma once
#include <optional>
#include <string>

struct psx_netplay_config;

struct CommandLine {
    std::string bios = "bios/SCPH1001.BIN";  // --bios or the first bare word
    bool bios_explicit = false;              // the BIOS was given (--bios or a bare word)
    std::optional<std::string> game;         // --game
    std::optional<std::string> disc;         // --disc
    std::optional<std::string> memcard_dir;  // --memcard-dir
    int renderer = -1;                       // --renderer: 0 software, 1 opengl, 2 vulkan; -1 not given
    std::optional<std::string> window_title;  // --window-title
    bool headless = false;                   // --headless
    std::optional<int> debug_port;           // --debug-port: starts the debug server on this port
};

// Parses argv[1..argc-1] into `out` and the netplay options into `net` (which holds the defaults
// and the environment's values already). Options are compared exactly; an option that needs a
// value and is the last word is ignored, as is any other word starting with "-". Bare words after the BIOS are reported on standard error and
// ignored. A later repeat of an option wins.
void parse_command_line(int argc, char** argv, CommandLine& out, psx_netplay_config& net);

// The joined path value of the option word at argv[i] (argv[i + 1] must exist): argv[i + 1] plus
// the following words that do not start with "--", one space between, as long as the longer text
// names an existing entry; the longest existing one wins, else argv[i + 1] alone. `i` ends on the
// last word taken.
std::string join_path_argument(int argc, char** argv, int& i);
