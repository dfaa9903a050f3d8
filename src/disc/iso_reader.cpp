// The disc image reader: CHD, cue sheets with BINARY files, and single raw or ISO images, all
// seen as an array of sectors by LBA with a track table and subchannel Q, plus a minimal ISO 9660
// reader. Formats differ only in how a sector is found; everything above that is shared. Sizes
// and extents read from an image are checked before anything is allocated for them.
#include "disc/iso_reader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "disc/cd_sector.h"
#include "disc/chd/chd.h"
#include "disc/cue_sheet.h"
#include "disc/file_io.h"
#include "platform/host_paths.h"

namespace fs = std::filesystem;

namespace PS1 {
namespace {

constexpr uint32_t kFrameBytes = 2448;
constexpr uint32_t kRaw = 2352;
constexpr uint32_t kCooked = 2048;
constexpr int kMaxTracks = 99;

struct ModeInfo {
    const char* name;
    uint32_t user_offset;  // where the 2,048 user-data bytes start in a stored frame
};

// Cooked track types keep only part of the sector, starting at the frame's first byte.
constexpr ModeInfo k_modes[] = {
    {"MODE1", 0},          {"MODE1_RAW", 16},      {"MODE2", 8},     {"MODE2_FORM1", 0},
    {"MODE2_FORM2", 0},    {"MODE2_FORM_MIX", 8},  {"MODE2_RAW", 24}, {"AUDIO", 24},
};

bool mode_from_name(const char* name, CHDTrackMode& mode) {
    for (size_t i = 0; i < std::size(k_modes); ++i) {
        if (std::strcmp(name, k_modes[i].name) == 0) {
            mode = CHDTrackMode(i);
            return true;
        }
    }
    return false;
}

// The two sector layouts a single image file may have: whole raw sectors, or their user data.
constexpr const char* kRawSectorText = "2,352-byte";
constexpr const char* kCookedSectorText = "2,048-byte";
const char* sector_text(bool raw) { return raw ? kRawSectorText : kCookedSectorText; }

// What a file's own bytes say of its layout, in words for a message; null when they say nothing.
// Every raw data sector begins with the sync pattern; a 2,048-byte image keeps its ISO 9660 volume
// descriptor at byte 32,768 (a raw image keeps it 24 bytes into its sector 16, so this is no raw one).
const char* layout_witness(std::FILE* f, bool& raw) {
    uint8_t buf[12];
    if (disc_io::read_at(f, 0, buf, sizeof buf) && std::memcmp(buf, cd::kSync, sizeof buf) == 0) {
        raw = true;
        return "begins with the sync pattern of a raw sector";
    }
    if (disc_io::read_at(f, 32769, buf, 5) && std::memcmp(buf, "CD001", 5) == 0) {
        raw = false;
        return "holds an ISO 9660 volume descriptor where a 2,048-byte image keeps it";
    }
    return nullptr;
}

}  // namespace

// Whether a data file holds raw sectors. Its own bytes decide first (see layout_witness), so a raw
// image with a partial sector at its end is still read as raw; then the mode the cue sheet gives
// its first track; then the size: whole raw sectors are raw (also a size that is a whole number of
// both kinds: one 2,048-byte image in 147, told apart by its bytes above), anything else is read as
// 2,048-byte sectors. Where the sheet's mode is not followed, a warning says so.
bool ISOReader::DecideLayout(std::FILE* f, int64_t size, const std::string& path, const VantrelixV4::CueTrack* first,
                             const std::string& cue) {
    bool raw = false;
    const char* witness = layout_witness(f, raw);
    const int mode_bytes = first ? first->sector_bytes : 0;
    const bool mode_says = mode_bytes == int(kRaw) || mode_bytes == int(kCooked);
    if (!witness) raw = mode_says ? mode_bytes == int(kRaw) : size % kRaw == 0;
    if (!first || mode_bytes == 0 || (mode_says && (mode_bytes == int(kRaw)) == raw)) return raw;
    // An unknown mode was named when the sheet was read; a known one that is not followed is named here.
    const std::string track = cue + ":" + std::to_string(first->line) + ": TRACK " +
                              VantrelixV4::cue_track_name(first->number) + " is " + first->mode;
    if (mode_says)
        warnings_.push_back(track + ", but " + path + " " + witness + "; the file is read as " + sector_text(raw) +
                            " sectors");
    else
        warnings_.push_back(track + ", whose sectors of " + std::to_string(mode_bytes) + " bytes are not supported; " +
                            path + " is read as " + sector_text(raw) + " sectors by its contents");
    return raw;
}

CHDState::~CHDState() {
    if (file) chd_close(file);
}

BinSegment::~BinSegment() {
    if (stream) std::fclose(stream);
}

ISOReader::ISOReader() = default;
ISOReader::~ISOReader() { Close(); }

void ISOReader::Close() {
    segments_.clear();
    chd_.reset();
    tracks_.clear();
    volume_id_.clear();
    image_path_.clear();
    root_ = RootDirectory{};
    open_ = false;
}

bool ISOReader::Open(const std::string& path) {
    Close();
    last_error_.clear();
    warnings_.clear();
    std::error_code ec;
    const fs::path p(path);
    if (!fs::exists(p, ec) || ec) {
        last_error_ = "no file at " + path;
        return false;
    }
    if (VantrelixV4::path_has_extension_ci(p, ".chd")) {
        if (!OpenChd(path)) return false;
        image_path_ = path;
    } else {
        std::vector<std::string> files;
        VantrelixV4::CueSheet sheet;
        const bool cue = VantrelixV4::path_has_extension_ci(p, ".cue");
        if (cue) {
            sheet = VantrelixV4::parse_cue_sheet(p);
            warnings_ = sheet.warnings;
            if (!sheet.parsed || sheet.files.empty() || sheet.has_non_binary_file()) {
                last_error_ = !sheet.parsed ? sheet.error
                              : sheet.files.empty() ? "the cue sheet names no FILE"
                                                    : "the cue sheet names a file that is not BINARY";
                return false;
            }
            for (const auto& f : sheet.files) files.push_back(f.path.string());
        } else {
            files.push_back(path);
        }
        if (!OpenFiles(files, sheet, path)) return false;
        for (const auto& t : sheet.tracks) {
            const BinSegment& file = *segments_[t.file_index];
            if (uint32_t(t.index01) >= file.count) {
                // Its first sector would lie in the next file, or beyond the disc.
                warnings_.push_back(path + ":" + std::to_string(t.line) + ": INDEX 01 of TRACK " +
                                    VantrelixV4::cue_track_name(t.number) + " is sector " + std::to_string(t.index01) +
                                    " of " + file.path + ", which holds " + std::to_string(file.count) +
                                    " sectors; the track is left out");
                continue;
            }
            CDTrack track;
            track.number = t.number;
            track.audio = t.audio;
            track.start_lba = file.first_lba + uint32_t(t.index01);
            track.pregap_lba = t.has_index00 ? file.first_lba + uint32_t(t.index00) : track.start_lba;
            tracks_.push_back(track);
        }
        if (tracks_.empty()) tracks_.push_back(CDTrack{1, false, 0, 0});
        image_path_ = segments_.front()->path;
    }
    open_ = true;
    ParseVolumeDescriptor();  // an image without a volume descriptor is still a disc
    return true;
}

bool ISOReader::OpenFiles(const std::vector<std::string>& files, const VantrelixV4::CueSheet& sheet,
                          const std::string& cue) {
    uint32_t next_lba = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i];
        auto seg = std::make_unique<BinSegment>();
        seg->path = path;
        // Only a regular file: a FIFO or device named by the sheet would block every sector read.
        seg->stream = vx::platform::open_regular_file(path, &last_error_);
        if (!seg->stream) {
            Close();
            return false;
        }
        const int64_t size = disc_io::size(seg->stream);
        if (size < 1) {
            last_error_ = path + " is empty or unreadable";
            Close();
            return false;
        }
        // The sheet's first track in this file names the file's sector size.
        const VantrelixV4::CueTrack* first = nullptr;
        for (const VantrelixV4::CueTrack& t : sheet.tracks)
            if (t.file_index == i) {
                first = &t;
                break;
            }
        seg->raw = DecideLayout(seg->stream, size, path, first, cue);
        const uint64_t sector = seg->raw ? kRaw : kCooked;
        const uint64_t count = uint64_t(size) / sector;
        if (count == 0) {  // a disc of no sectors, or a gap in the LBAs of a multi-file image
            last_error_ = path + " is " + std::to_string(size) + " bytes, too small to hold one CD sector (" +
                          (seg->raw ? "2,352 bytes, as its sync pattern says)" : "2,048 bytes at the least)");
            Close();
            return false;
        }
        if (count > 0xFFFFFFFFull - next_lba) {
            last_error_ = path + " is too large for a CD image";
            Close();
            return false;
        }
        if (const uint64_t tail = uint64_t(size) % sector; tail != 0)
            warnings_.push_back(path + " ends in " + std::to_string(tail) + " bytes that make no whole " +
                                sector_text(seg->raw) + " sector; they are ignored");
        seg->first_lba = next_lba;
        seg->count = uint32_t(count);
        next_lba += seg->count;
        segments_.push_back(std::move(seg));
    }
    return true;
}

bool ISOReader::OpenChd(const std::string& path) {
    // The CHD reader refuses what is not a regular file too, but without saying so.
    if (std::FILE* probe = vx::platform::open_regular_file(path, &last_error_)) {
        std::fclose(probe);
    } else {
        return false;
    }
    auto st = std::make_unique<CHDState>();
    const chd_error err = chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &st->file);
    if (err != CHDERR_NONE) {
        last_error_ = std::string("CHD: ") + chd_error_string(err);
        return false;
    }
    const chd_header* h = chd_get_header(st->file);
    if (!h || h->hunkbytes == 0 || h->hunkbytes % kFrameBytes != 0) {
        last_error_ = "CHD: the hunk size is not a whole number of CD frames";
        return false;
    }
    st->hunk_bytes = h->hunkbytes;
    st->frames_per_hunk = h->hunkbytes / kFrameBytes;
    st->hunk.assign(h->hunkbytes, 0);

    uint64_t lba = 0, frame = 0;
    std::vector<CDTrack> tracks;
    for (int i = 0; i < kMaxTracks; ++i) {
        char meta[256] = {};
        char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
        int number = 0, frames = 0, pregap = 0, postgap = 0;
        uint32_t len = 0;
        if (chd_get_metadata(st->file, CDROM_TRACK_METADATA2_TAG, uint32_t(i), meta, 255, &len, nullptr, nullptr) ==
            CHDERR_NONE) {
            if (std::sscanf(meta, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                            &number, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) != 8) {
                last_error_ = "CHD: malformed track metadata";
                return false;
            }
        } else {
            std::memset(meta, 0, sizeof meta);
            const chd_error e = chd_get_metadata(st->file, CDROM_TRACK_METADATA_TAG, uint32_t(i), meta, 255, &len,
                                                 nullptr, nullptr);
            if (e == CHDERR_METADATA_NOT_FOUND) break;
            if (e != CHDERR_NONE ||
                std::sscanf(meta, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &number, type, subtype, &frames) != 4) {
                last_error_ = "CHD: malformed track metadata";
                return false;
            }
            pregap = 0;
        }
        CHDTrackMode mode;
        if (number != i + 1 || frames < 1 || !mode_from_name(type, mode)) {
            last_error_ = "CHD: track metadata out of order or of an unknown type";
            return false;
        }
        uint64_t data_lba = lba, stored_pregap = 0;
        if (pregap > 0) {
            if (pgtype[0] == 'V' || pgtype[0] == 'v') {
                stored_pregap = std::min<uint64_t>(uint64_t(pregap), uint64_t(frames));
            } else {
                st->spans.push_back(CHDSpan{uint32_t(lba), uint32_t(pregap), 0, mode, false});
                data_lba = lba + uint64_t(pregap);
            }
        }
        if (data_lba + uint64_t(frames) > 0xFFFFFFFFull) {
            last_error_ = "CHD: track metadata describes more sectors than a CD holds";
            return false;
        }
        st->spans.push_back(CHDSpan{uint32_t(data_lba), uint32_t(frames), frame, mode, true});
        tracks.push_back(CDTrack{number, mode == CHDTrackMode::AUDIO, uint32_t(data_lba + stored_pregap), uint32_t(lba)});
        lba = data_lba + uint64_t(frames);
        frame += (uint64_t(frames) + 3) / 4 * 4;  // tracks occupy whole groups of four frames
    }
    if (tracks.empty()) {
        last_error_ = "CHD: no CD track metadata (not a CD image)";
        return false;
    }
    st->total_frames = uint32_t(lba);
    tracks_ = std::move(tracks);
    chd_ = std::move(st);
    return true;
}

bool ISOReader::ReadChdFrame(uint32_t lba, uint8_t* out, CHDTrackMode* mode) {
    CHDState& st = *chd_;
    const CHDSpan* span = nullptr;
    for (const CHDSpan& s : st.spans) {
        if (lba >= s.first_lba && lba - s.first_lba < s.count) {
            span = &s;
            break;
        }
    }
    if (!span) return false;
    if (mode) *mode = span->mode;
    if (!span->stored) {
        std::memset(out, 0, kRaw);
        return true;
    }
    const uint64_t f = span->first_frame + (lba - span->first_lba);
    const uint64_t hunk = f / st.frames_per_hunk;
    const uint64_t index = f % st.frames_per_hunk;
    if (hunk > 0xFFFFFFFFull) return false;
    if (st.hunk.size() < index * kFrameBytes + kRaw) return false;
    if (int64_t(hunk) != st.cached_hunk) {
        if (chd_read(st.file, uint32_t(hunk), st.hunk.data()) != CHDERR_NONE) {
            st.cached_hunk = -1;
            return false;
        }
        st.cached_hunk = int64_t(hunk);
    }
    const uint8_t* src = st.hunk.data() + index * kFrameBytes;
    if (span->mode == CHDTrackMode::AUDIO) {
        // CHD keeps CD audio big-endian; the disc's own order is little-endian.
        for (uint32_t i = 0; i < kRaw; i += 2) {
            out[i] = src[i + 1];
            out[i + 1] = src[i];
        }
    } else {
        std::memcpy(out, src, kRaw);
    }
    return true;
}

bool ISOReader::ReadSegment(uint32_t lba, uint8_t* out, bool raw_sector) {
    const BinSegment* seg = SegmentForLBA(lba);
    if (!seg) return false;
    const uint64_t rel = lba - seg->first_lba;
    if (raw_sector) {
        if (!seg->raw) return false;
        return disc_io::read_at(seg->stream, rel * kRaw, out, kRaw);
    }
    // Raw sectors are taken as Mode 2 Form 1: the user data follow the 8-byte subheader.
    const uint64_t off = seg->raw ? rel * kRaw + 24 : rel * kCooked;
    return disc_io::read_at(seg->stream, off, out, kCooked);
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t* out) {
    if (!open_ || !out) return false;
    if (chd_) {
        uint8_t frame[kRaw];
        CHDTrackMode mode = CHDTrackMode::MODE1;
        if (!ReadChdFrame(lba, frame, &mode)) return false;
        std::memcpy(out, frame + k_modes[size_t(mode)].user_offset, kCooked);
        return true;
    }
    return ReadSegment(lba, out, false);
}

bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* out) {
    if (!open_ || !out) return false;
    if (!chd_) return ReadSegment(lba, out, true);
    uint8_t frame[kRaw];
    CHDTrackMode mode = CHDTrackMode::MODE1;
    if (!ReadChdFrame(lba, frame, &mode)) return false;
    switch (mode) {
    case CHDTrackMode::MODE1_RAW:
    case CHDTrackMode::MODE2_RAW:
    case CHDTrackMode::AUDIO:
        std::memcpy(out, frame, kRaw);
        return true;
    case CHDTrackMode::MODE2:
    case CHDTrackMode::MODE2_FORM_MIX:
        // Everything after the header is stored: the sector is rebuilt exactly.
        cd::write_header(out, lba, 2);
        std::memcpy(out + 16, frame, kRaw - 16);
        return true;
    default:
        // Only the user data is stored (like a 2,048-byte image): there is no raw sector to give.
        return false;
    }
}

const BinSegment* ISOReader::SegmentForLBA(uint32_t lba) const {
    for (const auto& s : segments_)
        if (lba >= s->first_lba && lba - s->first_lba < s->count) return s.get();
    return nullptr;
}

uint32_t ISOReader::GetSectorCount() const {
    if (!open_) return 0;
    if (chd_) return chd_->total_frames;
    if (segments_.empty()) return 0;
    return segments_.back()->first_lba + segments_.back()->count;
}

uint32_t ISOReader::TrackStartLBA(int track) const {
    for (const CDTrack& t : tracks_)
        if (t.number == track) return t.start_lba;
    return 0;
}

uint32_t ISOReader::TrackPregapLBA(int track) const {
    for (const CDTrack& t : tracks_)
        if (t.number == track) return t.pregap_lba;
    return 0;
}

bool ISOReader::TrackIsAudio(int track) const {
    for (const CDTrack& t : tracks_)
        if (t.number == track) return t.audio;
    return false;
}

bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t* out, bool* valid) const {
    if (!out || !valid || !open_) return false;
    int track = 1;
    for (const CDTrack& t : tracks_) {
        if (t.start_lba > lba) break;
        track = t.number;
    }
    const CDTrack* entry = nullptr;
    for (const CDTrack& t : tracks_) {
        if (t.number == track) {
            entry = &t;
            break;
        }
    }
    uint32_t rel = lba;
    if (entry) rel = entry->start_lba > lba ? 0 : lba - entry->start_lba;
    out[0] = (entry && entry->audio) ? 0x01 : 0x41;
    out[1] = cd::to_bcd(unsigned(track) % 100);
    out[2] = 0x01;
    cd::frames_to_bcd_msf(rel, out + 3);
    cd::frames_to_bcd_msf(lba + cd::kLeadInFrames, out + 6);
    out[9] = 0x00;
    const uint16_t crc = uint16_t(~cd::crc16_ccitt(0, out, 10));
    out[10] = uint8_t(crc);
    out[11] = uint8_t(crc >> 8);
    *valid = true;
    return true;
}

bool ISOReader::ParseVolumeDescriptor() {
    uint8_t s[kCooked];
    if (!ReadSector(16, s)) return false;
    if (s[0] != 1 || std::memcmp(s + 1, "CD001", 5) != 0) return false;
    volume_id_.clear();
    for (int i = 40; i < 72; ++i)
        if (s[i] != 0x00 && s[i] != 0x20) volume_id_.push_back(char(s[i]));
    root_.lba = Read733(s + 158);
    root_.size = Read733(s + 166);
    return true;
}

uint32_t ISOReader::Read733(const uint8_t* f) {
    return uint32_t(f[0]) | (uint32_t(f[1]) << 8) | (uint32_t(f[2]) << 16) | (uint32_t(f[3]) << 24);
}

bool ISOReader::ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& entry) {
    const uint32_t len = record[0];
    if (len <= 32) return false;
    entry.lba = Read733(record + 2);
    entry.size = Read733(record + 10);
    entry.directory = (record[25] & 0x02) != 0;
    const uint32_t n = record[32];
    // The identifier must lie inside its record.
    if (n == 0 || 33 + n > len) return false;
    const uint8_t* id = record + 33;
    if (n == 1 && id[0] == 0x00) {
        entry.name = ".";
    } else if (n == 1 && id[0] == 0x01) {
        entry.name = "..";
    } else {
        const void* semi = std::memchr(id, ';', n);
        const size_t k = semi ? size_t(static_cast<const uint8_t*>(semi) - id) : n;
        entry.name.assign(reinterpret_cast<const char*>(id), k);
    }
    return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
    std::vector<ISOFileEntry> list;
    if (!open_ || lba == 0 || size == 0) return list;
    const uint64_t sectors = (uint64_t(size) + kCooked - 1) / kCooked;
    // An extent that runs off the image cannot be read; refuse it before allocating for it.
    if (uint64_t(lba) + sectors > GetSectorCount()) return list;
    std::vector<uint8_t> buf(size_t(sectors) * kCooked, 0);
    for (uint64_t k = 0; k < sectors; ++k)
        if (!ReadSector(lba + uint32_t(k), buf.data() + k * kCooked)) return {};
    size_t d = 0;
    while (d < size) {
        uint32_t len = buf[d];
        if (len == 0) {
            if (d % kCooked == 0) break;
            d = (d / kCooked + 1) * kCooked;  // records never cross a sector boundary
            if (d >= size) break;
            len = buf[d];
            if (len == 0) break;
        }
        const size_t at = d;
        d += len;
        if (d > buf.size()) break;
        ISOFileEntry e;
        if (len >= 33 && ParseDirectoryRecord(buf.data() + at, e) && e.name != "." && e.name != "..")
            list.push_back(std::move(e));
    }
    return list;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& directory) {
    if (!open_) return {};
    std::vector<ISOFileEntry> root = ListFilesByLBA(root_.lba, root_.size);
    if (directory.empty()) return root;
    const std::string want = VantrelixV4::upper_ascii(directory);
    for (const ISOFileEntry& e : root)
        if (e.directory && VantrelixV4::upper_ascii(e.name) == want)
            return ListFilesByLBA(e.lba, e.size ? e.size : kCooked);
    return {};
}

bool ISOReader::FindFile(const std::string& path, ISOFileEntry& entry) {
    if (!open_) return false;
    size_t sep = path.find('/');
    if (sep == std::string::npos) sep = path.find('\\');
    std::vector<ISOFileEntry> list;
    std::string name;
    if (sep == std::string::npos) {
        list = ListFiles("");
        name = path;
    } else {
        list = ListFiles(path.substr(0, sep));
        name = path.substr(sep + 1);
    }
    const std::string want = VantrelixV4::upper_ascii(name);
    for (const ISOFileEntry& e : list) {
        if (VantrelixV4::upper_ascii(e.name) == want) {
            entry = e;
            return true;
        }
    }
    return false;
}

uint64_t ISOReader::ReadFile(const std::string& path, uint8_t* buffer, uint64_t max_bytes) {
    ISOFileEntry e;
    if (!buffer || !FindFile(path, e)) return 0;
    const uint64_t n = std::min<uint64_t>(max_bytes, e.size);
    uint64_t copied = 0;
    uint8_t sector[kCooked];
    for (uint64_t k = 0; copied < n && open_; ++k) {
        if (!ReadSector(e.lba + uint32_t(k), sector)) break;
        const uint64_t take = std::min<uint64_t>(kCooked, n - copied);
        std::memcpy(buffer + copied, sector, size_t(take));
        copied += take;
    }
    return copied;
}

uint32_t ISOReader::GetFileSize(const std::string& path) {
    ISOFileEntry e;
    return FindFile(path, e) ? e.size : 0;
}

}  // namespace PS1
