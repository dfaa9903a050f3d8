// The capture store: the snapshot document byte for byte against a golden file (window splits at
// the kernel area and the overlay floor, the extra word after a run, the last page, pages without
// evidence, base64 padding), the 64-bit content signature, the history folder's de-duplication
// and collision names, the store never replaced by an older snapshot, the addendum log's inline
// and reference lines with their rules, and the repair of a torn last line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "core/host_state.h"
#include "overlay/overlay_capture.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFloor = 0x11000;  // page 17

std::string text(const std::string& path) { return vxtest::read_text(path); }

void set_bit(std::vector<uint32_t>& bitmap, uint32_t index) { bitmap[index >> 5] |= 1u << (index & 31); }

// RAM, evidence and mask of a small snapshot: pages 15, 16 and 17 (one across each split), page
// 100 marked without evidence, and the last page.
struct Evidence {
    std::vector<uint8_t> ram = std::vector<uint8_t>(CAPTURE_RAM_BYTES);
    std::vector<uint32_t> executed = std::vector<uint32_t>(CAPTURE_PC_BITMAP_WORDS);
    std::vector<uint32_t> dispatched = std::vector<uint32_t>(CAPTURE_PC_BITMAP_WORDS);
    std::vector<uint32_t> mask = std::vector<uint32_t>(16);

    Evidence() {
        for (uint32_t page : {15u, 16u, 17u, 100u, 511u}) set_bit(mask, page);
        for (uint32_t o : {0xF000u, 0xF004u, 0x10FFCu, 0x11000u, 0x1FFFFCu}) set_bit(executed, o >> 2);
        for (uint32_t o : {0xF000u, 0x11000u}) set_bit(dispatched, o >> 2);
        set_bit(dispatched, 0x10010u >> 2);  // a dispatch entry alone makes a window too
        const char pattern[] = "\x27\xBD\xFF\xE8\x03\xE0\x00\x08";
        for (uint32_t o : {0xF000u, 0x10000u, 0x11000u, 0x12000u, 0x1FF000u}) std::memcpy(&ram[o], pattern, 8);
    }
    int write(const std::string& path) const {
        return write_json_snapshot(path.c_str(), 16, mask.data(), dispatched.data(), executed.data(), ram.data());
    }
};

struct Store : ::testing::Test {
    vxtest::ScratchDir dir;
    std::string store = dir.file("overlay_captures.json");
    uint64_t seq = 1000;

    void SetUp() override {
        g_overlay_region_floor = kFloor;
        ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
    }
    void TearDown() override {
        overlay_capture_reset();
        overlay_capture_store_reset();
    }
    // Commits a document with the given text; returns its signature.
    uint64_t commit(const std::string& doc, const char* reason = "autocap") {
        const std::string temp = store + ".t" + std::to_string(++seq);
        std::ofstream(temp) << doc;
        return capture_commit_temp(temp.c_str(), reason, seq);
    }
    std::vector<std::string> history() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(store + ".d")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> log_lines() const {
        std::vector<std::string> out;
        std::istringstream in(text(dir.file("overlay_captures.addendum.jsonl")));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
};

TEST_F(Store, TheDocumentIsWrittenByteForByte) {
    const Evidence e;
    ASSERT_EQ(e.write(dir.file("doc.json")), 1);
    const std::string got = text(dir.file("doc.json"));
    const std::string want = text(VX_SOURCE_DIR "/tests/overlay/golden/capture_windows.json");
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(got == want) << "differs from the golden document; got " << got.size() << " bytes";

    // A snapshot without evidence is "[", two newlines, "]".
    const std::vector<uint32_t> none(CAPTURE_PC_BITMAP_WORDS), mask(16, 0xFFFFFFFFu);
    ASSERT_EQ(write_json_snapshot(dir.file("empty.json").c_str(), 16, mask.data(), none.data(), none.data(),
                                  e.ram.data()),
              1);
    EXPECT_EQ(text(dir.file("empty.json")), "[\n\n]\n");
    EXPECT_EQ(write_json_snapshot(dir.file("missing/doc.json").c_str(), 16, mask.data(), none.data(), none.data(),
                                  e.ram.data()),
              0);
}

TEST_F(Store, TheSignatureIsFnv1a64FromTheStoresOwnStart) {
    std::ofstream(dir.file("a")) << "vantrelix";
    // FNV-1a 64 with start 0x14650FB0739D0383 and prime 0x100000001B3 over "vantrelix".
    uint64_t want = 0x14650FB0739D0383ull;
    for (char c : std::string("vantrelix")) want = (want ^ uint8_t(c)) * 0x100000001B3ull;
    EXPECT_EQ(capture_file_sig(dir.file("a").c_str()), want);
    std::ofstream(dir.file("empty")).close();
    EXPECT_EQ(capture_file_sig(dir.file("empty").c_str()), 0x14650FB0739D0383ull);
    EXPECT_EQ(capture_file_sig(dir.file("missing").c_str()), 0u);
}

TEST_F(Store, HistoryKeepsEachDocumentOnceAndTheNewestStays) {
    const uint64_t a = commit("[\n\n]\n");
    ASSERT_NE(a, 0u);
    char name[32];
    std::snprintf(name, sizeof name, "%016llX.json", (unsigned long long)a);
    EXPECT_EQ(commit("[\n\n]\n"), a);
    EXPECT_EQ(history(), std::vector<std::string>{name}) << "the same document twice: one history file";
    EXPECT_EQ(text(store), "[\n\n]\n");

    // Another document whose signature names a file of other content gets the suffix 1.
    const std::string other = "[\n{}\n]\n";
    uint64_t sig = 0x14650FB0739D0383ull;
    for (char c : other) sig = (sig ^ uint8_t(c)) * 0x100000001B3ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", (unsigned long long)sig);
    const std::string taken = store + ".d/" + hex + ".json";
    std::ofstream(taken) << "something else";
    EXPECT_EQ(commit(other), sig);
    EXPECT_EQ(text(store + ".d/" + hex + "-1.json"), other);
    EXPECT_EQ(text(taken), "something else");

    // A snapshot older than the store does not replace it, but keeps its history file.
    std::ofstream(store + ".old") << "[\n\"old\"\n]\n";
    EXPECT_NE(capture_commit_temp((store + ".old").c_str(), "autocap", 1), 0u);
    EXPECT_EQ(text(store), other);
    EXPECT_FALSE(fs::exists(store + ".old"));
    EXPECT_EQ(history().size(), 4u);
}

TEST_F(Store, TheAddendumLogCarriesTheDocumentOrItsImmutableCopy) {
    overlay_capture_configure_history(1, nullptr, "SLUS 000.00");
    const std::string doc = "[\n  {\n    \"schema\": \"a b\",\n    \"x\": [\"0x1\", \"0x2\"]\n  }\n]\n";
    const uint64_t sig = commit(doc, "preserve-outgoing");
    commit(doc);  // the signature logged last: no line
    commit("[\n\n]\n");
    commit(doc);  // logged earlier, but not last: a line
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 3u);
    char fnv[17];
    std::snprintf(fnv, sizeof fnv, "%016llX", (unsigned long long)sig);
    const std::regex first("\\{\"schema\":\"vantrelix overlay capture addendum v1\",\"game\":\"SLUS_000_00\","
                           "\"session\":\"[0-9]{8}T[0-9]{6}Z-p" + std::to_string(getpid()) +
                           "\",\"sequence\":1,\"reason\":\"preserve-outgoing\",\"fnv64\":\"" + fnv +
                           "\",\"captures\":\\[\\{\"schema\":\"a b\",\"x\":\\[\"0x1\",\"0x2\"\\]\\}\\]\\}");
    EXPECT_TRUE(std::regex_match(lines[0], first)) << lines[0];
    EXPECT_NE(lines[1].find("\"sequence\":2,\"reason\":\"autocap\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\"sequence\":3,"), std::string::npos) << lines[2];

    // A torn last line is ended before the next one.
    std::ofstream(dir.file("overlay_captures.addendum.jsonl"), std::ios::app) << "{\"torn\":";
    commit("[\n1\n]\n");
    const std::vector<std::string> after = log_lines();
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[3], "{\"torn\":");
    EXPECT_NE(after[4].find("\"sequence\":4,"), std::string::npos);

    // With an immutable folder the line names the copy, escaped.
    const std::string immutable = dir.file("imm\"dir");
    fs::create_directories(immutable);
    overlay_capture_configure_history(1, immutable.c_str(), "");
    commit("[\n2\n]\n", "shutdown-or-manual");
    const std::string last = log_lines().back();
    EXPECT_NE(last.find("{\"schema\":\"vantrelix overlay capture addendum v2\",\"game\":\"UNKNOWN\""), std::string::npos)
        << last;
    EXPECT_NE(last.find("\"sequence\":1,\"reason\":\"shutdown-or-manual\""), std::string::npos) << last;
    std::vector<std::string> copies;
    for (const auto& e : fs::directory_iterator(immutable)) copies.push_back(e.path().string());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(text(copies[0]), "[\n2\n]\n");
    std::string escaped = copies[0];
    escaped.replace(escaped.find('"'), 1, "\\\"");
    EXPECT_TRUE(last.size() > escaped.size() + 14 &&
                last.compare(last.size() - escaped.size() - 14, std::string::npos,
                             "\"snapshot\":\"" + escaped + "\"}") == 0)
        << last;
    EXPECT_NE(copies[0].find("/UNKNOWN_"), std::string::npos);
    EXPECT_NE(copies[0].find("_0001_"), std::string::npos);
}

// A FIFO planted at a name the store writes or reads: an ordinary open of it would wait until some
// other process opened its far end, holding the writer thread (or shutdown) for ever. Each is
// refused at once, the names the store writes with a line naming the FIFO, and the rest of the
// commit goes on.
TEST_F(Store, AFifoAtANameTheStoreUsesHoldsNothing) {
    const std::string doc = "[\n\n]\n";
    std::ofstream(dir.file("doc")) << doc;
    char sig[17];
    std::snprintf(sig, sizeof sig, "%016llX", (unsigned long long)capture_file_sig(dir.file("doc").c_str()));
    const Evidence e;
    struct Case {
        const char* what;
        std::function<std::string(const std::string& store, uint64_t sequence)> fifo;
        bool snapshot;         // a whole snapshot written and committed, else `doc` committed
        bool said;             // the refusal is said in a line naming the FIFO
        std::string then_doc;  // the file (after the store path) that holds `doc` afterwards; "-" none
    };
    const std::vector<Case> cases = {
        {"the addendum log",
         [](const std::string& st, uint64_t) { return (fs::path(st).parent_path() / "overlay_captures.addendum.jsonl").string(); },
         false, true, ""},
        {"the history file", [&](const std::string& st, uint64_t) { return st + ".d/" + sig + ".json"; }, false, false,
         std::string(".d/") + sig + "-1.json"},
        {"the snapshot's temporary",
         [](const std::string& st, uint64_t q) {
             return st + "." + std::to_string(getpid()) + "." + std::to_string(q) + ".tmp";
         },
         true, true, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const vxtest::ScratchDir d;
        store = d.file("overlay_captures.json");
        ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
        overlay_capture_configure_history(1, nullptr, "G");
        fs::create_directory(store + ".d");
        const uint64_t q = seq + 1;
        const std::string fifo = c.fifo(store, q);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        uint64_t got = 0;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(vxtest::finishes_beside_fifos({fifo}, [&] {
            if (c.snapshot)
                got = write_and_commit_snapshot(16, e.mask.data(), e.dispatched.data(), e.executed.data(), e.ram.data(),
                                                "autocap", ++seq);
            else
                got = commit(doc);
        })) << "waited on the FIFO";
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        const std::string line = "vantrelix: overlay capture store: cannot write " + fifo + ": not a regular file (a FIFO)\n";
        EXPECT_EQ(err.find(line) != std::string::npos, c.said) << err;
        EXPECT_EQ(got != 0, c.then_doc != "-");
        if (c.then_doc != "-") {
            EXPECT_EQ(text(store + c.then_doc), doc);
        }
    }
}

TEST_F(Store, GameIdsAndPathsFollowTheirLimits) {
    overlay_capture_configure_history(1, nullptr, std::string(70, 'A').c_str());
    commit("[\n\n]\n");
    EXPECT_NE(log_lines().at(0).find("\"game\":\"" + std::string(63, 'A') + "\","), std::string::npos);

    testing::internal::CaptureStderr();
    EXPECT_EQ(overlay_capture_set_path(std::string(768, 'x').c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vantrelix: overlay capture path is too long (768 bytes)\n");
    EXPECT_EQ(std::string(overlay_capture_path()), store);
    EXPECT_EQ(overlay_capture_set_path(nullptr), 1);
    EXPECT_EQ(std::string(overlay_capture_path()), "overlay_captures.json");
}

}  // namespace
