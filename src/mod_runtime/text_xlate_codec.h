// The text codecs of the translation module, free of its state: the key hash of a source text,
// the hexadecimal byte and pixel strings of the table files, reading a Shift-JIS string out of
// guest RAM, the test that a string is worth capturing, and the two ways a UTF-8 translation is
// turned into the game's text: a byte string for the scratch copy the game is pointed at, and
// 16-bit code units for text patched in place.
//
// The game's text is Shift-JIS: a lead byte 0x81..0x9F or 0xE0..0xFC followed by a trail byte
// 0x40..0x7E or 0x80..0xFC is one double-byte character; 0x20..0x7E and the half-width kana
// 0xA1..0xDF are single-byte characters. Strings end in a zero byte (nul) or in the two bytes
// 0xFF 0xFF (ffff). Text patched in place is written in the game's 16-bit units, low byte first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace text_xlate {

// The terminator of a text record.
enum class Term : uint8_t { none = 0, nul = 1, ffff = 2 };

constexpr uint32_t k_ram_bytes = 0x200000;   // main RAM, mirrored through the low 8 MiB
constexpr size_t k_record_max = 512;          // longest string read out of guest RAM
constexpr uint16_t k_unit_blank = 0x8140;     // the full-width blank
constexpr uint16_t k_unit_line = 0xFFFE;      // line break in text patched in place
constexpr uint16_t k_unit_form = 0xFC30;      // the game's form feed code
constexpr uint16_t k_unit_return = 0xFC10;    // the game's carriage return code

// Whether a guest address is in main RAM (any segment, any mirror); its byte is then at RAM
// offset `addr & (k_ram_bytes - 1)`.
inline bool in_main_ram(uint32_t addr) { return (addr & 0x1F800000u) == 0; }
inline uint32_t ram_offset(uint32_t addr) { return addr & (k_ram_bytes - 1); }

inline bool sj_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool sj_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// 64-bit FNV-1a of the bytes, with this module's own offset basis: the key of a source text.
uint64_t key_hash(const uint8_t* bytes, size_t n);
inline uint64_t key_hash(const std::vector<uint8_t>& b) { return key_hash(b.data(), b.size()); }

// A hexadecimal byte string: pairs of digits (either case), high digit first; one digit left at
// the end is ignored. Any other character makes the whole value empty.
std::vector<uint8_t> parse_hex_bytes(std::string_view text);
// A pixel string: the bytes of parse_hex_bytes taken two at a time, low byte first. An odd
// number of bytes, or none, gives no pixels.
std::vector<uint16_t> parse_hex_pixels(std::string_view text);
// A table's "term": "ffff" or "FFFF" is ffff, "none" none, anything else (and no value) nul.
Term parse_term(const std::string* text);

// A string read out of guest RAM.
struct Record {
    uint8_t bytes[k_record_max];
    size_t len = 0;          // without the terminator
    Term term = Term::nul;   // nul or ffff
};

// Reads the string at guest address v from `ram` (the 2 MiB of main RAM). False when no
// terminator comes within the first 512 bytes, or the string holds fewer than two double-byte
// characters and fewer than three characters. A byte outside main RAM ends the string as nul.
bool sj_read_record(const uint8_t* ram, uint32_t v, Record& out);
// Whether the string at v starts right after a terminator (or at the start of RAM).
bool sj_starts_after_terminator(const uint8_t* ram, uint32_t v);
// Whether a string of n bytes looks like Japanese text worth recording: enough common kanji
// and kana, at least two kana or full-width letters, and mostly double-byte.
bool sj_capture_worthy(const uint8_t* s, size_t n);
// Whether a nul-terminated string may be replaced: it holds no control byte other than 0x0A and
// 0x10 outside its double-byte characters.
bool sj_plain_text(const uint8_t* s, size_t n);

// The translation as Shift-JIS bytes: letters, digits and the listed punctuation as their
// full-width codes, everything else as the full-width blank; line feed, form feed and carriage
// return stay single bytes. Codes high byte first, or low byte first when `low_first`.
std::vector<uint8_t> sj_transcode(std::string_view utf8, bool low_first);
// The game's control codes for a transcoded text ending in `term`: with ffff a line feed becomes
// 0xFE 0xFF; otherwise it is dropped. Form feed and carriage return become 0x30 0xFC and
// 0x10 0xFC.
std::vector<uint8_t> sj_control_codes(const std::vector<uint8_t>& text, Term term);

// How control characters become units in text patched in place.
enum class UnitStyle {
    message,  // line feed, form feed and carriage return become the game's control units
    label,    // every character below 0x20 becomes the blank
};
// The translation as the game's 16-bit units (characters mapped as by sj_transcode).
std::vector<uint16_t> encode_units(std::string_view utf8, UnitStyle style);

}  // namespace text_xlate
