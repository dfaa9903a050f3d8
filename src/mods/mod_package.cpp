// The value rules of the mod system: ids, option values, ordered_integer constraints, the hex
// text of guards, value encodings and lowercase SHA-256 texts. Every reader and editor of the mod
// system goes through these, so a value the manifest reader accepts is one the editors and the
// resolver accept too.
#include "mods/mod_package.h"

#include <charconv>

#include "disc/psx_sha256.h"

namespace VantrelixV4 {

namespace {

// The limit is inclusive: valid_id accepts an id of 96 bytes and refuses one of 97.
constexpr size_t kMaxIdLength = 96;

// MIPS opcodes (bits 26-31) of the two instructions that build a 32-bit constant.
constexpr uint32_t kOpLui = 0x0F;
constexpr uint32_t kOpOri = 0x0D;

constexpr char kHexDigits[] = "0123456789abcdef";

// Takes either letter case and signals a non-digit with -1, which parse_hex_bytes tests for before
// it combines digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Both passes of parse_hex_bytes use this test, so the digits counted are exactly the characters
// that are later paired.
bool hex_ignored(char c) {
    return c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Assembles the word byte by byte, so p needs no alignment. The top byte is widened to unsigned
// before its shift, because 0x80 or more shifted by 24 as an int would reach the sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

}  // namespace

bool valid_id(const std::string& text) {
    if (text.empty() || text.size() > kMaxIdLength) return false;
    // front() and back() need the non-empty text ensured above. Only the ends are tested, so
    // "a..b" passes while "." and ".." do not.
    if (text.front() == '.' || text.back() == '.') return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The result points into package.features, so it stays valid only while that vector is neither
// changed nor destroyed.
const ModFeature* find_feature(const ModPackage& package, const std::string& feature_id) {
    for (const ModFeature& f : package.features)
        if (f.id == feature_id) return &f;
    return nullptr;
}

// Both ids are compared because an option id is unique only within its feature. The pointer lives
// as long as the element in package.options.
const ModOption* find_option(const ModPackage& package, const std::string& feature_id, const std::string& option_id) {
    for (const ModOption& o : package.options)
        if (o.feature == feature_id && o.id == option_id) return &o;
    return nullptr;
}

bool parse_canonical_int64(const std::string& text, int64_t& out) {
    int64_t v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v, 10);
    // from_chars stops quietly at the first character it cannot use, so "12x" is caught by the end
    // check; empty and out-of-range texts are caught by the error code.
    if (ec != std::errc() || ptr != end) return false;
    if (std::to_string(v) != text) return false;  // "+1", "01", "-0" print differently
    out = v;
    return true;
}

bool valid_option_value(const ModOption& option, const std::string& value) {
    switch (option.type) {
        case ModOptionType::boolean:
            return value == "true" || value == "false";
        case ModOptionType::choice:
            for (const ModChoice& c : option.choices)
                if (c.value == value) return true;
            return false;
        case ModOptionType::integer: {
            int64_t v = 0;
            if (!parse_canonical_int64(value, v)) return false;
            // The step test must precede the modulo below: a zero step would divide by zero, and a
            // negative one would turn into a huge unsigned divisor.
            if (v < option.min || v > option.max || option.step < 1) return false;
            // Subtracts as unsigned because the distance from min can exceed the signed range.
            // With min -10 and step 5, the value 5 gives 15 % 5 = 0 and passes, while 7 gives 17 %
            // 5 = 2 and fails.
            return (uint64_t(v) - uint64_t(option.min)) % uint64_t(option.step) == 0;
        }
    }
    return false;
}

bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModValueLookup& value,
                          std::string* reason) {
    if (constraint.kind != ModConstraintKind::ordered_integer) return false;
    const auto label = [&](const std::string& id) {
        // An option the package does not declare is named by its bare id in the message.
        const ModOption* o = find_option(package, constraint.feature, id);
        return o ? o->label : id;
    };
    const bool up = constraint.direction == ModConstraintDirection::nondecreasing;
    // Comparing neighbours is enough, as the order carries along the list: nondecreasing 2, 5, 4
    // fails at the pair 5, 4. Equal neighbours pass in both directions. Writing i + 1 on the left
    // avoids the wraparound that size() - 1 would have on an empty list.
    for (size_t i = 0; i + 1 < constraint.options.size(); ++i) {
        const std::string& a = constraint.options[i];
        const std::string& b = constraint.options[i + 1];
        int64_t va = 0, vb = 0;
        if (!parse_canonical_int64(value(a), va) || !parse_canonical_int64(value(b), vb)) {
            if (reason) *reason = "constraint references a non-integer value";
            return false;
        }
        if (up ? va > vb : va < vb) {
            if (reason)
                *reason = label(a) + (up ? " must be less than or equal to " : " must be greater than or equal to ") +
                          label(b);
            return false;
        }
    }
    return true;
}

bool parse_hex_bytes(const std::string& text, ModBytes& out) {
    // Counting comes first so that an odd digit count is refused before out is cleared.
    size_t digits = 0;
    for (const char c : text)
        if (!hex_ignored(c)) ++digits;
    if (digits % 2 != 0) return false;
    out.clear();
    // Holds the pending upper digit, or -1 between pairs. For "4f" it becomes 4, then 4 << 4 | 15
    // stores 0x4f. The even count means nothing is pending when the loop ends.
    int high = -1;
    for (const char c : text) {
        if (hex_ignored(c)) continue;
        const int v = hex_value(c);
        if (v < 0) return false;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    return true;
}

size_t encoding_width(ModValueEncoding encoding) {
    switch (encoding) {
        case ModValueEncoding::u8: return 1;
        case ModValueEncoding::u16le: return 2;
        case ModValueEncoding::u32le: return 4;
        case ModValueEncoding::mips_lui_ori_u32: return 8;
    }
    return 0;
}

// Not derivable from encoding_width: the LUI/ORI pair spans 8 bytes but carries only two 16-bit
// immediates, hence a 32-bit maximum.
uint64_t encoding_max(ModValueEncoding encoding) {
    switch (encoding) {
        case ModValueEncoding::u8: return 0xFFu;
        case ModValueEncoding::u16le: return 0xFFFFu;
        case ModValueEncoding::u32le:
        case ModValueEncoding::mips_lui_ori_u32: return 0xFFFFFFFFu;
    }
    return 0;
}

bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend) {
    int64_t lo = 0, hi = 0;
    // Checking the two ends covers every value between them. For u8 with range 0 to 250, addend 5
    // gives 255 and fits, 6 gives 256 and does not, and -1 fails because the low end drops below
    // 0.
    if (__builtin_add_overflow(option.min, addend, &lo) || __builtin_add_overflow(option.max, addend, &hi)) return false;
    return lo >= 0 && hi >= 0 && uint64_t(hi) <= encoding_max(encoding);
}

// The caller must supply 8 readable bytes. For example, the words 0x3C081234 and 0x35085678 pass:
// opcodes 0x0F and 0x0D, with register 8 as the LUI target and as both ORI source and target.
bool linked_lui_ori_pair(const uint8_t* p) {
    const uint32_t w0 = le32(p), w1 = le32(p + 4);
    const uint32_t reg = (w0 >> 16) & 31;
    // Register 0 is refused because on MIPS it always reads as zero and cannot hold the constant.
    if ((w0 >> 26) != kOpLui || ((w0 >> 21) & 31) != 0 || reg == 0) return false;
    return (w1 >> 26) == kOpOri && ((w1 >> 21) & 31) == reg && ((w1 >> 16) & 31) == reg;
}

// Uppercase digits are refused, so equal digests have equal texts and can be compared as strings.
bool is_lower_sha256(const std::string& text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string hex_bytes(const uint8_t* data, size_t size) {
    std::string s;
    s.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // The high half goes first and zeros are kept, so 0x0a becomes "0a" and the text is always
        // twice the byte count.
        s += kHexDigits[data[i] >> 4];
        s += kHexDigits[data[i] & 15];
    }
    return s;
}

std::string hex_bytes(const ModBytes& bytes) { return hex_bytes(bytes.data(), bytes.size()); }

std::string fingerprint_text(const void* data, size_t size) {
    // The 32 digest bytes become 64 digits, a text that is_lower_sha256 accepts.
    uint8_t digest[32];
    psx_sha256_compute(data, size, digest);
    return hex_bytes(digest, sizeof(digest));
}

}  // namespace VantrelixV4
