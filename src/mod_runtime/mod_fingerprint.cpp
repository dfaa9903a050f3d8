// Fingerprints of disc images and files for the mod runtime (see mod_fingerprint.h). Plain files
// are hashed as bytes in 1 MiB blocks; CHD images sector by sector through a disc image reader of
// their own. The cue sheet reader is the one the disc mount uses, so the image a range is read
// from is the one that would be mounted.
#include "mod_runtime/mod_fingerprint.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "disc/cd_sector.h"
#include "disc/cue_sheet.h"
#include "disc/disc_path.h"
#include "disc/file_io.h"
#include "disc/iso_reader.h"
#include "disc/psx_sha256.h"
#include "platform/host_paths.h"

namespace fs = std::filesystem;

namespace VantrelixV4 {
namespace {

constexpr size_t kHashBlockBytes = 1048576;
constexpr uint64_t kRawSector = cd::kRawSectorSize;
constexpr uint64_t kUserSector = cd::kUserDataSize;
constexpr uint64_t kUserDataInRaw = cd::kMode2DataOffset;  // a Mode 2 Form 1 sector's data field

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// One SHA-256 in progress, finished into lowercase hex.
class Digest {
public:
    Digest() { psx_sha256_init(&ctx_); }
    void add(const void* data, size_t size) { psx_sha256_update(&ctx_, data, size); }
    std::string hex() {
        uint8_t out[32];
        psx_sha256_final(&ctx_, out);
        return hex_bytes(out, sizeof out);
    }

private:
    psx_sha256_ctx ctx_;
};

bool is_chd(const fs::path& p) { return path_has_extension_ci(p, ".chd"); }

bool fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

// Every raw sector a CHD decodes to, from LBA 0.
bool hash_chd(const fs::path& path, std::string& hex, std::string& error) {
    PS1::ISOReader reader;
    if (!reader.Open(path.string())) return fail(error, "cannot decode image fingerprint: " + path.string());
    Digest d;
    uint8_t sector[kRawSector];
    const uint32_t count = reader.GetSectorCount();
    for (uint32_t lba = 0; lba < count; ++lba) {
        if (!reader.ReadRawSector(lba, sector))
            return fail(error, "cannot finish decoding image fingerprint: " + path.string());
        d.add(sector, sizeof sector);
    }
    hex = d.hex();
    return true;
}

bool hash_bytes(const fs::path& path, std::string& hex, std::string& error) {
    File f(vx::platform::open_regular_file(path.string(), nullptr));  // a FIFO or device is refused at once
    if (!f) return fail(error, "cannot fingerprint image: " + path.string());
    Digest d;
    // Left uninitialised: a zero-filled block would make the whole MiB resident even for a file of
    // a few sectors (an executable), and only the bytes read are hashed.
    const std::unique_ptr<uint8_t[]> block(new uint8_t[kHashBlockBytes]);
    size_t n;
    while ((n = std::fread(block.get(), 1, kHashBlockBytes, f.get())) > 0) d.add(block.get(), n);
    if (std::ferror(f.get())) return fail(error, "cannot finish fingerprinting image: " + path.string());
    hex = d.hex();
    return true;
}

// A range of a CHD image in `target`'s address space, sector by sector.
bool hash_chd_range(const fs::path& disc, ModPatchTarget target, uint64_t offset, uint64_t length, Digest& d,
                    std::string& error) {
    PS1::ISOReader reader;
    if (!reader.Open(disc.string())) return fail(error, "cannot open stock CHD range: " + disc.string());
    const bool raw = target == ModPatchTarget::disc_raw;
    const uint64_t size = raw ? kRawSector : kUserSector;
    uint8_t sector[kRawSector];
    while (length > 0) {
        const uint64_t lba = offset / size;
        if (lba >= reader.GetSectorCount()) return fail(error, "overlay expected range exceeds stock CHD");
        const bool ok = raw ? reader.ReadRawSector(uint32_t(lba), sector) : reader.ReadSector(uint32_t(lba), sector);
        if (!ok) return fail(error, "cannot decode stock CHD overlay range");
        const uint64_t at = offset % size;
        const uint64_t n = std::min(length, size - at);
        d.add(sector + at, size_t(n));
        offset += n;
        length -= n;
    }
    return true;
}

// A range of a plain image. User-data offsets of a raw image map to the data field of each Mode 2
// Form 1 sector; otherwise offsets are file positions.
bool hash_file_range(const fs::path& disc, ModPatchTarget target, uint64_t offset, uint64_t length, Digest& d,
                     std::string& error) {
    const fs::path image = raw_image_path(disc, error);
    if (image.empty()) return false;
    File f(vx::platform::open_regular_file(image.string(), nullptr));
    if (!f) return fail(error, "cannot open stock image range: " + image.string());
    const int64_t file_size = disc_io::size(f.get());
    if (file_size < 0) return fail(error, "cannot size stock image: " + image.string());
    const uint64_t size = uint64_t(file_size);
    const bool user_in_raw = target == ModPatchTarget::disc_user && size > 0 && size % kRawSector == 0;
    uint8_t piece[kUserSector];
    while (length > 0) {
        uint64_t n = std::min(length, kUserSector);
        uint64_t at = offset;
        bool inside = true;
        if (user_in_raw) {
            n = std::min(n, kUserSector - offset % kUserSector);
            inside = offset / kUserSector < size / kRawSector;  // tested first: the product below cannot wrap
            at = offset % kUserSector + offset / kUserSector * kRawSector + kUserDataInRaw;
        }
        // Written so that no sum can wrap: the piece must end inside the file.
        if (!inside || at > size || n > size - at) return fail(error, "overlay expected range exceeds stock image");
        if (!disc_io::read_at(f.get(), at, piece, size_t(n))) return fail(error, "cannot read stock image overlay range");
        d.add(piece, size_t(n));
        offset += n;
        length -= n;
    }
    return true;
}

}  // namespace

bool sha256_file(const fs::path& path, std::string& hex, std::string& error) {
    hex.clear();
    if (path.empty()) return true;
    const DiscPathResolution r = resolve_disc_path(path);
    if (is_chd(r.mount_path)) return hash_chd(r.mount_path, hex, error);
    return hash_bytes(r.data_path, hex, error);
}

fs::path raw_image_path(const fs::path& path, std::string& error) {
    if (!path_has_extension_ci(path, ".cue")) return path;
    const CueSheet sheet = parse_cue_sheet(path);
    if (!sheet.parsed) {
        error = "cannot open disc CUE: " + path.string();
        return {};
    }
    if (sheet.files.empty()) {
        error = "disc CUE has no source file: " + path.string();
        return {};
    }
    return sheet.files.front().path.lexically_normal();
}

bool sha256_disc_range(const fs::path& disc, ModPatchTarget target, uint64_t offset, uint64_t length,
                       std::string& hex, std::string& error) {
    Digest d;
    const bool ok = is_chd(disc) ? hash_chd_range(disc, target, offset, length, d, error)
                                 : hash_file_range(disc, target, offset, length, d, error);
    if (!ok) return false;
    hex = d.hex();
    return true;
}

}  // namespace VantrelixV4
