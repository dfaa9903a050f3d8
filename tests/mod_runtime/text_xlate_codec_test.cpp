// The translation module's text codecs: key hash, hexadecimal strings, reading strings out of
// RAM, capture-worthiness, transcoding and the in-place code units.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mod_runtime/text_xlate_codec.h"

using namespace text_xlate;
using Bytes = std::vector<uint8_t>;

namespace {

// Length comes from strlen, so the terminating zero is left out and a text cannot hold a zero
// byte; cases that need one spell out their bytes as an initializer list.
Bytes bytes(const char* s) { return Bytes(s, s + std::strlen(s)); }

TEST(XlateCodec, KeyHashIsFnv1aWithTheModulesBasis) {
    // The usual FNV-1a steps, xor a byte and then multiply, start here from a basis other than the
    // standard 64-bit one. A stock FNV-1a routine therefore yields different keys and cannot
    // replace key_hash.
    EXPECT_EQ(key_hash(bytes("abc")), 0xE16801510DB89EFDull);
    EXPECT_EQ(key_hash(Bytes{}), 0x14650FB0739D0383ull) << "an empty text hashes to the basis";
    EXPECT_NE(key_hash(bytes("abd")), key_hash(bytes("abc")));
}

TEST(XlateCodec, HexBytesAndPixels) {
    // One bad character discards the whole value, not just its own pair: "814g" does not keep
    // 0x81. A dropped odd digit still has to be hexadecimal, which is why "81408" parses and "8140
    // " does not.
    struct Case {
        const char* text;
        Bytes want;
    } cases[] = {
        {"8140", {0x81, 0x40}},
        {"81408", {0x81, 0x40}},  // the odd digit is ignored
        {"aBcD", {0xAB, 0xCD}},
        {"81 40", {}},            // a blank empties the value
        {"814g", {}},
        {"8140 ", {}},            // also as the odd character
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_hex_bytes(c.text), c.want) << c.text;
    // Bytes 00 80 pair up as 0x8000 and ff 7f as 0x7FFF.
    EXPECT_EQ(parse_hex_pixels("0080ff7f"), (std::vector<uint16_t>{0x8000, 0x7FFF})) << "low byte first";
    EXPECT_TRUE(parse_hex_pixels("008000").empty()) << "an odd number of bytes gives no pixels";
    EXPECT_TRUE(parse_hex_pixels("").empty());
}

// parse_term takes a pointer so that a missing name can be passed as null. Null and an unknown
// name both fall back to Term::nul instead of reporting an error.
TEST(XlateCodec, TerminatorNames) {
    const std::string ffff = "ffff", FFFF = "FFFF", none = "none", NUL = "NUL", other = "x";
    EXPECT_EQ(parse_term(&ffff), Term::ffff);
    EXPECT_EQ(parse_term(&FFFF), Term::ffff);
    EXPECT_EQ(parse_term(&none), Term::none);
    EXPECT_EQ(parse_term(&NUL), Term::nul);
    EXPECT_EQ(parse_term(&other), Term::nul);
    EXPECT_EQ(parse_term(nullptr), Term::nul);
}

// A RAM image with `text` at RAM offset `off`.
struct Ram {
    // RAM starts out as zeros, so a text put here is ended by a zero byte unless it brings its own
    // end or touches the end of RAM.
    std::vector<uint8_t> mem = std::vector<uint8_t>(k_ram_bytes, 0);
    // `off` is an offset into `mem`, not a guest address, and nothing checks it: off + b.size()
    // must not exceed k_ram_bytes.
    void put(uint32_t off, const Bytes& b) { std::memcpy(mem.data() + off, b.data(), b.size()); }
};

// The rows fit a minimum of three single-byte characters or two double-byte ones; a pair plus one
// letter meets neither. What is not counted still takes up length: 'a', 0x0A, 'b', 'c' counts
// three letters but has length 4.
TEST(XlateCodec, ReadingRecords) {
    struct Case {
        const char* what;
        Bytes text;  // at 0x80001000, followed by zeros unless it brings its own end
        bool accepted;
        // The terminator is not part of the length: "abc" followed by FF FF gives 3. In rejected
        // rows this field and `term` are only fillers and are not compared.
        size_t len;
        Term term;
    } cases[] = {
        {"three ASCII letters", bytes("abc"), true, 3, Term::nul},
        {"two ASCII letters", bytes("ab"), false, 0, Term::nul},
        {"two double-byte characters", {0x82, 0xA0, 0x82, 0xA2}, true, 4, Term::nul},
        {"one double-byte character and one letter", {0x82, 0xA0, 'a'}, false, 0, Term::nul},
        {"ffff terminator", {'a', 'b', 'c', 0xFF, 0xFF, 'x'}, true, 3, Term::ffff},
        {"a lone 0xFF is copied, not counted", {'a', 0xFF, 'b', 0}, false, 0, Term::nul},
        {"control bytes are copied, not counted", {'a', 0x0A, 'b', 'c', 0}, true, 4, Term::nul},
        {"a lead byte without trail counts nothing", {0x82, 0x20, 'a', 'b', 0}, true, 4, Term::nul},
        {"half-width kana count", {0xB1, 0xB2, 0xB3, 0}, true, 3, Term::nul},
    };
    // Each row gets fresh RAM, so a shorter text is not followed by the remains of a longer one.
    for (const Case& c : cases) {
        Ram ram;
        ram.put(0x1000, c.text);
        Record r;
        const bool ok = sj_read_record(ram.mem.data(), 0x80001000u, r);
        EXPECT_EQ(ok, c.accepted) << c.what;
        // The record is looked at only after an accepted read; what it holds after a refusal is
        // not part of the test.
        if (!ok || !c.accepted) continue;
        EXPECT_EQ(r.len, c.len) << c.what;
        EXPECT_EQ(r.term, c.term) << c.what;
        EXPECT_EQ(Bytes(r.bytes, r.bytes + r.len), Bytes(c.text.begin(), c.text.begin() + long(c.len))) << c.what;
    }
}

TEST(XlateCodec, RecordLengthLimit) {
    // The terminator must lie within the first 512 bytes. With 511 letters the zero is at index
    // 511 and is still found; with 512 it is at index 512, too late.
    for (const size_t n : {511u, 512u}) {
        Ram ram;
        ram.put(0x2000, Bytes(n, 'a'));
        Record r;
        EXPECT_EQ(sj_read_record(ram.mem.data(), 0x80002000u, r), n == 511) << n << " bytes before the zero";
    }
    // A double-byte character whose pair would reach byte 512 cannot end in time.
    Ram ram;
    Bytes text(512, 'a');
    text[510] = 0x82;
    text[511] = 0xA0;
    ram.put(0x2000, text);
    Record r;
    EXPECT_FALSE(sj_read_record(ram.mem.data(), 0x80002000u, r));
}

TEST(XlateCodec, RecordAtTheEndOfRam) {
    // 0x807FFFFD..0x807FFFFF are the last bytes of the RAM mirror; the next address is not RAM.
    Ram ram;
    ram.put(k_ram_bytes - 3, bytes("abc"));
    Record r;
    ASSERT_TRUE(sj_read_record(ram.mem.data(), 0x807FFFFDu, r));
    EXPECT_EQ(r.len, 3u);
    // Reaching the end of RAM counts as a nul ending, not as a failure.
    EXPECT_EQ(r.term, Term::nul);
}

TEST(XlateCodec, StartsAfterTerminator) {
    Ram ram;
    ram.put(0x100, {0x00, 'a'});
    ram.put(0x200, {0xFF, 0xFF, 'a'});
    ram.put(0x300, {0x20, 0xFF, 'a'});
    ram.put(0x400, {'x', 'a'});
    // One zero before the address is enough, but 0xFF ends a string only as a pair: 0x80000202 has
    // FF FF before it, while 0x80000302 has 20 FF.
    EXPECT_TRUE(sj_starts_after_terminator(ram.mem.data(), 0x80000101u));
    EXPECT_TRUE(sj_starts_after_terminator(ram.mem.data(), 0x80000202u));
    EXPECT_FALSE(sj_starts_after_terminator(ram.mem.data(), 0x80000302u));
    EXPECT_FALSE(sj_starts_after_terminator(ram.mem.data(), 0x80000401u));
    EXPECT_TRUE(sj_starts_after_terminator(ram.mem.data(), 0x80000000u)) << "v - 1 is not RAM";
}

// The rows bracket two demands: at least two kana or full-width letters, and enough of them in the
// whole text. Two letters among four pairs pass; two kana against three uncommon pairs fail, and
// so do two kana (four bytes) beside five ASCII bytes.
TEST(XlateCodec, CaptureWorthiness) {
    struct Case {
        const char* what;
        Bytes text;
        bool worthy;
    } cases[] = {
        {"hiragana", {0x82, 0xB1, 0x82, 0xF1, 0x82, 0xC9, 0x82, 0xBF, 0x82, 0xCD}, true},
        {"katakana", {0x83, 0x41, 0x83, 0x43}, true},
        {"three bytes are never worthy", {0x83, 0x41, 0x83}, false},
        {"one kana is not enough", {0x83, 0x41, 0x88, 0x9F}, false},
        {"kanji only (no kana)", {0x88, 0x9F, 0x88, 0xA0, 0x88, 0xA1}, false},
        {"ASCII", bytes("hello world"), false},
        {"kana in too much ASCII", {0x83, 0x41, 0x83, 0x43, 'a', 'b', 'c', 'd', 'e'}, false},
        {"full-width digits count as letters", {0x82, 0x4F, 0x82, 0x50, 0x82, 0x40, 0x82, 0x41}, true},
        {"0x82 with a trail below 0x4F is no letter", {0x82, 0x40, 0x82, 0x41, 0x82, 0x4E, 0x82, 0x4F}, false},
        {"lead 0xE0..0xEA is common, never kana", {0x83, 0x41, 0xE0, 0x40, 0xE0, 0x41}, false},
        {"uncommon leads outweigh", {0x83, 0x41, 0x83, 0x42, 0x84, 0x40, 0x84, 0x41, 0x84, 0x42}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(sj_capture_worthy(c.text.data(), c.text.size()), c.worthy) << c.what;
}

TEST(XlateCodec, PlainTextForNulStrings) {
    // The temporary vector lives until the end of the full expression, so its data() stays valid
    // during the call.
    EXPECT_TRUE(sj_plain_text(bytes("ab\ncd\x10").data(), 6));
    EXPECT_FALSE(sj_plain_text(bytes("ab\x01").data(), 3));
    // 0x40 is the lowest Shift-JIS trail byte, so it belongs to the pair here and is not read as
    // '@'.
    const Bytes pair_with_low_trail = {0x82, 0x40, 'a'};
    EXPECT_TRUE(sj_plain_text(pair_with_low_trail.data(), 3));
    const Bytes lead_then_control = {0x82, 0x05};
    EXPECT_FALSE(sj_plain_text(lead_then_control.data(), 2)) << "0x05 is no trail byte";
}

// Letters and digits run on from their first code: 'Z' is 0x8260 + 25 = 0x8279. What has no
// mapping becomes the full-width space 0x8140, while newline, form feed and carriage return stay
// single bytes.
TEST(XlateCodec, TranscodingTable) {
    struct Case {
        const char* utf8;
        Bytes want;
    } cases[] = {
        {"A", {0x82, 0x60}},
        {"Z", {0x82, 0x79}},
        {"a", {0x82, 0x81}},
        {"z", {0x82, 0x9A}},
        {"0", {0x82, 0x4F}},
        {"9", {0x82, 0x58}},
        {" ", {0x81, 0x40}},
        {"!", {0x81, 0x49}},
        {"\"", {0x81, 0x68}},
        {"#", {0x81, 0x40}},
        {"$", {0x81, 0x90}},
        {"%", {0x81, 0x93}},
        {"&", {0x81, 0x95}},
        {"'", {0x81, 0x66}},
        {"(", {0x81, 0x69}},
        {")", {0x81, 0x6A}},
        {"*", {0x81, 0x96}},
        {"+", {0x81, 0x7B}},
        {",", {0x81, 0x43}},
        {"-", {0x81, 0x7C}},
        {".", {0x81, 0x44}},
        {"/", {0x81, 0x5E}},
        {":", {0x81, 0x46}},
        {";", {0x81, 0x47}},
        {"<", {0x81, 0x83}},
        {"=", {0x81, 0x81}},
        {">", {0x81, 0x84}},
        {"?", {0x81, 0x48}},
        {"@", {0x81, 0x97}},
        {"[", {0x81, 0x6D}},
        {"\\", {0x81, 0x40}},
        {"]", {0x81, 0x6E}},
        {"^", {0x81, 0x40}},
        {"_", {0x81, 0x51}},
        {"`", {0x81, 0x40}},
        {"~", {0x81, 0x40}},
        {"\xEF\xBC\xA1", {0x82, 0x60}},  // U+FF21 full-width A folds to A
        {"\xEF\xBD\x9E", {0x81, 0x40}},  // U+FF5E full-width tilde folds to ~
        {"\xC3\xA9", {0x81, 0x40}},      // é: two-byte sequence, no mapping
        {"\xF0\x9F\x98\x80", {0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40}},  // four-byte: each byte blank
        {"\xE3\x81", {0x81, 0x40, 0x81, 0x40}},  // cut sequence: each byte blank
        {"a\nb", {0x82, 0x81, 0x0A, 0x82, 0x82}},
        {"\x0C\x0D", {0x0C, 0x0D}},
        {"\t", {0x81, 0x40}},
    };
    for (const Case& c : cases) EXPECT_EQ(sj_transcode(c.utf8, false), c.want) << c.utf8;
    // Only pairs are swapped; the newline remains one byte, so the result can have an odd length.
    EXPECT_EQ(sj_transcode("A\n", true), (Bytes{0x60, 0x82, 0x0A})) << "low byte first";
    EXPECT_TRUE(sj_transcode("", false).empty());
}

TEST(XlateCodec, ControlCodesFollowTheTerminator) {
    const Bytes text = {0x82, 0x60, 0x0A, 0x0C, 0x0D};
    // The codes go out low byte first (0xFFFE as FE FF), while the text pair 82 60 passes through
    // unchanged. Under Term::nul the newline is dropped without a replacement.
    EXPECT_EQ(sj_control_codes(text, Term::ffff), (Bytes{0x82, 0x60, 0xFE, 0xFF, 0x30, 0xFC, 0x10, 0xFC}));
    EXPECT_EQ(sj_control_codes(text, Term::nul), (Bytes{0x82, 0x60, 0x30, 0xFC, 0x10, 0xFC}));
}

TEST(XlateCodec, InPlaceUnits) {
    // Units are 16-bit values, one per character here. The message style turns the three control
    // characters into codes; the label style blanks them, keeping the count at six. A tab is blank
    // in both.
    EXPECT_EQ(encode_units("Ab\n\x0C\x0D\t", UnitStyle::message),
              (std::vector<uint16_t>{0x8260, 0x8282, 0xFFFE, 0xFC30, 0xFC10, 0x8140}));
    EXPECT_EQ(encode_units("Ab\n\x0C\x0D\t", UnitStyle::label),
              (std::vector<uint16_t>{0x8260, 0x8282, 0x8140, 0x8140, 0x8140, 0x8140}));
}

}  // namespace
