// Memory cards: the protocol through the SIO0 port (read, write and identify transcripts with the
// checksum, the FLAG byte and the error replies), the image files (a fresh card byte for byte,
// write-through after every accepted write, two cards apart, files that are refused and never
// replaced, failed writes reported once and retried) and the diagnostic records the card path
// keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "sio_fixture.h"
#include "sound_input/sio_diag.h"

#include "diagnostics/card_data_writes.h"

namespace {

using namespace vxtest;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

Bytes sector_of(const Bytes& image, int sector) {
    return Bytes(image.begin() + sector * 128, image.begin() + (sector + 1) * 128);
}

Bytes pattern(uint8_t seed) {
    Bytes d(128);
    for (int i = 0; i < 128; ++i) d[i] = uint8_t(seed + i * 7);
    return d;
}

class Memcard : public SioCardTest {
protected:

    // Reads a sector through the protocol: the payload, the checksum and end code it answered.
    struct ReadResult {
        Bytes head;  // replies to the ten bytes before the data
        Bytes data;
        uint8_t checksum, end;
        std::vector<bool> acks;
    };
    ReadResult read_sector(int port, uint16_t sector) {
        const std::vector<Xfer> x = talk(port, card_read_cmd(sector));
        const Bytes r = replies(x);
        return {Bytes(r.begin(), r.begin() + 10), Bytes(r.begin() + 10, r.begin() + 138), r[138], r[139], acks(x)};
    }
    std::vector<Xfer> write_sector(int port, uint16_t sector, const Bytes& data, int sum_delta = 0) {
        return talk(port, card_write_cmd(sector, data, uint8_t(sector_xor(sector, data) + sum_delta)));
    }
};

TEST_F(Memcard, FreshCardsAreCreatedWithTheFormattedLayout) {
    const Bytes fresh = fresh_card_image();
    for (int n : {1, 2}) {
        EXPECT_EQ(read_file(card_file(n)), fresh) << "card" << n << ".mcd";
        EXPECT_EQ(memcard_is_present(n - 1), 1);
    }
    Bytes formatted(MEMCARD_SIZE, 0x5A);  // every byte is written, whatever the buffer held
    memcard_format(formatted.data());
    EXPECT_EQ(formatted, fresh);
    const std::string other = dir.file("formatted.mcd");
    ASSERT_EQ(memcard_format_file(other.c_str()), 0);
    EXPECT_EQ(read_file(other), fresh);
    EXPECT_EQ(memcard_format_file(""), -1);
}

// Sector 0 of a fresh card: "MC", zeros, 0x0E; checksum 0 (MSB, LSB and data XOR to 0); 'G'.
TEST_F(Memcard, ReadTranscript) {
    const ReadResult r = read_sector(0, 0);
    EXPECT_EQ(r.head, (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00}));
    EXPECT_EQ(r.data, sector_of(fresh_card_image(), 0));
    EXPECT_EQ(r.checksum, 0x00);
    EXPECT_EQ(r.end, 0x47);
    EXPECT_EQ(r.acks, all_but_last(140));

    const ReadResult dir1 = read_sector(0, 0x0001);
    EXPECT_EQ(dir1.head[8], 0x00);
    EXPECT_EQ(dir1.head[9], 0x01) << "the card echoes the sector number";
    EXPECT_EQ(dir1.checksum, 0x01 ^ 0xA0 ^ 0xFF ^ 0xFF ^ 0xA0);
    EXPECT_EQ(sio_get_mc_read_done(), 2u);
}

// Sector 1,024: 128 bytes of 0xFF, checksum 0x04 (MSB 0x04, LSB 0, the 0xFF bytes cancel), end 0xFF.
TEST_F(Memcard, ReadPastTheLastSector) {
    const ReadResult r = read_sector(0, 1024);
    EXPECT_EQ(r.data, Bytes(128, 0xFF));
    EXPECT_EQ(r.checksum, 0x04);
    EXPECT_EQ(r.end, 0xFF);
    EXPECT_EQ(r.acks, all_but_last(140));
}

TEST_F(Memcard, IdentifyTranscript) {
    const std::vector<Xfer> x = talk(0, {0x81, 0x53, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(replies(x), (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    EXPECT_EQ(acks(x), all_but_last(8));
}

// An accepted write answers 'G', lands in the image and is in the file on disk at once; the
// write command clears that card's FLAG.
TEST_F(Memcard, WriteTranscriptAndWriteThrough) {
    const Bytes data = pattern(3);
    const std::vector<Xfer> x = write_sector(0, 0x0123, data);
    Bytes want = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x01, 0x23};
    want.insert(want.end(), 127, 0x00);
    want.insert(want.end(), {0x00, 0x5C, 0x5D, 0x47});
    EXPECT_EQ(replies(x), want);
    EXPECT_EQ(acks(x), all_but_last(138));
    EXPECT_EQ(sector_of(read_file(card_file(1)), 0x123), data) << "written through to the file";
    EXPECT_EQ(read_sector(0, 0x123).data, data);
    EXPECT_EQ(read_sector(0, 0x123).head[1], 0x00) << "FLAG after a write";
    int dirty = 1;
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 0);

    // Each accepted write: the file holds it before the next command.
    for (uint16_t s = 64; s < 68; ++s) {
        const Bytes d = pattern(uint8_t(s));
        EXPECT_EQ(replies(write_sector(0, s, d)).back(), 0x47);
        EXPECT_EQ(sector_of(read_file(card_file(1)), s), d) << "sector " << s;
    }
}

TEST_F(Memcard, WriteErrorsLeaveTheCardAlone) {
    const Bytes before = read_file(card_file(1));
    EXPECT_EQ(replies(write_sector(0, 5, pattern(9), 1)).back(), 0x4E) << "bad checksum: 'N'";
    EXPECT_EQ(read_sector(0, 5).data, sector_of(before, 5)) << "sector unchanged";
    EXPECT_EQ(read_sector(0, 5).head[1], 0x00) << "yet FLAG cleared";
    EXPECT_EQ(replies(write_sector(0, 1024, pattern(9))).back(), 0xFF) << "sector 1,024: 0xFF";
    EXPECT_EQ(replies(write_sector(0, 0xFFFF, pattern(9))).back(), 0xFF);
    EXPECT_EQ(read_file(card_file(1)), before) << "nothing written";

    const std::vector<Xfer> bad = talk(0, {0x81, 0x58, 0x00});
    EXPECT_EQ(bad[1], (Xfer{0xFF, false})) << "unknown command refused";
}

TEST_F(Memcard, TwoCardsStayApart) {
    const Bytes card1 = read_file(card_file(1));
    const Bytes d = pattern(0x40);
    EXPECT_EQ(replies(write_sector(1, 200, d)).back(), 0x47);
    EXPECT_EQ(sector_of(read_file(card_file(2)), 200), d);
    EXPECT_EQ(read_file(card_file(1)), card1) << "card 1 untouched";
    EXPECT_EQ(read_sector(0, 200).data, sector_of(card1, 200));
    EXPECT_EQ(read_sector(0, 0).head[1], 0x08) << "port 1 keeps its FLAG";
    EXPECT_EQ(read_sector(1, 0).head[1], 0x00) << "port 2's FLAG cleared by its write";
}

// Dropping select after the FLAG byte abandons the read: the card is idle for the next
// conversation, which has to start with 0x81 and gets that port's FLAG.
TEST_F(Memcard, DeselectAfterFlagAbandonsTheRead) {
    EXPECT_EQ(replies(talk(0, {0x81, 0x52, 0x00})), (Bytes{0xFF, 0x08, 0x5A}));
    EXPECT_EQ(sio_card_protocol_active(), 0);
    // (The card workaround saw an abandoned read and raised IRQ 7 again: taken here.)
    psx_write_word(I_STAT_ADDR, 0);
    EXPECT_EQ(talk(0, {0x00, 0x00})[0], (Xfer{0xFF, false})) << "no command continues";
    EXPECT_EQ(read_sector(0, 0).head[1], 0x08);
}

TEST_F(Memcard, ProtocolActiveOnlyDuringCardCommands) {
    sio_set_pad_connected(0, 1);
    select(0);
    for (uint8_t b : {0x01, 0x42, 0x00}) {
        xfer(b);
        EXPECT_EQ(sio_card_protocol_active(), 0) << "pad poll";
    }
    deselect();
    select(0);
    const std::vector<uint8_t> cmd = {0x81, 0x53, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < cmd.size(); ++i) {
        xfer(cmd[i]);
        EXPECT_EQ(sio_card_protocol_active(), i + 1 < cmd.size() ? 1 : 0) << "after byte " << i;
    }
    xfer(0x81);  // a second command in the same conversation
    EXPECT_EQ(sio_card_protocol_active(), 1);
    deselect();
    EXPECT_EQ(sio_card_protocol_active(), 0) << "select dropped";
}

TEST_F(Memcard, AbsentCardDoesNotAnswer) {
    memcard_slot_config slots[2] = {{nullptr, 1}, {nullptr, 0}};
    memcard_init_slots(dir.path().c_str(), slots);
    EXPECT_EQ(memcard_is_present(1), 0) << "slot disabled although card2.mcd exists";
    uint8_t magic[2] = {0xEE, 0xEE};
    ASSERT_EQ(memcard_debug_info(1, nullptr, magic, nullptr, nullptr), 0);
    EXPECT_EQ(magic[0], 0) << "the card the slot held before is gone";
    EXPECT_EQ(magic[1], 0);
    EXPECT_EQ(talk(1, {0x81, 0x52})[0], (Xfer{0xFF, false}));
    uint8_t buf[128];
    EXPECT_EQ(memcard_write_sector(1, 0, buf), -1);
    EXPECT_EQ(memcard_read_sector(1, 0, buf), -1);
    EXPECT_EQ(memcard_read_sector(0, 1024, buf), -1);
    EXPECT_EQ(memcard_read_sector(2, 0, buf), -1);
}

// Existing files that are not whole cards, or that cannot be read, leave the card absent, are
// reported, and are never replaced.
TEST(MemcardFiles, UnusableFilesAreReportedAndKept) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"131,071 bytes", [](const std::string& p) { write_file(p, Bytes(131071, 0x11)); }, "is not a 131072-byte"},
        {"131,073 bytes", [](const std::string& p) { write_file(p, Bytes(131073, 0x11)); }, "is not a 131072-byte"},
        {"a directory", [](const std::string& p) { fs::create_directory(p); }, "cannot read"},
        {"a link to a missing file", [](const std::string& p) { fs::create_symlink("nowhere.mcd", p); }, "cannot read"},
        {"a link loop", [](const std::string& p) { fs::create_symlink(fs::path(p).filename(), p); }, "cannot read"},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "(a FIFO)"},
        {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, "device"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("card1.mcd");
        std::error_code ec;
        fs::remove_all(path, ec);
        c.make(path);
        const auto type_before = fs::symlink_status(path).type();
        const bool regular = type_before == fs::file_type::regular;
        const Bytes before = regular ? read_file(path) : Bytes{};
        testing::internal::CaptureStderr();
        memcard_init(dir.path().c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(memcard_is_present(0), 0) << c.name;
        EXPECT_EQ(memcard_is_present(1), 1) << c.name;
        EXPECT_NE(err.find("vantrelix: memory card 1: "), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(fs::symlink_status(path).type(), type_before) << c.name;
        if (regular) {
            EXPECT_EQ(read_file(path), before) << c.name;
        }
        memcard_flush_all();
        EXPECT_EQ(fs::symlink_status(path).type(), type_before) << c.name << " after a flush";
    }
}

// An existing card the process cannot read is never truncated or replaced. Reading the process's
// own memory at address 0 fails for every user; a card without read permission fails only where
// permission bits apply (not for root, so that row is left out there).
TEST(MemcardFiles, UnreadableCardIsNotTruncated) {
    ScratchDir dir;
    const std::string path = dir.file("card1.mcd");
    struct Case {
        const char* name;
        bool needs_permission_bits;
        std::function<void()> make, restore;
        std::function<void()> check_kept;
    };
    const std::vector<Case> cases = {
        {"a file whose reads fail", false, [&] { fs::create_symlink("/proc/self/mem", path); }, [] {},
         [&] { EXPECT_EQ(fs::read_symlink(path), "/proc/self/mem"); }},
        {"a card without read permission", true,
         [&] {
             write_file(path, fresh_card_image());
             ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
         },
         [&] { ::chmod(path.c_str(), 0600); }, [&] { EXPECT_EQ(read_file(path), fresh_card_image()); }},
    };
    for (const Case& c : cases) {
        if (c.needs_permission_bits && geteuid() == 0) continue;
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(path, ec);
        c.make();
        testing::internal::CaptureStderr();
        memcard_init(dir.path().c_str());
        memcard_flush_all();
        const std::string err = testing::internal::GetCapturedStderr();
        c.restore();
        EXPECT_EQ(memcard_is_present(0), 0);
        EXPECT_NE(err.find("vantrelix: memory card 1: cannot read"), std::string::npos) << err;
        c.check_kept();
    }
}

// A card file that links to a card kept elsewhere: saves reach the target, the link stays a link,
// and the target's mode is kept.
TEST(MemcardFiles, SavesGoThroughALinkToItsTarget) {
    ScratchDir dir;
    fs::create_directory(dir.file("elsewhere"));
    const std::string target = dir.file("elsewhere/kept.mcd");
    write_file(target, fresh_card_image());
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    fs::create_directory(dir.file("cards"));
    fs::create_symlink(target, dir.file("cards/card1.mcd"));
    memcard_init(dir.file("cards").c_str());
    ASSERT_EQ(memcard_is_present(0), 1);
    const Bytes d = pattern(9);
    ASSERT_EQ(memcard_write_sector(0, 70, d.data()), 0);
    memcard_flush(0);
    EXPECT_TRUE(fs::is_symlink(dir.file("cards/card1.mcd")));
    EXPECT_EQ(sector_of(read_file(target), 70), d);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    for (const char* folder : {"cards", "elsewhere"})
        for (const auto& e : fs::directory_iterator(dir.file(folder)))
            EXPECT_EQ(e.path().extension(), ".mcd") << "no temporary file left: " << e.path();
}

// A card the user made read-only (no write bit) is never replaced, whoever runs the program (the
// mode decides, not a failed open, so root is held too): its changes stay in memory, said once.
TEST(MemcardFiles, AReadOnlyCardStaysReadOnly) {
    ScratchDir dir;
    const std::string path = dir.file("card1.mcd");
    write_file(path, fresh_card_image());
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    memcard_init(dir.path().c_str());
    ASSERT_EQ(memcard_is_present(0), 1);
    const Bytes d = pattern(3);
    testing::internal::CaptureStderr();
    ASSERT_EQ(memcard_write_sector(0, 70, d.data()), 0);
    memcard_flush(0);
    ASSERT_EQ(memcard_write_sector(0, 71, d.data()), 0);
    memcard_flush_all();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(path), fresh_card_image());
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string said = "vantrelix: memory card 1: " + path + " is read-only";
    EXPECT_NE(err.find(said), std::string::npos) << err;
    EXPECT_EQ(err.find(said), err.rfind(said)) << "said once: " << err;
    uint8_t back[128];
    ASSERT_EQ(memcard_read_sector(0, 70, back), 0);
    EXPECT_EQ(Bytes(back, back + 128), d) << "the change is kept in memory";
}

// Whose write bit it is does not matter: a card only its group or only others may write is saved
// like any other and keeps its mode; only a card with no write bit at all is read-only. The mode
// decides, not an open of the file, so each row means the same for root and for the owner.
TEST(MemcardFiles, AnyWriteBitLetsTheCardBeSaved) {
    for (const mode_t mode : {mode_t(0464), mode_t(0446), mode_t(0644)}) {
        SCOPED_TRACE(testing::Message() << "mode 0" << std::oct << mode);
        ScratchDir dir;
        const std::string path = dir.file("card1.mcd");
        write_file(path, fresh_card_image());
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        memcard_init(dir.path().c_str());
        ASSERT_EQ(memcard_is_present(0), 1);
        const Bytes d = pattern(5);
        testing::internal::CaptureStderr();
        ASSERT_EQ(memcard_write_sector(0, 70, d.data()), 0);
        memcard_flush_all();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sector_of(read_file(path), 70), d);
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(mode));
        EXPECT_EQ(err.find("read-only"), std::string::npos) << err;
    }
}

// A path `length` characters long naming a folder that exists: `base` and folders of at most 200
// characters below it.
std::string folder_of_length(const std::string& base, size_t length) {
    std::string p = base;
    while (p.size() < length) {
        const size_t room = length - p.size() - 1;  // after the slash
        p += "/" + std::string(room <= 200 ? room : std::min<size_t>(200, room - 2), 'f');
    }
    fs::create_directories(p);
    return p;
}

// A slot holds a path of 511 characters: one that long is used whole, one character longer is
// refused (never cut), for an explicit card path and for the card named in a folder alike.
TEST(MemcardFiles, APathOf511CharactersIsUsedAnd512Refused) {
    const size_t longest = size_t(MEMCARD_PATH_MAX) - 1;
    const std::string card_name = "/card1.mcd";
    for (const bool in_folder : {false, true}) {
        for (const size_t length : {longest, longest + 1}) {
            SCOPED_TRACE(testing::Message() << (in_folder ? "card in a folder, " : "explicit path, ") << length);
            ScratchDir dir;
            const std::string folder = folder_of_length(dir.path(), length - (in_folder ? card_name.size() : 40));
            const std::string path = in_folder ? folder + card_name : folder + "/" + std::string(39, 'c');
            ASSERT_EQ(path.size(), length);
            const memcard_slot_config slots[2] = {{in_folder ? nullptr : path.c_str(), 1}, {nullptr, 0}};
            testing::internal::CaptureStderr();
            memcard_init_slots(folder.c_str(), slots);
            const std::string err = testing::internal::GetCapturedStderr();
            const bool fits = length <= longest;
            EXPECT_EQ(memcard_is_present(0), fits ? 1 : 0) << err;
            const char* held = nullptr;
            memcard_debug_info(0, &held, nullptr, nullptr, nullptr);
            EXPECT_EQ(std::string(held ? held : ""), fits ? path : "");
            EXPECT_EQ(fs::exists(path), fits);
            EXPECT_EQ(err.find("vantrelix: memory card 1: the path") != std::string::npos, !fits) << err;
            if (!fits) {
                EXPECT_TRUE(fs::is_empty(folder)) << "nothing written at a cut path";
            }
        }
    }
}

// A card folder too long for a card path is refused with a message, never cut: a cut path would
// map both cards to one file.
TEST(MemcardFiles, AnOverLongPathIsRefusedNotCut) {
    ScratchDir dir;
    std::string deep = dir.path();
    while (deep.size() < size_t(MEMCARD_PATH_MAX) - 8) deep += "/" + std::string(40, 'd');
    fs::create_directories(deep);
    testing::internal::CaptureStderr();
    memcard_init(deep.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_NE(err.find("vantrelix: memory card 1: the path"), std::string::npos) << err;
    EXPECT_NE(err.find("vantrelix: memory card 2: the path"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(deep)) << "nothing written at a cut path";
}

// A failed write keeps the card dirty, is reported once, and the next flush writes the card.
TEST_F(Memcard, FailedWritesAreReportedOnceAndRetried) {
    fs::remove_all(dir.path());  // the directory is gone: writes fail
    testing::internal::CaptureStderr();
    const Bytes d1 = pattern(1), d2 = pattern(2);
    EXPECT_EQ(replies(write_sector(0, 70, d1)).back(), 0x47) << "the guest is not told";
    EXPECT_EQ(replies(write_sector(0, 71, d2)).back(), 0x47);
    memcard_flush_all();
    const std::string err = testing::internal::GetCapturedStderr();
    size_t count = 0;
    for (size_t at = err.find("vantrelix: memory card 1: cannot write"); at != std::string::npos;
         at = err.find("vantrelix: memory card 1: cannot write", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << err;
    int dirty = 0;
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 1);

    fs::create_directory(dir.path());
    memcard_flush(0);
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 0);
    const Bytes file = read_file(card_file(1));
    ASSERT_EQ(file.size(), MEMCARD_SIZE);
    EXPECT_EQ(sector_of(file, 70), d1);
    EXPECT_EQ(sector_of(file, 71), d2);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().extension(), ".mcd") << "no temporary file left: " << e.path();
}

TEST_F(Memcard, ImageAccessors) {
    uint8_t buf[1000];
    EXPECT_EQ(memcard_debug_read_buffer(0, 131000, 1000, buf), 72u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 131072, 10, buf), 0u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0, 0, buf), 0u);
    EXPECT_EQ(memcard_debug_read_buffer(2, 0, 10, buf), 0u);
    const char* path = nullptr;
    uint8_t magic[2];
    int present = 0;
    ASSERT_EQ(memcard_debug_info(1, &path, magic, &present, nullptr), 0);
    EXPECT_EQ(std::string(path), card_file(2));
    EXPECT_EQ(magic[0], 'M');
    EXPECT_EQ(magic[1], 'C');
    EXPECT_EQ(memcard_debug_info(2, nullptr, nullptr, nullptr, nullptr), -1);

    Bytes image = fresh_card_image();
    image[1 * 128] = 0x51;  // block 1 in use
    image[3 * 128] = 0x52;
    ASSERT_EQ(memcard_import_raw(1, image.data()), 0);
    EXPECT_EQ(read_file(card_file(2)), image);
    Bytes out(MEMCARD_SIZE);
    ASSERT_EQ(memcard_export_raw(1, out.data()), 0);
    EXPECT_EQ(out, image);
    memcard_summary sum;
    ASSERT_EQ(memcard_summary_path(card_file(2).c_str(), &sum), 0);
    EXPECT_EQ(sum.exists, 1);
    EXPECT_EQ(sum.valid, 1);
    EXPECT_EQ(sum.used_blocks, 2);
    EXPECT_EQ(sum.used[0], 1);
    EXPECT_EQ(sum.used[2], 1);
    EXPECT_EQ(sum.total_blocks, 15);
    EXPECT_EQ(memcard_summary_path(dir.file("none.mcd").c_str(), &sum), 0);
    EXPECT_EQ(sum.exists, 0);
    EXPECT_EQ(memcard_summary_path("x", nullptr), -1);

    ScratchDir other;
    ASSERT_EQ(memcard_rebind_dir((other.path() + "/a/b").c_str()), 0);
    EXPECT_EQ(read_file(other.path() + "/a/b/card2.mcd"), image);
    EXPECT_EQ(memcard_rebind_dir(""), -1);
    write_file(other.path() + "/a/b/card1.mcd", Bytes(10, 0));
    memcard_reload_bound();
    EXPECT_EQ(memcard_is_present(0), 0) << "a short file reloads as absent";
    EXPECT_EQ(memcard_is_present(1), 1);
}

// Diagnostics: the read summary, the data-write watch and the transaction log.
TEST_F(Memcard, CardDiagnostics) {
    card_read_summary_reset();
    card_data_writes_reset();
    for (int i = 0; i < 33; ++i) read_sector(0, uint16_t(i));
    const card_read_summary_rec* ring = nullptr;
    ASSERT_EQ(card_read_summary_get(&ring), 32) << "the first 32 reads are kept";
    EXPECT_EQ(ring[31].sector, 31);
    EXPECT_EQ(ring[1].first16[0], 0xA0);

    // A data-register read during a read's data phase arms the watch; a store of the same byte
    // value is found once.
    card_data_writes_reset();
    select(0);
    for (uint8_t b : {0x81, 0x52, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0}) xfer(b);
    xfer(0x00);  // data byte 0 of sector 1: 0xA0
    EXPECT_EQ(g_card_data_writes_armed, 1);
    psx_write_byte(0x80001000u, 0x12);
    EXPECT_EQ(g_card_data_writes_armed, 1) << "another value does not match";
    psx_write_byte(0x80001001u, 0xA0);
    psx_write_byte(0x80001002u, 0xA0);
    deselect();
    const card_data_write_rec* wr = nullptr;
    uint64_t total = 0;
    ASSERT_EQ(card_data_writes_get(&wr, &total, nullptr), 1);
    EXPECT_EQ(wr[0].ram_off, 0x1001u);
    EXPECT_EQ(wr[0].card_state, 10);
    EXPECT_EQ(wr[0].width, 1);

    // Transactions: a completed write is logged closed with its command and sector.
    write_sector(0, 2, pattern(5));
    const sio_card_txn_rec* txns = nullptr;
    int idx = 0, open = 1;
    sio_get_card_txns(&txns, &idx, &open);
    EXPECT_EQ(open, 0);
    const sio_card_txn_rec& last = txns[(idx + SIO_TXN_CAP - 1) % SIO_TXN_CAP];
    EXPECT_EQ(last.close_reason, 1);
    EXPECT_EQ(last.cmd, 0x57);
    EXPECT_EQ(last.sector, 2);
    EXPECT_EQ(last.bytes, 138);
    EXPECT_EQ(last.acks, 137);

    // Address bytes to an absent card keep one transaction open: it counts every byte but keeps
    // the first 256 of each direction.
    memcard_slot_config slots[2] = {{nullptr, 1}, {nullptr, 0}};
    memcard_init_slots(dir.path().c_str(), slots);
    select(1);
    for (int i = 0; i < 300; ++i) xfer(0x81);
    const sio_card_txn_rec* live = sio_get_card_txn_live();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->bytes, 300);
    EXPECT_EQ(live->sent[255], 0x81);
    EXPECT_EQ(live->reply[255], 0xFF);
    EXPECT_EQ(live->port, 1);
    deselect();
}

}  // namespace
