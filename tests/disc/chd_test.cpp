// Our CHD reader against chdman's files, our own cdzs writer, and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chd_writer.h"
#include "disc/cd_sector.h"
#include "disc/chd/chd.h"
#include "disc_test_util.h"

namespace {

using disctest::disc;

// Checks a CHD reader by decoding whole images and comparing them with known frames: an
// uncompressed CHD, a raw .bin or the bytes given to the writer. Images are opened by path or from
// memory, and ChdPtr closes the handle at the end of its scope. The refusal tests start from a
// valid file, change, cut or relink it, and check the error code. An image opened from memory is
// read from the caller's bytes in place, so the vector must outlive the handle and is declared
// before the ChdPtr.
struct ChdCloser {
    void operator()(chd_file* f) const { chd_close(f); }
};
using ChdPtr = std::unique_ptr<chd_file, ChdCloser>;

// Uses EXPECT because gtest's fatal assertions need a function returning void. A failure is
// therefore recorded but does not stop the test, and a caller that goes on to use the handle
// checks the pointer itself.
ChdPtr open_file(const std::string& path) {
    chd_file* f = nullptr;
    const chd_error e = chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &f);
    EXPECT_EQ(e, CHDERR_NONE) << path << ": " << chd_error_string(e);
    return ChdPtr(f);
}

// Every frame of an image, in order, read hunk by hunk.
std::vector<uint8_t> all_frames(chd_file* f) {
    const chd_header* h = chd_get_header(f);
    std::vector<uint8_t> out(size_t(h->totalhunks) * h->hunkbytes);
    for (uint32_t i = 0; i < h->totalhunks; ++i) {
        const chd_error e = chd_read(f, i, &out[size_t(i) * h->hunkbytes]);
        EXPECT_EQ(e, CHDERR_NONE) << "hunk " << i << ": " << chd_error_string(e);
    }
    // Reads fill whole hunks, so the tail of the last one can lie past the logical size. Ten
    // frames in hunks of eight take two hunks, 16 frames, and the last six are cut off here.
    out.resize(size_t(h->logicalbytes));
    return out;
}

std::vector<std::string> track_metadata(chd_file* f) {
    std::vector<std::string> lines;
    for (uint32_t i = 0;; ++i) {
        char text[256] = {};
        uint32_t len = 0;
        // The index counts only entries with this tag. The limit of 255 leaves the last byte of
        // the zeroed buffer alone, so the text is terminated even when an entry is longer. The
        // first error, normally that no entry is left, ends the loop.
        if (chd_get_metadata(f, CDROM_TRACK_METADATA2_TAG, i, text, 255, &len, nullptr, nullptr) != CHDERR_NONE) break;
        lines.push_back(text);
    }
    return lines;
}

TEST(Chd, EveryChdmanVariantReadsLikeTheUncompressedImage) {
    ChdPtr none = open_file(disc("vxtest/vxtest_none.chd"));
    ASSERT_TRUE(none);
    EXPECT_EQ(chd_get_header(none.get())->compression[0], CHD_CODEC_NONE);
    const std::vector<uint8_t> oracle = all_frames(none.get());
    // These frames needed no codec, so they serve as the reference for the compressed variants.
    // Without this check two empty results would compare as equal.
    ASSERT_GT(oracle.size(), 0u);

    struct Variant { const char* file; uint32_t only_codec; };  // 0: chdman's default mix
    const Variant variants[] = {{"vxtest.chd", 0},
                                {"vxtest_cdzl.chd", CHD_CODEC_CD_ZLIB},
                                {"vxtest_cdlz.chd", CHD_CODEC_CD_LZMA},
                                {"vxtest_cdfl.chd", CHD_CODEC_CD_FLAC},
                                {"vxtest_hs4896.chd", 0}};
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.file);
        ChdPtr f = open_file(disc(std::string("vxtest/") + v.file));
        ASSERT_TRUE(f);
        const chd_header* h = chd_get_header(f.get());
        if (v.only_codec) {
            EXPECT_EQ(h->compression[0], v.only_codec);
        }
        // The codec really ran: at least one hunk is compressed rather than stored.
        uint32_t compressed = 0;
        for (uint32_t i = 0; i < h->totalhunks; ++i) {
            chd_hunk_info info{};
            ASSERT_EQ(chd_get_hunk_info(f.get(), i, &info), CHDERR_NONE);
            // Kinds 0 to 3 select one of the four codecs listed in the header, 4 is a stored hunk
            // and 5 a copy of an earlier hunk, so only kinds below 4 went through a codec.
            compressed += info.kind < 4;
        }
        EXPECT_GT(compressed, 0u);
        EXPECT_EQ(all_frames(f.get()), oracle);
        EXPECT_EQ(track_metadata(f.get()), track_metadata(none.get()));
    }
    ChdPtr small = open_file(disc("vxtest/vxtest_hs4896.chd"));
    // 4,896 is two frames of 2,448 bytes, so this variant also exercises hunks much smaller than
    // the usual ones.
    EXPECT_EQ(chd_get_header(small.get())->hunkbytes, 4896u);
}

TEST(Chd, TrackMetadataLinesParse) {
    ChdPtr f = open_file(disc("vxtest/vxtest.chd"));
    ASSERT_TRUE(f);
    const std::vector<std::string> lines = track_metadata(f.get());
    ASSERT_EQ(lines.size(), 2u);
    // rfind() with position 0 can match only at the start, which makes this a prefix test. The
    // frame count that follows depends on the image and is left open.
    EXPECT_EQ(lines[0].rfind("TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:", 0), 0u) << lines[0];
    EXPECT_NE(lines[1].find("TYPE:AUDIO"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("PREGAP:150 PGTYPE:VAUDIO"), std::string::npos) << lines[1];

    uint32_t len = 0, tag = 0;
    uint8_t flags = 0;
    char small[8] = {};
    // The wildcard matches any tag, so index 1 is the second entry in the chain. The reported
    // length is that of the whole entry, although only four bytes are copied; the zeroed rest of
    // the buffer ends the string.
    ASSERT_EQ(chd_get_metadata(f.get(), CHDMETATAG_WILDCARD, 1, small, 4, &len, &tag, &flags), CHDERR_NONE);
    EXPECT_EQ(len, lines[1].size() + 1);  // with its NUL
    EXPECT_EQ(tag, CDROM_TRACK_METADATA2_TAG);
    EXPECT_EQ(std::string(small), "TRAC");  // only what fits is copied
    EXPECT_EQ(chd_get_metadata(f.get(), CDROM_TRACK_METADATA2_TAG, 2, small, 4, &len, nullptr, nullptr),
              CHDERR_METADATA_NOT_FOUND);
    EXPECT_EQ(chd_get_metadata(f.get(), CDROM_TRACK_METADATA_TAG, 0, small, 4, &len, nullptr, nullptr),
              CHDERR_METADATA_NOT_FOUND);
}

// chdman strips sync and parity from Mode 1 sectors whose parity checks; the reader rebuilds them.
TEST(Chd, Mode1ParityIsRegenerated) {
    const std::vector<uint8_t> bin = disctest::read_bytes(disc("vxmode1/vxmode1.bin"));
    ASSERT_FALSE(bin.empty());
    for (const char* name : {"vxmode1/vxmode1.chd", "vxmode1/vxmode1_cdzl.chd"}) {
        SCOPED_TRACE(name);
        ChdPtr f = open_file(disc(name));
        ASSERT_TRUE(f);
        chd_hunk_info info{};
        ASSERT_EQ(chd_get_hunk_info(f.get(), 0, &info), CHDERR_NONE);
        ASSERT_LT(info.kind, 4u);
        const std::vector<uint8_t> file = disctest::read_bytes(disc(name));
        // A compressed CD hunk begins with a bitmap holding one bit per frame, set where sync and
        // parity were removed. 0xFF marks all eight frames, which proves that the comparison below
        // tests rebuilt parity and not sectors stored whole.
        EXPECT_EQ(file.at(size_t(info.offset)), 0xFF) << "chdman kept the parity of the first eight sectors";
        const std::vector<uint8_t> frames = all_frames(f.get());
        // A CHD frame is the 2,352-byte sector plus 96 bytes of subcode, 2,448 in all, while the
        // .bin holds bare sectors. The two sides therefore advance by different steps.
        for (size_t s = 0; s < bin.size() / cd::kRawSectorSize; ++s)
            ASSERT_EQ(std::memcmp(&frames[s * 2448], &bin[s * cd::kRawSectorSize], cd::kRawSectorSize), 0) << s;
    }
}

// A disc as frames: Mode 1 sectors (parity stripped by our writer too), repeated hunks and audio.
std::vector<uint8_t> sample_frames() {
    std::vector<uint8_t> data;
    chdw::append_track(data, 40, [](int i, uint8_t* f) {
        uint8_t user[2048];
        // The value changes only every 64 bytes, so the sector compresses well, and i * 7 makes
        // neighbouring sectors differ, so a misplaced one shows. Sector 3 at byte 128 holds 21 + 2
        // = 23.
        for (int k = 0; k < 2048; ++k) user[k] = uint8_t(i * 7 + k / 64);
        cd::build_mode1_sector(f, uint32_t(i), user);
        f[2352 + 13] = uint8_t(i);  // some subcode
    });
    chdw::append_track(data, 30, [](int, uint8_t*) {});  // silence: identical hunks
    uint32_t x = 2463534242u;
    // x is captured by reference, so the sequence runs on from frame to frame and no two hunks of
    // noise repeat. The seed is fixed, which gives the same image on every run, and must not be
    // zero, since xorshift never leaves zero.
    chdw::append_track(data, 17, [&x](int, uint8_t* f) {  // noise: stored uncompressed
        for (int k = 0; k < 2448; ++k) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            f[k] = uint8_t(x >> 24);
        }
    });
    return data;
}

TEST(Chd, OwnCdzsWriterRoundTrips) {
    const std::vector<uint8_t> data = sample_frames();
    const std::vector<chdw::Meta> meta = {{CDROM_TRACK_METADATA2_TAG, chdw::cht2(1, "MODE1_RAW", 40)}};
    // The width of the length field depends on the hunk size: 8 * 2,448 = 19,584 fits in two
    // bytes, while 32 * 2,448 = 78,336 is over 65,535 and needs three.
    for (uint32_t hunk_bytes : {8u * 2448, 32u * 2448}) {  // 2- and 3-byte length fields
        SCOPED_TRACE(hunk_bytes);
        chdw::Options o;
        o.hunk_bytes = hunk_bytes;
        const std::vector<uint8_t> file = chdw::write_chd(data, meta, o);
        chd_file* raw = nullptr;
        ASSERT_EQ(chd_open_memory(file.data(), file.size(), &raw), CHDERR_NONE);
        ChdPtr f(raw);
        EXPECT_EQ(chd_get_header(raw)->compression[0], CHD_CODEC_CD_ZSTD);
        uint32_t kinds[8] = {};
        for (uint32_t i = 0; i < chd_get_header(raw)->totalhunks; ++i) {
            chd_hunk_info info{};
            chd_get_hunk_info(raw, i, &info);
            // The mask keeps the index inside the eight counters whatever kind is reported.
            ++kinds[info.kind & 7];
        }
        EXPECT_GT(kinds[0], 0u);  // cdzs
        // Only short hunks are sure to hold one sort of frame. Silence starts at frame 40, so
        // hunks 5, 6 and 7 are silent throughout and two of them can be copies. With 32 frames to
        // a hunk, hunk 1 covers frames 32 to 63 and mixes data with silence.
        if (hunk_bytes == 8 * 2448) {
            EXPECT_GT(kinds[4], 0u);  // stored: the noise does not compress
            EXPECT_GT(kinds[5], 0u);  // copies of an earlier hunk
        }
        EXPECT_EQ(all_frames(raw), data);
    }
    // The uncompressed map, with absent (all-zero) hunks.
    chdw::Options plain;
    plain.compressed = false;
    const std::vector<uint8_t> file = chdw::write_chd(data, meta, plain);
    chd_file* raw = nullptr;
    ASSERT_EQ(chd_open_memory(file.data(), file.size(), &raw), CHDERR_NONE);
    ChdPtr f(raw);
    EXPECT_EQ(all_frames(raw), data);
}

std::vector<uint8_t> small_chd() {
    return chdw::write_chd(sample_frames(), {{CDROM_TRACK_METADATA2_TAG, chdw::cht2(1, "MODE1_RAW", 40)}});
}

// Returns the error from opening the image and checks that a handle comes back exactly when there
// is no error. chd_close() runs in both cases, so it is also called with null.
chd_error open_error(const std::vector<uint8_t>& file) {
    chd_file* f = nullptr;
    const chd_error e = chd_open_memory(file.data(), file.size(), &f);
    EXPECT_EQ(e == CHDERR_NONE, f != nullptr);
    chd_close(f);
    return e;
}

TEST(Chd, DamagedHeadersAndMapsAreRefused) {
    const std::vector<uint8_t> good = small_chd();
    ASSERT_EQ(open_error(good), CHDERR_NONE);

    struct Case { const char* what; size_t offset; uint8_t value; chd_error want; };
    // Each row changes one byte of a big-endian header, so the offset decides the size of the
    // change. Byte 59 is the lowest of the hunk size, and 0x81 there breaks the multiple of 2,448;
    // byte 56 is the highest, and 0x40 there asks for over a gigabyte. Byte 11 ends the header
    // length, 124 (0x7C), which becomes 125.
    const Case cases[] = {
        {"tag", 0, 'X', CHDERR_INVALID_FILE},
        {"version 4", chdw::kVersionOffset + 3, 4, CHDERR_UNSUPPORTED_VERSION},
        {"version 6", chdw::kVersionOffset + 3, 6, CHDERR_UNSUPPORTED_VERSION},
        {"header length", 11, 0x7D, CHDERR_INVALID_FILE},
        {"parent", chdw::kParentSha1Offset + 5, 0x42, CHDERR_REQUIRES_PARENT},
        {"unknown codec", 16, 'x', CHDERR_UNSUPPORTED_FORMAT},
        {"hunk size not whole frames", 59, 0x81, CHDERR_UNSUPPORTED_FORMAT},
        {"hunk size too large", 56, 0x40, CHDERR_INVALID_FILE},
        {"logical size beyond any CD", 34, 0x40, CHDERR_UNSUPPORTED_FORMAT},
        {"map offset past the end", chdw::kMapOffsetField + 2, 0x10, CHDERR_INVALID_FILE},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        bad[c.offset] = c.value;
        EXPECT_EQ(open_error(bad), c.want) << c.what;
    }
    // Truncated anywhere: never opens (the map sits at the end).
    for (size_t len : {size_t(0), size_t(7), size_t(16), size_t(123), size_t(124), good.size() / 2, good.size() - 1}) {
        // The lengths sit on the edges: 123 is one byte short of the header, 124 is the whole
        // header with nothing after it, and size - 1 loses only the last byte of the map.
        std::vector<uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(len));
        EXPECT_NE(open_error(cut), CHDERR_NONE) << len;
    }
    // Any flipped bit of the map is caught by its CRC, its structure or its bounds (the map header's
    // last two bytes, the parent reference width and a reserved byte, mean nothing here, and the
    // low bits of the stream's last byte may be padding).
    size_t map_at = 0;
    // The offset is a big-endian 64-bit field, so the first byte read ends up highest.
    for (int i = 0; i < 8; ++i) map_at = (map_at << 8) | good[chdw::kMapOffsetField + i];
    for (size_t i = map_at; i < good.size(); ++i) {
        if (i == map_at + 14 || i == map_at + 15) continue;
        // The highest and the lowest bit stand for the whole byte, which keeps the number of opens
        // down.
        for (int bit : {7, 0}) {
            if (bit == 0 && i + 1 == good.size()) continue;
            std::vector<uint8_t> bad = good;
            bad[i] ^= uint8_t(1 << bit);
            EXPECT_NE(open_error(bad), CHDERR_NONE) << "map byte " << i - map_at << " bit " << bit;
        }
    }
}

TEST(Chd, CorruptHunksFailAloneAndTheRestStillRead) {
    std::vector<uint8_t> file = small_chd();
    chd_file* raw = nullptr;
    ASSERT_EQ(chd_open_memory(file.data(), file.size(), &raw), CHDERR_NONE);
    chd_hunk_info info{};
    ASSERT_EQ(chd_get_hunk_info(raw, 1, &info), CHDERR_NONE);
    // The damage below assumes the layout of a compressed hunk, so hunk 1 must have gone through
    // the first codec.
    ASSERT_EQ(info.kind, 0u);
    const uint32_t hunks = chd_get_header(raw)->totalhunks;
    chd_close(raw);

    std::vector<uint8_t> buf(8 * 2448);
    // Damage the compressed stream of hunk 1 at several places: its bitmap, length, data, tail.
    for (uint32_t at : {0u, 1u, 2u, 3u, info.length / 2, info.length - 1}) {
        std::vector<uint8_t> bad = file;
        // With eight frames the bitmap takes one byte and the length two, so offset 0 hits the
        // bitmap, 1 and 2 the length and 3 the first byte of the stream. XOR with a nonzero value
        // is sure to change the byte.
        bad[size_t(info.offset) + at] ^= 0x5A;
        ASSERT_EQ(chd_open_memory(bad.data(), bad.size(), &raw), CHDERR_NONE);
        ChdPtr f(raw);
        EXPECT_EQ(chd_read(raw, 1, buf.data()), CHDERR_DECOMPRESSION_ERROR) << at;
        // Same handle, straight after the failure: a bad hunk must not spoil later reads.
        EXPECT_EQ(chd_read(raw, 0, buf.data()), CHDERR_NONE);
    }
    ASSERT_EQ(chd_open_memory(file.data(), file.size(), &raw), CHDERR_NONE);
    ChdPtr f(raw);
    // Hunks are numbered from 0, so the count itself is the first number out of range.
    EXPECT_EQ(chd_read(raw, hunks, buf.data()), CHDERR_HUNK_OUT_OF_RANGE);
    EXPECT_EQ(chd_read(raw, 0, nullptr), CHDERR_INVALID_PARAMETER);
    EXPECT_EQ(chd_read(nullptr, 0, buf.data()), CHDERR_INVALID_PARAMETER);
}

TEST(Chd, ChdmanHunksCorruptedOnDiskFailWithAnError) {
    for (const char* name : {"vxtest/vxtest_cdzl.chd", "vxtest/vxtest_cdlz.chd", "vxtest/vxtest_cdfl.chd"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> file = disctest::read_bytes(disc(name));
        chd_file* raw = nullptr;
        ASSERT_EQ(chd_open_memory(file.data(), file.size(), &raw), CHDERR_NONE);
        // Copied by value, because the handle is closed before hunkbytes is used.
        const chd_header h = *chd_get_header(raw);
        std::vector<uint32_t> targets;
        for (uint32_t i = 0; i < h.totalhunks; ++i) {
            chd_hunk_info info{};
            chd_get_hunk_info(raw, i, &info);
            if (info.kind < 4) targets.push_back(i);
        }
        chd_close(raw);
        ASSERT_FALSE(targets.empty());
        const uint32_t hunk = targets[targets.size() / 2];
        std::vector<uint8_t> buf(h.hunkbytes);
        for (uint32_t k = 0; k < 8; ++k) {
            std::vector<uint8_t> bad = file;
            ASSERT_EQ(chd_open_memory(bad.data(), bad.size(), &raw), CHDERR_NONE);
            chd_hunk_info info{};
            chd_get_hunk_info(raw, hunk, &info);
            // Damage is done after the open and still reaches chd_read(), because the image is
            // read from this vector in place. A hunk of 800 bytes is hit at 0, 100, 200 and so on
            // up to 700. Each round takes a fresh copy and a fresh handle, so damage does not add
            // up.
            bad[size_t(info.offset) + (info.length * k) / 8] ^= 0xA5;
            EXPECT_NE(chd_read(raw, hunk, buf.data()), CHDERR_NONE) << "damage at eighth " << k;
            chd_close(raw);
        }
    }
}

// The metadata chain is walked once, at open: a chain that loops, leaves the file or is longer than
// any CD needs refuses the image, whatever its size.
TEST(Chd, MetadataChainIsCheckedOnceAtOpen) {
    // A single track whose metadata entry comes last in a chain of `entries`.
    auto chained = [](size_t entries) {
        // The fillers come first, so the track entry is found only if the whole chain is followed:
        // chained(3) gives two XTRA entries and then the track.
        std::vector<chdw::Meta> meta(entries - 1, chdw::Meta{CHD_MAKE_TAG('X', 'T', 'R', 'A'), "x"});
        meta.push_back({CDROM_TRACK_METADATA2_TAG, chdw::cht2(1, "MODE1_RAW", 40)});
        return chdw::write_chd(sample_frames(), meta);
    };
    const std::vector<uint8_t> three = chained(3);
    const std::vector<uint64_t> at = chdw::metadata_offsets(three);
    ASSERT_EQ(at.size(), 3u);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        chd_error want;
    };
    std::vector<Case> cases = {
        {"three entries", three, CHDERR_NONE},
        {"1,024 entries", chained(1024), CHDERR_NONE},
        {"1,025 entries", chained(1025), CHDERR_INVALID_METADATA},
        {"an entry linked to itself", three, CHDERR_INVALID_METADATA},
        {"the last entry linked to the first", three, CHDERR_INVALID_METADATA},
        {"a link past the end of the file", three, CHDERR_INVALID_METADATA},
        {"a link to the file's last bytes", three, CHDERR_INVALID_METADATA},
        {"data longer than the rest of the file", three, CHDERR_INVALID_METADATA},
    };
    // Rows are patched by their position in the list, so a row inserted above them shifts these
    // numbers. Rows 0 to 2 stay as written.
    chdw::set_metadata_next(cases[3].file, at[1], at[1]);
    chdw::set_metadata_next(cases[4].file, at[2], at[0]);
    chdw::set_metadata_next(cases[5].file, at[0], three.size());
    // Eight bytes before the end there is no room for a 16-byte entry header, although the link
    // itself points inside the file.
    chdw::set_metadata_next(cases[6].file, at[1], three.size() - 8);
    // Byte 5 of an entry is the highest of its 24-bit length, so 0xFF there claims at least
    // 16,711,680 bytes, far more than this file holds.
    cases[7].file[size_t(at[2]) + 5] = 0xFF;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chd_file* raw = nullptr;
        ASSERT_EQ(chd_open_memory(c.file.data(), c.file.size(), &raw), c.want);
        // Refused rows leave no handle to look at. In the accepted ones the fillers must not keep
        // the track line from being found.
        if (!raw) continue;
        ChdPtr f(raw);
        EXPECT_EQ(track_metadata(raw), std::vector<std::string>{chdw::cht2(1, "MODE1_RAW", 40)});
    }

    // Lookups use the chain read at open: an image whose chain is made to loop afterwards (the
    // bytes of an image opened from memory stay in place) still answers, so no lookup walks it.
    std::vector<uint8_t> file = three;
    chd_file* raw = nullptr;
    ASSERT_EQ(chd_open_memory(file.data(), file.size(), &raw), CHDERR_NONE);
    ChdPtr f(raw);
    chdw::set_metadata_next(file, at[0], at[0]);
    EXPECT_EQ(track_metadata(raw), std::vector<std::string>{chdw::cht2(1, "MODE1_RAW", 40)});
    char text[256] = {};
    uint32_t len = 0, tag = 0;
    // With the first entry linked to itself, a lookup that followed the links in the file would
    // neither reach the track at index 2 nor run out of entries at index 3.
    EXPECT_EQ(chd_get_metadata(raw, CHDMETATAG_WILDCARD, 2, text, 255, &len, &tag, nullptr), CHDERR_NONE);
    EXPECT_EQ(tag, CDROM_TRACK_METADATA2_TAG);
    EXPECT_EQ(chd_get_metadata(raw, CHDMETATAG_WILDCARD, 3, text, 255, &len, &tag, nullptr),
              CHDERR_METADATA_NOT_FOUND);
}

TEST(Chd, OpenRefusesWhatItCannotServe) {
    // Starts from a junk value that is not null, so the check below proves that a failed open
    // writes null instead of leaving the variable alone. The value is never dereferenced.
    chd_file* f = reinterpret_cast<chd_file*>(1);
    EXPECT_EQ(chd_open("no/such/file.chd", CHD_OPEN_READ, nullptr, &f), CHDERR_FILE_NOT_FOUND);
    EXPECT_EQ(f, nullptr);
    const std::string path = disc("vxtest/vxtest.chd");
    // The mode is refused on a file that exists and opens for reading, so the error can only come
    // from asking for write access.
    EXPECT_EQ(chd_open(path.c_str(), 2, nullptr, &f), CHDERR_FILE_NOT_WRITEABLE);
    ChdPtr parent = open_file(path);
    // A parent is refused even when it is a valid open image, here the same file.
    EXPECT_EQ(chd_open(path.c_str(), CHD_OPEN_READ, parent.get(), &f), CHDERR_INVALID_PARENT);
    EXPECT_NE(std::string(chd_error_string(CHDERR_REQUIRES_PARENT)).find("parent"), std::string::npos);
    EXPECT_NE(std::string(chd_error_string(CHDERR_UNSUPPORTED_VERSION)).find("version"), std::string::npos);
}

}  // namespace
