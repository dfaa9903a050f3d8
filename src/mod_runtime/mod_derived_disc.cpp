// Building and reusing a mod's derived disc (see mod_derived_disc.h).
//
// The order of the checks is part of the behaviour: the patch file is fingerprinted before the
// cache is looked at (a changed or missing patch fails even with a cache file in place), a cache
// file of the right size is trusted without hashing it again, and the decoder is looked for only
// for a valid patch. The decoder writes into a temporary file named with the process id, so two
// instances building the same disc never share a file; the cache file only ever appears by
// renaming an output whose size and SHA-256 were verified. Every temporary is removed on the way
// out, whatever the outcome.
//
// A CHD stock disc is compressed: the delta was made against the disc's sectors, so the decoder is
// fed the decoded image (every raw sector, the bytes the disc's fingerprint covers), written to a
// temporary beside the output for the duration of the build.
#include "mod_runtime/mod_derived_disc.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "disc/cd_sector.h"
#include "disc/cue_sheet.h"
#include "disc/iso_reader.h"
#include "mod_runtime/mod_fingerprint.h"
#include "platform/host_process.h"

namespace fs = std::filesystem;

namespace VantrelixV4 {
namespace {

#ifdef _WIN32
constexpr const char* kDecoderName = "xdelta3.exe";
#else
constexpr const char* kDecoderName = "xdelta3";
#endif

bool fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

fs::path absolute_or_self(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

// The decoder named by the environment, else the one beside the mods root.
fs::path decoder_path(const fs::path& mods_root) {
    const char* named = std::getenv("VANTRELIX_XDELTA3");
    return absolute_or_self(named && *named ? fs::path(named) : mods_root.parent_path() / kDecoderName);
}

bool regular_file(const fs::path& p, uint64_t* size = nullptr) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return false;
    if (size) {
        *size = fs::file_size(p, ec);
        if (ec) return false;
    }
    return true;
}

// Removes the files it names when it goes out of scope.
class TempFiles {
public:
    ~TempFiles() {
        for (const fs::path& p : paths_) {
            std::error_code ec;
            fs::remove(p, ec);
        }
    }
    fs::path add(fs::path p) {
        paths_.push_back(p);
        return p;
    }
    void keep(const fs::path& p) { std::erase(paths_, p); }

private:
    std::vector<fs::path> paths_;
};

// Writes every raw sector of a CHD image to `out`.
bool decode_chd(const fs::path& chd, const fs::path& out, std::string& error) {
    const std::string message = "cannot decode stock CHD for the derived disc: " + chd.string();
    PS1::ISOReader reader;
    if (!reader.Open(chd.string())) return fail(error, message);
    std::FILE* f = std::fopen(out.string().c_str(), "wb");
    if (!f) return fail(error, "cannot write decoded stock disc: " + out.string());
    uint8_t sector[cd::kRawSectorSize];
    bool ok = true;
    const uint32_t count = reader.GetSectorCount();
    for (uint32_t lba = 0; ok && lba < count; ++lba) {
        if (!reader.ReadRawSector(lba, sector)) {
            std::fclose(f);
            return fail(error, message);
        }
        ok = std::fwrite(sector, 1, sizeof sector, f) == sizeof sector;
    }
    if (std::fclose(f) != 0 || !ok) return fail(error, "cannot write decoded stock disc: " + out.string());
    return true;
}

// Runs the decoder; false with the message for a start failure, a signal or a non-zero status.
bool run_decoder(const fs::path& decoder, const fs::path& source, const fs::path& patch, const fs::path& output,
                 std::string& error) {
    // Absolute paths all: none of them can be taken for an option.
    const vx::platform::ProcessOutcome r = vx::platform::run_quiet_process(
        {decoder.string(), "-f", "-n", "-d", "-s", absolute_or_self(source).string(),
         absolute_or_self(patch).string(), absolute_or_self(output).string()});
    if (r.start_error)
        return fail(error, "cannot start trusted xdelta3 decoder (system error " + std::to_string(r.start_error) +
                               ": " + std::strerror(r.start_error) + ")");
    if (!r.exited) return fail(error, "trusted xdelta3 decoder was ended by signal " + std::to_string(r.signal));
    if (r.exit_code != 0)
        return fail(error, "trusted xdelta3 decoder failed with exit code " + std::to_string(unsigned(r.exit_code)));
    return true;
}

}  // namespace

bool materialize_derived_disc(const RuntimeMods& s, const ModResolution& plan, fs::path& output, std::string& error) {
    output.clear();
    if (plan.derived_discs.empty()) return true;
    const ModResolution::DerivedDisc& recipe = plan.derived_discs.front();

    std::string hex, ignored;
    if (!sha256_file(recipe.patch, hex, ignored) || hex != recipe.patch_sha256)
        return fail(error, recipe.package + ": derived-disc patch checksum failed");

    const fs::path cache = s.manager.root() / "cache";
    const fs::path cache_file = cache / (plan.fingerprint + ".bin");
    uint64_t size = 0;
    if (regular_file(cache_file, &size) && size == recipe.output_size) {
        output = cache_file;
        return true;
    }

    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec) return fail(error, "cannot create derived-disc cache: " + ec.message());
    const fs::path decoder = decoder_path(s.manager.root());
    if (!regular_file(decoder))
        return fail(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
    const bool chd_stock = path_has_extension_ci(s.disc_path, ".chd");
    fs::path source = chd_stock ? s.disc_path : raw_image_path(s.disc_path, error);
    if (source.empty()) return error.empty() ? fail(error, "this mod needs the stock disc, but none was chosen") : false;

    const std::string pid = std::to_string(long(getpid()));
    TempFiles temps;
    const fs::path tmp = temps.add(cache / (plan.fingerprint + ".tmp." + pid));
    fs::remove(tmp, ec);  // a leftover of an earlier run of this process id
    std::printf("vantrelix: building derived disc for %s...\n", recipe.package.c_str());
    std::fflush(stdout);
    if (chd_stock) {
        source = temps.add(cache / (plan.fingerprint + ".src." + pid));
        if (!decode_chd(s.disc_path, source, error)) return false;
    }
    if (!run_decoder(decoder, source, recipe.patch, tmp, error)) return false;

    if (!regular_file(tmp, &size) || size != recipe.output_size)
        return fail(error, recipe.package + ": derived disc has the wrong output size");
    if (!sha256_file(tmp, hex, ignored) || hex != recipe.output_sha256)
        return fail(error, recipe.package + ": derived disc checksum failed");

    fs::rename(tmp, cache_file, ec);
    if (ec) {
        fs::remove(cache_file, ec);
        ec.clear();
        fs::rename(tmp, cache_file, ec);
        if (ec) return fail(error, "cannot publish derived-disc cache: " + ec.message());
    }
    temps.keep(tmp);  // it is the cache file now
    std::printf("vantrelix: cached derived disc %s\n", cache_file.string().c_str());
    output = cache_file;
    return true;
}

std::wstring quote_windows_argument(const std::wstring& argument) {
    if (argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote, where each must be doubled and the quote escaped.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        out += c;
        backslashes = 0;
    }
    out.append(2 * backslashes, L'\\');
    out += L'"';
    return out;
}

std::wstring decoder_command_line(const std::wstring& decoder, const std::wstring& source, const std::wstring& patch,
                                  const std::wstring& output) {
    return quote_windows_argument(decoder) + L" -f -n -d -s " + quote_windows_argument(source) + L" " +
           quote_windows_argument(patch) + L" " + quote_windows_argument(output);
}

}  // namespace VantrelixV4
