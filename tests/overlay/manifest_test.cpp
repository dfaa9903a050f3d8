// What the overlay loader reads before it loads code: ".ranges" manifests, shard file names, the
// structural check of an entry, the delay-slot rule, and this platform's path rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay/overlay_manifest.h"
#include "test_util.h"

namespace {

using vxtest::ScratchDir;

// A valid function entry: F and R lines of a word-aligned function in KSEG0 RAM.
const std::string kEntry = "F 80100000 12345678\nR 80100000 10\n";
// Only the word and version that follow differ. A line starting with a number sign is otherwise a
// comment, so this text is what gives it a meaning.
const std::string kPrefix = "# vantrelix overlay provenance ";

// Keeps the manifest of a failed parse too, so a test can check that nothing was left in it.
struct Parsed {
    bool ok;
    overlay_manifest m;
};

// Goes through a real file, written by length, so a NUL or a carriage return in the text arrives
// unchanged.
Parsed parse_text(const std::string& text) {
    ScratchDir d;
    const std::string path = d.file("m.ranges");
    vxtest::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
    Parsed p;
    p.ok = parse_manifest(path.c_str(), &p.m);
    return p;
}

// The provenance is 0 for none, 1 for hosted and 2 for orphan. A repeated or malformed provenance
// line gives -1 but does not fail the manifest.
struct ManifestCase {
    const char* what;
    std::string text;
    bool ok;
    int provenance;  // checked when ok
};

TEST(Manifest, LinesAreJudgedOneByOne) {
    // The number sign and 127 more characters make 128, the longest line accepted; line endings do
    // not count towards it.
    const std::string pad128 = "#" + std::string(127, 'x');
    // A malformed F, R or P line fails the whole file, since a skipped one would leave a function
    // with the wrong ranges or pair. Lines that are no record at all, like FX, and an R before the
    // first F are passed over.
    const ManifestCase cases[] = {
        {"a line of 128 characters", pad128 + "\n" + kEntry, true, 0},
        {"128 characters then a carriage return", pad128 + "\r\n" + kEntry, true, 0},
        {"a line of 129 characters", pad128 + "x\n" + kEntry, false, 0},
        {"a line longer than the reader keeps", std::string(400, '#') + "\n" + kEntry, false, 0},
        {"a NUL byte", std::string("# a\0b\n", 6) + kEntry, false, 0},
        {"a byte of 0x80 or above", "# caf\xC3\xA9\n" + kEntry, false, 0},
        {"a final line without a newline", "F 80100000 12345678\nR 80100000 10", true, 0},
        {"CRLF lines", "F 80100000 12345678\r\nR 80100000 10\r\n", true, 0},
        {"hosted provenance at the end", kEntry + kPrefix + "hosted-v1\n", true, 1},
        {"orphan provenance first", kPrefix + "orphan-v1\r\n" + kEntry, true, 2},
        {"two provenance lines", kPrefix + "hosted-v1\n" + kEntry + kPrefix + "hosted-v1\n", true, -1},
        {"an unknown provenance version", kPrefix + "hosted-v2\n" + kEntry, true, -1},
        {"a provenance line with trailing text", kPrefix + "hosted-v1 \n" + kEntry, true, -1},
        {"a P line", "P 1122334455667788\n" + kEntry, true, 0},
        {"a second P line", "P 1\nP 2\n" + kEntry, false, 0},
        {"a P of 17 digits", "P 11223344556677889\n" + kEntry, false, 0},
        {"a P with a prefix", "P 0x12\n" + kEntry, false, 0},
        {"an F line with a third word", "F 80100000 12345678 9\nR 80100000 10\n", false, 0},
        {"an F directly followed by a letter", "FX 1 2\n" + kEntry, true, 0},
        {"an F with a 9-digit field", "F 080100000 12345678\nR 80100000 10\n", false, 0},
        {"a zero-length range", "F 80100000 12345678\nR 80100000 10\nR 80100010 0\n", false, 0},
        {"a range before the first F", "R 80000000 4\n" + kEntry, true, 0},
        {"a seventeenth range", [] {
             std::string t = "F 80100000 1\n";
             // The sums are decimal but the parser reads the digits as hex: steps of 10 become
             // 80100000, 80100010, 80100020, which are 16 bytes apart. The 4-byte ranges are
             // therefore valid and do not overlap, and only their number, one over the limit of
             // 16, is at fault.
             for (int i = 0; i < 17; ++i) t += "R " + std::to_string(80100000 + i * 10) + " 4\n";
             return t;
         }(),
         false, 0},
        {"two entries at one physical address", "F 00100000 1\nR 80100000 10\nF 80100000 2\nR 80100000 10\n", false, 0},
        {"an entry outside its ranges", "F 80100020 1\nR 80100000 10\n", false, 0},
        {"an entry without ranges", "F 80100040 1\n" + kEntry, false, 0},
        {"a range past the end of RAM", "F 801FFFF0 1\nR 801FFFF0 20\n", false, 0},
        {"a last entry failing the structural check", "F 80100000 1\nR 00100000 10\n", false, 0},
        {"no entries", "# nothing\nP 5\n", false, 0},
        {"an empty file", "", false, 0},
    };
    for (const ManifestCase& c : cases) {
        const Parsed p = parse_text(c.text);
        EXPECT_EQ(p.ok, c.ok) << c.what;
        // The provenance means something only when the parse succeeded as expected; a mismatch has
        // already been reported above.
        if (p.ok && c.ok) {
            EXPECT_EQ(p.m.provenance, c.provenance) << c.what;
        }
        // A file that fails late, say in its last entry, must not leave the entries read before it
        // for a caller to use.
        if (!p.ok) {
            EXPECT_TRUE(p.m.entries.empty()) << c.what;
        }
    }
}

TEST(Manifest, EntriesKeepTheirRangesInOrder) {
    // The tab before an R and the blank after one are accepted. The two F lines use a KUSEG and a
    // KSEG1 address for the same RAM.
    const Parsed p = parse_text(
        "P 00AB\n"
        "F 00100000 DEADBEEF\n\tR 80100000 10 \nR 80100020 8\n"
        "F A0100040 1\nR 80100040 C\n");
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.m.has_pair);
    // Leading zeros in the P line do not matter: 00AB is 0xAB.
    EXPECT_EQ(p.m.pair, 0xABu);
    ASSERT_EQ(p.m.entries.size(), 2u);
    const overlay_manifest_entry& e = p.m.entries[0];
    EXPECT_EQ(e.addr, 0x80100000u) << "entry addresses are kept in KSEG0 form";
    EXPECT_EQ(e.crc, 0xDEADBEEFu);
    ASSERT_EQ(e.nranges, 2);
    EXPECT_EQ(e.start[1], 0x80100020u);
    EXPECT_EQ(e.len[1], 8u);
    // A0100040 and 80100040 name the same RAM, so the entry is stored as the latter.
    EXPECT_EQ(p.m.entries[1].addr, 0x80100040u);
}

TEST(Manifest, WhatIsNotAManifestFileIsRefused) {
    ScratchDir d;
    overlay_manifest m;
    EXPECT_FALSE(parse_manifest(d.file("missing.ranges").c_str(), &m));
    // Linux lets a directory be opened for reading and fails only when it is read, so a successful
    // open proves nothing.
    EXPECT_FALSE(parse_manifest(d.path().c_str(), &m)) << "a directory";
}

TEST(ShardNames, OnlyTheTwoShardFormsAreShards) {
    // The first two fields have exactly eight hex digits, in either case. A third one is optional;
    // it must be well formed, but its value is not returned.
    struct Case {
        const char* name;
        int ok;
        uint32_t region, second;
    } cases[] = {
        {"00100000_00000001.dll", 1, 0x00100000u, 1},
        {"0010abCD_FFFFFFFF.dll", 1, 0x0010ABCDu, 0xFFFFFFFFu},
        {"00100000_00000001_0000000a.dll", 1, 0x00100000u, 1},
        {"0010000_00000001.dll", 0, 0, 0},
        {"00100000-00000001.dll", 0, 0, 0},
        {"00100000_00000001.DLL", 0, 0, 0},
        {"00100000_00000001.so", 0, 0, 0},
        {"00100000_000000012.dll", 0, 0, 0},
        {"0010000g_00000001.dll", 0, 0, 0},
        {"00100000_00000001-0000000a.dll", 0, 0, 0},
        {"00100000_00000001_0000000z.dll", 0, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t region = 0, second = 0;
        EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &region, &second), c.ok) << c.name;
        // After a refusal the outputs are not looked at, so callers should not rely on them
        // either.
        if (c.ok) {
            EXPECT_EQ(region, c.region) << c.name;
            EXPECT_EQ(second, c.second) << c.name;
        }
    }
}

// Builds an entry without the parser, so the check also sees combinations a manifest could not
// deliver. It does not guard the size of the arrays; the table passes at most two ranges.
overlay_manifest_entry entry(uint32_t addr, std::vector<std::pair<uint32_t, uint32_t>> ranges) {
    // Zeroed first, because nranges serves as the index below.
    overlay_manifest_entry e{};
    e.addr = addr;
    e.valid = 1;
    for (const auto& [s, l] : ranges) {
        e.start[e.nranges] = s;
        e.len[e.nranges] = l;
        ++e.nranges;
    }
    return e;
}

TEST(StructuralCheck, Table) {
    // With a range of 16 bytes at 0x80100000 the last word is at 0x8010000C, and an entry there
    // still holds one instruction. The range of 32 bytes at 0x801FFFF0 would end at 0x80200010,
    // past the 2 MiB of RAM. A second range at 0x80100008 begins before the first ends at
    // 0x80100010.
    struct Case {
        const char* what;
        overlay_manifest_entry e;
        int ok;
    } cases[] = {
        {"one range holding the entry", entry(0x80100000u, {{0x80100000u, 16}}), 1},
        {"the entry at the last word", entry(0x8010000Cu, {{0x80100000u, 16}}), 1},
        {"the entry past the last word", entry(0x8010000Eu, {{0x80100000u, 16}}), 0},
        {"no ranges", entry(0x80100000u, {}), 0},
        {"an unaligned entry", entry(0x80100002u, {{0x80100000u, 16}}), 0},
        {"a KUSEG entry", entry(0x00100000u, {{0x80100000u, 16}}), 0},
        {"a KUSEG range", entry(0x80100000u, {{0x00100000u, 16}}), 0},
        {"a range shorter than a word", entry(0x80100000u, {{0x80100000u, 2}}), 0},
        {"an unaligned length", entry(0x80100000u, {{0x80100000u, 6}}), 0},
        {"overlapping ranges", entry(0x80100000u, {{0x80100000u, 16}, {0x80100008u, 16}}), 0},
        {"a range past 2 MiB", entry(0x801FFFF0u, {{0x801FFFF0u, 32}}), 0},
        {"the entry in a second range", entry(0x80100040u, {{0x80100000u, 8}, {0x80100040u, 8}}), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(man_structurally_valid(&c.e), c.ok) << c.what;
    overlay_manifest_entry unparsed = entry(0x80100000u, {{0x80100000u, 16}});
    // Everything else about this entry passes, as the first row shows, so only the flag can fail
    // it.
    unparsed.valid = 0;
    EXPECT_EQ(man_structurally_valid(&unparsed), 0) << "the valid flag is required";
}

// Words in RAM at 0x100000 and the delay-slot rule over the given ranges.
int delay_rule(const std::vector<uint32_t>& words, std::vector<std::pair<uint32_t, uint32_t>> ranges) {
    // The offset matches the base 0x80100000 used by the cases. Words of an earlier, longer case
    // stay in RAM behind the new ones, so a verdict must rest on the ranges and not on what
    // happens to follow them.
    std::memcpy(memory_get_ram_ptr() + 0x100000, words.data(), words.size() * 4);
    // Left unset: with no ranges the count is 0 and the arrays must not be read.
    uint32_t s[16], l[16];
    int n = 0;
    for (const auto& [a, b] : ranges) {
        s[n] = a;
        l[n] = b;
        ++n;
    }
    return ranges_delay_slots_hashed(s, l, n);
}

TEST(DelaySlotRule, EveryExecutedDelaySlotIsHashed) {
    // JR_RA, JALR and BEQ each have a delay slot, the word after them, which executes before
    // control moves on. If that word were outside the hashed ranges, it could change without the
    // CRC noticing.
    constexpr uint32_t NOP = 0, JR_RA = 0x03E00008u, JALR = 0x0100F809u, BEQ = 0x10800005u, ADDU = 0x00851021u;
    constexpr uint32_t BLTZ = 0x04800002u, REGIMM_RT2 = 0x04820002u, BC0F = 0x41000002u, BEQL = 0x50800002u;
    constexpr uint32_t LW = 0x8D090018u;
    const uint32_t base = 0x80100000u;
    // The delay slot may lie in another range as long as one covers it. In the case of the jump as
    // the last word, the NOP of the case before is still in RAM, yet the rule fails because no
    // range includes it.
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        int ok;
    } cases[] = {
        {"a return with its delay slot", {ADDU, JR_RA, NOP}, {{base, 12}}, 1},
        {"a jump as the last word", {ADDU, JR_RA}, {{base, 8}}, 0},
        {"the delay slot in a second range", {ADDU, JR_RA, NOP}, {{base, 8}, {base + 8, 4}}, 1},
        {"a branch in a delay slot", {BEQ, BEQ, NOP}, {{base, 12}}, 0},
        {"a JALR in a return's delay slot", {JR_RA, JALR, NOP}, {{base, 12}}, 0},
        {"a REGIMM branch", {BLTZ, NOP}, {{base, 8}}, 1},
        {"a REGIMM word that is no branch", {REGIMM_RT2, NOP}, {{base, 8}}, 0},
        {"a coprocessor branch", {BC0F, NOP}, {{base, 8}}, 0},
        {"a branch-likely opcode", {BEQL, NOP}, {{base, 8}}, 0},
        {"loads and stores are not looked at", {LW, 0xAD090018u, JR_RA, NOP}, {{base, 16}}, 1},
        {"an unaligned range", {NOP, NOP}, {{base + 2, 4}}, 0},
        {"a range shorter than a word", {NOP}, {{base, 2}}, 0},
        {"no ranges", {NOP}, {}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(delay_rule(c.words, c.ranges), c.ok) << c.what;
    // The first word is the last one in RAM and the second would be at 0x80200000. The length
    // alone has to refuse this, before a word past the end is read.
    uint32_t s = 0x801FFFFCu, l = 8;
    EXPECT_EQ(ranges_delay_slots_hashed(&s, &l, 1), 0) << "a range past the end of RAM";
}

TEST(CachePaths, CanonicalPathsCompareByteForByte) {
    using namespace vx_overlay;
    // A trailing slash on the root makes no difference, but the match must end at a slash, which
    // keeps cachex out. The root is not under itself, and a backslash is an ordinary character
    // here, not a separator.
    struct Case {
        const char* root;
        const char* path;
        int under;
    } cases[] = {
        {"/a/cache", "/a/cache/g/x.dll", 1},
        {"/a/cache/", "/a/cache/g/x.dll", 1},
        {"/a/cache", "/a/cachex/g/x.dll", 0},
        {"/a/cache", "/a/Cache/g/x.dll", 0},
        {"/a/cache", "/a/cache\\g\\x.dll", 0},
        {"/a/cache", "/a/cache", 0},
        {"/", "/anything", 1},
        {"//", "/anything", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(path_under_root(c.root, c.path), c.under) << c.root << " " << c.path;
    EXPECT_EQ(cache_path_equal("/a/b.dll", "/a/b.dll"), 1);
    EXPECT_EQ(cache_path_equal("/a/b.dll", "/A/b.dll"), 0);
    // Matches a whole directory name anywhere in the path, so gccx does not count as gcc, and
    // neither does GCC.
    EXPECT_EQ(path_component_eq("/c/g/gcc/linux-x64/t/x.dll", "gcc"), 1);
    EXPECT_EQ(path_component_eq("/c/g/GCC/linux-x64/t/x.dll", "gcc"), 0);
    EXPECT_EQ(path_component_eq("/c/g/gccx/linux-x64/t/x.dll", "gcc"), 0);
}

}  // namespace
