// Text codecs of the translation module (see text_xlate_codec.h). The character mapping is the
// one thing both output forms share: decode_utf8 yields code points (or "blank" for a byte that
// starts no sequence), and sjis_code maps a code point to its full-width Shift-JIS code.
#include "mod_runtime/text_xlate_codec.h"

namespace text_xlate {

namespace {

// The offset basis differs from the published FNV-1a one (0xCBF29CE484222325): the tables the
// translators write are keyed with this value.
constexpr uint64_t k_fnv_basis = 0x14650FB0739D0383ull;
constexpr uint64_t k_fnv_prime = 0x100000001B3ull;

// A byte that does not start a UTF-8 sequence, or a sequence cut by the end of the text.
constexpr uint32_t k_bad_sequence = 0xFFFFFFFFu;

// Shift-JIS codes of ASCII 0x21..0x5F that are not digits or capitals. '#', '\' and '^' have no
// full-width form in the game's font and become the blank.
constexpr uint16_t k_punct[0x60 - 0x21] = {
    0x8149, 0x8168, 0x8140, 0x8190, 0x8193, 0x8195, 0x8166, 0x8169,  // ! " # $ % & ' (
    0x816A, 0x8196, 0x817B, 0x8143, 0x817C, 0x8144, 0x815E,          // ) * + , - . /
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                    // 0-9 (mapped apart)
    0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148, 0x8197,          // : ; < = > ? @
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // A-Z
    0x816D, 0x8140, 0x816E, 0x8140, 0x8151,                          // [ \ ] ^ _
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one UTF-8 sequence of one to three bytes at s[i]; continuation bytes are taken without
// validation. Returns the code point (k_bad_sequence for a byte that starts none) and the bytes used.
uint32_t decode_utf8(std::string_view s, size_t i, size_t& used) {
    const uint8_t c = uint8_t(s[i]);
    used = 1;
    if (c < 0x80) return c;
    size_t n = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0Fu;
    } else {
        return k_bad_sequence;
    }
    if (s.size() - i < n) return k_bad_sequence;
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (uint8_t(s[i + k]) & 0x3Fu);
    used = n;
    return cp;
}

// The full-width Shift-JIS code of a code point (line controls excluded).
uint16_t sjis_code(uint32_t cp) {
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp = cp - 0xFF01 + 0x21;  // full-width forms fold to ASCII
    if (cp >= 'A' && cp <= 'Z') return uint16_t(0x8260 + (cp - 'A'));
    if (cp >= 'a' && cp <= 'z') return uint16_t(0x8281 + (cp - 'a'));
    if (cp >= '0' && cp <= '9') return uint16_t(0x824F + (cp - '0'));
    if (cp >= 0x21 && cp <= 0x5F) return k_punct[cp - 0x21];
    return k_unit_blank;
}

bool line_control(uint32_t cp) { return cp == 0x0A || cp == 0x0C || cp == 0x0D; }

// Calls emit(cp) for each character of the text; a bad sequence comes as k_bad_sequence.
template <class Emit> void for_each_char(std::string_view s, Emit emit) {
    for (size_t i = 0; i < s.size();) {
        size_t used = 1;
        const uint32_t cp = decode_utf8(s, i, used);
        emit(cp);
        i += used;
    }
}

}  // namespace

uint64_t key_hash(const uint8_t* bytes, size_t n) {
    uint64_t h = k_fnv_basis;
    for (size_t i = 0; i < n; ++i) {
        h ^= bytes[i];
        h *= k_fnv_prime;
    }
    return h;
}

std::vector<uint8_t> parse_hex_bytes(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(uint8_t(hi << 4 | lo));
    }
    // The odd digit left over is ignored, but it still has to be a digit.
    if (text.size() % 2 && hex_digit(text.back()) < 0) return {};
    return out;
}

std::vector<uint16_t> parse_hex_pixels(std::string_view text) {
    const std::vector<uint8_t> b = parse_hex_bytes(text);
    if (b.empty() || b.size() % 2) return {};
    std::vector<uint16_t> out(b.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint16_t(b[2 * i] | b[2 * i + 1] << 8);
    return out;
}

Term parse_term(const std::string* text) {
    if (!text) return Term::nul;
    if (*text == "ffff" || *text == "FFFF") return Term::ffff;
    if (*text == "none") return Term::none;
    return Term::nul;
}

bool sj_read_record(const uint8_t* ram, uint32_t v, Record& out) {
    size_t i = 0, chars = 0, doubles = 0;
    auto byte_at = [ram](uint32_t a) { return ram[ram_offset(a)]; };
    for (;;) {
        if (i >= k_record_max) return false;  // no terminator within the first 512 bytes
        const uint32_t a = v + uint32_t(i);
        if (!in_main_ram(a) || byte_at(a) == 0) {
            out.term = Term::nul;
            break;
        }
        const uint8_t b = byte_at(a);
        const bool next_in_ram = in_main_ram(a + 1);
        if (b == 0xFF && next_in_ram && byte_at(a + 1) == 0xFF) {
            out.term = Term::ffff;
            break;
        }
        if (sj_lead(b) && next_in_ram && sj_trail(byte_at(a + 1))) {
            // The pair ends at byte 512 at the latest, so the terminator cannot come in time.
            if (i + 2 >= k_record_max) return false;
            out.bytes[i] = b;
            out.bytes[i + 1] = byte_at(a + 1);
            i += 2;
            ++doubles;
            ++chars;
            continue;
        }
        out.bytes[i++] = b;
        if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF)) ++chars;
    }
    out.len = i;
    return doubles >= 2 || chars >= 3;
}

bool sj_starts_after_terminator(const uint8_t* ram, uint32_t v) {
    const uint32_t p1 = v - 1, p2 = v - 2;
    if (!in_main_ram(p1)) return true;
    const uint8_t b1 = ram[ram_offset(p1)];
    if (b1 == 0) return true;
    return b1 == 0xFF && in_main_ram(p2) && ram[ram_offset(p2)] == 0xFF;
}

bool sj_capture_worthy(const uint8_t* s, size_t n) {
    if (n <= 3) return false;
    uint64_t doubles = 0, common = 0, kana = 0;
    for (size_t i = 0; n - i >= 2;) {
        const uint8_t lead = s[i], trail = s[i + 1];
        if (!(sj_lead(lead) && sj_trail(trail))) {
            ++i;
            continue;
        }
        ++doubles;
        if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA))
            ++common;
        if (lead == 0x83 || (lead == 0x82 && trail >= 0x4F)) ++kana;
        i += 2;
    }
    return kana >= 2 && doubles >= 1 && 5 * common >= 4 * doubles && 4 * common >= n;
}

bool sj_plain_text(const uint8_t* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = s[i];
        if (sj_lead(b) && i + 1 < n && sj_trail(s[i + 1])) {
            ++i;
            continue;
        }
        if (b < 0x20 && b != 0x0A && b != 0x10) return false;
    }
    return true;
}

std::vector<uint8_t> sj_transcode(std::string_view utf8, bool low_first) {
    std::vector<uint8_t> out;
    out.reserve(utf8.size() * 2);
    for_each_char(utf8, [&](uint32_t cp) {
        if (line_control(cp)) {
            out.push_back(uint8_t(cp));
            return;
        }
        const uint16_t code = cp == k_bad_sequence ? k_unit_blank : sjis_code(cp);
        const uint8_t hi = uint8_t(code >> 8), lo = uint8_t(code);
        out.push_back(low_first ? lo : hi);
        out.push_back(low_first ? hi : lo);
    });
    return out;
}

std::vector<uint8_t> sj_control_codes(const std::vector<uint8_t>& text, Term term) {
    std::vector<uint8_t> out;
    out.reserve(text.size() + 8);
    for (const uint8_t b : text) {
        if (b == 0x0A) {
            if (term == Term::ffff) out.insert(out.end(), {0xFE, 0xFF});
        } else if (b == 0x0C) {
            out.insert(out.end(), {0x30, 0xFC});
        } else if (b == 0x0D) {
            out.insert(out.end(), {0x10, 0xFC});
        } else {
            out.push_back(b);
        }
    }
    return out;
}

std::vector<uint16_t> encode_units(std::string_view utf8, UnitStyle style) {
    std::vector<uint16_t> out;
    out.reserve(utf8.size());
    for_each_char(utf8, [&](uint32_t cp) {
        if (cp == k_bad_sequence || (style == UnitStyle::label && cp < 0x20)) out.push_back(k_unit_blank);
        else if (cp == 0x0A && style == UnitStyle::message) out.push_back(k_unit_line);
        else if (cp == 0x0C && style == UnitStyle::message) out.push_back(k_unit_form);
        else if (cp == 0x0D && style == UnitStyle::message) out.push_back(k_unit_return);
        else out.push_back(sjis_code(cp));
    });
    return out;
}

}  // namespace text_xlate
