// ISO 9660 look-ups on the fixture disc in every container, and on a hand-made directory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc/iso_reader.h"
#include "disc_test_util.h"

namespace {

namespace fs = std::filesystem;
using PS1::ISOFileEntry;
using PS1::ISOReader;

// The expected text is read from the source tree rather than written out here, so the sizes and
// contents in the checks follow the fixture's own files.
std::string source_file(const std::string& rel) {
    const std::vector<uint8_t> b = disctest::read_bytes(fs::path(VX_SOURCE_DIR) / "tests/fixtures/disc/vxtest" / rel);
    return std::string(b.begin(), b.end());
}

TEST(Iso9660, LookUpsInEveryContainer) {
    const std::string cnf = source_file("SYSTEM.CNF");
    const std::string readme = source_file("DATA/README.TXT");
    const std::vector<uint8_t> exe = vxtest::read_file(vxtest::fixture("hello.exe"));
    ASSERT_FALSE(cnf.empty());
    ASSERT_FALSE(exe.empty());
    // All seven images must give the same answers, so the expectations are written once and the
    // trace names the image that failed.
    for (const char* image : {"vxtest/vxtest.iso", "vxtest/vxtest.bin", "vxtest/vxtest.cue", "vxtest/vxtest.chd",
                              "vxtest/vxtest_cdfl.chd", "vxtest/vxtest_iso.chd", "vxmode1/vxmode1.chd"}) {
        SCOPED_TRACE(image);
        ISOReader r;
        ASSERT_TRUE(r.Open(disctest::disc(image))) << r.LastError();
        ISOFileEntry e;
        ASSERT_TRUE(r.FindFile("system.cnf", e));
        EXPECT_EQ(e.name, "SYSTEM.CNF");
        EXPECT_FALSE(e.directory);
        EXPECT_EQ(e.size, cnf.size());
        // Listed names have lost their version suffix, but the name asked for is not trimmed, so a
        // query that carries ;1 matches nothing.
        EXPECT_FALSE(r.FindFile("SYSTEM.CNF;1", e));
        EXPECT_TRUE(r.FindFile("DATA\\README.TXT", e));
        ASSERT_TRUE(r.FindFile("data/readme.txt", e));
        EXPECT_EQ(e.name, "README.TXT");
        EXPECT_FALSE(r.FindFile("A/B/D.BIN", e));
        // DATA has no entry B. The look-up has to fail at that part of the path, not skip it and
        // find DATA/README.TXT.
        EXPECT_FALSE(r.FindFile("DATA/B/README.TXT", e));
        ASSERT_TRUE(r.FindFile("DATA", e));
        EXPECT_TRUE(e.directory);
        EXPECT_TRUE(r.FindFile("/SYSTEM.CNF", e));  // a leading separator means the root

        std::string buf(1 << 16, '\0');
        EXPECT_EQ(r.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t*>(buf.data()), buf.size()), cnf.size());
        EXPECT_EQ(buf.substr(0, cnf.size()), cnf);
        EXPECT_EQ(r.ReadFile("DATA/README.TXT", reinterpret_cast<uint8_t*>(buf.data()), buf.size()), readme.size());
        EXPECT_EQ(buf.substr(0, readme.size()), readme);
        // Ten spare bytes show that the count returned is the file's size and not the buffer's.
        // The vector is then cut to that size so the comparison covers the file alone.
        std::vector<uint8_t> got(exe.size() + 10);
        EXPECT_EQ(r.ReadFile("SLUS_000.00", got.data(), got.size()), exe.size());
        got.resize(exe.size());
        EXPECT_EQ(got, exe);
        EXPECT_EQ(r.ReadFile("SLUS_000.00", got.data(), 100), 100u);
        EXPECT_EQ(r.ReadFile("NOPE", got.data(), 100), 0u);
        EXPECT_EQ(r.ReadFile("SLUS_000.00", nullptr, 100), 0u);
        EXPECT_EQ(r.GetFileSize("slus_000.00"), exe.size());
        EXPECT_EQ(r.GetFileSize("missing"), 0u);
        EXPECT_EQ(r.ListFiles("").size(), 3u);  // DATA, SLUS_000.00, SYSTEM.CNF
        EXPECT_EQ(r.ListFiles("data").size(), 2u);  // NOISE.BIN, README.TXT
        // A separator at the end is not ignored: DATA/ lists nothing, although data lists two
        // entries.
        EXPECT_TRUE(r.ListFiles("DATA/").empty());
    }
}

// A directory record; `id_len` lets a test lie about the identifier's length.
void put_record(std::vector<uint8_t>& img, size_t& at, const std::string& id, uint32_t lba, uint32_t size,
                bool dir, int id_len = -1) {
    const size_t n = id.size();
    // A record is 33 fixed bytes plus the identifier, rounded up to an even length: README gives
    // 39, stored as 40, while NAME.;1 gives 40 as it is.
    const size_t len = (33 + n + 1) & ~size_t(1);
    uint8_t* r = &img[at];
    r[0] = uint8_t(len);
    // Both numbers are stored twice, low byte first and then high byte first: the LBA in bytes 2
    // to 5 and 6 to 9, the size in bytes 10 to 13 and 14 to 17.
    for (int i = 0; i < 4; ++i) {
        r[2 + i] = r[9 - i] = uint8_t(lba >> (8 * i));
        r[10 + i] = r[17 - i] = uint8_t(size >> (8 * i));
    }
    r[25] = dir ? 0x02 : 0x00;
    r[32] = uint8_t(id_len < 0 ? int(n) : id_len);
    std::memcpy(r + 33, id.data(), n);
    // Moving the caller's position on lets consecutive calls lay records back to back; the caller
    // sets it again to begin another sector.
    at += len;
}

TEST(Iso9660, HandMadeDirectories) {
    const fs::path dir = disctest::scratch_dir("iso9660_dirs");
    std::vector<uint8_t> img(26 * 2048, 0);
    for (size_t i = 20 * 2048; i < img.size(); ++i) img[i] = uint8_t(i / 2048);  // file data
    uint8_t* pvd = &img[16 * 2048];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    // Offsets 158 and 166 are the LBA and size of the root record that starts at 156. Just the
    // low-byte-first copies are filled in, so the reader has to use those.
    pvd[158] = 18;                 // root at 18
    pvd[166 + 1] = 0x10;           // 4,096 bytes: two sectors
    size_t at = 18 * 2048;
    put_record(img, at, std::string(1, '\0'), 18, 4096, true);
    put_record(img, at, std::string(1, '\1'), 18, 4096, true);
    put_record(img, at, "README", 20, 100, false);
    put_record(img, at, "NAME.;1", 21, 3000, false);
    // The rest of sector 18 is zero; the listing goes on in sector 19.
    at = 19 * 2048;
    put_record(img, at, "DIR", 22, 0, true);
    put_record(img, at, "BAD;1", 21, 10, false, 200);  // identifier longer than its record: skipped
    // This entry is expected in the listing, which shows that the walk steps over the bad record
    // by its length and goes on.
    put_record(img, at, "LATE.TXT;1", 23, 5, false);
    at = 22 * 2048;
    put_record(img, at, std::string(1, '\0'), 22, 2048, true);
    // The rest of sector 22 keeps its fill of 22, too small for a record length, so the listing of
    // DIR must stop with this one entry.
    put_record(img, at, "INNER.BIN;1", 24, 10, false);
    disctest::write_bytes(dir / "dirs.iso", img);

    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "dirs.iso").string()));
    const std::vector<ISOFileEntry> root = r.ListFiles("");
    std::vector<std::string> names;
    for (const auto& e : root) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"README", "NAME.", "DIR", "LATE.TXT"}));
    ISOFileEntry e;
    ASSERT_TRUE(r.FindFile("Dir\\inner.bin", e));
    EXPECT_EQ(e.lba, 24u);
    EXPECT_EQ(r.ListFiles("dir").size(), 1u);  // a directory of size 0 is read as one sector
    EXPECT_TRUE(r.ListFiles("README").empty());  // not a directory
    EXPECT_TRUE(r.ListFilesByLBA(0, 2048).empty());
    // Here a size of 0 lists nothing, unlike DIR above, which also has size 0 but is listed by
    // path.
    EXPECT_TRUE(r.ListFilesByLBA(18, 0).empty());
    EXPECT_TRUE(r.ListFilesByLBA(25, 4096).empty());        // runs off the image
    EXPECT_TRUE(r.ListFilesByLBA(18, 0xFFFFFFFFu).empty());  // a lying size allocates nothing

    std::vector<uint8_t> buf(5000, 0xCC);
    // The 3,000 bytes run from sector 21 into 22, whose first 78 bytes are DIR's records. The
    // samples at 2900 and 2999 are offsets 852 and 951 of that sector, in the untouched fill. The
    // byte after the end must keep its 0xCC.
    ASSERT_EQ(r.ReadFile("name.", buf.data(), buf.size()), 3000u);
    EXPECT_EQ(buf[0], 21);
    EXPECT_EQ(buf[2047], 21);
    EXPECT_EQ(buf[2900], 22);
    EXPECT_EQ(buf[2999], 22);
    EXPECT_EQ(buf[3000], 0xCC);

    uint8_t rec[64] = {};
    // A length of 32 is below the 33 fixed bytes. The next record is long enough at 34 but has an
    // empty identifier, and the last has one byte of value 1, which names the parent directory.
    rec[0] = 32;
    EXPECT_FALSE(ISOReader::ParseDirectoryRecord(rec, e));
    rec[0] = 34;
    rec[32] = 0;
    EXPECT_FALSE(ISOReader::ParseDirectoryRecord(rec, e));
    rec[32] = 1;
    rec[33] = 1;
    ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec, e));
    EXPECT_EQ(e.name, "..");
    EXPECT_EQ(ISOReader::Read733(reinterpret_cast<const uint8_t*>("\x78\x56\x34\x12\x12\x34\x56\x78")), 0x12345678u);

    r.Close();
    EXPECT_FALSE(r.FindFile("README", e));
    EXPECT_TRUE(r.ListFiles("").empty());
}

}  // namespace
