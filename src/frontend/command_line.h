// The command line of the runtime. The outside launcher program may pass paths with spaces
// unquoted, so they arrive split into several words; the parser joins such words back together,
// keeping the longest joined text that names an existing file-system entry. Nothing on the command
// line ends the program except --help and --version: values are checked later by the steps that
// use them. Nothing the user typed is dropped without a word: every word the run will not use, and
// every value that cannot be used as written, is named in one line on standard error that says why
// and what is used or what to type instead.
#pragma once
#include <optional>
#include <string>

struct psx_netplay_config;

// What the command line asks the process to do.
enum class CommandLineAction {
    run,      // start the runtime
    help,     // --help or -h: print usage_text() and exit 0
    version,  // --version: print version_text() and exit 0
};

struct CommandLine {
    CommandLineAction action = CommandLineAction::run;
    std::string bios = "bios/SCPH1001.BIN";  // --bios or the first bare word
    bool bios_explicit = false;              // the BIOS was given (--bios or a bare word)
    bool bios_bare_word = false;             // ... and by a bare word (not --bios)
    std::optional<std::string> game;         // --game
    std::optional<std::string> disc;         // --disc
    std::optional<std::string> memcard_dir;  // --memcard-dir
    int renderer = -1;                       // --renderer: 0 software, 1 opengl, 2 vulkan; -1 not given
    std::string renderer_rejected;           // the last --renderer word that names no renderer
    std::optional<std::string> window_title;  // --window-title
    bool headless = false;                   // --headless
    std::optional<int> debug_port;           // --debug-port: starts the debug server on this port
};

// Parses argv[1..argc-1] into `out` and the netplay options into `net` (which holds the defaults
// and the environment's values already). Options are compared exactly. --help, -h and --version
// end the parse at once and set `out.action`. Otherwise an option that needs a value and is the
// last word, an unknown word starting with "-", a bare word after the BIOS, a value replaced by a
// later repeat of its option and a number that is not wholly a number are each reported on
// standard error; the run then goes on with what the rules take (a later repeat wins, a number is
// read from the start of its word, an unknown renderer word leaves the choice as it was).
void parse_command_line(int argc, char** argv, CommandLine& out, psx_netplay_config& net);

// The joined path value of the option word at argv[i] (argv[i + 1] must exist): argv[i + 1] plus
// the following words that do not start with "--", one space between, as long as the longer text
// names an existing entry; the longest existing one wins, else argv[i + 1] alone. `i` ends on the
// last word taken.
std::string join_path_argument(int argc, char** argv, int& i);

// After the settings are read, before the BIOS step: when a BIOS path was given on the command
// line but the shipped BIOS will be used whatever it names (`shipped_forced`), says so and how to
// turn the shipped BIOS off. A bare word that looks like a disc image is told to use --disc
// whether or not it is used as the BIOS path.
void report_command_line_bios(const CommandLine& cli, bool shipped_forced);
// After the renderer choice is final: names a rejected --renderer word and the renderer used
// instead (`used`, e.g. "opengl").
void report_command_line_renderer(const CommandLine& cli, const char* used);

// The text --help prints: every option, the hotkeys and the files the program reads and writes.
std::string usage_text();
// The text --version prints: "vantrelix <revision> (<build time>)" and a line end.
std::string version_text();
