// Command-line parsing (see command_line.h). Options are matched against whole words, case
// sensitively; the netplay options write straight into the netplay record, which owns them. The
// parse itself never stops the run (only --help and --version end the process, and they do it in
// the entry function): every word it cannot use is reported here, where the reason is known, and
// the run goes on with what the rules take.
#include "frontend/command_line.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "config/config_parsers.h"
#include "config/runtime_paths.h"
#include "debug/debug_server.h"
#include "diagnostics/crash_trace.h"
#include "platform/text_number.h"
#include "state/psx_netplay.h"

using vx::platform::parse_leading_int;
using vx::platform::parse_leading_u32;

namespace {

// The renderer choice a --renderer word names (the words game.toml and settings.toml use); -1 for
// none.
int renderer_choice(const std::string& word) {
    // Starts at -1 because the function hands back whatever the lookup leaves here: a word outside
    // the table must leave it untouched for the callers' tests of >= 0 to mean "no such renderer".
    int32_t choice = -1;
    VantrelixV4::config_word_value(VantrelixV4::kRendererWords, word, choice);
    return choice;
}

// File name extensions of disc images (a ".bin" may be either a BIOS or a disc, so it is not here).
const char* const kDiscImageExtensions[] = {".cue", ".chd", ".iso", ".img", ".car"};

// A fixed set of six blanks, independent of the locale. It compares plain chars, so bytes above
// 0x7F need no cast here, unlike the ctype calls below.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Whether the whole word is what the lenient number readers read: blanks, an optional sign and
// at least one digit, nothing after the digits.
bool is_whole_number(const char* w) {
    while (is_space(*w)) ++w;
    // One sign at most: "+-5" gets past the first sign and then fails the digit test.
    if (*w == '+' || *w == '-') ++w;
    // Refuses "", "-" and a word of blanks, which have no digit to read. The cast is needed
    // because isdigit is undefined for a negative char.
    if (!std::isdigit(static_cast<unsigned char>(*w))) return false;
    while (std::isdigit(static_cast<unsigned char>(*w))) ++w;
    // Anything left over counts against the word, trailing blanks too: " -7" passes, "12x" and "12
    // " do not. The size of the number is not checked, so a digit run too long for an int passes
    // as well.
    return *w == '\0';
}

// Judges the name alone; the file is not opened and need not exist. The answer only selects the
// wording of a report and never changes which file is used.
bool looks_like_disc_image(const std::string& word) {
    std::string ext = std::filesystem::path(word).extension().string();
    // Lower-cased so that "GAME.CUE" matches ".cue"; the table must therefore hold lower-case
    // entries.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* e : kDiscImageExtensions)
        if (ext == e) return true;
    return false;
}

// A word as a message names it: in quotes when it is empty or only blanks, which would not show.
std::string shown(const char* w) {
    // The first visible character settles it. An empty word never enters the loop and so reaches
    // the quoted form.
    for (const char* p = w; *p; ++p)
        if (!is_space(*p)) return w;
    return std::string("\"") + w + "\"";
}

// A number option's value as the rules read it (from the start of the word); a word that is not
// wholly a number (a sign alone and an empty word included) is named with the value taken from it.
int number_value(const char* option, const char* word) {
    // The value is taken whether or not the word is wholly a number, so a bad word is reported but
    // does not drop the option.
    const int n = parse_leading_int(word);
    if (!is_whole_number(word))
        std::fprintf(stderr, "vantrelix: %s %s is not a number; using %d\n", option, shown(word).c_str(), n);
    return n;
}

// The unsigned counterpart of number_value, for the session id: values above the int range fit,
// and the message prints them with %u.
uint32_t u32_value(const char* option, const char* word) {
    const uint32_t n = parse_leading_u32(word);
    if (!is_whole_number(word))
        std::fprintf(stderr, "vantrelix: %s %s is not a number; using %u\n", option, shown(word).c_str(), n);
    return n;
}

// The options that take a value, and whether the value is a path that may be joined.
struct ValueOption {
    // Compared as a whole word, dashes included, so "--bios=x" does not match and ends up reported
    // as an unknown option.
    const char* name;
    // True sends the value through join_path_argument; false takes exactly one word, which is why
    // a window title with spaces has to be quoted.
    bool path;
};
// Each name here also needs its own branch in parse_command_line. One without a branch would fall
// into the last else there, which turns netplay on and stores the value as the session id.
constexpr ValueOption kValueOptions[] = {
    {"--bios", true},           {"--game", true},         {"--disc", true},           {"--memcard-dir", true},
    {"--debug-port", false},    {"--renderer", false},    {"--window-title", false},  {"--net-slot", false},
    {"--net-input-player", false}, {"--net-delay", false}, {"--net-bind", false},     {"--net-peer", false},
    {"--net-session-id", false},
};

// Null tells the parse loop to go on to its tests for unknown options and bare words. The pointer
// otherwise refers to the static table and stays valid.
const ValueOption* value_option(const char* w) {
    for (const ValueOption& o : kValueOptions)
        if (std::strcmp(w, o.name) == 0) return &o;
    return nullptr;
}

}  // namespace

// On entry `i` is the option's index and `i + 1` must be below argc; on return `i` is the last
// word used, so the caller's loop steps past it. With "--disc My Game.cue" and an existing file
// "My Game.cue", `i` moves on by two.
std::string join_path_argument(int argc, char** argv, int& i) {
    std::string candidate = argv[i + 1];
    int j = i + 1;
    // `best` is the index of the last word of the longest existing path so far, -1 while none
    // exists.
    int best = runtime_path_exists(candidate) ? j : -1;
    std::string best_text = best >= 0 ? candidate : std::string();
    // Goes on after a miss as well as after a hit, since "My" may not exist while "My Game.cue"
    // does. Only a double dash stops it, so a name such as "Game - Disc 1.cue" can still be joined
    // across its lone dash.
    while (j + 1 < argc && std::strncmp(argv[j + 1], "--", 2) != 0) {
        candidate += ' ';
        candidate += argv[++j];
        // A later hit replaces a shorter one: if both "Games" and "Games disc.cue" exist, the
        // longer path is taken.
        if (runtime_path_exists(candidate)) best = j, best_text = candidate;
    }
    // With no existing path only the first word is consumed, so a mistyped file name does not
    // swallow the words after it; those go back to the parse loop.
    if (best < 0) {
        i += 1;
        return argv[i];
    }
    // Words tried beyond the longest hit are not consumed and are parsed on their own.
    i = best;
    return best_text;
}

// Writes only the fields whose options appear, so `out` and `net` must hold their defaults
// beforehand. For a repeated option the last usable value wins; for bare words the first one does.
void parse_command_line(int argc, char** argv, CommandLine& out, psx_netplay_config& net) {
    // The value each value option was last given, to name one that a later repeat replaces.
    std::map<std::string, std::string> given;
    // Skips the program name. The body also advances `i` over option values, so a value is never
    // examined as an option itself.
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        auto is = [w](const char* option) { return std::strcmp(w, option) == 0; };
        // Returns at once: what earlier words set stays in `out`, and later words are neither read
        // nor reported. Since values are skipped, "--window-title --help" makes "--help" the
        // title.
        if (is("--help") || is("-h")) {
            out.action = CommandLineAction::help;
            return;
        }
        if (is("--version")) {
            out.action = CommandLineAction::version;
            return;
        }
        if (is("--launcher") || is("--no-launcher")) {
            std::fprintf(stderr, "vantrelix: %s has no effect (it is accepted for the launcher program)\n", w);
        } else if (is("--headless")) {
            out.headless = true;
        } else if (is("--netplay")) {
            net.enabled = 1;
        } else if (const ValueOption* option = value_option(w)) {
            // Must come before the value is read, because argv[argc] is null and cannot become a
            // string.
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vantrelix: %s needs a value after it; ignored\n", w);
                continue;
            }
            // Both ways leave `i` on the last word of the value. `w` was fetched before `i` moved
            // and still names the option in the messages below.
            std::string value = option->path ? join_path_argument(argc, argv, i) : std::string(argv[++i]);
            // A renderer word that names no renderer replaces nothing (it is reported below).
            const bool replaces = !is("--renderer") || renderer_choice(value) >= 0;
            // Runs before the assignments, while the old value is still there to name. A bare BIOS
            // word is never entered in `given`, so its replacement by --bios needs the separate
            // test.
            if (const auto earlier = given.find(w); replaces && earlier != given.end())
                std::fprintf(stderr, "vantrelix: %s %s is replaced by the later %s %s\n", w, earlier->second.c_str(),
                             w, value.c_str());
            else if (is("--bios") && out.bios_bare_word)
                std::fprintf(stderr, "vantrelix: the BIOS path %s is replaced by --bios %s\n", out.bios.c_str(),
                             value.c_str());
            // A rejected renderer is not remembered: after "opengl", "foo" and "vulkan" in turn,
            // the message says that opengl is replaced by vulkan.
            if (replaces) given[w] = value;
            // Points into `value`, which ends with this iteration, so anything kept has to be
            // copied.
            const char* v = value.c_str();
            if (is("--bios")) {
                // Clearing the bare-word mark makes report_command_line_bios use its --bios
                // wording and keeps a second --bios from being reported as replacing a bare word.
                out.bios = value, out.bios_explicit = true, out.bios_bare_word = false;
            } else if (is("--game")) {
                out.game = value;
            } else if (is("--disc")) {
                out.disc = value;
            } else if (is("--memcard-dir")) {
                out.memcard_dir = value;
            } else if (is("--debug-port")) {
                // Does not go through number_value because 0 stands for the default port, and the
                // message has to name the port really used. The stored value stays 0.
                const int port = parse_leading_int(v);
                if (!is_whole_number(v)) {
                    const std::string used = port == 0 ? std::to_string(k_debug_server_default_port) + " (the default)"
                                                       : std::to_string(port);
                    std::fprintf(stderr, "vantrelix: --debug-port %s is not a number; using port %s\n", shown(v).c_str(),
                                 used.c_str());
                }
                out.debug_port = port;
            } else if (is("--renderer")) {
                // A bad word leaves an earlier good choice standing and is kept for
                // report_command_line_renderer; a later good word clears the rejection, so nothing
                // is reported then.
                const int choice = renderer_choice(value);
                if (choice >= 0) out.renderer = choice, out.renderer_rejected.clear();
                else out.renderer_rejected = value;
            } else if (is("--window-title")) {
                out.window_title = value;
            } else {
                // Any of the --net- options turns netplay on, with or without --netplay.
                net.enabled = 1;
                if (is("--net-slot")) net.local_slot = number_value(w, v);
                else if (is("--net-input-player")) net.input_player = number_value(w, v);
                else if (is("--net-delay")) net.input_delay = number_value(w, v);
                else if (is("--net-bind")) psx_netplay_copy_address(net.bind, v);
                else if (is("--net-peer")) psx_netplay_copy_address(net.peer, v);
                else net.session_id = u32_value(w, v);
            }
        } else if (w[0] == '-') {
            // The following word is not taken as this option's value: in "--foo bar", "bar" is
            // parsed next and may become the BIOS path.
            std::fprintf(stderr, "vantrelix: unknown option %s ignored; vantrelix --help lists the options\n", w);
        } else if (!out.bios_explicit) {
            // `bios_explicit` is set by --bios too, so a bare word counts only when no BIOS was
            // named before it.
            out.bios = w;
            out.bios_explicit = true;
            out.bios_bare_word = true;
        } else {
            std::fprintf(stderr, "vantrelix: ignoring unexpected positional argument after BIOS selection: %s\n", w);
        }
    }
}

// Separate from the parse because `shipped_forced` is supplied by the caller. It only prints; the
// BIOS choice in `cli` stays as it is.
void report_command_line_bios(const CommandLine& cli, bool shipped_forced) {
    if (!cli.bios_explicit) return;
    const char* b = cli.bios.c_str();
    const bool disc = looks_like_disc_image(cli.bios);
    if (shipped_forced) {
        // The bare word gets the longer text, since its user may have meant a disc and not known
        // that the word names the BIOS.
        if (cli.bios_bare_word)
            std::fprintf(stderr,
                         "vantrelix: %s ignored: a word without an option names the BIOS, and the shipped BIOS is in "
                         "use ([runtime] openbios = false in game.toml turns it off); for a disc image use --disc %s\n",
                         b, b);
        else
            std::fprintf(stderr,
                         "vantrelix: --bios %s ignored: the shipped BIOS is in use ([runtime] openbios = false in "
                         "game.toml turns it off)\n",
                         b);
    } else if (cli.bios_bare_word && disc) {
        // Reached only for a bare word with a disc extension, say "game.cue"; a path given with
        // --bios is left without comment.
        std::fprintf(stderr,
                     "vantrelix: %s is taken as the BIOS path (a word without an option names the BIOS); for a disc "
                     "image use --disc %s\n",
                     b, b);
    }
}

// `used` is the renderer finally chosen, which the parse cannot know; that is why the rejected
// word is stored and reported here.
void report_command_line_renderer(const CommandLine& cli, const char* used) {
    if (cli.renderer_rejected.empty()) return;
    std::fprintf(stderr, "vantrelix: --renderer %s is not one of software, opengl, vulkan; using %s\n",
                 cli.renderer_rejected.c_str(), used);
}

std::string version_text() { return std::string("vantrelix ") + psx_build_identity() + "\n"; }

// The text is maintained by hand: option names, defaults and the port number are not derived from
// kValueOptions or k_debug_server_default_port, so a change there has to be repeated here.
std::string usage_text() {
    return "Usage: vantrelix [options] [BIOS file]\n"
           "\n"
           "Runs the game named by game.toml (found in the working directory, beside the executable or\n"
           "above it); with none, the demo disc beside the executable. A word without an option names the\n"
           "BIOS file (used only when game.toml has [runtime] openbios = false).\n"
           "\n"
           "Options:\n"
           "  --bios <file>          BIOS image (used only when game.toml has [runtime] openbios = false)\n"
           "  --disc <file>          disc image: .cue, .bin, .img, .iso, .car or .chd\n"
           "  --game <file>          game configuration (default: game.toml)\n"
           "  --memcard-dir <dir>    folder for memory cards, savestates and game options\n"
           "                         (default: beside the executable)\n"
           "  --renderer <name>      software, opengl or vulkan (vulkan runs as opengl in this build)\n"
           "  --window-title <text>  window title (one word; quote it when it has spaces)\n"
           "  --headless             no window, no audio device; with PSX_HEADLESS_FRAMES=<n> the run ends\n"
           "                         after n frames (chosen by itself when no display is reachable and\n"
           "                         SDL_VIDEODRIVER is not set)\n"
           "  --debug-port <port>    start the debug server on 127.0.0.1:<port> (0: port 4370)\n"
           "  --netplay, --net-slot <n>, --net-input-player <n>, --net-delay <n>, --net-bind <addr>,\n"
           "  --net-peer <addr>, --net-session-id <n>\n"
           "                         netplay; this build cannot start it, so the run ends after start-up\n"
           "  --launcher, --no-launcher  accepted for the launcher program; no effect\n"
           "  -h, --help             print this text and exit\n"
           "  --version              print the version and exit\n"
           "Paths with spaces may be given unquoted; the words are joined while the joined path exists.\n"
           "\n"
           "Keys (defaults):\n"
           "  arrows, X S Z A       pad 1: d-pad; cross, circle, square, triangle\n"
           "  Q W E R, T Y          L1 R1 L2 R2, L3 R3\n"
           "  Return, Right Shift   start, select (keybinds.ini changes the pad keys)\n"
           "  Alt+Return, Ctrl+F    full screen\n"
           "  Tab (held)            fast forward\n"
           "  Keypad + / -          volume up / down\n"
           "  F                     frame-rate display\n"
           "  F6                    scanlines\n"
           "  F7                    save-state menu (arrows pick a slot, S saves, L loads, Escape closes)\n"
           "  Ctrl+C                take the disc out and put it back\n"
           "  config.ini, section [KeyMap], changes the hotkeys: Fullscreen, Turbo, VolumeUp, VolumeDown,\n"
           "  DisplayPerf, Rewind, SaveStateMenu, Scanlines (e.g. Fullscreen = Ctrl+F, F11)\n"
           "\n"
           "Files (\"beside the executable\" is the folder vantrelix is in; the state folder is that\n"
           "folder too unless --memcard-dir names another):\n"
           "  game.toml          the game: in the working directory, beside the executable or above it\n"
           "  game_options.toml  the game's options, beside game.toml\n"
           "  settings.toml      your settings, beside the executable\n"
           "  input.ini          controller mapping, beside the executable\n"
           "  keybinds.ini       keyboard binds of the pads, beside the executable\n"
           "  config.ini         hotkeys ([KeyMap]), beside the executable or in the working directory\n"
           "  bios.cfg, disc.cfg the BIOS and disc last picked in a dialog, beside the executable\n"
           "  card1.mcd, card2.mcd  memory cards (raw 128 KiB images), in the state folder\n"
           "  state_*_slotNN.pst savestates, in openbios/ (or scph1001/) inside the state folder\n"
           "  mods/              mod packages (mods/packages/<id>/<version>/) and mods/state.toml\n"
           "  psx_last_run_report.json, psx_crash.txt, psx_cps_exit_trace.json\n"
           "                     reports of the last run, in the working directory\n";
}
