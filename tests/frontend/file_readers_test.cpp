// Every reader of a small file, and every opener of a disc image, handed a FIFO or a link to an
// endless device where its file belongs: each must refuse it at once (a FIFO without a writer
// would block an ordinary open forever, /dev/zero would be read without end) and say which path
// and why. A hang here shows as the test never finishing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "config/toml_config.h"
#include "disc/cue_sheet.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"
#include "frontend/launcher_prompts.h"
#include "platform/host_paths.h"
#include "sound_input/memcard.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// A reader run on `path`: the text it reported (its error, or what it printed on standard error).
using Reader = std::function<std::string(const std::string& path)>;

std::string captured(const std::function<void()>& run) {
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

struct ReaderCase {
    const char* what;
    const char* name;  // the file name the reader expects
    Reader read;
};

const ReaderCase k_readers[] = {
    {"cue sheet", "game.cue", [](const std::string& p) {
         const VantrelixV4::CueSheet s = VantrelixV4::parse_cue_sheet(p);
         return s.parsed ? std::string("parsed") : s.error;
     }},
    {"TOML file", "game.toml", [](const std::string& p) {
         try {
             VantrelixV4::parse_toml_file(p);
         } catch (const std::exception& e) {
             return std::string(e.what());
         }
         return std::string("parsed");
     }},
    {"remembered path (bios.cfg, disc.cfg)", "bios.cfg",
     [](const std::string& p) { return captured([&] { EXPECT_TRUE(read_path_file(p).empty()); }); }},
    {"memory card", "card1.mcd", [](const std::string& p) {
         const memcard_slot_config slots[2] = {{p.c_str(), 1}, {nullptr, 0}};
         const std::string err = captured([&] { memcard_init_slots(nullptr, slots); });
         EXPECT_EQ(memcard_is_present(0), 0);
         return err;
     }},
    {"disc image (.bin)", "game.bin", [](const std::string& p) {
         PS1::ISOReader r;
         EXPECT_FALSE(r.Open(p));
         return r.LastError();
     }},
    {"disc image (.chd)", "game.chd", [](const std::string& p) {
         PS1::ISOReader r;
         EXPECT_FALSE(r.Open(p));
         return r.LastError();
     }},
    {"file named by a cue sheet", "track.bin", [](const std::string& p) {
         const fs::path cue = fs::path(p).parent_path() / "sheet.cue";
         const std::string text = "FILE \"track.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
         vxtest::write_file(cue.string(), std::vector<uint8_t>(text.begin(), text.end()));
         PS1::ISOReader r;
         EXPECT_FALSE(r.Open(cue.string()));
         return r.LastError();
     }},
};

struct Planted {
    const char* what;
    const char* reason;  // what the message must say
    std::function<void(const std::string&)> make;
};

const Planted k_planted[] = {
    {"a FIFO", "FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
    {"a link to /dev/zero", "device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
};

TEST(FileReaders, FifosAndDevicesAreRefusedAtOnceWithTheReason) {
    for (const Planted& planted : k_planted) {
        for (const ReaderCase& reader : k_readers) {
            const vxtest::ScratchDir dir;
            const std::string path = dir.file(reader.name);
            planted.make(path);
            const std::string said = reader.read(path);
            EXPECT_NE(said.find(path), std::string::npos) << reader.what << ", " << planted.what << ": " << said;
            EXPECT_NE(said.find(planted.reason), std::string::npos) << reader.what << ", " << planted.what << ": " << said;
        }
    }
}

// Every cue sheet in the folder of an image being launched is read to find the one that owns it:
// a FIFO among them is passed over with one line, and the image still resolves.
TEST(FileReaders, AStrayFifoCueBesideAnImageIsSkipped) {
    const vxtest::ScratchDir dir;
    vxtest::write_file(dir.file("game.bin"), std::vector<uint8_t>(2352 * 16, 0));
    ASSERT_EQ(::mkfifo(dir.file("stray.cue").c_str(), 0644), 0);
    VantrelixV4::DiscPathResolution r;
    const std::string err = captured([&] { r = VantrelixV4::resolve_disc_path(dir.file("game.bin")); });
    EXPECT_EQ(r.mount_path, fs::path(dir.file("game.bin")));
    EXPECT_NE(err.find("skipping cannot read " + dir.file("stray.cue") + ": not a regular file (a FIFO)"),
              std::string::npos)
        << err;
}

// A regular file longer than its kind can be is refused after the limit, not read whole.
TEST(FileReaders, AFileLargerThanItsKindIsRefused) {
    const vxtest::ScratchDir dir;
    const std::string cue = dir.file("big.cue");
    vxtest::write_file(cue, std::vector<uint8_t>(VantrelixV4::k_cue_sheet_max_bytes + 1, ' '));
    const VantrelixV4::CueSheet s = VantrelixV4::parse_cue_sheet(cue);
    EXPECT_FALSE(s.parsed);
    EXPECT_EQ(s.error, "cannot read " + cue + ": larger than " + std::to_string(VantrelixV4::k_cue_sheet_max_bytes) +
                           " bytes");
    vxtest::write_file(cue, std::vector<uint8_t>(VantrelixV4::k_cue_sheet_max_bytes, ' '));
    EXPECT_TRUE(VantrelixV4::parse_cue_sheet(cue).parsed) << "a sheet at the limit is read";
}

}  // namespace
