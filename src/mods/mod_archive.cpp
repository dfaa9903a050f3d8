// The package installer: a ZIP archive becomes packages/<id>/<version> under the mods root.
//
// The archive is read whole (at most 256 MiB) and checked before anything is written: the end
// record, every central-directory record against fixed limits (4,096 entries, 256 MiB expanded,
// stored or DEFLATE only, no encryption) and every entry name against the relative-path rule.
// Then every entry is extracted into a private staging folder, .staging/install-<CRC-32 of the
// archive>, and checked against its CRC-32; the manifest the archive carries names the package;
// and the staging folder is published with one rename that never replaces an existing folder.
// A failure after the staging folder was made removes it, so the package tree only ever holds
// complete packages and a refused archive leaves nothing behind but .staging itself.
//
// The archive is outside input. Every offset and size is computed in 64 bits before it is
// compared with the archive's size; an entry is written only at its normalised name, and only
// when the resolved target lies inside the staging folder; names holding control characters are
// refused, so no name can hide a NUL or a line break from the user.
//
// The ZIP reader reads only what installation needs: the end record, the central-directory
// records and the local headers (whose own sizes, CRC, method and flags are not used). ZIP64,
// multi-disk archives and data descriptors are not supported beyond what these records say.
#include <algorithm>
#include <fstream>

#include "mods/mod_files.h"
#include "mods/mod_inflate.h"
#include "mods/mod_packages.h"
#include "platform/crc32.h"
#include "platform/host_paths.h"
#include "platform/setting_report.h"

namespace VantrelixV4 {

namespace fs = std::filesystem;

namespace {

// Record signatures and layouts (all little-endian).
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint64_t kEndRecordBytes = 22;
constexpr uint64_t kMaxCommentBytes = 65535;
constexpr uint64_t kCentralRecordBytes = 46;
constexpr uint64_t kLocalHeaderBytes = 30;

constexpr uint32_t kMaxEntries = 4096;
constexpr uint64_t kMaxExpandedBytes = kModMaxFileBytes;  // sum of the declared uncompressed sizes
constexpr uint16_t kFlagEncrypted = 1;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;

// One central-directory record.
struct ArchiveEntry {
    std::string name;  // every "\" made "/"; a directory keeps its trailing "/"
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    bool is_directory = false;
};

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

bool refuse(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

bool has_control_character(const std::string& name) {
    return std::any_of(name.begin(), name.end(), [](char c) { return uint8_t(c) < 0x20 || c == 0x7F; });
}

// Reads the central directory into `entries`, checking each record, its name and the running
// total of expanded sizes. False with the message in `error`.
bool read_entries(const std::vector<uint8_t>& zip, std::vector<ArchiveEntry>& entries, std::string* error) {
    const uint64_t size = zip.size();
    if (size < kEndRecordBytes) return refuse(error, "not a ZIP archive");
    // The end record is the last one in the archive, after a comment of up to 65,535 bytes.
    const uint64_t lowest = size > kEndRecordBytes + kMaxCommentBytes ? size - kEndRecordBytes - kMaxCommentBytes : 0;
    const uint8_t* end = nullptr;
    for (uint64_t at = size - kEndRecordBytes + 1; at-- > lowest;) {
        if (le32(&zip[at]) == kEndSignature) {
            end = &zip[at];
            break;
        }
    }
    if (!end) return refuse(error, "ZIP end record is missing");
    const uint32_t count = le16(end + 10);
    const uint64_t directory_size = le32(end + 12);
    const uint64_t directory_offset = le32(end + 16);
    if (count > kMaxEntries || directory_offset + directory_size > size)
        return refuse(error, "ZIP central directory is invalid");
    if (count == 0) return refuse(error, "archive root does not contain manifest.toml");

    uint64_t at = directory_offset;
    uint64_t expanded = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + kCentralRecordBytes > size || le32(&zip[at]) != kCentralSignature)
            return refuse(error, "ZIP entry record is invalid");
        const uint8_t* r = &zip[at];
        ArchiveEntry e;
        if (le16(r + 8) & kFlagEncrypted) return refuse(error, "encrypted ZIP entries are not supported");
        e.method = le16(r + 10);
        if (e.method != kMethodStored && e.method != kMethodDeflate)
            return refuse(error, "ZIP compression method is not supported");
        e.crc32 = le32(r + 16);
        e.compressed_size = le32(r + 20);
        e.uncompressed_size = le32(r + 24);
        const uint64_t name_length = le16(r + 28);
        const uint64_t record_end = at + kCentralRecordBytes + name_length + le16(r + 30) + le16(r + 32);
        if (record_end > size) return refuse(error, "ZIP entry name is truncated");
        e.local_header_offset = le32(r + 42);
        e.name.assign(reinterpret_cast<const char*>(r + kCentralRecordBytes), name_length);
        std::replace(e.name.begin(), e.name.end(), '\\', '/');
        e.is_directory = !e.name.empty() && e.name.back() == '/';
        const std::string checked = e.is_directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        if (!safe_archive_name(checked) || has_control_character(e.name))
            return refuse(error, "unsafe ZIP path: " + vx::platform::printable(e.name));
        expanded += e.uncompressed_size;
        if (expanded > kMaxExpandedBytes) return refuse(error, "expanded archive exceeds the size limit");
        entries.push_back(std::move(e));
        at = record_end;
    }
    const bool has_manifest = std::any_of(entries.begin(), entries.end(), [](const ArchiveEntry& e) {
        return !e.is_directory && e.name == "manifest.toml";
    });
    return has_manifest || refuse(error, "archive root does not contain manifest.toml");
}

// Removes the staging folder on every way out unless the installation was published.
class StagingFolder {
public:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    ~StagingFolder() {
        if (!kept_) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const fs::path& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    fs::path path_;
    bool kept_ = false;
};

// Extracts every entry into the staging folder, in central-directory order (a later entry of the
// same name overwrites an earlier one).
class Extractor {
public:
    Extractor(const std::vector<uint8_t>& zip, const fs::path& staging, std::string* error)
        : zip_(zip), staging_(staging), error_(error) {}

    bool run(const std::vector<ArchiveEntry>& entries) {
        std::error_code ec;
        staging_real_ = fs::canonical(staging_, ec);
        if (ec) return refuse(error_, "cannot create staging directory: " + ec.message());
        for (const ArchiveEntry& e : entries)
            if (!(e.is_directory ? directory(e) : file(e))) return false;
        return true;
    }

private:
    // The entry's place: its normalised name under the staging folder ("a/../b" lands at "b").
    fs::path target_of(const ArchiveEntry& e) const {
        const std::string name = e.is_directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        return staging_ / fs::path(name).lexically_normal();
    }

    // Whether a path, with every link on the way resolved, lies inside the staging folder.
    bool inside_staging(const fs::path& path) const {
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(path, ec);
        if (ec) return false;
        const fs::path rel = real.lexically_relative(staging_real_);
        return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
    }

    bool directory(const ArchiveEntry& e) {
        const fs::path target = target_of(e);
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec) return refuse(error_, "cannot create archive directory: " + ec.message());
        return inside_staging(target) || refuse(error_, "unsafe ZIP path: " + e.name);
    }

    bool file(const ArchiveEntry& e) {
        const uint64_t size = zip_.size();
        const uint64_t header = e.local_header_offset;
        if (header + kLocalHeaderBytes > size || le32(&zip_[header]) != kLocalSignature)
            return refuse(error_, "ZIP local entry is invalid");
        const uint64_t data = header + kLocalHeaderBytes + le16(&zip_[header + 26]) + le16(&zip_[header + 28]);
        if (data + e.compressed_size > size) return refuse(error_, "ZIP entry payload is invalid");
        const uint8_t* payload = zip_.data() + data;

        std::vector<uint8_t> inflated;
        const uint8_t* bytes = payload;
        if (e.method == kMethodDeflate) {
            if (!inflate_deflate(payload, e.compressed_size, e.uncompressed_size, inflated))
                return refuse(error_, "cannot inflate ZIP entry: " + e.name);
            bytes = inflated.data();
        } else if (e.compressed_size != e.uncompressed_size) {
            return refuse(error_, "stored ZIP entry has inconsistent size");
        }
        if (crc32_compute(bytes, e.uncompressed_size) != e.crc32)
            return refuse(error_, "ZIP entry checksum failed: " + e.name);

        const fs::path target = target_of(e);
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return refuse(error_, "cannot create archive parent directory: " + ec.message());
        if (!inside_staging(target)) return refuse(error_, "unsafe ZIP path: " + e.name);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (out && e.uncompressed_size > 0) out.write(reinterpret_cast<const char*>(bytes), e.uncompressed_size);
        out.close();
        return !out.fail() || refuse(error_, "cannot extract archive entry: " + e.name);
    }

    const std::vector<uint8_t>& zip_;
    const fs::path& staging_;
    fs::path staging_real_;  // the staging folder with its links resolved
    std::string* error_;
};

// Whether anything, a dangling link included, is at the path.
bool taken(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A path read from the manifest under `from` moved to the same place under `to`.
fs::path rebased(const fs::path& path, const fs::path& from, const fs::path& to) {
    return to / path.lexically_relative(from);
}

}  // namespace

bool ModPackageManager::install_archive(const fs::path& archive, std::string* id, std::string* version,
                                        std::string* error) {
    std::vector<uint8_t> zip;
    if (!read_file(archive, zip, error)) return false;
    std::vector<ArchiveEntry> entries;
    if (!read_entries(zip, entries, error)) return false;

    std::error_code ec;
    const fs::path staging_root = root_ / ".staging";
    fs::create_directories(staging_root, ec);
    if (ec) return refuse(error, "cannot create install staging root: " + ec.message());
    // Named by content: an interrupted installation of the same archive blocks it until the user
    // removes what it left.
    const fs::path staging_path = staging_root / ("install-" + std::to_string(crc32_compute(zip.data(), zip.size())));
    if (taken(staging_path))
        return refuse(error, "install staging path already exists; remove " + staging_path.string());
    // One atomic creation: of two installations of one archive only one gets the folder, and
    // the other leaves it alone.
    if (!fs::create_directory(staging_path, ec)) {
        if (!ec) return refuse(error, "install staging path already exists; remove " + staging_path.string());
        return refuse(error, "cannot create staging directory: " + ec.message());
    }
    StagingFolder staging(staging_path);

    if (!Extractor(zip, staging.path(), error).run(entries)) return false;
    ModPackage package;
    if (!read_manifest(staging.path() / "manifest.toml", package, error)) return false;
    // The manifest reader allows only an id and a version that each name one folder.
    const fs::path destination = root_ / "packages" / package.id / package.version;
    if (taken(destination)) return refuse(error, "package version is already installed");
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return refuse(error, "cannot create package directory: " + ec.message());
    if (const int err = vx::platform::rename_no_replace(staging.path().string(), destination.string()))
        return refuse(error,
                      "cannot publish installed package: " + std::error_code(err, std::generic_category()).message());
    staging.keep();

    // The manifest was read in the staging folder: its payload paths move with the package.
    for (ModOverlay& o : package.overlays) o.file = rebased(o.file, package.directory, destination);
    for (ModDerivedDisc& d : package.derived_discs) d.patch = rebased(d.patch, package.directory, destination);
    package.directory = destination;
    if (id) *id = package.id;
    if (version) *version = package.version;
    packages_[package.id][package.version] = std::move(package);
    return true;
}

}  // namespace VantrelixV4
