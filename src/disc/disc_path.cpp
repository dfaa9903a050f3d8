// Disc path resolution: from the file the user picked to the image to mount. A BIN that a cue
// sheet owns is mounted through the sheet so that CD audio plays, a cue sheet that cannot be used
// falls back to an image beside it, and file-system errors count as absence. The notice tells the
// user about any substitution.
#include "disc/disc_path.h"

#include <cstdio>
#include <system_error>
#include <vector>

#include "disc/cue_sheet.h"

namespace fs = std::filesystem;

namespace VantrelixV4 {
namespace {

// In order of preference wherever the table is walked.
const char* const kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

bool has_image_extension(const fs::path& p) {
    for (const char* e : kImageExtensions)
        if (path_has_extension_ci(p, e)) return true;
    return false;
}

bool exists_noerr(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    return !ec && fs::exists(st);
}

fs::path absolute_or_self(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

bool same_file_path(const fs::path& a, const fs::path& b) {
    if (exists_noerr(a) && exists_noerr(b)) {
        std::error_code ec;
        const bool same = fs::equivalent(a, b, ec);
        if (!ec && same) return true;
    }
    return a.lexically_normal() == b.lexically_normal();
}

std::string quoted_name(const fs::path& p) {
    const std::u8string name = p.filename().u8string();
    return "\"" + std::string(name.begin(), name.end()) + "\"";
}

bool sheet_owns(const CueSheet& sheet, const fs::path& image) {
    if (!sheet.usable()) return false;
    for (const CueFileRef& f : sheet.files)
        if (same_file_path(f.path, image)) return true;
    return false;
}

// Every sheet beside an image is read to find its owner; one that cannot be read (a FIFO, a device,
// a file far too large) is passed over with one line.
CueSheet read_sibling_sheet(const fs::path& cue) {
    CueSheet sheet = parse_cue_sheet(cue);
    if (!sheet.parsed) std::fprintf(stderr, "vantrelix: skipping %s\n", sheet.error.c_str());
    return sheet;
}

// The cue sheet that lists `image`, with the sheet as read; an empty path when none does.
fs::path find_owning_cue(const fs::path& image, CueSheet& sheet) {
    fs::path candidate = image;
    candidate.replace_extension(".cue");
    if (exists_noerr(candidate)) {
        sheet = read_sibling_sheet(candidate);
        if (sheet_owns(sheet, image)) return candidate;
    }
    const fs::path dir = image.parent_path();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return {};
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        if (!path_has_extension_ci(entry, ".cue") || same_file_path(entry, candidate)) continue;
        sheet = read_sibling_sheet(entry);
        if (sheet_owns(sheet, image)) return entry;
    }
    return {};
}

fs::path find_sibling_image(const fs::path& cue) {
    for (const char* ext : kImageExtensions) {
        fs::path candidate = cue;
        candidate.replace_extension(ext);
        std::error_code ec;
        const fs::file_status st = fs::status(candidate, ec);
        if (!ec && fs::exists(st) && !fs::is_directory(st)) return candidate;
    }
    // On a case-sensitive file system game.BIN beside game.cue is only found by listing.
    const fs::path dir = cue.parent_path();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return {};
    const fs::path stem = cue.stem();
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        if (entry.stem() == stem && has_image_extension(entry)) return entry;
    }
    return {};
}

fs::path data_file_of(const CueSheet& sheet, const fs::path& fallback) {
    const size_t i = sheet.data_file_index();
    return i < sheet.files.size() ? sheet.files[i].path : fallback;
}

void resolve_image(DiscPathResolution& r) {
    CueSheet sheet;
    const fs::path cue = find_owning_cue(r.requested, sheet);
    if (cue.empty()) return;
    r.mount_path = absolute_or_self(cue);
    r.data_path = data_file_of(sheet, r.requested);
    r.mounted_cue = r.cue_upgraded = true;
    if (sheet.tracks.size() > 1) {
        r.notice = "Mounting " + quoted_name(r.mount_path) + " instead of " + quoted_name(r.requested) +
                   " so the disc's " + std::to_string(sheet.tracks.size()) +
                   " tracks (including CD audio) are available.";
    }
}

// The sheet's files that are not there, quoted and separated by commas; empty when all are.
std::string missing_files(const CueSheet& sheet) {
    std::string missing;
    for (const CueFileRef& f : sheet.files) {
        if (f.exists) continue;
        if (!missing.empty()) missing += ", ";
        missing += "\"" + f.name + "\"";
    }
    return missing;
}

void resolve_cue(DiscPathResolution& r) {
    const CueSheet sheet = parse_cue_sheet(r.requested);
    if (sheet.usable()) {
        r.mounted_cue = true;
        r.data_path = data_file_of(sheet, r.requested);
        return;
    }
    fs::path fallback;
    const size_t di = sheet.data_file_index();
    if (di < sheet.files.size() && sheet.files[di].binary && sheet.files[di].exists) fallback = sheet.files[di].path;
    for (size_t i = 0; fallback.empty() && i < sheet.files.size(); ++i)
        if (sheet.files[i].binary && sheet.files[i].exists) fallback = sheet.files[i].path;
    if (fallback.empty()) fallback = find_sibling_image(r.requested);

    const std::string head = "The cue sheet " + quoted_name(r.requested);
    if (!fallback.empty()) {
        r.mount_path = absolute_or_self(fallback);
        r.data_path = r.mount_path;
        r.cue_fallback = true;
        const std::string missing = missing_files(sheet);
        r.notice = head + (missing.empty() ? " does not resolve to a usable BINARY payload"
                                           : " names files that are not next to it: " + missing) +
                   "; only " + quoted_name(r.mount_path) +
                   " can be read, without the CD audio tracks the cue describes.";
        return;
    }
    if (!sheet.parsed) {
        r.notice = head + " could not be read: " + sheet.read_failure + ".";
    } else if (sheet.has_non_binary_file()) {
        r.notice = head + " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry "
                          "and cannot be mounted.";
    } else if (!sheet.files.empty()) {
        r.notice = head + " references files that are not next to it: " + missing_files(sheet) + ".";
    } else {
        r.notice = head + " names no FILE.";
    }
}

}  // namespace

DiscPathResolution resolve_disc_path(const fs::path& picked) {
    DiscPathResolution r;
    r.requested = absolute_or_self(picked);
    r.mount_path = r.data_path = r.requested;
    if (r.requested.empty()) return r;
    if (path_has_extension_ci(r.requested, ".chd")) return r;
    if (path_has_extension_ci(r.requested, ".cue")) {
        resolve_cue(r);
    } else if (has_image_extension(r.requested)) {
        resolve_image(r);
    }
    return r;
}

}  // namespace VantrelixV4
