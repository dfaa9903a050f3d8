// Disc identification without mounting: the volume ID, the boot serial and its region, whether
// the disc is the expected game, an optional whole-image CRC-32, and the table-of-contents
// fingerprint. It reads only the few sectors it needs and never throws: problems become flags
// and messages for the frontend.
#include "disc/disc_identity.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "disc/cd_sector.h"
#include "disc/cue_sheet.h"
#include "disc/disc_path.h"
#include "disc/file_io.h"
#include "disc/iso_reader.h"
#include "disc/psx_sha256.h"
#include "platform/crc32.h"
#include "platform/host_paths.h"

namespace fs = std::filesystem;

namespace VantrelixV4 {
namespace {

constexpr size_t kSector = 2048;
// Both scan limits cover the same amount of data: 8,192 sectors of 2,048 bytes are 16 MiB, the
// value of kScanBytes. The first bounds the CHD scan, which goes sector by sector, the second the
// scan of a plain file.
constexpr uint32_t kScanSectors = 8192;
constexpr size_t kScanBytes = 16u * 1024 * 1024;
constexpr size_t kCrcChunk = 1024 * 1024;
// Where sector 16's user data (the primary volume descriptor) lies in a raw and in a 2,048-byte image.
constexpr uint64_t kRawDescriptorAt = 16 * cd::kRawSectorSize + cd::kMode2DataOffset;
constexpr uint64_t kCookedDescriptorAt = 16 * kSector;

// In C++20 u8string() yields char8_t units, which do not convert to std::string by themselves, so
// the bytes are copied across one by one.
std::string utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// Reads seven bytes: descriptor type 1, the identifier CD001 and version 1. Callers must have
// filled the buffer first, which is why each use tests the read before this.
bool is_primary_descriptor(const uint8_t* s) { return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1; }

// The field is 32 bytes from offset 40, padded at the end and not NUL-terminated, so it is taken
// by length and then trimmed. A field of blanks alone gives an empty string.
std::string volume_id_of(const uint8_t* s) {
    std::string v(reinterpret_cast<const char*>(s + 40), 32);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    return v;
}

std::string hex(const uint8_t* d, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// The first "cdrom:" reference whose file name reads as four letters and five digits.
std::string scan_boot_serial(const uint8_t* buf, size_t size) {
    // The shortest reference worth testing is the six bytes of "cdrom:" and one byte of name.
    if (size < 7) return {};
    // `p` is the position just after a candidate colon. It starts at 6 so that looking back to p -
    // 6 stays inside the buffer. After a rejected colon the loop's increment makes the next memchr
    // start one byte past it, so no colon is tested twice.
    for (size_t p = 6; p < size; ++p) {
        // Each colon is found with memchr: the scan runs over the whole head of the image at start.
        const void* colon = std::memchr(buf + p - 1, ':', size - (p - 1));
        if (!colon) break;
        p = size_t(static_cast<const uint8_t*>(colon) - buf) + 1;
        if (p >= size) continue;  // a colon in the last byte starts no name
        // Setting bit 0x20 folds ASCII capitals to small letters, so "CDROM:" and "cdrom:" both
        // pass.
        if ((buf[p - 6] | 0x20) != 'c' || (buf[p - 5] | 0x20) != 'd' || (buf[p - 4] | 0x20) != 'r' ||
            (buf[p - 3] | 0x20) != 'o' || (buf[p - 2] | 0x20) != 'm')
            continue;
        size_t q = p;
        while (q < size && (buf[q] == '\\' || buf[q] == '/')) ++q;
        std::string text;
        // The name ends at a NUL, tab, line end, blank or semicolon (the start of an ISO version
        // suffix such as ";1"), and at 33 characters at the latest, so binary data after a chance
        // match cannot make it grow.
        while (q < size && text.size() < 33) {
            const uint8_t c = buf[q];
            if (c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20 || c == 0x3B) break;
            text.push_back(char(c));
            ++q;
        }
        // Folders in front of the file name are dropped, since only the last component can hold
        // the serial.
        const size_t slash = text.find_last_of("\\/");
        if (slash != std::string::npos) text = text.substr(slash + 1);
        // Punctuation is removed before the test. "cdrom:\SLUS_012.34;1" gives the text
        // "SLUS_012.34", then the id "SLUS01234", and is returned as "SLUS-01234".
        std::string id;
        for (char c : text)
            if (is_letter(uint8_t(c)) || is_digit(uint8_t(c))) id.push_back(char(std::toupper(uint8_t(c))));
        // The length test must come first, because the iterators reach up to begin() + 9.
        // Characters after the ninth are ignored, and a name that does not fit, such as MAIN.EXE,
        // only moves the scan on to the next colon.
        if (id.size() >= 9 && std::all_of(id.begin(), id.begin() + 4, [](char c) { return is_letter(uint8_t(c)); }) &&
            std::all_of(id.begin() + 4, id.begin() + 9, [](char c) { return is_digit(uint8_t(c)); }))
            return id.substr(0, 4) + "-" + id.substr(4, 5);
    }
    return {};
}

// Only the first four characters count, in either case, so this works for a serial found on the
// disc and for one the caller supplied. A shorter text or an unlisted prefix gives an empty
// region.
std::string region_from_serial(const std::string& text) {
    if (text.size() < 4) return {};
    const std::string p = upper_ascii(text.substr(0, 4));
    if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
    if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
    if (p == "SCPS" || p == "SLPS" || p == "SCPM" || p == "SLPM" || p == "ESPM") return "NTSC-J";
    return {};
}

// The first bytes of an image, read for the serial search. Not zeroed first: every byte is read
// over before it is looked at, and zeroing up to 16 MiB would cost as much again.
struct ScanBuffer {
    explicit ScanBuffer(size_t n) : bytes(std::make_unique_for_overwrite<uint8_t[]>(n)), size(n) {}
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
};

bool contains(const ScanBuffer& buf, const std::string& needle) {
    // An empty needle would count as found at the start of the buffer, and so match every disc.
    if (needle.empty()) return false;
    // The C library's search (a skip table over pairs of bytes) rather than std::search's byte by
    // byte: up to 16 MiB are scanned, twice, at every start.
    return memmem(buf.bytes.get(), buf.size, needle.data(), needle.size()) != nullptr;
}

// The expected serial in its own form, in the form a boot file has on the disc (SLUS_012.34), or
// as the serial found.
bool serial_match(const ScanBuffer& buf, const std::string& expected, const std::string& found) {
    const std::string e = upper_ascii(expected);
    std::string e2 = e;
    // Ten characters with a dash in fifth place are rearranged: "SLUS-01234" becomes
    // "SLUS_012.34". Any other form leaves e2 equal to e. The buffer searches are case-sensitive,
    // so the comparison with `found`, which the scan has upper-cased, still matches a disc that
    // writes its boot name in small letters.
    if (e.size() == 10 && e[4] == '-') e2 = e.substr(0, 4) + "_" + e.substr(5, 3) + "." + e.substr(8, 2);
    return contains(buf, e) || contains(buf, e2) || (!found.empty() && found == e);
}

// Builds the exact text that is hashed into the fingerprint. Its wording, field order and line
// ends are part of the result: changing any of them changes the fingerprint of every disc, and
// required fingerprints stored earlier no longer match. Tracks are numbered from 1, and each gives
// one line, for example "t=2,a=1,start=1000,pregap=150".
std::string toc_text(PS1::ISOReader& r, int32_t tracks, uint32_t leadout) {
    std::string s = "vantrelix-toc-v1\ntracks=" + std::to_string(tracks) + "\nleadout=" + std::to_string(leadout) + "\n";
    for (int t = 1; t <= tracks; ++t) {
        s += "t=" + std::to_string(t) + ",a=" + (r.TrackIsAudio(t) ? "1" : "0") +
             ",start=" + std::to_string(r.TrackStartLBA(t)) + ",pregap=" + std::to_string(r.TrackPregapLBA(t)) + "\n";
    }
    return s;
}

// `r` is the reader the table of contents was taken from: a CHD is opened and its map decoded once.
void identify_chd(DiscIdentity& id, PS1::ISOReader& r, const std::string& expected_serial, uint32_t expected_crc,
                  bool compute_crc) {
    // This message replaces the general mount error that identify_disc has already stored.
    if (!r.IsOpen()) {
        id.error = "Could not open or decode the CHD disc image: " + r.LastError() + ".";
        return;
    }
    id.opened = true;
    uint8_t pvd[kSector];
    if (!r.ReadSector(16, pvd) || !is_primary_descriptor(pvd)) {
        id.error = "No ISO9660 CD001 header was found in the CHD data track.";
        // Without a descriptor nothing is scanned, so the region can only come from the expected
        // serial.
        id.region = region_from_serial(expected_serial);
        return;
    }
    id.iso_header = true;
    id.volume_id = volume_id_of(pvd);
    const uint32_t n = std::min(r.GetSectorCount(), kScanSectors);
    const ScanBuffer scan(size_t(n) * kSector);
    bool scanned = true;
    // The loop stops at the first sector that fails. The rest of the buffer is then uninitialized,
    // so the searches below run only when all `n` sectors were read.
    for (uint32_t i = 0; i < n && scanned; ++i) scanned = r.ReadSector(i, scan.bytes.get() + size_t(i) * kSector);
    if (!scanned) {
        id.error = "The CHD header is present, but its data track could not be scanned.";
    } else {
        id.serial = scan_boot_serial(scan.bytes.get(), scan.size);
        if (id.expected_serial_given) id.serial_matches = serial_match(scan, expected_serial, id.serial);
    }
    // A serial read from the disc takes precedence. The expected one stands in when none was
    // found, so a region alone does not show that a serial was on the disc.
    id.region = region_from_serial(!id.serial.empty() ? id.serial : expected_serial);
    if (compute_crc) {
        uint8_t raw[2352];
        // The running value starts with all bits set and is inverted at the end, as usual for
        // CRC-32. It must be carried unchanged from sector to sector. Here it covers the
        // 2,352-byte sectors the reader delivers, not the bytes of the compressed CHD file.
        uint32_t crc = 0xFFFFFFFFu;
        const uint32_t count = r.GetSectorCount();
        for (uint32_t i = 0; i < count; ++i) {
            // Returning here leaves crc_computed unset, so a checksum over part of the disc is
            // never reported. The serial and region found above stay in the result.
            if (!r.ReadRawSector(i, raw)) {
                id.error = "The CHD opened, but a raw sector could not be decoded.";
                return;
            }
            crc = crc32_update(crc, raw, sizeof raw);
        }
        id.image_crc32 = ~crc;
        id.crc_computed = true;
        // Without an expected value the result is no match, whatever number expected_crc holds.
        id.crc_matches = id.crc_expected && id.image_crc32 == expected_crc;
    }
}

void identify_file(DiscIdentity& id, const DiscPathResolution& res, const std::string& expected_serial,
                   uint32_t expected_crc, bool compute_crc) {
    // Only a regular file is opened: a FIFO or device named by the sheet would block the reads.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(vx::platform::open_regular_file(res.data_path.string(), nullptr),
                                                       std::fclose);
    if (!in) {
        id.error = !res.notice.empty() ? res.notice : "Could not open the disc image or its CUE-referenced BIN file.";
        return;
    }
    id.opened = true;
    // An unknown size becomes 0, which fails both size tests below and ends in the missing-header
    // message.
    const int64_t end = disc_io::size(in.get());
    const uint64_t size = end > 0 ? uint64_t(end) : 0;

    uint8_t pvd[kSector];
    auto probe = [&](uint64_t offset) {
        return disc_io::read_at(in.get(), offset, pvd, kSector) && is_primary_descriptor(pvd);
    };
    // The raw layout is tried first, then the 2,048-byte one. Each size test makes sure a whole
    // sector is there to read. The first hit ends the expression, so `pvd` still holds the
    // descriptor that was accepted when the volume ID is taken from it.
    const bool found = (size >= kRawDescriptorAt + kSector && probe(kRawDescriptorAt)) ||
                       (size >= kCookedDescriptorAt + kSector && probe(kCookedDescriptorAt));
    if (!found) {
        id.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        id.region = region_from_serial(expected_serial);
        return;
    }
    id.iso_header = true;
    id.volume_id = volume_id_of(pvd);

    // The bytes are scanned as the file stores them. In a raw image they include the sector
    // headers, so 16 MiB reach about 7,133 sectors of 2,352 bytes instead of 8,192.
    const ScanBuffer scan(size_t(std::min<uint64_t>(size, kScanBytes)));
    if (!disc_io::read_at(in.get(), 0, scan.bytes.get(), scan.size)) {
        id.error = "The ISO header is present, but the image could not be scanned.";
    } else {
        id.serial = scan_boot_serial(scan.bytes.get(), scan.size);
        if (id.expected_serial_given) id.serial_matches = serial_match(scan, expected_serial, id.serial);
    }
    id.region = region_from_serial(!id.serial.empty() ? id.serial : expected_serial);

    // The checksum covers the one file opened above, so other track files of a cue sheet do not
    // enter it.
    if (compute_crc) {
        std::vector<uint8_t> chunk(kCrcChunk);
        uint32_t crc = 0xFFFFFFFFu;
        // The earlier reads may have left the stream's end-of-file or error flag set, so both are
        // cleared before reading from the start.
        std::clearerr(in.get());
        if (disc_io::seek(in.get(), 0)) {
            for (;;) {
                const size_t got = std::fread(chunk.data(), 1, chunk.size(), in.get());
                crc = crc32_update(crc, chunk.data(), got);
                // A chunk that is not full ends the loop. A file of 2.5 MiB takes three reads. One
                // of exactly 2 MiB also takes three, the last of them returning no bytes.
                if (got < chunk.size()) break;
            }
        }
        id.image_crc32 = ~crc;
        id.crc_computed = true;
        id.crc_matches = id.crc_expected && id.image_crc32 == expected_crc;
    }
}

}  // namespace

// Works in two passes over one result: the reader supplies the table of contents, then the
// descriptor, serial and checksum come from that same reader for a CHD, or from the data file
// itself otherwise. A failed mount does not stop the second pass, so a serial can be reported
// while toc_ok is false.
DiscIdentity identify_disc(const fs::path& disc_path, const std::string& expected_serial, uint32_t expected_crc,
                           bool has_expected_crc, bool compute_crc, const NetplayDiscExpect* netplay) {
    DiscIdentity id;
    id.expected_serial_given = !expected_serial.empty();
    id.crc_expected = has_expected_crc;
    const DiscPathResolution res = resolve_disc_path(disc_path);
    id.mounted_cue = res.mounted_cue;
    id.cue_fallback = res.cue_fallback;
    id.cue_upgraded = res.cue_upgraded;
    PS1::ISOReader reader;
    if (reader.Open(utf8(res.mount_path))) {
        id.toc_ok = true;
        // A reader that reports no tracks is counted as having one, so the fingerprint text has at
        // least one track line.
        id.track_count = std::max(reader.TrackCount(), 1);
        id.leadout_lba = reader.GetSectorCount();
        const std::string text = toc_text(reader, id.track_count, id.leadout_lba);
        uint8_t digest[32];
        psx_sha256_compute(text.data(), text.size(), digest);
        id.toc_fingerprint = hex(digest, sizeof digest);
    } else {
        id.error = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue): " +
                   reader.LastError() + ".";
    }
    id.warnings = reader.Warnings();
    if (path_has_extension_ci(res.mount_path, ".chd")) {
        identify_chd(id, reader, expected_serial, expected_crc, compute_crc);
        return id;  // the netplay expectation is not applied to a CHD
    }
    reader.Close();  // the image file is read directly from here on
    identify_file(id, res, expected_serial, expected_crc, compute_crc);
    if (netplay) apply_netplay_disc_expect(id, *netplay);
    return id;
}

// Starts by clearing the earlier verdict, so it can be applied again to the same identity. Only
// the first failed requirement is reported. The table-of-contents test has to lead, because the
// track count, lead-out and fingerprint are filled only when the mount succeeded. A track
// requirement of 0, check_leadout false or an empty fingerprint turns off that test.
void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect) {
    id.netplay_ok = true;
    id.netplay_error.clear();
    char msg[160];
    auto fail = [&](const std::string& m) {
        id.netplay_ok = false;
        id.netplay_error = m;
    };
    if (!id.toc_ok) {
        fail("Disc TOC could not be opened for netplay.");
    } else if (expect.require_cue && (id.cue_fallback || !id.mounted_cue)) {
        fail("Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
    } else if (expect.required_tracks > 0 && expect.required_tracks != id.track_count) {
        std::snprintf(msg, sizeof msg, "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      int(id.track_count), int(expect.required_tracks));
        fail(msg);
    } else if (expect.check_leadout && id.leadout_lba != expect.required_leadout_lba) {
        std::snprintf(msg, sizeof msg, "Disc lead-out LBA %u != required %u.", unsigned(id.leadout_lba),
                      unsigned(expect.required_leadout_lba));
        // The fingerprints are compared as text, so the required one must be 64 lower-case hex
        // digits, as hex() writes them.
        fail(msg);
    } else if (!expect.required_disc_fp.empty() && expect.required_disc_fp != id.toc_fingerprint) {
        fail("Disc TOC fingerprint does not match this build's required dump.");
    }
}

// Returns a sentence for the user, or an empty string when there is nothing to object to. The
// tests run from cheap to costly, and the reader has the last word on anything that is neither a
// cue sheet nor a CHD.
std::string why_not_a_disc_image(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    // A path that is missing or cannot be examined also gives an empty string, so an empty result
    // does not prove that there is a disc image.
    if (ec || !fs::exists(st)) return {};
    if (fs::is_directory(st)) return "The selected path is a folder, not a disc image.";
    std::string why;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(vx::platform::open_regular_file(path.string(), &why),
                                                       std::fclose);
    if (!in) return "The selected path is not a disc image: " + why + ".";
    const int64_t size = disc_io::size(in.get());
    if (size == 0) return "The file is empty (0 bytes), not a disc image.";
    // The extension alone settles it for a CHD: its contents are not opened here.
    if (path_has_extension_ci(path, ".chd")) return {};
    if (path_has_extension_ci(path, ".cue")) {
        const DiscPathResolution res = resolve_disc_path(path);
        // A sheet that mounts, or for which the resolver fell back, is accepted. Otherwise the
        // resolver's own notice is the reason.
        return res.mounted_cue || res.cue_fallback ? std::string() : res.notice;
    }
    // A size that could not be determined becomes 0, which passes the whole-sector test below and
    // leaves the decision to the reader.
    const uint64_t n = size > 0 ? uint64_t(size) : 0;
    uint8_t head[cd::kSyncSize];
    const bool synced = disc_io::read_at(in.get(), 0, head, sizeof head) && std::memcmp(head, cd::kSync, sizeof head) == 0;
    uint8_t pvd[kSector];
    auto descriptor_at = [&](uint64_t offset) {
        return n >= offset + kSector && disc_io::read_at(in.get(), offset, pvd, kSector) && is_primary_descriptor(pvd);
    };
    // One sign is enough. 2,352,000 bytes are 1,000 raw sectors and pass by size alone, while
    // 2,352,100 bytes need the sync pattern or a volume descriptor. The descriptor reads come last
    // and are skipped once an earlier sign holds.
    const bool known = n % kSector == 0 || n % cd::kRawSectorSize == 0 || synced ||
                       descriptor_at(kCookedDescriptorAt) || descriptor_at(kRawDescriptorAt);
    if (!known)
        return "The file is no disc image of a known format: it is not a cue sheet or a CHD, does not begin like a raw "
               "CD image (the sync pattern of a sector), holds no ISO 9660 volume descriptor, and its " +
               std::to_string(n) + " bytes are no whole number of 2,048- or 2,352-byte sectors.";
    // The direct handle is closed before the reader opens the same path for itself.
    in.reset();
    PS1::ISOReader reader;
    if (!reader.Open(path.string())) return "The disc image cannot be read: " + reader.LastError() + ".";
    return {};
}

}  // namespace VantrelixV4
