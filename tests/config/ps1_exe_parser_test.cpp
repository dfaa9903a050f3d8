/*
 * Tests the reader of PS-X EXE files, from raw bytes or a path to a header plus code, and the step
 * that later shortens the code for analysis. Most inputs are built by make_exe from a few header
 * fields and then damaged at fixed byte offsets, so that one particular check should answer.
 * Several inputs break more than one rule, which pins the order of the checks as well as their
 * wording. Parsing can also succeed with a text in the error string, when that text is a warning.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "config/ps1_exe_parser.h"
#include "config_test_util.h"
#include "test_util.h"

using Vantrelix::apply_static_analysis_bound;
using Vantrelix::PS1Executable;
using Vantrelix::PS1ExeParser;

namespace {

using vxtest::ExeFields;
using vxtest::make_exe;
using vxtest::put32;

// parse_buffer's error text, or "" when it parses.
std::string buffer_error(const std::vector<uint8_t>& b) {
    // Ties the two results of parsing together: an executable must come back exactly when the
    // error text is empty or starts with "Warning:". A warning is returned as "" too, so a case
    // that expects "" does not rule one out.
    std::string err;
    const auto exe = PS1ExeParser::parse_buffer(b, err);
    EXPECT_EQ(exe.has_value(), err.empty() || err.rfind("Warning:", 0) == 0) << err;
    return exe ? "" : err;
}

}  // namespace

TEST(ExeParser, ParsesFixtureExecutable) {
    const auto bytes = vxtest::read_file(vxtest::fixture("hello.exe"));
    // Stops here when the fixture is absent or short, since the reads at header offsets and the
    // subtraction of 2048 below need a full header.
    ASSERT_GE(bytes.size(), 4096u) << "hello.exe fixture missing";
    std::string err;
    const auto exe = PS1ExeParser::parse_file(vxtest::fixture("hello.exe"), err);
    ASSERT_TRUE(exe) << err;
    EXPECT_EQ(err, "");
    const auto& h = exe->header;
    // The length is given because the eight magic bytes fill the field and leave no room to count
    // on a terminating zero.
    EXPECT_EQ(std::string(h.magic, 8), "PS-X EXE");
    EXPECT_EQ(h.t_addr, 0x80010000u);
    EXPECT_EQ(h.pc0, vxtest::rd32(bytes, 0x10));
    EXPECT_EQ(h.t_size, bytes.size() - 2048);
    EXPECT_EQ(h.s_addr, vxtest::rd32(bytes, 0x30));
    EXPECT_EQ(0, std::memcmp(h.rest, bytes.data() + 0x3C, sizeof h.rest));  // region text kept
    // This compares just as many bytes as code holds; validate, called next, is what refuses a
    // code size that differs from t_size.
    EXPECT_TRUE(std::equal(exe->code.begin(), exe->code.end(), bytes.begin() + 2048));
    std::string err2;
    EXPECT_TRUE(exe->validate(err2)) << err2;
}

TEST(ExeParser, TruncatedAndLyingCopiesOfFixtureFailCleanly) {
    const auto bytes = vxtest::read_file(vxtest::fixture("hello.exe"));
    ASSERT_GE(bytes.size(), 4096u);
    const uint32_t t_size = uint32_t(bytes.size() - 2048);
    // The lengths 2051 and 2052 lie on either side of the minimum, a 2048-byte header plus one
    // 4-byte word. From 2052 on the complaint changes from the minimum to the size promised by the
    // header.
    for (size_t len : {size_t(0), size_t(8), size_t(2047), size_t(2051), size_t(2052), bytes.size() - 1}) {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + len);
        const std::string e = buffer_error(cut);
        if (len < 2052)
            EXPECT_EQ(e, "Buffer too small: " + std::to_string(len) + " bytes (minimum 2052 bytes)");
        else
            EXPECT_EQ(e, "File size mismatch: header specifies " + std::to_string(2048 + t_size) + " bytes total (2048 + " +
                             std::to_string(t_size) + "), got " + std::to_string(len));
    }
    // A header claiming far more payload than the file holds is refused before any copy.
    auto lying = bytes;
    // Offset 0x1C holds t_size. 0x100000 is 1048576 bytes, below the 2 MB limit, so the comparison
    // with the real length is what refuses it.
    put32(lying, 0x1C, 0x100000);
    EXPECT_EQ(buffer_error(lying), "File size mismatch: header specifies 1050624 bytes total (2048 + 1048576), got " +
                                       std::to_string(bytes.size()));
    // Adding 2048 to this value would wrap to 0 in 32 bits. The limit of 2 MB answers before any
    // such total is reported.
    put32(lying, 0x1C, 0xFFFFF800);
    EXPECT_EQ(buffer_error(lying), "Suspicious file size: 4294965248 bytes (> 2MB). PS1 only has 2MB RAM");
}

TEST(ExeParser, SmallestFileAndSizeLimits) {
    vxtest::TempProject tp;
    ExeFields s;
    s.t_size = 4;
    auto b = make_exe(s);
    ASSERT_EQ(b.size(), 2052u);
    vxtest::write_file((tp.root() / "min.exe").string(), b);
    std::string err;
    EXPECT_TRUE(PS1ExeParser::parse_file(tp.root() / "min.exe", err)) << err;

    // The same 2051 bytes are refused from a file and from a buffer, with "File" or "Buffer" in
    // the message.
    b.pop_back();
    vxtest::write_file((tp.root() / "short.exe").string(), b);
    err.clear();
    EXPECT_FALSE(PS1ExeParser::parse_file(tp.root() / "short.exe", err));
    EXPECT_EQ(err, "File too small: 2051 bytes (minimum 2052 bytes)");
    EXPECT_EQ(buffer_error(b), "Buffer too small: 2051 bytes (minimum 2052 bytes)");

    // One byte more than the header promises is as wrong as one byte less.
    s.t_size = 0x1234;  // need not be a multiple of 2,048
    // 0x1234 is 4660, so the file is 2048 + 4660 = 6708 bytes long and one extra byte makes 6709.
    b = make_exe(s);
    EXPECT_EQ(buffer_error(b), "");
    b.push_back(0);
    EXPECT_EQ(buffer_error(b), "File size mismatch: header specifies 6708 bytes total (2048 + 4660), got 6709");
}

TEST(ExeParser, FileErrors) {
    vxtest::TempProject tp;
    std::string err;
    EXPECT_FALSE(PS1ExeParser::parse_file(tp.root() / "none.exe", err));
    EXPECT_EQ(err, "Failed to open file: " + (tp.root() / "none.exe").string() + ": no such file");
    // The string is reused, so it is emptied to keep an earlier message from satisfying the next
    // check.
    err.clear();
    EXPECT_FALSE(PS1ExeParser::parse_file(tp.root(), err));  // a directory is not an executable
    EXPECT_EQ(err, "Failed to open file: " + tp.root().string() + ": not a regular file (a folder)");

    // A file larger than any executable is judged by its header, without reading it whole.
    const auto big = tp.root() / "big.exe";
    vxtest::write_file(big.string(), make_exe(ExeFields{}));
    // Grows the file to 67108864 bytes while its header still promises 2048 bytes of payload.
    std::filesystem::resize_file(big, 64u << 20);
    err.clear();
    EXPECT_FALSE(PS1ExeParser::parse_file(big, err));
    EXPECT_EQ(err, "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 67108864");
    // Opening for both input and output keeps the existing contents, so just the first eight bytes
    // change. The temporary stream closes at the end of the statement, before the file is parsed.
    // The size is still wrong, which shows that the magic is checked first.
    std::ofstream(big, std::ios::binary | std::ios::in | std::ios::out).write("PS-X EXF", 8);
    err.clear();
    EXPECT_FALSE(PS1ExeParser::parse_file(big, err));
    EXPECT_EQ(err, "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'");
}

TEST(ExeParser, HeaderNormalisation) {
    // The fields are load address, payload size and entry point. A nonzero value below 0x200000 is
    // moved into KSEG0 by setting its top bit: 0x00010000 becomes 0x80010000. The values patched
    // in below probe the edges of that rule and the fields it leaves out.
    std::vector<uint8_t> b = make_exe({0x00010000, 0x800, 0x00010010});
    put32(b, 0x14, 0x1FFFFF);    // gp0: the highest normalised value
    put32(b, 0x20, 0x00012000);  // d_addr: never normalised
    put32(b, 0x30, 0x00200000);  // s_addr: past RAM, left alone
    put32(b, 0x34, 0x00000100);  // s_size: normalised like the addresses
    put32(b, 0x08, 0x00000001);  // text_off: not interpreted
    std::string err;
    const auto exe = PS1ExeParser::parse_buffer(b, err);
    ASSERT_TRUE(exe) << err;
    const auto& h = exe->header;
    EXPECT_EQ(h.t_addr, 0x80010000u);
    EXPECT_EQ(h.pc0, 0x80010010u);
    EXPECT_EQ(h.gp0, 0x801FFFFFu);
    EXPECT_EQ(h.d_addr, 0x00012000u);
    EXPECT_EQ(h.s_addr, 0x00200000u);
    EXPECT_EQ(h.s_size, 0x80000100u);
    EXPECT_EQ(h.text_off, 1u);
    EXPECT_EQ(h.b_addr, 0u);  // 0 stays 0
    EXPECT_EQ(h.sp, 0u);
}

TEST(ExeParser, HeaderChecksInOrder) {
    // Load address 0 is not normalised and so fails the KSEG0 check. The end of RAM is exclusive:
    // 0x80100000 + 0x100000 gives 0x80200000 and is accepted, while 0x800 more is refused. A size
    // of 0x200004 at 0x80000000 breaks both the size limit and the RAM limit, and the size limit
    // is the one reported.
    struct Case {
        ExeFields fields;
        const char* error;
    } cases[] = {
        {{0xA0010000}, "Invalid load address 0xA0010000. Must be in KSEG0 (0x80000000-0x9FFFFFFF)"},
        {{0x00000000}, "Invalid load address 0x00000000. Must be in KSEG0 (0x80000000-0x9FFFFFFF)"},
        {{0x80100000, 0x100000, 0x80100000}, ""},  // ends exactly at the end of RAM
        {{0x80100000, 0x100800, 0x80100000}, "Load region overflows RAM: 0x80100000-0x80200800 (beyond 0x80200000)"},
        {{0x80000000, 0x200000, 0x80000000}, ""},
        {{0x80000000, 0x200004, 0x80000000}, "Suspicious file size: 2097156 bytes (> 2MB). PS1 only has 2MB RAM"},
        {{0x80010000, 0x800, 0xA0010000}, "Invalid entry point 0xA0010000. Must be in KSEG0"},
    };
    for (const Case& c : cases) EXPECT_EQ(buffer_error(make_exe(c.fields)), c.error);

    auto b = make_exe({});
    b[7] = 'F';
    EXPECT_EQ(buffer_error(b), "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'");
    b[2] = 0;  // the text stops at a zero byte
    EXPECT_EQ(buffer_error(b), "Invalid magic identifier. Expected 'PS-X EXE', got 'PS'");
    b = make_exe({});
    // The buffer is kept at 2052 bytes to get past the minimum length. The zero size is then
    // reported ahead of the mismatch between 2048 and 2052.
    put32(b, 0x1C, 0);
    b.resize(2052);
    EXPECT_EQ(buffer_error(b), "Invalid file size: 0 bytes");
}

TEST(ExeParser, EntryOutsideImageIsOnlyAWarning) {
    std::string err;
    // The loaded range is half-open: 0x80010000 + 0x800 is the first address after the image, so
    // this entry point is just outside.
    const auto exe = PS1ExeParser::parse_buffer(make_exe({0x80010000, 0x800, 0x80010800}), err);
    ASSERT_TRUE(exe);
    EXPECT_EQ(err,
              "Warning: Entry point 0x80010800 is outside loaded range [0x80010000, 0x80010800). "
              "This may indicate overlay-based loading.");
    std::string err2;
    // Validating the parsed executable again must accept it and give the same warning.
    EXPECT_TRUE(exe->validate(err2));
    EXPECT_EQ(err2, err);
}

TEST(ExeParser, BssPlacement) {
    ExeFields s;
    s.t_size = 0x1000;
    s.b_size = 0x100;
    s.b_addr = 0x80011000;  // right after the image
    EXPECT_EQ(buffer_error(make_exe(s)), "");
    // This BSS ends at 0x8000F100, well short of the code, and is still refused: starting below
    // the image is enough.
    s.b_addr = 0x8000F000;
    EXPECT_EQ(buffer_error(make_exe(s)),
              "BSS section [0x8000F000, 0x8000F100) begins before code [0x80010000, 0x80011000)");
    s.b_size = 0;  // no BSS at all: not checked
    EXPECT_EQ(buffer_error(make_exe(s)), "");

    // Inside the image the whole tail must be zero, even past b_addr + b_size.
    s.b_addr = 0x80010800;
    s.b_size = 0x100;
    auto b = make_exe(s);
    // File offset 2048 + 0x800 corresponds to address 0x80010800, where the BSS begins.
    std::fill(b.begin() + 2048 + 0x800, b.end(), 0);
    EXPECT_EQ(buffer_error(b), "");
    // The last byte lies at 0x80010FFF, beyond the BSS end of 0x80010900, yet it counts as an
    // overlap.
    b.back() = 1;
    EXPECT_EQ(buffer_error(b),
              "BSS section [0x80010800, 0x80010900) overlaps non-zero code/data [0x80010000, 0x80011000)");

    PS1Executable exe;
    std::string err;
    exe = *PS1ExeParser::parse_buffer(make_exe({}), err);
    // Shortens the code after parsing, a state that parse_buffer would not return, to reach the
    // check in validate itself.
    exe.code.pop_back();
    EXPECT_FALSE(exe.validate(err));
    EXPECT_EQ(err, "Code data size mismatch: header specifies 2048 bytes, got 2047");
}

TEST(ExeParser, StaticAnalysisBound) {
    std::string err;
    // The size 0x1800 is deliberately not a multiple of 4 KiB: rounded up it is 0x2000, the one
    // larger bound that is accepted.
    const auto base = *PS1ExeParser::parse_buffer(make_exe({0x80010000, 0x1800, 0x80010000}), err);
    // Some bounds break two rules and fix which is named. 0x1002 is aligned neither to a page nor
    // to an instruction, and the instruction is reported. 0x1F1000 exceeds the file size, but
    // since 0x80010000 + 0x1F1000 is 0x80201000, the end of RAM is reported.
    struct Case {
        uint32_t n;
        const char* error;  // nullptr: accepted
        uint32_t t_size_after;
    } cases[] = {
        {0x2000, nullptr, 0x1800},  // the page-rounded reservation, nothing changes
        {0x1800, nullptr, 0x1800},
        {0x1000, nullptr, 0x1000},  // page-aligned truncation
        {0x1400, "truncated game.text_size 0x1400 must be 4 KiB page-aligned", 0},
        {0x3000, "game.text_size 0x3000 exceeds PS-X EXE size 0x1800 and is not its canonical page-rounded reservation", 0},
        {0, "game.text_size must be nonzero", 0},
        {0x1002, "game.text_size 0x1002 is not instruction-aligned", 0},
        {0x1F1000, "game.text_size 0x1F1000 extends past PS1 RAM", 0},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, because an accepted bound changes both the header
        // and the code.
        PS1Executable exe = base;
        std::string e;
        const bool ok = apply_static_analysis_bound(exe, c.n, e);
        EXPECT_EQ(ok, c.error == nullptr) << c.n;
        if (c.error) {
            EXPECT_EQ(e, c.error);
            // A refused bound must leave the header size as it was.
            EXPECT_EQ(exe.header.t_size, 0x1800u);
        } else {
            EXPECT_EQ(exe.header.t_size, c.t_size_after);
            EXPECT_EQ(exe.code.size(), c.t_size_after);
        }
    }
    // With a bound of 0x1000 the kept range ends at 0x80011000, exclusive, so an entry point at
    // exactly that address is cut off.
    PS1Executable exe = *PS1ExeParser::parse_buffer(make_exe({0x80010000, 0x2000, 0x80011000}), err);
    EXPECT_FALSE(apply_static_analysis_bound(exe, 0x1000, err));
    EXPECT_EQ(err, "game.text_size 0x1000 excludes entry_pc 0x80011000");
    exe = *PS1ExeParser::parse_buffer(make_exe({0x80010000, 0x2000, 0x80010000}), err);
    // The bound would fit within the remaining 8191 bytes, but a payload that disagrees with its
    // header is refused before anything is cut.
    exe.code.pop_back();
    EXPECT_FALSE(apply_static_analysis_bound(exe, 0x1000, err));
    EXPECT_EQ(err, "cannot apply analysis bound: EXE payload is 8191 bytes, header is 8192");
}
