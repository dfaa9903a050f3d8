// Matching a BIOS file against the registry of translated BIOS backends, and the launcher's BIOS
// step built on it. The translated code refers to the bytes of one exact image, so only a file of
// a registered size and CRC-32 may run. Reading is bounded by the largest registered image: a
// device, a FIFO or a huge file chosen by mistake is refused without waiting or running out of
// memory, and each refusal says why.
//
// The launcher's checks read the file straight into the BIOS ROM's storage and sum it there, and
// the ROM remembers which accepted file it holds: start-up then loads those bytes where they lie.
// So a file is read and summed once, what was matched is what the memory bus receives, and no
// second half-megabyte buffer is ever filled.
#include "frontend/bios_select.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "config/bios_search.h"
#include "config/runtime_paths.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "frontend/launcher_prompts.h"
#include "platform/crc32.h"
#include "platform/host_paths.h"

namespace fs = std::filesystem;

namespace {

// Where the shipped image lies, relative to the executable's directory.
constexpr const char* s_bundled_bios_rel = "bios/openbios.bin";
// The warning text is formatted into a buffer of this size: longer texts are cut.
constexpr size_t kMismatchTextMax = 512;

bool s_openbios_allowed = true;
// Bytes beyond the caller's buffer are read through one of this size.
constexpr size_t kPieceBytes = 16 * 1024;

// What the BIOS ROM's storage holds: the file last accepted by a check that read into it (an empty
// path when the last such check refused its file, whose bytes may lie there in part).
struct RomContents {
    fs::path path;
    const psx_bios_backend* backend = nullptr;
    size_t size = 0;
};
RomContents s_rom;

// Reads the file into the BIOS ROM's storage and matches it there.
vx::BiosFile read_into_rom(const fs::path& path) {
    s_rom = {};
    vx::BiosFile f = vx::bios_read_file_into(path.string(), memory_bios_rom_storage(), PSX_BIOS_SIZE);
    if (f.backend) s_rom = {path, f.backend, size_t(f.size)};
    return f;
}

// The registered images, for the reader's messages: "TESTBIOS (524288 bytes, CRC32 1234ABCD)", ...
std::string registered_images() {
    std::string out;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const psx_bios_backend* b = psx_bios_registry[i];
        if (!b || !b->image) continue;
        if (!out.empty()) out += ", ";
        out += fmt::format("{} ({} bytes, CRC32 {:08X})", b->image->image_id ? b->image->image_id : "?",
                           b->image->size, b->image->crc32);
    }
    return out.empty() ? "no image (this build carries no translated BIOS)" : out;
}

bool registered_size(uint64_t size) {
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const psx_bios_backend* b = psx_bios_registry[i];
        if (b && b->image && b->image->size == size) return true;
    }
    return false;
}

const psx_bios_backend* backend_matching(uint64_t size, uint32_t crc) {
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const psx_bios_backend* b = psx_bios_registry[i];
        if (b && b->image && b->image->size == size && b->image->crc32 == crc) return b;
    }
    return nullptr;
}

size_t largest_registered_size() {
    size_t largest = 0;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const psx_bios_backend* b = psx_bios_registry[i];
        if (b && b->image && b->image->size > largest) largest = b->image->size;
    }
    return largest;
}

// The shipped image beside the executable (or above it), checked silently against the shipped
// record; otherwise the "Bundled BIOS Missing" warning and an empty path.
fs::path shipped_image_step(const psx_bios_backend* shipped, const char* argv0) {
    const fs::path path = resolve_bios_path(s_bundled_bios_rel, argv0);
    if (!path.empty() && runtime_path_exists(path) && read_into_rom(path).backend == shipped &&
        psx_bios_activate(shipped) == 1)
        return path;
    const char* id = shipped->image->image_id ? shipped->image->image_id : "?";
    launcher_warning("Bundled BIOS Missing",
                     std::string("This build ships its own BIOS (") + id +
                         "), but the bundled image is missing or does not match.\n\nExpected next to the "
                         "executable:\n" +
                         s_bundled_bios_rel + "\n\nReinstall or rebuild.");
    return {};
}

// The open-file dialog, shown again after every refused pick; empty on Cancel.
fs::path picker_step(const char* argv0) {
    const std::string& n = launcher_game_name();
    const std::string accepted = bios_accepted_images();
    const std::string title = n + " — Step 1 of 2: select PlayStation BIOS (" + accepted + ")";
    // Announcing a window that cannot open would leave the user waiting for nothing.
    if (!runtime_file_picker_ready(title, "--bios")) return {};
    launcher_notice(n + " — PlayStation BIOS needed",
                    n + " requires a PlayStation BIOS.\n\nStep 1 of 2 — PlayStation BIOS\n\nIn the next window, "
                        "select your PlayStation BIOS dump. This build requires the exact image it was compiled "
                        "from: " +
                        accepted +
                        ". Usually named SCPH1001.BIN and exactly 512 KB. Dump from your own console or otherwise "
                        "legally obtain it.\n\n(This is NOT the game disc — that is asked for next.)");
    for (;;) {
        fs::path picked;
        if (!pick_runtime_file(title, k_bios_picker_filter, 2, picked, "--bios")) return {};
        if (validate_bios_for_launch(picked)) {
            write_cached_path(argv0, "bios.cfg", picked);
            return picked;
        }
    }
}

}  // namespace

extern "C" const psx_bios_backend* bios_backend_for_image(const uint8_t* data, size_t size) {
    return backend_matching(size, crc32_compute(data, size));
}

const psx_bios_backend* bios_backend_for_file(const char* path, uint32_t* crc_out, uint64_t* size_out) {
    const vx::BiosFile f = vx::bios_read_file(path ? path : "");
    if (size_out) *size_out = f.size;
    if (crc_out && (f.backend || f.mismatch)) *crc_out = f.crc32;
    return f.backend;
}

namespace vx {

BiosFile bios_read_file(const std::string& path) { return bios_read_file_into(path, nullptr, 0); }

BiosFile bios_read_file_into(const std::string& path, uint8_t* dest, size_t dest_size) {
    using platform::ReadStatus;
    BiosFile out;
    if (path.empty()) {
        out.error = "the BIOS path is empty";
        return out;
    }
    platform::RegularFileReader file(path);
    const auto refused = [&out, &file] {
        const platform::FileRead& r = file.result();
        switch (r.status) {
        case ReadStatus::ok: break;
        case ReadStatus::missing: out.error = "no such file"; break;
        case ReadStatus::not_regular: out.error = "not a regular file"; break;
        case ReadStatus::unreadable:
            out.error = fmt::format("the file cannot be read ({})", std::strerror(r.error));
            break;
        }
        out.size = 0;
        return out;
    };
    if (file.result().status != ReadStatus::ok) return refused();
    // No registered image is larger: one byte more tells a larger file apart whatever its size, and
    // a byte beyond that shows the file goes on. The bytes go to `dest` while it has room.
    const size_t max = largest_registered_size() + 1;
    uint32_t crc = 0xFFFFFFFFu;
    size_t got = 0;
    uint8_t piece[kPieceBytes];
    while (got < max) {
        const bool into_dest = dest && got < dest_size;
        uint8_t* const at = into_dest ? dest + got : piece;
        const long n = file.read(at, std::min(max - got, into_dest ? dest_size - got : sizeof piece));
        if (n < 0) return refused();
        if (n == 0) break;
        crc = crc32_update(crc, at, size_t(n));
        got += size_t(n);
    }
    uint8_t probe;
    const long beyond = got == max ? file.read(&probe, 1) : 0;
    if (beyond < 0) return refused();
    const bool longer = beyond > 0;
    out.size = std::max<uint64_t>(file.result().size, got + (longer ? 1 : 0));
    if (!longer) out.crc32 = ~crc;
    if (longer || !registered_size(got)) {
        out.mismatch = true;
        out.error = fmt::format("wrong size, {} bytes; this build was compiled from {}", out.size, registered_images());
        return out;
    }
    out.backend = backend_matching(got, out.crc32);
    if (!out.backend) {
        out.mismatch = true;
        out.error = fmt::format("That BIOS ({} bytes, CRC32 {:08X}) is not an image this build was compiled from; "
                                "it was compiled from {}",
                                out.size, out.crc32, registered_images());
        return out;
    }
    return out;
}

}  // namespace vx

std::string bios_accepted_images() {
    std::string out;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const psx_bios_backend* b = psx_bios_registry[i];
        if (!b || !b->image || b->image->bundled) continue;
        if (!out.empty()) out += ", ";
        out += fmt::format("{} ({} KB)", b->image->image_id ? b->image->image_id : "?", b->image->size / 1024);
    }
    return out.empty() ? "(this build ships its own BIOS)" : out;
}

void bios_set_openbios_allowed(bool allowed) { s_openbios_allowed = allowed; }

namespace {

// Makes the matched backend the active one, or shows the "BIOS Mismatch" warning for the file.
bool activate_or_warn(const vx::BiosFile& f) {
    if (f.backend) return psx_bios_activate(f.backend) == 1;
    std::string text = fmt::format("That BIOS ({} bytes, CRC32 {:08X}) is not an image this build was compiled from."
                                   "\n\nThis build accepts: {}\n\nThe compiled-in code would execute against "
                                   "mismatched data and crash.",
                                   f.size, f.crc32, bios_accepted_images());
    if (text.size() > kMismatchTextMax - 1) text.resize(kMismatchTextMax - 1);
    // A file that was never read whole says why, so that "0 bytes" is not all the user learns.
    if (!f.mismatch) text += "\n\nThe file was not read: " + f.error + ".";
    launcher_warning("BIOS Mismatch", text);
    return false;
}

}  // namespace

bool validate_bios_for_launch(const fs::path& path) { return activate_or_warn(read_into_rom(path)); }

bool bios_load_for_launch(const fs::path& path, size_t* size_out) {
    if (!(s_rom.backend && s_rom.path == path)) {
        if (!validate_bios_for_launch(path)) return false;
    } else if (psx_bios_activate(s_rom.backend) != 1) {
        return false;
    }
    if (size_out) *size_out = s_rom.size;
    return true;
}

bool bios_shipped_image_forced() { return !psx_bios_has_selectable() && psx_bios_bundled() && s_openbios_allowed; }

fs::path resolve_bios_for_runtime(const char* text, const char* argv0, bool explicit_path) {
    const psx_bios_backend* shipped = psx_bios_bundled();
    const bool use_shipped = shipped && s_openbios_allowed;
    // The registry offers nothing but the shipped image: no other source is even looked at.
    if (bios_shipped_image_forced()) return shipped_image_step(shipped, argv0);

    fs::path candidate;
    if (explicit_path && text && *text) {
        candidate = resolve_bios_path(text, argv0);
        if (candidate.empty() || !runtime_path_exists(candidate))
            std::fprintf(stderr, "vantrelix: BIOS not found: %s\n", path_utf8(candidate.empty() ? fs::path(text) : candidate).c_str());
    } else if (fs::path cached = read_cached_path(argv0, "bios.cfg"); !cached.empty() && runtime_path_exists(cached)) {
        candidate = cached;
    }
    if (!candidate.empty() && runtime_path_exists(candidate)) {
        if (validate_bios_for_launch(candidate)) return candidate;
        if (!(s_openbios_allowed && shipped)) return {};
    }
    if (use_shipped) return shipped_image_step(shipped, argv0);
    if (psx_bios_registry_count > 0) return picker_step(argv0);
    launcher_warning("Setup host — finish Generate & rebuild",
                     "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & "
                     "rebuild in the launcher. After that succeeds, open this same shortcut again — it starts the "
                     "game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
                     "build-release/<game>.exe directly.");
    return {};
}
