/*
 * Runs disc images through identify_disc and checks the DiscIdentity it returns: volume label,
 * serial and region, table-of-contents fingerprint, image CRC and netplay verdict. The images are
 * either built fixtures or small ones made by image_with_text and written to a scratch directory.
 * Tests that need neither a CRC nor netplay rules go through the identify wrapper, while the
 * others call identify_disc directly. Expected fingerprints are rebuilt from their plain text with
 * sha_hex, which pins the hashed format as well as the agreement between containers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc/cd_sector.h"
#include "disc/disc_identity.h"
#include "disc/iso_reader.h"
#include "disc/psx_sha256.h"
#include "platform/crc32.h"
#include "disc_test_util.h"

namespace {

namespace fs = std::filesystem;
using VantrelixV4::DiscIdentity;
using VantrelixV4::identify_disc;
using VantrelixV4::NetplayDiscExpect;

// Gives the SHA-256 as 64 lowercase hex digits, high nibble first. The fingerprints are compared
// as strings, so letter case and digit order matter.
std::string sha_hex(const std::string& text) {
    uint8_t d[32];
    psx_sha256_compute(text.data(), text.size(), d);
    static const char* x = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += x[b >> 4];
        s += x[b & 15];
    }
    return s;
}

// Identifies with no expected CRC, no CRC computation and no netplay expectation. With nothing
// demanded, netplay_ok is expected to come back true.
DiscIdentity identify(const fs::path& p, const std::string& serial = "") {
    return identify_disc(p, serial, 0, false, false);
}

TEST(DiscIdentity, FixtureDiscInEveryContainer) {
    // `cue` and `upgraded` are the expected mounted_cue and cue_upgraded. Picking vxtest.bin sets
    // both, because the sheet beside it is mounted in its place and brings in the audio track. The
    // .iso and the CHD made from it hold the data track alone, hence one track.
    struct Case { const char* image; bool cue, upgraded; int tracks; };
    const Case cases[] = {
        {"vxtest/vxtest.cue", true, false, 2},  {"vxtest/vxtest.bin", true, true, 2},
        {"vxtest/vxtest.chd", false, false, 2}, {"vxtest/vxtest_cdfl.chd", false, false, 2},
        {"vxtest/vxtest.iso", false, false, 1}, {"vxtest/vxtest_iso.chd", false, false, 1},  // a MODE1 CHD
        {"vxmode1/vxmode1.chd", false, false, 1},  // MODE1_RAW: user data at byte 16
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const DiscIdentity id = identify(disctest::disc(c.image), "SLUS-00000");
        EXPECT_TRUE(id.opened);
        EXPECT_TRUE(id.iso_header);
        EXPECT_EQ(id.volume_id, "VXTEST");
        EXPECT_EQ(id.serial, "SLUS-00000");
        EXPECT_EQ(id.region, "NTSC-U");
        EXPECT_TRUE(id.expected_serial_given);
        EXPECT_TRUE(id.serial_matches);
        EXPECT_EQ(id.mounted_cue, c.cue);
        EXPECT_EQ(id.cue_upgraded, c.upgraded);
        EXPECT_TRUE(id.toc_ok);
        EXPECT_EQ(id.track_count, c.tracks);
        EXPECT_EQ(id.toc_fingerprint.size(), 64u);
        EXPECT_TRUE(id.netplay_ok);
        EXPECT_EQ(id.error, "");
    }
    // The serial found on the disc wins over the one the caller expected. The difference shows up
    // in serial_matches and does not replace the serial.
    const DiscIdentity demo = identify(disctest::disc("demo/demo.cue"), "SLUS-00000");
    EXPECT_TRUE(demo.iso_header);
    EXPECT_EQ(demo.serial, "SLUS-00027");  // cdrom:\SLUS_000.27;1
    EXPECT_FALSE(demo.serial_matches);
    EXPECT_EQ(demo.region, "NTSC-U");
}

TEST(DiscIdentity, OneTocFingerprintForEveryContainer) {
    // A single .bin alone in a directory (beside its cue sheet it would be mounted through it).
    const fs::path dir = disctest::scratch_dir("identity_toc");
    fs::copy_file(disctest::disc("vxone/vxone.bin"), dir / "vxone.bin");
    const DiscIdentity bin = identify(dir / "vxone.bin");
    const DiscIdentity cue = identify(disctest::disc("vxone/vxone.cue"));
    const DiscIdentity chd = identify(disctest::disc("vxone/vxone.chd"));
    ASSERT_TRUE(bin.toc_ok && cue.toc_ok && chd.toc_ok);
    // LBAs start at 0, so the lead-out, the first address after the last sector, equals the number
    // of whole sectors.
    const uint32_t n = uint32_t(fs::file_size(dir / "vxone.bin") / 2352);
    EXPECT_EQ(bin.leadout_lba, n);
    // The fingerprint is the hash of this exact text: a version line, the track count, the
    // lead-out, then one line per track with a=1 for audio. Changing even a newline gives another
    // hash, and a required_disc_fp recorded earlier would no longer match.
    EXPECT_EQ(bin.toc_fingerprint,
              sha_hex("vantrelix-toc-v1\ntracks=1\nleadout=" + std::to_string(n) + "\nt=1,a=0,start=0,pregap=0\n"));
    EXPECT_EQ(cue.toc_fingerprint, bin.toc_fingerprint);
    EXPECT_EQ(chd.toc_fingerprint, bin.toc_fingerprint);

    // With an audio track and its pregap too.
    const DiscIdentity two_cue = identify(disctest::disc("vxtest/vxtest.cue"));
    const DiscIdentity two_chd = identify(disctest::disc("vxtest/vxtest.chd"));
    // The reader supplies the track positions for the expected text, so this part checks the
    // format of the text and not the positions themselves.
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(disctest::disc("vxtest/vxtest.cue")));
    const std::string text = "vantrelix-toc-v1\ntracks=2\nleadout=" + std::to_string(r.GetSectorCount()) +
                             "\nt=1,a=0,start=0,pregap=0\nt=2,a=1,start=" + std::to_string(r.TrackStartLBA(2)) +
                             ",pregap=" + std::to_string(r.TrackPregapLBA(2)) + "\n";
    // The pregap value is the address where the pregap begins, not its length. Here it lies 150
    // sectors, or two seconds, before the track start.
    EXPECT_EQ(r.TrackStartLBA(2), r.TrackPregapLBA(2) + 150);
    EXPECT_EQ(two_cue.toc_fingerprint, sha_hex(text));
    EXPECT_EQ(two_chd.toc_fingerprint, two_cue.toc_fingerprint);
}

// A 2,048-byte image with a volume descriptor and `text` at sector 20, optionally as raw sectors.
std::vector<uint8_t> image_with_text(const std::string& text, bool raw, uint32_t sectors = 24) {
    // The text must fit between sector 20 and the end of the image. With the default 24 sectors
    // that leaves 4 * 2,048 = 8,192 bytes.
    std::vector<uint8_t> iso(sectors * 2048, 0);
    uint8_t* pvd = &iso[16 * 2048];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    // The volume label is a 32-byte field padded with spaces. The tests expect the padding trimmed
    // and the tab inside the ten-character label kept.
    std::memset(pvd + 40, ' ', 32);
    std::memcpy(pvd + 40, "SYNTH\tDISC", 10);
    std::memcpy(&iso[20 * 2048], text.data(), text.size());
    if (!raw) return iso;
    std::vector<uint8_t> bin(sectors * 2352);
    // Each 2,048-byte block becomes the user data of a raw sector, starting at byte 24, so the
    // descriptor moves from byte 32,768 to 16 * 2,352 + 24 = 37,656.
    for (uint32_t i = 0; i < sectors; ++i) cd::build_mode2_form1_sector(&bin[i * 2352], i, &iso[i * 2048], 0x08);
    return bin;
}

TEST(DiscIdentity, BootSerialAndRegion) {
    const fs::path dir = disctest::scratch_dir("identity_serial");
    // `serial` is what a cdrom: reference on the disc yields: SLUS_012.34 loses its underscore and
    // dot and becomes SLUS-01234. Without such a reference it stays empty, yet `match` can still
    // be true if the expected serial occurs as bare text. The region then comes from the expected
    // serial, as in the "nothing to see" row, where SLES gives PAL.
    struct Case { const char* text; const char* expected; const char* serial; const char* region; bool match; };
    const Case cases[] = {
        {"BOOT = cdrom:\\SLUS_012.34;1\r\n", "", "SLUS-01234", "NTSC-U", false},
        {"BOOT=cdrom:SCES_123.45;1", "", "SCES-12345", "PAL", false},
        {"BOOT = CDROM:\\DIR\\SLPS_000.01;1", "", "SLPS-00001", "NTSC-J", false},
        {"cdrom:\\MAIN.EXE;1 then cdrom:\\SCUS_944.55;1", "", "SCUS-94455", "NTSC-U", false},
        {"cdrom:\\\\/SLES_001.23 ", "sles-00123", "SLES-00123", "PAL", true},
        {"nothing to see", "SLES-00001", "", "PAL", false},
        {"bare SLUS_012.34 without a reference", "slus-01234", "", "NTSC-U", true},
        {"bare SLUS01234", "SLUS01234", "", "NTSC-U", true},     // another length: its own form only
        {"bare SLUS_012.34", "SLUS01234", "", "NTSC-U", false},
        {"cdrom:\\ABCD_123.4;1", "", "", "", false},             // eight characters: no serial
        {"cdrom:\\XXXX_123.45;1", "", "XXXX-12345", "", false},  // unknown prefix: no region
    };
    // Every text is tried in both layouts, since finding the descriptor and the boot reference
    // must not depend on the sector size.
    for (bool raw : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text) + (raw ? " (raw)" : " (iso)"));
            const fs::path p = dir / (raw ? "disc.img" : "disc.iso");
            disctest::write_bytes(p, image_with_text(c.text, raw));
            const DiscIdentity id = identify(p, c.expected);
            EXPECT_TRUE(id.iso_header);
            EXPECT_EQ(id.volume_id, "SYNTH\tDISC");
            EXPECT_EQ(id.serial, c.serial);
            EXPECT_EQ(id.region, c.region);
            EXPECT_EQ(id.serial_matches, c.match);
            // The flag says that the caller passed a serial, whether or not it matched. With an
            // empty one, serial_matches stays false even when the disc has a serial.
            EXPECT_EQ(id.expected_serial_given, c.expected[0] != 0);
        }
    }
}

TEST(DiscIdentity, ProbesAndFailures) {
    const fs::path dir = disctest::scratch_dir("identity_fail");
    // An ISO larger than 39,704 bytes fails the raw probe and passes the 2,048-byte one.
    disctest::write_bytes(dir / "big.iso", image_with_text("cdrom:SLUS_111.11;1", false, 40));
    // The limit is where the user data of raw sector 16 ends: 16 * 2,352 + 24 + 2,048 = 39,704.
    // This image has 40 * 2,048 = 81,920 bytes, so a raw read at that place succeeds but finds no
    // descriptor.
    EXPECT_TRUE(identify(dir / "big.iso").iso_header);
    disctest::write_bytes(dir / "small.iso", std::vector<uint8_t>(30000, 0));
    // 30,000 bytes end before sector 16 even at 2,048 bytes a sector (32,768). The file still
    // counts as opened, and the region falls back to the prefix of the expected serial.
    const DiscIdentity small = identify(dir / "small.iso", "SCPS-10001");
    EXPECT_TRUE(small.opened);
    EXPECT_FALSE(small.iso_header);
    EXPECT_EQ(small.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
    EXPECT_EQ(small.region, "NTSC-J");

    // A missing sheet with no image to stand in for it stops before anything is opened, and the
    // error is the path resolver's own notice.
    const DiscIdentity missing = identify(dir / "gone.cue");
    EXPECT_FALSE(missing.opened);
    EXPECT_FALSE(missing.toc_ok);
    EXPECT_EQ(missing.error, "The cue sheet \"gone.cue\" could not be read: no such file.");

    // A sheet naming missing files, with no image to fall back to, is itself the data file.
    disctest::write_text(dir / "lost.cue", "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const DiscIdentity lost = identify(dir / "lost.cue");
    EXPECT_TRUE(lost.opened);
    // The sheet's own text opens as a file but gives no table of contents, so the track count
    // stays 0 and the fingerprint empty.
    EXPECT_FALSE(lost.toc_ok);
    EXPECT_EQ(lost.track_count, 0);
    EXPECT_EQ(lost.toc_fingerprint, "");
    EXPECT_EQ(lost.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");

    const DiscIdentity gone_chd = identify(dir / "gone.chd");
    EXPECT_FALSE(gone_chd.opened);
    EXPECT_EQ(gone_chd.error, "Could not open or decode the CHD disc image: no file at " + (dir / "gone.chd").string() + ".");
    // A damaged CHD says what is wrong with it.
    disctest::write_bytes(dir / "junk.chd", {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D', 0, 0, 0, 0x7C, 0, 0, 0, 4});
    const DiscIdentity junk = identify(dir / "junk.chd");
    EXPECT_FALSE(junk.opened);
    // rfind with position 0 is a starts-with test. Only the prefix and the word "version" are
    // fixed, which leaves the rest of the decoder's message free to change.
    EXPECT_EQ(junk.error.rfind("Could not open or decode the CHD disc image: CHD: ", 0), 0u) << junk.error;
    EXPECT_NE(junk.error.find("version"), std::string::npos) << junk.error;

    // What the reader noted while opening the image is kept for the caller to show.
    std::vector<uint8_t> tail = disctest::read_bytes(disctest::disc("vxone/vxone.bin"));
    // Sixteen extra bytes cannot form a sector. The disc must still be identified, with exactly
    // one warning and no failure.
    tail.resize(tail.size() + 16, 0);
    disctest::write_bytes(dir / "tail.bin", tail);
    const DiscIdentity tailed = identify(dir / "tail.bin");
    EXPECT_TRUE(tailed.iso_header);
    EXPECT_EQ(tailed.warnings, std::vector<std::string>{(dir / "tail.bin").string() +
                                                        " ends in 16 bytes that make no whole 2,352-byte sector; they "
                                                        "are ignored"});
}

TEST(DiscIdentity, ImageCrc) {
    const std::string bin = disctest::disc("vxone/vxone.bin");
    const std::vector<uint8_t> bytes = disctest::read_bytes(bin);
    const uint32_t want = crc32_compute(bytes.data(), bytes.size());
    const fs::path dir = disctest::scratch_dir("identity_crc");
    // Copied away from its cue sheet so that the .bin itself is mounted and no upgrade takes
    // place.
    fs::copy_file(bin, dir / "vxone.bin");
    const DiscIdentity file = identify_disc(dir / "vxone.bin", "", want, true, true);
    EXPECT_TRUE(file.crc_computed);
    EXPECT_EQ(file.image_crc32, want);
    EXPECT_TRUE(file.crc_expected);
    EXPECT_TRUE(file.crc_matches);
    // A CHD folds its raw sectors: the same bytes, so the same CRC; a wrong expectation fails.
    const DiscIdentity chd = identify_disc(disctest::disc("vxone/vxone.chd"), "", want + 1, true, true);
    EXPECT_TRUE(chd.crc_computed);
    EXPECT_EQ(chd.image_crc32, want);
    EXPECT_FALSE(chd.crc_matches);
    // The last argument switches the computation. With it off, the CRC stays 0 and does not count
    // as a match, although the expected value is right.
    const DiscIdentity off = identify_disc(disctest::disc("vxone/vxone.chd"), "", want, true, false);
    EXPECT_FALSE(off.crc_computed);
    EXPECT_EQ(off.image_crc32, 0u);
    EXPECT_FALSE(off.crc_matches);
}

TEST(DiscIdentity, NetplayExpectations) {
    const fs::path dir = disctest::scratch_dir("identity_netplay");
    fs::copy_file(disctest::disc("vxone/vxone.bin"), dir / "bare.bin");
    NetplayDiscExpect cue_only;
    cue_only.require_cue = true;
    // A CHD satisfies require_cue although no sheet is mounted, as it describes all its tracks
    // itself.
    EXPECT_TRUE(identify_disc(disctest::disc("vxtest/vxtest.chd"), "", 0, false, false, &cue_only).netplay_ok);
    EXPECT_TRUE(identify_disc(disctest::disc("vxtest/vxtest.cue"), "", 0, false, false, &cue_only).netplay_ok);
    const DiscIdentity bare = identify_disc(dir / "bare.bin", "", 0, false, false, &cue_only);
    EXPECT_FALSE(bare.netplay_ok);
    EXPECT_EQ(bare.netplay_error, "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");

    DiscIdentity id = identify(dir / "bare.bin");
    struct Case { NetplayDiscExpect e; std::string error; };
    // Each of these sets one requirement and leaves the rest at their defaults, so an error can be
    // traced to a single rule.
    NetplayDiscExpect tracks, leadout, fp, fp_ok;
    tracks.required_tracks = 3;
    leadout.check_leadout = true;
    leadout.required_leadout_lba = id.leadout_lba + 1;
    fp.required_disc_fp = std::string(64, '0');
    fp_ok.required_disc_fp = id.toc_fingerprint;
    const Case cases[] = {
        {tracks, "Disc has 1 track(s); netplay requires 3 (use the supported multi-track .cue dump)."},
        {leadout, "Disc lead-out LBA " + std::to_string(id.leadout_lba) + " != required " +
                      std::to_string(id.leadout_lba + 1) + "."},
        {fp, "Disc TOC fingerprint does not match this build's required dump."},
        {fp_ok, ""},
    };
    for (const Case& c : cases) {
        // The same record is judged again and again, so each call has to overwrite the last
        // verdict. The final row checks this: after three failures it must restore netplay_ok and
        // clear the error.
        VantrelixV4::apply_netplay_disc_expect(id, c.e);
        EXPECT_EQ(id.netplay_ok, c.error.empty());
        EXPECT_EQ(id.netplay_error, c.error);
    }
    // The fingerprint in the record still matches, so this shows that an unreadable table of
    // contents is rejected before any comparison.
    id.toc_ok = false;
    VantrelixV4::apply_netplay_disc_expect(id, fp_ok);
    EXPECT_EQ(id.netplay_error, "Disc TOC could not be opened for netplay.");
}

}  // namespace
