// The overlay pipeline's start-up, run once by the frontend's start-up sequence on a thread of its
// own when game.toml's [runtime] overlay_cache is true: the capture store's location and history,
// capture switched on, the overlay loader over the cache beside the executable, the native block
// list, the compiler backend, the compile command and the code provider.
//
// The compile command is, in order of precedence: PSX_OVERLAY_AUTOCOMPILE_CMD (free text), the
// configured overlay_autocompile_cmd (or overlay_autocompile_cmd_tcc for the tcc backend; free
// text), or the command built from the toolchain beside the executable when its interpreter
// exists. Free text runs through /bin/sh -c; the built command is started from its argument
// vector, so a path in it (the capture store's, say) reaches the toolchain unchanged, whatever
// characters it holds. PSX_OVERLAY_AUTOCOMPILE_OFF (set, not empty, not beginning with "0")
// leaves the compile job unconfigured; PSX_OVERLAY_AUTOCOMPILE_CWD replaces its working directory.
//
// Toolchain layout, T = <executable dir>/overlay_toolchain:
//   T/python/python         the interpreter; its existence decides whether a command is built
//   T/compile_overlays.py   the compile script
//   T/vantrelix-game        the recompiler
//   T/include               runtime headers
//   T/tcc/tcc               the tcc compiler (tcc backend only)
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace VantrelixV4 {
struct GameConfig;
}

// What the start-up reads of the game configuration and the command line.
struct OverlayStartupInputs {
    std::filesystem::path exe_dir;       // E
    std::filesystem::path project_root;  // R
    std::filesystem::path game_toml;     // empty when none was loaded
    std::string game_id;
    bool history = false;                // [runtime] overlay_capture_history
    std::string persist_dir;             // [runtime] overlay_capture_persist_dir (project-relative)
    uint32_t config_hash = 0;            // overlay_codegen_config_hash
    std::vector<uint32_t> native_block;  // [runtime] overlay_native_block
    std::string backend;                 // [runtime] overlay_backend
    std::string command;                 // [runtime] overlay_autocompile_cmd
    std::string command_tcc;             // [runtime] overlay_autocompile_cmd_tcc
};

OverlayStartupInputs overlay_startup_inputs(const VantrelixV4::GameConfig& game, const char* argv0);

// The start-up itself. Throws std::runtime_error when the store path cannot be set at all.
void overlay_pipeline_startup(const OverlayStartupInputs& in);

// The built compile command for backend "gcc" or "tcc", as an argument vector (first) and as the
// one-line text that messages and the status show (second; values in double quotes, unescaped).
std::pair<std::vector<std::string>, std::string> overlay_built_command(const OverlayStartupInputs& in,
                                                                       const std::filesystem::path& store,
                                                                       const char* backend);

// Where the capture store lives: PSX_OVERLAY_CAPTURES (the file) or PSX_OVERLAY_CAPTURE_ROOT
// (root/<game id>/overlay_captures.json) from the environment, or else from the first of
// R/.vantrelix.env, R/.env, and .vantrelix.env in E and up to seven of its ancestors that names
// one (relative values then count from that file's folder, from R otherwise); without any,
// E/overlay_captures.json. Creates the store's folder; when that fails, says so and returns
// E/overlay_captures.json.
std::filesystem::path resolve_overlay_capture_path(const std::filesystem::path& project_root,
                                                   const std::filesystem::path& exe_dir, const std::string& game_id);
