// The disc image reader over single images, cue sheets and CHD files, and its flat interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chd_writer.h"
#include "disc/cd_sector.h"
#include "disc/chd/chd.h"
#include "disc/iso_reader.h"
#include "disc/iso_reader_c.h"
#include "disc_test_util.h"

namespace {

namespace fs = std::filesystem;
using PS1::ISOReader;

constexpr size_t kRaw = 2352, kCooked = 2048;

// Raw sectors whose bytes all hold their LBA (low byte), behind a sync pattern.
std::vector<uint8_t> raw_image(uint32_t sectors) {
    std::vector<uint8_t> img(sectors * kRaw);
    for (uint32_t i = 0; i < sectors; ++i) {
        // The fill comes first because it covers the whole sector; the sync pattern then replaces
        // the first bytes. The header and subheader hold the LBA too, and the value repeats after
        // 256 sectors.
        std::memset(&img[i * kRaw], int(i & 0xFF), kRaw);
        std::memcpy(&img[i * kRaw], cd::kSync, cd::kSyncSize);
    }
    return img;
}

std::vector<uint8_t> cooked_image(uint32_t sectors) {
    std::vector<uint8_t> img(sectors * kCooked);
    // These sectors hold neither a sync pattern nor a volume descriptor (sector 16 is all 0x10),
    // so nothing in the bytes gives the layout away unless a test puts it there.
    for (uint32_t i = 0; i < sectors; ++i) std::memset(&img[i * kCooked], int(i & 0xFF), kCooked);
    return img;
}

// A primary volume descriptor naming a volume and a root directory extent.
std::vector<uint8_t> pvd(const std::string& volume, uint32_t root_lba, uint32_t root_size) {
    std::vector<uint8_t> s(kCooked, 0);
    s[0] = 1;
    std::memcpy(&s[1], "CD001", 5);
    s[6] = 1;
    // The volume name is a 32-byte field padded with spaces, so the padding goes in before the
    // name is copied over it. The name must not be longer than 32 bytes.
    std::memset(&s[40], ' ', 32);
    std::memcpy(&s[40], volume.data(), volume.size());
    // The root directory's record begins at 156, which puts its LBA at 158 and its size at 166.
    // The high-byte-first copies stay zero.
    for (int i = 0; i < 4; ++i) {
        s[158 + i] = uint8_t(root_lba >> (8 * i));
        s[166 + i] = uint8_t(root_size >> (8 * i));
    }
    return s;
}

// One image and what Open should make of it. When opens is false, the sector count and layout are
// not checked.
struct SingleCase {
    const char* what;
    std::vector<uint8_t> bytes;
    bool opens;
    uint32_t sectors;
    bool raw;
};

TEST(IsoReader, SingleImagesBySize) {
    const fs::path dir = disctest::scratch_dir("reader_single");
    // 301,056 bytes is 128 raw sectors and 147 ISO sectors.
    std::vector<uint8_t> both_raw = raw_image(128);
    // The size fits both layouts, so the content has to decide. A sync pattern at 0 means raw
    // sectors, and a descriptor in sector 16 (16 x 2,048 = 32,768, with CD001 one byte later)
    // means ISO sectors. With neither mark the raw reading wins.
    std::vector<uint8_t> both_iso = cooked_image(147);
    std::vector<uint8_t> desc = pvd("AMBIGUOUS", 0, 0);
    std::copy(desc.begin(), desc.end(), both_iso.begin() + 16 * kCooked);
    std::vector<uint8_t> both_neither(301056, 0x33);
    std::vector<uint8_t> cooked_tail = cooked_image(3);
    // 3 x 2,048 + 100 is 6,244 bytes, which is no multiple of 2,352 and has no sync pattern, so it
    // is read as three ISO sectors and 100 bytes left over.
    cooked_tail.resize(cooked_tail.size() + 100, 0xEE);
    const SingleCase cases[] = {
        {"raw", raw_image(20), true, 20, true},
        {"cooked", cooked_image(20), true, 20, false},
        {"multiple of both, sync at 0", both_raw, true, 128, true},
        {"multiple of both, CD001 at 32,769", both_iso, true, 147, false},
        {"multiple of both, neither", both_neither, true, 128, true},
        {"partial sector ignored", cooked_tail, true, 3, false},
        {"empty", {}, false, 0, false},
        {"one byte", std::vector<uint8_t>(1, 0x11), false, 0, false},
        {"one byte short of a sector", std::vector<uint8_t>(kCooked - 1, 0x11), false, 0, false},
        {"one sector", std::vector<uint8_t>(kCooked, 0x11), true, 1, false},
        {"one sector and a partial raw one", std::vector<uint8_t>(kRaw - 1, 0x11), true, 1, false},
    };
    for (const SingleCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path p = dir / "image.img";
        // The same path is written again for each case, and a new reader opens it, so no state is
        // carried from one image to the next.
        disctest::write_bytes(p, c.bytes);
        ISOReader r;
        ASSERT_EQ(r.Open(p.string()), c.opens) << r.LastError();
        if (!c.opens) {
            EXPECT_FALSE(r.IsOpen());
            // An empty file and one that is merely too small have different messages; the second
            // gives the size that was found.
            if (c.bytes.empty()) EXPECT_EQ(r.LastError(), p.string() + " is empty or unreadable");
            else EXPECT_EQ(r.LastError(), p.string() + " is " + std::to_string(c.bytes.size()) +
                                              " bytes, too small to hold one CD sector (2,048 bytes at the least)");
            continue;
        }
        EXPECT_EQ(r.GetSectorCount(), c.sectors);
        EXPECT_EQ(r.GetBinPath(), p.string());
        ASSERT_EQ(r.TrackCount(), 1);
        EXPECT_EQ(r.TrackStartLBA(1), 0u);
        EXPECT_EQ(r.TrackPregapLBA(1), 0u);
        EXPECT_FALSE(r.TrackIsAudio(1));
        // Asking for a track that does not exist gives 0 and no error, the same value as a track
        // that starts the disc, so callers need TrackCount to tell them apart.
        EXPECT_EQ(r.TrackStartLBA(2), 0u);
        uint8_t user[kCooked], raw[kRaw];
        const uint32_t last = c.sectors - 1;
        ASSERT_TRUE(r.ReadSector(last, user));
        // In a bare raw image the user data follows 12 bytes of sync, 4 of header and 8 of
        // subheader. For the last of 20 sectors that is 19 x 2,352 + 24 = 44,712; in a cooked
        // image the sector is user data from its first byte.
        const size_t at = c.raw ? last * kRaw + 24 : last * kCooked;
        EXPECT_EQ(std::memcmp(user, &c.bytes[at], kCooked), 0);
        // A cooked image has no sync, header or error correction bytes to return, so the raw read
        // must refuse instead of giving a shorter sector.
        EXPECT_EQ(r.ReadRawSector(last, raw), c.raw);
        if (c.raw) {
            EXPECT_EQ(std::memcmp(raw, &c.bytes[last * kRaw], kRaw), 0);
        }
        // One past the end fails, and does not disturb the next read.
        EXPECT_FALSE(r.ReadSector(c.sectors, user));
        EXPECT_FALSE(r.ReadRawSector(c.sectors, raw));
        EXPECT_TRUE(r.ReadSector(0, user));
    }
}

// Raw sectors without a sync pattern (as CD audio has): only the size or a cue sheet tells.
std::vector<uint8_t> unsynced_raw_image(uint32_t sectors) {
    std::vector<uint8_t> img = raw_image(sectors);
    // The sync pattern begins with a zero byte, so changing that one byte is enough to stop a
    // sector from being recognised as raw.
    for (uint32_t i = 0; i < sectors; ++i) img[i * kRaw] = 0x5A;
    return img;
}

std::vector<uint8_t> with_tail(std::vector<uint8_t> img, size_t extra) {
    img.resize(img.size() + extra, 0xEE);
    return img;
}

// How a file's sectors are laid out: its own bytes first (the sync pattern of a raw sector, a volume
// descriptor where a 2,048-byte image keeps it), then its cue sheet's mode, then its size. A partial
// sector at the end is ignored with a warning, and so is a track that starts past the end of its file;
// a mode the bytes contradict is named.
TEST(IsoReader, LayoutFromTheBytesThenTheSheetWithWarnings) {
    const fs::path dir = disctest::scratch_dir("reader_layout");
    // 301,056 bytes: 147 ISO sectors or 128 raw ones, with nothing in them to tell which.
    const std::vector<uint8_t> both = cooked_image(147);
    const std::string tail16 = "{bin} ends in 16 bytes that make no whole 2,352-byte sector; they are ignored";
    // The unsynced image shows why the sheet matters. Its 20 x 2,352 + 16 = 47,056 bytes are no
    // multiple of 2,352, so opened bare it becomes 22 sectors of 2,048 with 2,000 bytes over. An
    // AUDIO track in a sheet makes it 20 raw sectors with 16 over.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;     // image.bin
        std::string mode;               // the cue sheet's mode for it; "" opens image.bin bare
        uint32_t sectors;
        bool raw;
        std::vector<std::string> warnings;  // {bin} and {cue} stand for the two paths
        int tracks = 1;
    } cases[] = {
        {"raw, 16 bytes over", with_tail(raw_image(20), 16), "", 20, true, {tail16}},
        {"raw, 1,000 bytes over", with_tail(raw_image(20), 1000), "", 20, true,
         {"{bin} ends in 1000 bytes that make no whole 2,352-byte sector; they are ignored"}},
        {"raw, 16 bytes over, through a cue", with_tail(raw_image(20), 16), "MODE2/2352", 20, true, {tail16}},
        {"raw, 1,000 bytes over, through a cue", with_tail(raw_image(20), 1000), "MODE2/2352", 20, true,
         {"{bin} ends in 1000 bytes that make no whole 2,352-byte sector; they are ignored"}},
        {"unsynced raw, 16 bytes over, bare", with_tail(unsynced_raw_image(20), 16), "", 22, false,
         {"{bin} ends in 2000 bytes that make no whole 2,048-byte sector; they are ignored"}},
        {"unsynced raw, 16 bytes over, an AUDIO track", with_tail(unsynced_raw_image(20), 16), "AUDIO", 20, true,
         {tail16}},
        {"the size of both, bare", both, "", 128, true, {}},
        {"the size of both, MODE1/2048", both, "MODE1/2048", 147, false, {}},
        {"raw bytes, a MODE1/2048 sheet", raw_image(20), "MODE1/2048", 20, true,
         {"{cue}:3: TRACK 01 is MODE1/2048, but {bin} begins with the sync pattern of a raw sector; the file is "
          "read as 2,352-byte sectors"}},
        {"a mode whose sectors are not read here", raw_image(20), "MODE2/2336", 20, true,
         {"{cue}:3: TRACK 01 is MODE2/2336, whose sectors of 2336 bytes are not supported; {bin} is read as "
          "2,352-byte sectors by its contents"}},
    };
    // Puts the real paths into an expected warning. The 5 is the length of both placeholders, and
    // the inner loop repeats because a warning may name the same file more than once. The paths
    // must not contain a placeholder themselves, or the loop would not end.
    auto fill = [&](std::string w) {
        for (const auto& [key, path] : {std::pair{"{bin}", dir / "image.bin"}, std::pair{"{cue}", dir / "image.cue"}})
            for (size_t at; (at = w.find(key)) != std::string::npos;) w.replace(at, 5, path.string());
        return w;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        disctest::write_bytes(dir / "image.bin", c.bytes);
        fs::path open = dir / "image.bin";
        // With a mode, the image is opened through a sheet of one track. The TRACK line is the
        // third line from the FILE line counted as 1 only where a warning says so; without a mode
        // the image is opened directly and no sheet takes part.
        if (!c.mode.empty()) {
            open = dir / "image.cue";
            disctest::write_text(open, "FILE \"image.bin\" BINARY\n  TRACK 01 " + c.mode + "\n    INDEX 01 00:00:00\n");
        }
        ISOReader r;
        ASSERT_TRUE(r.Open(open.string())) << r.LastError();
        EXPECT_EQ(r.GetSectorCount(), c.sectors);
        std::vector<std::string> want;
        for (const std::string& w : c.warnings) want.push_back(fill(w));
        // The whole list is compared, so an extra warning, a missing one or a different order
        // fails the case.
        EXPECT_EQ(r.Warnings(), want);
        uint8_t user[kCooked], raw[kRaw];
        const uint32_t last = c.sectors - 1;
        ASSERT_TRUE(r.ReadSector(last, user));
        // The layout actually used sets the offset, not the mode in the sheet: raw bytes under a
        // MODE1/2048 sheet are still read 24 bytes into each 2,352-byte sector.
        EXPECT_EQ(std::memcmp(user, &c.bytes[c.raw ? last * kRaw + 24 : last * kCooked], kCooked), 0);
        EXPECT_EQ(r.ReadRawSector(last, raw), c.raw);
        EXPECT_FALSE(r.ReadSector(c.sectors, user));  // the partial sector is not one
    }

    // A track whose INDEX 01 lies past the end of its file is left out, and named.
    disctest::write_bytes(dir / "one.bin", raw_image(100));
    disctest::write_bytes(dir / "two.bin", raw_image(50));
    disctest::write_text(dir / "past.cue",
                         "FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                         "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n"
                         "FILE \"two.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "past.cue").string())) << r.LastError();
    // Tracks keep the numbers the sheet gives them. Tracks 1 and 3 remain, so the count is 2 while
    // track 3 is still asked for by its number, and track 2 answers 0 like any missing track.
    // Track 3 starts at 100 because the first file still takes up its 100 sectors.
    EXPECT_EQ(r.TrackCount(), 2);
    EXPECT_EQ(r.TrackStartLBA(3), 100u);
    EXPECT_EQ(r.TrackStartLBA(2), 0u);
    EXPECT_EQ(r.Warnings(), std::vector<std::string>{(dir / "past.cue").string() + ":5: INDEX 01 of TRACK 02 is sector "
                                                     "150 of " + (dir / "one.bin").string() +
                                                     ", which holds 100 sectors; the track is left out"});
    // The sheet's own warnings come first; a later Open forgets them.
    disctest::write_text(dir / "bad.cue", "FILE \"one.bin\" BINARY\n  TRACK 00 AUDIO\n  TRACK 01 MODE2/2352\n"
                                          "    INDEX 01 00:00:00\n");
    // The reader is the one that just opened past.cue, so an exact match also shows that the
    // earlier warning is gone.
    ASSERT_TRUE(r.Open((dir / "bad.cue").string()));
    EXPECT_EQ(r.Warnings(), std::vector<std::string>{(dir / "bad.cue").string() +
                                                     ":2: TRACK 00 is not a track number (01 to 99); the track is "
                                                     "left out"});
    // Opening an image without problems has to clear the list as well, not just replace it when
    // there is something new to report.
    ASSERT_TRUE(r.Open((dir / "one.bin").string()));
    EXPECT_TRUE(r.Warnings().empty());
}

TEST(IsoReader, OpenFailuresLeaveTheReaderClosed) {
    const fs::path dir = disctest::scratch_dir("reader_fail");
    disctest::write_bytes(dir / "good.bin", raw_image(4));
    // A folder with an image's extension exists but cannot be read as a file, which is a different
    // failure from a path that is absent.
    fs::create_directories(dir / "folder.bin");
    disctest::write_text(dir / "wave.cue", "FILE \"good.bin\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    disctest::write_text(dir / "nofile.cue", "REM nothing\n");
    disctest::write_text(dir / "missing.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // A track file too small for one sector would leave a track of no sectors inside the disc.
    disctest::write_bytes(dir / "tiny.bin", std::vector<uint8_t>(2000, 0));
    disctest::write_text(dir / "tiny.cue", "FILE \"good.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                           "FILE \"tiny.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    for (const char* name :
         {"absent.bin", "folder.bin", "wave.cue", "nofile.cue", "missing.cue", "tiny.cue", "absent.chd"}) {
        SCOPED_TRACE(name);
        ISOReader r;
        // Each case first opens a good image with the same reader. A failed Open must therefore
        // also let go of the disc that was open before, or the checks below would still see its
        // four sectors.
        ASSERT_TRUE(r.Open((dir / "good.bin").string()));
        EXPECT_FALSE(r.Open((dir / name).string()));
        EXPECT_FALSE(r.IsOpen());
        EXPECT_EQ(r.GetSectorCount(), 0u);
        EXPECT_EQ(r.TrackCount(), 0);
        uint8_t buf[kRaw];
        bool valid = false;
        EXPECT_FALSE(r.ReadSector(0, buf));
        // The flag pointer is valid here, so it is the closed reader that causes the refusal and
        // not a bad argument.
        EXPECT_FALSE(r.ReadSubChannelQ(0, buf, &valid));
        EXPECT_TRUE(r.GetBinPath().empty());
    }
}

TEST(IsoReader, VolumeDescriptor) {
    const fs::path dir = disctest::scratch_dir("reader_pvd");
    std::vector<uint8_t> img = cooked_image(20);
    const std::vector<uint8_t> d = pvd("MY GAME", 18, 2048);
    std::copy(d.begin(), d.end(), img.begin() + 16 * kCooked);
    // MY GAME fills offsets 40 to 46, so offset 48 lies in the padding after it. The result MYGAME
    // shows that the space inside the name is removed along with the padding.
    img[16 * kCooked + 40 + 8] = 0;  // NULs vanish like spaces
    disctest::write_bytes(dir / "pvd.iso", img);
    disctest::write_bytes(dir / "plain.iso", cooked_image(20));
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "pvd.iso").string()));
    EXPECT_EQ(r.GetVolumeID(), "MYGAME");
    EXPECT_EQ(r.GetRootDirectory().lba, 18u);
    EXPECT_EQ(r.GetRootDirectory().size, 2048u);
    // The same reader is used again, so the empty volume name and the root LBA of 0 also prove
    // that the first image's values were dropped.
    ASSERT_TRUE(r.Open((dir / "plain.iso").string()));  // no descriptor: still a disc
    EXPECT_EQ(r.GetVolumeID(), "");
    EXPECT_EQ(r.GetRootDirectory().lba, 0u);
}

TEST(IsoReader, CueSheetSegmentsAndTracks) {
    const fs::path dir = disctest::scratch_dir("reader_cue");
    disctest::write_bytes(dir / "one.bin", raw_image(1000));
    disctest::write_bytes(dir / "two.bin", raw_image(500));
    // The sheet names TWO.BIN while the file on disk is two.bin, so the reader has to find it
    // whatever the case, also on file systems that tell the two apart.
    disctest::write_text(dir / "disc.cue",
                         "FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                         "FILE \"TWO.BIN\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "disc.cue").string())) << r.LastError();
    // The files are laid end to end, the first at LBAs 0 to 999 and the second at 1000 to 1499.
    // The segment checks look at both sides of that border and one past the end.
    EXPECT_EQ(r.GetSectorCount(), 1500u);
    EXPECT_EQ(r.GetBinPath(), (dir / "one.bin").string());
    ASSERT_NE(r.SegmentForLBA(999), nullptr);
    EXPECT_EQ(r.SegmentForLBA(999)->first_lba, 0u);
    ASSERT_NE(r.SegmentForLBA(1000), nullptr);
    EXPECT_EQ(r.SegmentForLBA(1000)->first_lba, 1000u);
    EXPECT_EQ(r.SegmentForLBA(1500), nullptr);
    ASSERT_EQ(r.TrackCount(), 2);
    // Index times count from the start of their own file: INDEX 00 gives 1000 + 0 and INDEX 01
    // gives 1000 + 150. Track 1 has no INDEX 00, so its pregap LBA equals its start.
    EXPECT_EQ(r.TrackStartLBA(2), 1150u);
    EXPECT_EQ(r.TrackPregapLBA(2), 1000u);
    EXPECT_EQ(r.TrackPregapLBA(1), 0u);
    EXPECT_TRUE(r.TrackIsAudio(2));
    uint8_t raw[kRaw];
    ASSERT_TRUE(r.ReadRawSector(1000, raw));  // first sector of the second file
    // Byte 100 holds the sector's number within its own file, so 0 and then 1 show that the disc
    // LBA was turned into a position in the second file. An LBA of 1000 used directly would have
    // given 232 in the fill.
    EXPECT_EQ(raw[100], 0);
    ASSERT_TRUE(r.ReadRawSector(1001, raw));
    EXPECT_EQ(raw[100], 1);
}

// The Q record of a sector, with the check word computed here bit by bit.
std::vector<uint8_t> q(std::vector<uint8_t> first10) {
    uint16_t crc = 0;
    for (uint8_t b : first10) {
        // A CRC over the ten bytes with polynomial 0x1021, highest bit first and starting from 0.
        // It is inverted at the end and appended low byte first, giving the 12-byte record that
        // ReadSubChannelQ returns.
        crc ^= uint16_t(b << 8);
        for (int k = 0; k < 8; ++k) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    crc = uint16_t(~crc);
    first10.push_back(uint8_t(crc));
    first10.push_back(uint8_t(crc >> 8));
    return first10;
}

TEST(IsoReader, SubchannelQ) {
    const fs::path dir = disctest::scratch_dir("reader_q");
    disctest::write_bytes(dir / "data.bin", raw_image(300));
    disctest::write_bytes(dir / "audio.bin", raw_image(5000));
    disctest::write_text(dir / "disc.cue",
                         "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                         "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "disc.cue").string()));
    struct Case { uint32_t lba; std::vector<uint8_t> want; };
    // After the control byte, track and index come the time within the track, a zero and the time
    // on the disc, all in BCD; disc time is LBA + 150. LBA 299 is 00:03:74 in its track and 449
    // sectors, 00:05:74, on the disc. The last case, LBA 5026, is 4,576 sectors past track 2's
    // start at 450, so 01:01:01, and 5,176 on the disc, 01:09:01.
    const Case cases[] = {
        {0, q({0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00})},
        {299, q({0x41, 0x01, 0x01, 0x00, 0x03, 0x74, 0x00, 0x05, 0x74, 0x00})},
        {300, q({0x41, 0x01, 0x01, 0x00, 0x04, 0x00, 0x00, 0x06, 0x00, 0x00})},  // pregap: still track 1
        {450, q({0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00})},
        {450 + 4500 + 75 + 1, q({0x01, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x09, 0x01, 0x00})},
    };
    for (const Case& c : cases) {
        uint8_t out[12];
        bool valid = false;
        ASSERT_TRUE(r.ReadSubChannelQ(c.lba, out, &valid));
        EXPECT_TRUE(valid);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 12), c.want) << c.lba;
    }
    uint8_t out[12];
    // The caller must be able to learn whether the record is valid, so a null flag pointer makes
    // the call fail even for a sector that exists.
    EXPECT_FALSE(r.ReadSubChannelQ(0, out, nullptr));
}

// One CHD track of `frames` frames whose stored bytes are k / 8 (so an offset shows in the data).
std::vector<uint8_t> patterned_frames(int frames) {
    std::vector<uint8_t> data;
    chdw::append_track(data, frames, [](int i, uint8_t* f) {
        // The value rises by one every 8 bytes, so user data taken from offset 0, 8, 16 or 24
        // compares differently. Adding the frame number makes neighbouring frames differ as well.
        for (int k = 0; k < 2352; ++k) f[k] = uint8_t(k / 8 + i);
    });
    return data;
}

// Builds a CHD from the frames and metadata and returns its path. A call with a name already used
// in that folder replaces the earlier file.
fs::path write_chd(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& data,
                   const std::vector<chdw::Meta>& meta, chdw::Options o = {}) {
    const fs::path p = dir / name;
    disctest::write_bytes(p, chdw::write_chd(data, meta, o));
    return p;
}

TEST(IsoReader, ChdUserDataOffsetsFollowTheTrackType) {
    const fs::path dir = disctest::scratch_dir("reader_chd_modes");
    // user_offset is where the 2,048 user bytes start in the stored frame, raw_read tells whether
    // a 2,352-byte read works, and rebuilt marks types stored without sync and header, which the
    // reader has to make up itself.
    struct Case { const char* type; uint32_t user_offset; bool raw_read; bool rebuilt; };
    const Case cases[] = {
        {"MODE1", 0, false, false},          {"MODE1_RAW", 16, true, false},     {"MODE2", 8, true, true},
        {"MODE2_FORM1", 0, false, false},    {"MODE2_FORM2", 0, false, false},   {"MODE2_FORM_MIX", 8, true, true},
        {"MODE2_RAW", 24, true, false},
    };
    const std::vector<uint8_t> data = patterned_frames(12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const fs::path p = write_chd(dir, "m.chd", data, {{CDROM_TRACK_METADATA2_TAG, chdw::cht2(1, c.type, 12)}});
        ISOReader r;
        ASSERT_TRUE(r.Open(p.string())) << r.LastError();
        uint8_t user[kCooked], raw[kRaw];
        ASSERT_TRUE(r.ReadSector(5, user));
        // A stored CHD frame takes 2,448 bytes, 2,352 of sector and 96 of subchannel, so frame 5
        // begins at 12,240 whatever the track type. The type changes just the offset inside the
        // frame.
        EXPECT_EQ(std::memcmp(user, &data[5 * 2448 + c.user_offset], kCooked), 0);
        ASSERT_EQ(r.ReadRawSector(5, raw), c.raw_read);
        if (c.rebuilt) {
            EXPECT_EQ(std::memcmp(raw, cd::kSync, 12), 0);
            EXPECT_EQ(raw[12], 0x00);  // MSF of LBA 5 + 150: 00:02:05
            EXPECT_EQ(raw[13], 0x02);
            EXPECT_EQ(raw[14], 0x05);
            EXPECT_EQ(raw[15], 2);
            // The 16 bytes of sync and header are followed by the 2,336 stored ones, taken from
            // the very start of the frame. This is why user data lies at 8 in the frame but at 24
            // in the rebuilt sector.
            EXPECT_EQ(std::memcmp(raw + 16, &data[5 * 2448], kRaw - 16), 0);
        } else if (c.raw_read) {
            EXPECT_EQ(std::memcmp(raw, &data[5 * 2448], kRaw), 0);
        }
    }
}

TEST(IsoReader, ChdTrackLayout) {
    const fs::path dir = disctest::scratch_dir("reader_chd_layout");
    // Two tracks of 13 and 6 frames: the second starts at CHD frame 16 (whole groups of four).
    std::vector<uint8_t> data = patterned_frames(13);
    std::vector<uint8_t> audio;
    // Each audio frame starts with two different bytes, which shows whether samples are swapped,
    // and with its own number in the third, which the swap moves to index 3.
    chdw::append_track(audio, 6, [](int i, uint8_t* f) {
        f[0] = 0x12;
        f[1] = 0x34;
        f[2] = uint8_t(i);
    });
    data.insert(data.end(), audio.begin(), audio.end());
    {
        const fs::path p = write_chd(dir, "two.chd", data,
                                     {{CDROM_TRACK_METADATA2_TAG, chdw::cht2(1, "MODE2_RAW", 13)},
                                      {CDROM_TRACK_METADATA2_TAG, chdw::cht2(2, "AUDIO", 6, 2, "VAUDIO")}});
        ISOReader r;
        ASSERT_TRUE(r.Open(p.string())) << r.LastError();
        // The padding after the 13 frames of track 1 is no part of the disc: the count is 13 + 6 =
        // 19, and LBA 13 has to be read from CHD frame 16.
        EXPECT_EQ(r.GetSectorCount(), 19u);
        EXPECT_EQ(r.GetBinPath(), p.string());
        ASSERT_EQ(r.TrackCount(), 2);
        EXPECT_EQ(r.TrackPregapLBA(2), 13u);  // the stored pregap is part of the track's frames
        EXPECT_EQ(r.TrackStartLBA(2), 15u);
        EXPECT_TRUE(r.TrackIsAudio(2));
        uint8_t raw[kRaw];
        ASSERT_TRUE(r.ReadRawSector(13, raw));
        EXPECT_EQ(raw[0], 0x34);  // CD audio comes out little-endian
        EXPECT_EQ(raw[1], 0x12);
        EXPECT_EQ(raw[3], 0);
        ASSERT_TRUE(r.ReadRawSector(18, raw));
        EXPECT_EQ(raw[3], 5);
        EXPECT_FALSE(r.ReadRawSector(19, raw));
        EXPECT_TRUE(r.ReadRawSector(0, raw));
    }
    {
        // The same pregap not stored in the file: LBAs 13 and 14 read as zeros, the data follows.
        const fs::path p = write_chd(dir, "gap.chd", data,
                                     {{CDROM_TRACK_METADATA2_TAG, chdw::cht2(1, "MODE2_RAW", 13)},
                                      {CDROM_TRACK_METADATA2_TAG, chdw::cht2(2, "AUDIO", 6, 2, "AUDIO")}});
        ISOReader r;
        ASSERT_TRUE(r.Open(p.string())) << r.LastError();
        // The pregap type without the V means that the 2 pregap sectors are not among the 6
        // frames, so the disc grows to 13 + 2 + 6 = 21. The same start at 15 now falls on the
        // first stored audio frame.
        EXPECT_EQ(r.GetSectorCount(), 21u);
        EXPECT_EQ(r.TrackPregapLBA(2), 13u);
        EXPECT_EQ(r.TrackStartLBA(2), 15u);
        uint8_t raw[kRaw];
        ASSERT_TRUE(r.ReadRawSector(14, raw));
        EXPECT_EQ(raw[0], 0);
        EXPECT_EQ(raw[1], 0);
        ASSERT_TRUE(r.ReadRawSector(15, raw));
        EXPECT_EQ(raw[0], 0x34);
        ASSERT_TRUE(r.ReadRawSector(20, raw));
        // LBA 20 is five sectors after the start at 15, so it must return audio frame 5, the last
        // one. Forgetting the unstored pregap in the mapping would look two frames too far.
        EXPECT_EQ(raw[3], 5);
    }
    {
        // Old-style CHTR metadata: no pregap.
        const fs::path p = write_chd(dir, "chtr.chd", data,
                                     {{CDROM_TRACK_METADATA_TAG, chdw::chtr(1, "MODE2_RAW", 13)},
                                      {CDROM_TRACK_METADATA_TAG, chdw::chtr(2, "AUDIO", 6)}});
        ISOReader r;
        ASSERT_TRUE(r.Open(p.string())) << r.LastError();
        EXPECT_EQ(r.TrackStartLBA(2), 13u);
        EXPECT_EQ(r.TrackPregapLBA(2), 13u);
    }
}

TEST(IsoReader, ChdImagesItRefuses) {
    const fs::path dir = disctest::scratch_dir("reader_chd_refused");
    const std::vector<uint8_t> data = patterned_frames(8);
    chdw::Options odd;
    // 5,000 bytes are two frames of 2,448 and 104 bytes over, so a hunk would end inside a frame.
    odd.compressed = false;
    odd.hunk_bytes = 5000;  // not whole frames
    struct Case { const char* what; std::vector<chdw::Meta> meta; chdw::Options o; };
    const Case cases[] = {
        {"track numbered 2 first", {{CDROM_TRACK_METADATA2_TAG, chdw::cht2(2, "MODE1_RAW", 8)}}, {}},
        {"type in lower case", {{CDROM_TRACK_METADATA2_TAG, chdw::cht2(1, "mode1_raw", 8)}}, {}},
        {"no frames", {{CDROM_TRACK_METADATA2_TAG, chdw::cht2(1, "MODE1_RAW", 0)}}, {}},
        {"malformed line", {{CDROM_TRACK_METADATA2_TAG, "TRACK:1 TYPE:MODE1_RAW"}}, {}},
        {"no tracks", {}, {}},
        {"hunk not whole frames", {{CDROM_TRACK_METADATA2_TAG, chdw::cht2(1, "MODE1_RAW", 8)}}, odd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path p = write_chd(dir, "bad.chd", data, c.meta, c.o);
        ISOReader r;
        // Refusal has to come from Open itself and leave both a closed reader and a message,
        // because a caller has no later point at which to notice a track list it cannot use.
        EXPECT_FALSE(r.Open(p.string()));
        EXPECT_FALSE(r.IsOpen());
        EXPECT_FALSE(r.LastError().empty());
    }
    // A damaged file says why.
    disctest::write_bytes(dir / "junk.chd", {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D', 0, 0, 0, 0x7C, 0, 0, 0, 4});
    ISOReader r;
    EXPECT_FALSE(r.Open((dir / "junk.chd").string()));
    // The bytes are a CHD signature, a header length and the version number 4, with nothing after
    // them. The message has to mention the version, not just say that opening failed.
    EXPECT_NE(r.LastError().find("version"), std::string::npos) << r.LastError();
}

TEST(IsoReader, ChdMatchesItsCueSheet) {
    ISOReader chd, cue;
    ASSERT_TRUE(chd.Open(disctest::disc("vxtest/vxtest.chd"))) << chd.LastError();
    ASSERT_TRUE(cue.Open(disctest::disc("vxtest/vxtest.cue"))) << cue.LastError();
    // This must hold before the sectors are compared, since the loop below takes its limit from
    // the cue sheet and reads both images with it.
    ASSERT_EQ(chd.GetSectorCount(), cue.GetSectorCount());
    ASSERT_EQ(chd.TrackCount(), cue.TrackCount());
    for (int t = 1; t <= cue.TrackCount(); ++t) {
        EXPECT_EQ(chd.TrackStartLBA(t), cue.TrackStartLBA(t)) << t;
        EXPECT_EQ(chd.TrackPregapLBA(t), cue.TrackPregapLBA(t)) << t;
        EXPECT_EQ(chd.TrackIsAudio(t), cue.TrackIsAudio(t)) << t;
    }
    EXPECT_EQ(chd.GetVolumeID(), "VXTEST");
    EXPECT_EQ(cue.GetVolumeID(), "VXTEST");
    uint8_t a[kRaw], b[kRaw];
    for (uint32_t lba = 0; lba < cue.GetSectorCount(); ++lba) {
        ASSERT_TRUE(chd.ReadRawSector(lba, a));
        ASSERT_TRUE(cue.ReadRawSector(lba, b));
        // Whole raw sectors are compared over the full disc, so pregap, audio byte order and
        // headers are covered as well as user data. The first difference ends the test and prints
        // its LBA.
        ASSERT_EQ(std::memcmp(a, b, kRaw), 0) << lba;
    }
}

TEST(IsoReaderFlat, NullHandleAndArguments) {
    EXPECT_EQ(iso_open(nullptr), nullptr);
    EXPECT_EQ(iso_open("no/such/disc.cue"), nullptr);
    iso_handle none = nullptr;
    EXPECT_EQ(iso_sector_count(none), 0u);
    // A null handle reports one track, while the other queries return 0, so the track count cannot
    // be used to tell whether a disc is open.
    EXPECT_EQ(iso_track_count(none), 1);
    EXPECT_EQ(iso_track_start_lba(none, 1), 0u);
    EXPECT_EQ(iso_track_pregap_lba(none, 1), 0u);
    EXPECT_EQ(iso_track_is_audio(none, 1), 0);
    uint8_t buf[kRaw];
    // 7 is a value the interface would not store as a flag. It is still there after the refused
    // calls further down, which shows that they leave the caller's variable alone.
    int valid = 7;
    EXPECT_EQ(iso_read_sector(none, 0, buf, sizeof buf), 0);
    EXPECT_EQ(iso_read_subq(none, 0, buf, 12, &valid), 0);
    iso_close(nullptr);

    iso_handle h = iso_open(disctest::disc("vxtest/vxtest.cue").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(iso_track_count(h), 2);
    EXPECT_EQ(iso_track_is_audio(h, 2), 1);
    EXPECT_GT(iso_track_start_lba(h, 2), iso_track_pregap_lba(h, 2));
    // The size argument is checked against the full sector: 2,351 bytes are refused and 2,352
    // accepted, and likewise 2,047 and 2,048 for user data, so a short buffer is not partly filled
    // and reported as success.
    EXPECT_EQ(iso_read_raw_sector(h, 16, buf, 2351), 0);
    EXPECT_EQ(iso_read_raw_sector(h, 16, buf, 2352), 1);
    EXPECT_EQ(iso_read_sector(h, 16, buf, 2047), 0);
    EXPECT_EQ(iso_read_sector(h, 16, buf, 2048), 1);
    EXPECT_EQ(std::memcmp(buf + 1, "CD001", 5), 0);
    // The LBA is a signed int here, so a negative one must be refused before it can turn into a
    // large unsigned sector number. The next check is the first LBA past the end.
    EXPECT_EQ(iso_read_sector(h, -1, buf, 2048), 0);
    EXPECT_EQ(iso_read_sector(h, int(iso_sector_count(h)), buf, 2048), 0);
    EXPECT_EQ(iso_read_subq(h, 0, buf, 11, &valid), 0);
    EXPECT_EQ(valid, 7);
    EXPECT_EQ(iso_read_subq(h, 0, buf, 12, nullptr), 0);
    EXPECT_EQ(iso_read_subq(h, 0, buf, 12, &valid), 1);
    EXPECT_EQ(valid, 1);
    // 0x41 marks a data track in the Q record, matching track 1 of the fixture at LBA 0.
    EXPECT_EQ(buf[0], 0x41);
    iso_close(h);

    iso_handle iso = iso_open(disctest::disc("vxtest/vxtest.iso").c_str());
    ASSERT_NE(iso, nullptr);
    EXPECT_EQ(iso_read_raw_sector(iso, 16, buf, 2352), 0);  // a 2,048-byte image has no raw sectors
    EXPECT_EQ(iso_read_sector(iso, 16, buf, 2048), 1);
    iso_close(iso);
}

}  // namespace
