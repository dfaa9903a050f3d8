// The disc image reader: a CHD file, a cue sheet with BINARY files, or a single raw (2,352-byte)
// or ISO (2,048-byte) image, seen as an array of CD sectors addressed by LBA (LBA 0 is MSF
// 00:02:00), with its track table, the subchannel Q of any sector, and a minimal ISO 9660 reader.
// It prints and throws nothing: every failure is a result; `LastError` says why an Open failed and
// `Warnings` what it passed over on the way.
// A reader is used by one thread at a time; every owner opens its own.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct chd_file;

namespace VantrelixV4 {
struct CueSheet;
struct CueTrack;
}  // namespace VantrelixV4

namespace PS1 {

// Track types of CHD CD metadata, in the order of their names there.
enum class CHDTrackMode : uint8_t {
    MODE1 = 0,           // 2,048 user-data bytes stored per frame
    MODE1_RAW = 1,       // whole Mode 1 sectors
    MODE2 = 2,           // 2,336 bytes: subheader, data and parity, no sync or header
    MODE2_FORM1 = 3,     // 2,048 user-data bytes
    MODE2_FORM2 = 4,     // 2,324 user-data bytes
    MODE2_FORM_MIX = 5,  // 2,336 bytes as MODE2
    MODE2_RAW = 6,       // whole Mode 2 sectors
    AUDIO = 7,           // CD audio, stored big-endian
};

// One run of consecutive disc LBAs inside a CHD image.
struct CHDSpan {
    uint32_t first_lba = 0;
    uint32_t count = 0;
    uint64_t first_frame = 0;  // CHD frame (2,448 bytes) holding the run's first LBA
    CHDTrackMode mode = CHDTrackMode::MODE1;
    bool stored = false;       // false: a pregap that is not in the file and reads as zeros
};

struct CHDState {
    chd_file* file = nullptr;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    int64_t cached_hunk = -1;
    uint32_t total_frames = 0;
    std::vector<uint8_t> hunk;
    std::vector<CHDSpan> spans;
    ~CHDState();
};

struct CDTrack {
    int number = 0;
    bool audio = false;
    uint32_t start_lba = 0;   // INDEX 01
    uint32_t pregap_lba = 0;  // INDEX 00; the start when the track has no pregap
};

struct BinSegment {
    std::string path;
    std::FILE* stream = nullptr;
    uint32_t first_lba = 0;
    uint32_t count = 0;
    bool raw = false;  // 2,352-byte sectors; else 2,048
    BinSegment() = default;
    BinSegment(const BinSegment&) = delete;
    BinSegment& operator=(const BinSegment&) = delete;
    ~BinSegment();
};

struct ISOFileEntry {
    std::string name;  // identifier up to the first ';' ("." and ".." for the special ones)
    uint32_t lba = 0;
    uint32_t size = 0;
    bool directory = false;
};

struct RootDirectory {
    uint32_t lba = 0;
    uint32_t size = 0;
};

class ISOReader {
public:
    ISOReader();
    ~ISOReader();
    ISOReader(const ISOReader&) = delete;
    ISOReader& operator=(const ISOReader&) = delete;

    // Replaces whatever was open; a failed Open leaves the reader closed.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return open_; }

    // The 2,048 user-data bytes of a sector.
    bool ReadSector(uint32_t lba, uint8_t* out);
    // The whole 2,352-byte sector; fails where the image keeps only user data.
    bool ReadRawSector(uint32_t lba, uint8_t* out);
    // The 12-byte Q record of a sector, computed from the track table.
    bool ReadSubChannelQ(uint32_t lba, uint8_t* out, bool* valid) const;
    const BinSegment* SegmentForLBA(uint32_t lba) const;

    uint32_t GetSectorCount() const;
    int TrackCount() const { return int(tracks_.size()); }
    // By track number (not table position); 0/false when no track has that number.
    uint32_t TrackStartLBA(int track) const;
    uint32_t TrackPregapLBA(int track) const;
    bool TrackIsAudio(int track) const;
    std::string GetVolumeID() const { return volume_id_; }
    std::string GetBinPath() const { return image_path_; }
    const std::vector<CDTrack>& Tracks() const { return tracks_; }
    // Why the last Open failed, in words for the user; empty after a successful Open.
    const std::string& LastError() const { return last_error_; }
    // What the last Open passed over or read in a way of its own, one message each, for the caller
    // to show: the cue sheet's warnings, a partial sector at the end of a file (ignored), a track
    // whose INDEX 01 lies past the end of its file (left out), a sheet's mode the file contradicts.
    const std::vector<std::string>& Warnings() const { return warnings_; }

    // Reads the primary volume descriptor at sector 16 (Open does).
    bool ParseVolumeDescriptor();

    // ISO 9660 file access: the root directory and one directory below it, names compared
    // without regard to case and given without their ";1" version suffix.
    static bool ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& entry);
    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
    std::vector<ISOFileEntry> ListFiles(const std::string& directory);
    bool FindFile(const std::string& path, ISOFileEntry& entry);
    uint64_t ReadFile(const std::string& path, uint8_t* buffer, uint64_t max_bytes);
    uint32_t GetFileSize(const std::string& path);
    RootDirectory GetRootDirectory() const { return root_; }
    static uint32_t Read733(const uint8_t* field);

private:
    bool OpenChd(const std::string& path);
    bool OpenFiles(const std::vector<std::string>& files, const VantrelixV4::CueSheet& sheet, const std::string& cue);
    bool DecideLayout(std::FILE* f, int64_t size, const std::string& path, const VantrelixV4::CueTrack* first,
                      const std::string& cue);
    bool ReadChdFrame(uint32_t lba, uint8_t* out, CHDTrackMode* mode);
    bool ReadSegment(uint32_t lba, uint8_t* out, bool raw_sector);

    bool open_ = false;
    std::string volume_id_;
    std::string image_path_;
    RootDirectory root_;
    std::vector<CDTrack> tracks_;
    std::vector<std::unique_ptr<BinSegment>> segments_;
    std::unique_ptr<CHDState> chd_;
    std::string last_error_;
    std::vector<std::string> warnings_;
};

}  // namespace PS1
