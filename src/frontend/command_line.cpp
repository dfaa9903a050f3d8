// Command-line parsing (see command_line.h). Options are matched against whole words, case
// sensitively; the netplay options write straight into the netplay record, which owns them.
#include "frontend/command_line.h"

#include <cstdio>
#include <cstring>

#include "frontend/runtime_paths.h"
#include "platform/text_number.h"
#include "state/psx_netplay.h"

using vx::platform::parse_leading_int;
using vx::platform::parse_leading_u32;

std::string join_path_argument(int argc, char** argv, int& i) {
    std::string candidate = argv[i + 1];
    int j = i + 1;
    int best = runtime_path_exists(candidate) ? j : -1;
    std::string best_text = best >= 0 ? candidate : std::string();
    while (j + 1 < argc && std::strncmp(argv[j + 1], "--", 2) != 0) {
        candidate += ' ';
        candidate += argv[++j];
        if (runtime_path_exists(candidate)) best = j, best_text = candidate;
    }
    if (best < 0) {
        i += 1;
        return argv[i];
    }
    i = best;
    return best_text;
}

void parse_command_line(int argc, char** argv, CommandLine& out, psx_netplay_config& net) {
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        const bool has_value = i + 1 < argc;
        auto is = [w](const char* option) { return std::strcmp(w, option) == 0; };
        if (is("--launcher") || is("--no-launcher")) continue;
        if (is("--headless")) {
            out.headless = true;
        } else if (is("--netplay")) {
            net.enabled = 1;
        } else if (is("--bios") || is("--game") || is("--disc") || is("--memcard-dir")) {
            if (!has_value) continue;
            std::string value = join_path_argument(argc, argv, i);
            if (is("--bios")) out.bios = std::move(value), out.bios_explicit = true;
            else if (is("--game")) out.game = std::move(value);
            else if (is("--disc")) out.disc = std::move(value);
            else out.memcard_dir = std::move(value);
        } else if (is("--debug-port") || is("--renderer") || is("--window-title") || is("--net-slot") ||
                   is("--net-input-player") || is("--net-delay") || is("--net-bind") || is("--net-peer") ||
                   is("--net-session-id")) {
            if (!has_value) continue;
            const char* v = argv[++i];
            if (is("--debug-port")) {
                out.debug_port = parse_leading_int(v);
            } else if (is("--renderer")) {
                if (!std::strcmp(v, "software")) out.renderer = 0;
                else if (!std::strcmp(v, "opengl")) out.renderer = 1;
                else if (!std::strcmp(v, "vulkan")) out.renderer = 2;
            } else if (is("--window-title")) {
                out.window_title = v;
            } else {
                net.enabled = 1;
                if (is("--net-slot")) net.local_slot = parse_leading_int(v);
                else if (is("--net-input-player")) net.input_player = parse_leading_int(v);
                else if (is("--net-delay")) net.input_delay = parse_leading_int(v);
                else if (is("--net-bind")) psx_netplay_copy_address(net.bind, v);
                else if (is("--net-peer")) psx_netplay_copy_address(net.peer, v);
                else net.session_id = parse_leading_u32(v);
            }
        } else if (w[0] == '-') {
            continue;  // unknown options are ignored
        } else if (!out.bios_explicit) {
            out.bios = w;
            out.bios_explicit = true;
        } else {
            std::fprintf(stderr, "vantrelix: ignoring unexpected positional argument after BIOS selection: %s\n", w);
        }
    }
}
