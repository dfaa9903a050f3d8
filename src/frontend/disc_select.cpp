// Disc choice and validation (see disc_select.h). Validation leans on disc identification, which
// opens the image without mounting it; this step reads only four things of its verdict: whether
// the image opened, whether an ISO 9660 header was found, whether the expected serial matched, and
// its explanation.
#include "frontend/disc_select.h"

#include <cstdio>
#include <system_error>

#include "config/runtime_paths.h"
#include "disc/cue_sheet.h"
#include "disc/disc_identity.h"
#include "frontend/frontend_settings.h"
#include "frontend/launcher_prompts.h"
#include "platform/host_paths.h"

namespace fs = std::filesystem;

namespace {

// A cue sheet whose tracks live in more than one place: replacing it by one of its files would
// drop the others (CD audio, and the table of contents the fingerprint is taken from).
bool cue_names_several_tracks(const fs::path& cue) {
    const VantrelixV4::CueSheet sheet = VantrelixV4::parse_cue_sheet(cue);
    return sheet.parsed && (sheet.files.size() > 1 || sheet.tracks.size() > 1);
}

bool accept_candidate(const fs::path& p, const std::string& default_serial) {
    return runtime_path_exists(p) && validate_disc_for_launch(p, default_serial);
}

}  // namespace

fs::path normalize_disc_path_for_launch(const fs::path& p) {
    const fs::path abs = absolute_or_self(p);
    if (uppercase_ascii(abs.extension().string()) != ".CUE") return abs;
    if (cue_names_several_tracks(abs)) return abs;
    for (const char* ext : {".bin", ".BIN"}) {
        fs::path bin = abs;
        bin.replace_extension(ext);
        if (runtime_path_exists(bin)) return absolute_or_self(bin);
    }
    return abs;
}

std::string expected_serial_for_disc(const fs::path& path, const std::string& default_serial) {
    if (g_disc_serials.empty()) return default_serial;
    const auto it = g_disc_serials.find(uppercase_ascii(path.stem().string()));
    return it == g_disc_serials.end() ? std::string() : it->second;
}

namespace {

enum class DiscVerdict { accepted, not_found, refused };

// validate_disc_for_launch, telling a path with nothing at it from a file that was refused;
// `consequence` ends the text of a refusal (what happens now), after the selected path.
DiscVerdict check_disc(const fs::path& path, const std::string& default_serial, const std::string& consequence) {
    if (!runtime_path_exists(path)) {
        launcher_warning("Disc Image Not Found", "not found: " + path_utf8(path));
        return DiscVerdict::not_found;
    }
    auto refuse = [&](const std::string& message) {
        launcher_warning("Disc Image Not Found", message + "\n\nSelected path:\n" + path_utf8(path) + consequence);
        return DiscVerdict::refused;
    };
    // A folder, an empty file or one of no image format would open as a file, draw the warning
    // below that the runtime will try it, and then fail to mount: said once, here.
    if (const std::string why = VantrelixV4::why_not_a_disc_image(path); !why.empty()) return refuse(why);
    const std::string expected = expected_serial_for_disc(path, default_serial);
    const VantrelixV4::DiscIdentity id = VantrelixV4::identify_disc(path, expected, 0, false, false, nullptr);
    for (const std::string& w : id.warnings) std::fprintf(stderr, "vantrelix: %s\n", w.c_str());
    const bool serial_good = expected.empty() || id.serial_matches;
    std::string message = id.error;
    if (id.opened && id.iso_header && !serial_good && message.empty())
        message = "The disc header is readable, but it does not contain the expected game ID " +
                  uppercase_ascii(expected) + " in the early disc metadata.";
    if (!id.opened) return refuse(message);
    if (!id.iso_header || !serial_good)
        launcher_warning("Disc Image Warning",
                         message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.");
    return DiscVerdict::accepted;
}

}  // namespace

bool validate_disc_for_launch(const fs::path& path, const std::string& default_serial) {
    return check_disc(path, default_serial, "") == DiscVerdict::accepted;
}

fs::path resolve_disc_for_runtime(const fs::path& configured, const char* cli_text, const std::string& default_serial,
                                  const char* argv0, bool* run_ends) {
    if (run_ends) *run_ends = false;
    if (cli_text && *cli_text) {
        const fs::path p = normalize_disc_path_for_launch(cli_text);
        const DiscVerdict v = check_disc(p, default_serial, run_ends ? "\n\nThe run ends." : "");
        if (run_ends) *run_ends = v == DiscVerdict::refused;
        return v == DiscVerdict::accepted ? p : fs::path();
    }
    if (!configured.empty()) {
        fs::path c = configured;
        if (!vx::platform::is_absolute_path(c))
            if (fs::path found = resolve_existing_runtime_path(path_utf8(c).c_str(), argv0); !found.empty()) c = found;
        c = normalize_disc_path_for_launch(c);
        if (accept_candidate(c, default_serial)) return c;
    }
    if (const fs::path cached = read_cached_path(argv0, "disc.cfg"); !cached.empty()) {
        const fs::path c = normalize_disc_path_for_launch(cached);
        if (accept_candidate(c, default_serial)) return c;
    }
    const std::string& n = launcher_game_name();
    const std::string label = default_serial.empty() ? std::string() : " (" + default_serial + ")";
    const std::string title = n + " — Step 2 of 2: select " + n + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    // Announcing a window that cannot open would leave the user waiting for nothing.
    if (!runtime_file_picker_ready(title, "--disc")) return {};
    launcher_notice(n + " — game disc image needed",
                    "Step 2 of 2 — game disc image\n\nIn the next window, select your " + n + label +
                        " disc image ripped from your own disc.\n\nAccepted formats: .cue (preferred, with its .bin "
                        "next to it), .bin, .img, .iso, .car (Steam), or .chd.\n\n(This is NOT the BIOS — the BIOS was "
                        "already chosen.)");
    for (;;) {
        fs::path picked;
        if (!pick_runtime_file(title, k_disc_picker_filter, 2, picked, "--disc")) return {};
        const fs::path p = normalize_disc_path_for_launch(picked);
        if (validate_disc_for_launch(p, default_serial)) {
            write_cached_path(argv0, "disc.cfg", p);
            return p;
        }
    }
}
