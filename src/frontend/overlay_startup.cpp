// The overlay pipeline's start-up and the capture store's location (see overlay_startup.h). The
// start-up only wires modules together in a fixed order; each module reports its own problems, and
// only a store path that cannot be set at all ends the start-up (by an exception the frontend
// carries back to the main thread).
#include "frontend/overlay_startup.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "config/game_config.h"
#include "config/runtime_paths.h"
#include "core/psx_switch.h"
#include "overlay/autocompile.h"
#include "overlay/code_provider.h"
#include "overlay/overlay_backend.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "platform/host_paths.h"

namespace fs = std::filesystem;

namespace {

// Chooses the overlay capture store, then brings up capture, the loader, the compile command and
// the code provider in that order. overlay_startup_inputs flattens the game configuration into one
// struct, which overlay_pipeline_startup works from. The store path goes to the capture module and
// also into the compile command, so both must be given the same final path. The resolved backend
// decides which command is used, and automatic capture is switched on only once a command has been
// configured.
constexpr const char* kStoreName = "overlay_captures.json";
constexpr const char* kEnvCaptures = "PSX_OVERLAY_CAPTURES";
constexpr const char* kEnvCaptureRoot = "PSX_OVERLAY_CAPTURE_ROOT";
constexpr int kEnvFileDirs = 8;  // E and seven ancestors

// Toolchain layout beside the executable.
const fs::path kToolchainDir = "overlay_toolchain";
const fs::path kInterpreter = fs::path("python") / "python";
const fs::path kScript = "compile_overlays.py";
const fs::path kRecompiler = "vantrelix-game";
const fs::path kHeaders = "include";
const fs::path kTcc = fs::path("tcc") / "tcc";

std::string env_text(const char* name) {
    // A null result becomes an empty string, so callers need only test empty().
    const char* v = psx_switch_text(name);
    return v ? std::string(v) : std::string();
}

// One line of an environment file: "NAME=value", trimmed, a value in matching quotes unquoted.
// False for blank lines, comments, lines without "=" and names other than the two of the store.
bool env_file_line(const std::string& raw, std::string* name, std::string* value) {
    const std::string line = trim_copy(raw);
    if (line.empty() || line[0] == '#') return false;
    // Splits at the first equals sign, so the value may contain more of them: NAME=a=b gives the
    // value a=b.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    *name = trim_copy(line.substr(0, eq));
    *value = trim_copy(line.substr(eq + 1));
    // The size test leaves a lone quote as it is, since one character would match as both front
    // and back. A quoted value of size 5 yields the 3 characters from index 1, and blanks inside
    // the quotes survive because trimming came earlier.
    if (value->size() >= 2 && ((value->front() == '"' && value->back() == '"') ||
                               (value->front() == '\'' && value->back() == '\'')))
        *value = value->substr(1, value->size() - 2);
    // Name and value have already been overwritten when this gives false, so the caller must not
    // use them then.
    return *name == kEnvCaptures || *name == kEnvCaptureRoot;
}

// Reads one environment file into the two values. False when it cannot be opened.
bool read_env_file(const fs::path& file, std::string& captures, std::string& root, fs::path& base) {
    vx::platform::WholeFile text = vx::platform::read_whole_file(file.string(), vx::platform::k_settings_file_max_bytes);
    if (!text.ok()) {
        // A missing file is normal, as most of the places searched need not have one, so only
        // other read failures are reported.
        if (text.status != vx::platform::ReadStatus::missing) std::fprintf(stderr, "vantrelix: %s\n", text.error.c_str());
        return false;
    }
    std::istringstream in(std::move(text.text));
    std::string line, name, value;
    while (std::getline(in, line)) {
        if (!env_file_line(line, &name, &value)) continue;
        (name == kEnvCaptures ? captures : root) = value;
        // A relative value is later resolved against the directory of the file that set it, not
        // against the project root. Within one file a later line for the same name replaces an
        // earlier one.
        base = file.parent_path();
    }
    return true;
}

fs::path against(const fs::path& base, const std::string& value) {
    const fs::path p = value;
    // An absolute value ignores the base altogether.
    return vx::platform::is_absolute_path(p) ? p : base / p;
}

std::string q(const fs::path& p) { return "\"" + p.string() + "\""; }

}  // namespace

fs::path resolve_overlay_capture_path(const fs::path& project_root, const fs::path& exe_dir,
                                      const std::string& game_id) {
    std::string captures = env_text(kEnvCaptures), root = env_text(kEnvCaptureRoot);
    fs::path base = project_root;
    // The files are searched only when neither variable is set. If just the root variable is set,
    // a captures path in a file is not seen.
    if (captures.empty() && root.empty()) {
        std::vector<fs::path> files = {project_root / ".vantrelix.env", project_root / ".env"};
        fs::path d = exe_dir;
        // Climbs from the executable's directory and looks only for .vantrelix.env; the plain .env
        // counts in the project root alone. From /a/b the directories are /a/b, /a and /, where
        // the loop stops early.
        for (int i = 0; i < kEnvFileDirs; ++i) {
            files.push_back(d / ".vantrelix.env");
            if (d == d.parent_path()) break;  // the root directory
            d = d.parent_path();
        }
        // The first file that supplies a non-empty value ends the search, so settings from two
        // files are not combined. The project root's files come first and therefore win.
        for (const fs::path& f : files)
            if (read_env_file(f, captures, root, base) && (!captures.empty() || !root.empty())) break;
    }
    // A captures value is the complete file path and beats a root value, which gets the game id
    // and the file name added: root /caps with id G1 gives /caps/G1/overlay_captures.json.
    fs::path store;
    if (!captures.empty()) store = against(base, captures);
    else if (!root.empty()) store = against(base, root) / game_id / kStoreName;
    else store = exe_dir / kStoreName;

    std::error_code ec;
    const fs::path parent = store.parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec) {
        std::fprintf(stderr, "vantrelix: cannot create overlay capture store %s: %s\n", parent.string().c_str(),
                     ec.message().c_str());
        // Falls back to the executable's directory instead of failing, so the caller still gets a
        // path to try.
        return exe_dir / kStoreName;
    }
    // Works on the text alone, so a/../b becomes b without the disk being consulted or links being
    // resolved.
    return store.lexically_normal();
}

OverlayStartupInputs overlay_startup_inputs(const VantrelixV4::GameConfig& game, const char* argv0) {
    OverlayStartupInputs in;
    in.exe_dir = exe_dir_from_argv(argv0);
    in.project_root = game.project_root;
    in.game_toml = game.config_path;
    in.game_id = game.id;
    in.history = game.runtime.overlay_capture_history;
    in.persist_dir = game.runtime.overlay_capture_persist_dir;
    in.config_hash = VantrelixV4::overlay_codegen_config_hash(game);
    in.native_block = game.runtime.overlay_native_block;
    in.backend = game.runtime.overlay_backend;
    // Without a configured command the field stays empty, which overlay_pipeline_startup reads as
    // leave to use the bundled toolchain.
    if (game.runtime.has_overlay_autocompile_cmd) in.command = game.runtime.overlay_autocompile_cmd;
    if (game.runtime.has_overlay_autocompile_cmd_tcc) in.command_tcc = game.runtime.overlay_autocompile_cmd_tcc;
    return in;
}

// Builds the same command in two forms: an argument vector, where paths with blanks need no
// quoting, and a text line with quoted paths. An option added to one must be added to the other,
// or the text no longer describes what the vector holds.
std::pair<std::vector<std::string>, std::string> overlay_built_command(const OverlayStartupInputs& in,
                                                                       const fs::path& store, const char* backend) {
    const fs::path t = in.exe_dir / kToolchainDir;
    const fs::path toml = in.game_toml.empty() ? fs::path("game.toml") : in.game_toml;
    std::vector<std::string> argv = {(t / kInterpreter).string(), (t / kScript).string(),
                                     "--captures",                store.string(),
                                     "--game-toml",               toml.string(),
                                     "--recompiler",              (t / kRecompiler).string(),
                                     "--runtime-include",         (t / kHeaders).string(),
                                     "--out-dir",                 (in.exe_dir / "cache").string()};
    std::string text = q(t / kInterpreter) + " " + q(t / kScript) + " --captures " + q(store) + " --game-toml " +
                       q(toml) + " --recompiler " + q(t / kRecompiler) + " --runtime-include " + q(t / kHeaders) +
                       " --out-dir " + q(in.exe_dir / "cache");
    if (g_psx_cps_mode) {
        argv.push_back("--cps");
        text += " --cps";
    }
    argv.insert(argv.end(), {"--compiler", backend});
    text += std::string(" --compiler ") + backend;
    // Wrapped in std::string because comparing two char pointers with == would compare addresses.
    // Only tcc is given a bundled program path.
    if (std::string(backend) == "tcc") {
        argv.insert(argv.end(), {"--tcc", (t / kTcc).string()});
        text += " --tcc " + q(t / kTcc);
    }
    return {argv, text};
}

void overlay_pipeline_startup(const OverlayStartupInputs& in) {
    const fs::path& e = in.exe_dir;
    const fs::path cache_root = e / "cache";

    fs::path store = resolve_overlay_capture_path(in.project_root, e, in.game_id);
    if (!overlay_capture_set_path(store.c_str())) {
        // Reassigns store itself, so the compile command and the cache paths below follow the
        // fallback location. If this path is refused as well, start-up ends with the exception.
        store = e / kStoreName;
        if (!overlay_capture_set_path(store.c_str()))
            throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    overlay_capture_set_enabled(1);
    std::printf("vantrelix: additive overlay capture store = %s (+ .d history)\n", store.c_str());

    // Stays empty when history is off, no directory is configured or it cannot be created. The
    // history call then gets null for the directory, though its on/off flag still follows the
    // setting.
    std::string immutable;
    if (in.history && !in.persist_dir.empty()) {
        // With std::filesystem, an absolute persist_dir replaces the project root here instead of
        // being appended.
        const fs::path dir = in.project_root / in.persist_dir;
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) std::fprintf(stderr, "vantrelix: cannot create overlay capture history %s: %s\n", dir.c_str(),
                             ec.message().c_str());
        else immutable = dir.string();
    }
    overlay_capture_configure_history(in.history ? 1 : 0, immutable.empty() ? nullptr : immutable.c_str(),
                                      in.game_id.c_str());

    overlay_loader_init(cache_root.c_str(), in.game_id.c_str(), in.config_hash);
    for (uint32_t a : in.native_block) overlay_loader_native_block_add(a);
    if (!in.native_block.empty())
        std::printf("vantrelix: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                    in.native_block.size() == 1 ? "y" : "ies");

    // Off until a command has been configured further down, so the paths without one, or with
    // autocompile disabled, leave it off.
    overlay_autocapture_set_enabled(0);
    // An empty setting is passed on as null, and the same pointer goes to the backend choice here
    // and to the code provider at the end.
    const char* wanted = in.backend.empty() ? nullptr : in.backend.c_str();
    const fs::path t = e / kToolchainDir;
    const bool interpreter = runtime_path_exists(t / kInterpreter);
    // The toolchain probe runs only if there is a configured command or a bundled interpreter;
    // with neither, the result is false without the call.
    const bool gcc_toolchain = (!in.command.empty() || interpreter) && autocompile_toolchain_available();
    const int backend = overlay_backend_resolve(wanted, gcc_toolchain ? 1 : 0);

    std::string command;                         // free text
    std::pair<std::vector<std::string>, std::string> built;  // or a built argument vector
    // Under tcc only the tcc command counts, and the general command is ignored. In both branches
    // a configured command beats the bundled toolchain.
    if (backend == OVERLAY_BACKEND_TCC) {
        if (!in.command_tcc.empty()) {
            command = in.command_tcc;
        } else if (interpreter) {
            built = overlay_built_command(in, store, "tcc");
            std::printf("vantrelix: tcc tier using bundled toolchain (%s)\n", t.c_str());
        } else {
            std::printf("vantrelix: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                        t.c_str());
        }
    } else if (!in.command.empty()) {
        command = in.command;
    } else if (interpreter) {
        built = overlay_built_command(in, store, "gcc");
        std::printf("vantrelix: gcc tier using bundled toolchain (%s) with gcc from PATH\n", t.c_str());
    }
    // Comes after the choice above so that it replaces either kind of command, and also supplies
    // one where none was found.
    if (const std::string env = env_text("PSX_OVERLAY_AUTOCOMPILE_CMD"); !env.empty()) {
        command = env;
        // The built vector must be cleared, because it is preferred over free text below and would
        // otherwise hide the override.
        built = {};
        std::printf("vantrelix: overlay autocompile command overridden by environment\n");
    }
    const bool have_command = !command.empty() || !built.first.empty();
    // Tested before the command, so this switch wins even over a command given through the
    // environment.
    if (psx_switch_on_nonempty("PSX_OVERLAY_AUTOCOMPILE_OFF", 0)) {
        std::printf("vantrelix: overlay autocompile disabled by environment\n");
    } else if (have_command) {
        autocompile_set_cache_paths(cache_root.c_str(), store.c_str());
        // The project root is the default working directory for the command, and a non-empty
        // environment value replaces it.
        std::string cwd = in.project_root.string();
        if (const std::string env = env_text("PSX_OVERLAY_AUTOCOMPILE_CWD"); !env.empty()) cwd = env;
        if (!built.first.empty()) autocompile_configure_argv(built.first, built.second, cwd.c_str());
        else autocompile_configure(command.c_str(), cwd.c_str());
        overlay_autocapture_set_enabled(1);
        std::printf("vantrelix: overlay autocompile enabled (%s); cache=%s; captures=%s\n",
                    overlay_backend_name(backend), cache_root.c_str(), store.c_str());
    }
    // Runs on every path, including those without a compile command, and with the same two values
    // the backend was resolved from.
    code_provider_init(wanted, gcc_toolchain ? 1 : 0);
}
