// Shard names, ".ranges" manifests and the checks on manifest entries.
//
// The manifest reader is a small line machine: bytes go into one fixed line buffer, each complete
// line is judged on its own (length, bytes, kind), and only the entry array grows. The structural
// and delay-slot checks are separate functions because the loader applies them again, entry by
// entry, before an entry becomes a native candidate.
#include "overlay/overlay_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/memory.h"

namespace {

constexpr uint32_t PHYS_MASK = 0x1FFFFFFFu;
constexpr uint32_t RAM_END = 0x200000u;       // physical end of main RAM
constexpr uint32_t KSEG0_RAM = 0x80000000u;
constexpr size_t LINE_KEEP = 159;             // characters of a line the reader keeps
// Only the characters before the first CR are held to this limit, while LINE_KEEP bounds the whole
// line: 128 characters and a CR pass, 129 without a CR fail.
constexpr size_t LINE_MAX_BEFORE_CR = 128;    // longest valid line content
constexpr char kProvenancePrefix[] = "# vantrelix overlay provenance ";
constexpr size_t PROVENANCE_PREFIX_LEN = sizeof kProvenancePrefix - 1;  // 31
static_assert(PROVENANCE_PREFIX_LEN == 31);

// Newline and the terminating 0 are left out, so a skip loop stops at the end of the line buffer.
// CR counts as whitespace, which lets a CRLF line pass rest_blank untrimmed.
inline bool is_ws(char c) { return c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Stops at the first character that is no hex digit, the terminator included, so a short string is
// not read past its end. out is written only once all eight digits have passed.
bool hex8(const char* p, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const int d = hex_value(p[i]);
        if (d < 0) return false;
        v = (v << 4) | uint32_t(d);
    }
    if (out) *out = v;
    return true;
}

// Only whitespace up to the end of the line.
bool rest_blank(const char* p) {
    while (is_ws(*p)) ++p;
    return *p == 0;
}

// MIPS instruction classes the delay-slot rule names.
inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline bool is_jr_jalr(uint32_t w) { return op_of(w) == 0 && ((w & 0x3F) == 8 || (w & 0x3F) == 9); }
// Opcodes 16 to 19 belong to coprocessors 0 to 3; the value 8 in bits 21 to 25 marks their
// branch-on-condition form.
inline bool is_cop_branch(uint32_t w) { return op_of(w) >= 16 && op_of(w) <= 19 && ((w >> 21) & 0x1F) == 8; }
inline bool is_branch_likely_class(uint32_t w) { return op_of(w) >= 20 && op_of(w) <= 23; }
// rt selects the form: 0 BLTZ, 1 BGEZ, 16 BLTZAL, 17 BGEZAL. ranges_delay_slots_hashed refuses
// opcode 1 with another rt.
inline bool is_regimm_branch(uint32_t w) {
    const uint32_t rt = (w >> 16) & 0x1F;
    return op_of(w) == 1 && (rt == 0 || rt == 1 || rt == 16 || rt == 17);
}
// A word with a delay slot.
inline bool has_delay_slot(uint32_t w) {
    return (op_of(w) >= 2 && op_of(w) <= 7) || is_jr_jalr(w) || is_regimm_branch(w);
}
// A word that must not sit in a delay slot.
inline bool bad_in_delay_slot(uint32_t w) {
    // Wider than has_delay_slot: opcode 1 counts whatever its rt, and so do coprocessor branches
    // and opcodes 20 to 23.
    return is_jr_jalr(w) || (op_of(w) >= 1 && op_of(w) <= 7) || is_cop_branch(w) || is_branch_likely_class(w);
}

// The line machine of parse_manifest.
class ManifestReader {
public:
    // The manifest is borrowed and must arrive empty, because the P, F and R rules consult what it
    // already holds.
    explicit ManifestReader(overlay_manifest* out) : out_(out) {}

    void put(char c) {
        if (c == '\n') return end_line();
        // Counting goes on after the buffer is full, so end_line can tell a cut line from a whole
        // one: 200 characters store 159 but leave len_ at 200.
        ++len_;
        if (len_ <= LINE_KEEP) line_[len_ - 1] = c;
        // This holds for ignored lines too. A 0 byte would otherwise end the string functions
        // early and hide the rest of the line.
        if (c == 0 || (unsigned char)c >= 0x80) bad_byte_ = true;
    }

    // Ends the text (a last line without "\n" counts) and applies the whole-manifest checks.
    bool finish() {
        if (len_ > 0) end_line();
        // The empty test must precede the next line, since back() on an empty vector is undefined.
        if (out_of_memory_ || malformed_ || out_->entries.empty()) return false;
        if (!man_structurally_valid(&out_->entries.back())) return false;
        return entries_consistent();
    }

private:
    void end_line() {
        const size_t n = len_;
        // The per-line state is reset before any early return, so the next line starts clean.
        // malformed_ stays set, and finish then rejects the text whatever follows.
        len_ = 0;
        const bool bad = bad_byte_;
        bad_byte_ = false;
        if (n > LINE_KEEP) {
            malformed_ = true;
            return;
        }
        // n is at most 159 here, so the terminator fits in the 160-byte buffer.
        line_[n] = 0;
        const char* cr = static_cast<const char*>(std::memchr(line_, '\r', n));
        if (bad || size_t((cr ? cr : line_ + n) - line_) > LINE_MAX_BEFORE_CR) {
            malformed_ = true;
            return;
        }
        judge_line(n);
    }

    void judge_line(size_t n) {
        const size_t plain = (n > 0 && line_[n - 1] == '\r') ? n - 1 : n;
        if (plain > 30 && std::strncmp(line_, kProvenancePrefix, PROVENANCE_PREFIX_LEN) == 0) {
            return note_provenance(plain);
        }
        const char* p = line_;
        while (is_ws(*p)) ++p;
        const char kind = *p;
        // The letter must stand alone: "Foo" is ignored, while a bare "F" gets through and then
        // fails for want of its fields. An empty line returns on the first test, before p[1] is
        // read.
        if ((kind != 'P' && kind != 'F' && kind != 'R') || !(p[1] == 0 || is_ws(p[1]))) return;
        ++p;
        uint64_t a = 0, b = 0;
        switch (kind) {
            case 'P':
                if (out_->has_pair || !manifest_hex_field(&p, 16, &a) || !rest_blank(p)) {
                    malformed_ = true;
                    return;
                }
                out_->pair = a;
                out_->has_pair = 1;
                return;
            case 'F': {
                if (!manifest_hex_field(&p, 8, &a) || !manifest_hex_field(&p, 8, &b) || !rest_blank(p)) {
                    malformed_ = true;
                    return;
                }
                overlay_manifest_entry e{};
                // The mirrors of one RAM address become a single form: 00010000 and A0010000 both
                // turn into 80010000.
                e.addr = (uint32_t(a) & PHYS_MASK) | KSEG0_RAM;
                e.crc = uint32_t(b);
                e.valid = 1;
                append(e);
                return;
            }
            default: {
                // The return comes before the fields are read, so even a badly formed range is
                // ignored at this point.
                if (out_->entries.empty()) return;  // a range before the first function is ignored
                overlay_manifest_entry& e = out_->entries.back();
                if (!manifest_hex_field(&p, 8, &a) || !manifest_hex_field(&p, 8, &b) || !rest_blank(p) || b == 0 ||
                    e.nranges >= OVERLAY_MAX_RANGES) {
                    malformed_ = true;
                    return;
                }
                // Unlike the F address, the start keeps its segment bits; entries_consistent masks
                // them, man_structurally_valid requires KSEG0.
                e.start[e.nranges] = uint32_t(a);
                e.len[e.nranges] = uint32_t(b);
                ++e.nranges;
                return;
            }
        }
    }

    // Both known values are nine characters, so a valid line is exactly 40 long without its CR. An
    // unknown value or a second provenance line gives -1 but does not make the manifest invalid.
    void note_provenance(size_t plain) {
        static const char kHosted[] = "hosted-v1", kOrphan[] = "orphan-v1";
        int kind = -1;
        if (plain == PROVENANCE_PREFIX_LEN + 9) {
            const char* v = line_ + PROVENANCE_PREFIX_LEN;
            if (std::strncmp(v, kHosted, 9) == 0) kind = 1;
            else if (std::strncmp(v, kOrphan, 9) == 0) kind = 2;
        }
        out_->provenance = provenance_seen_ ? -1 : kind;
        provenance_seen_ = true;
    }

    void append(const overlay_manifest_entry& e) {
        std::vector<overlay_manifest_entry>& v = out_->entries;
        try {
            // Room for 1,024 entries at first, doubled when full.
            if (v.capacity() == 0) v.reserve(1024);
            else if (v.size() == v.capacity()) v.reserve(v.capacity() * 2);
            v.push_back(e);
        } catch (const std::bad_alloc&) {
            // Reading continues, and later R lines may then land on the previous entry; finish
            // refuses the manifest because of this flag.
            out_of_memory_ = true;
        }
    }

    // Every entry has ranges inside RAM that hold its entry address; no two entries share one.
    bool entries_consistent() const {
        const std::vector<overlay_manifest_entry>& v = out_->entries;
        for (size_t i = 0; i < v.size(); ++i) {
            const overlay_manifest_entry& e = v[i];
            if (e.nranges == 0) return false;
            const uint32_t a = e.addr & PHYS_MASK;
            bool inside = false;
            for (int r = 0; r < e.nranges; ++r) {
                const uint32_t s = e.start[r] & PHYS_MASK;
                // Testing s first keeps RAM_END - s from wrapping. Start 801FFFF0 leaves 0x10
                // bytes, so a length of 0x20 is refused.
                if (s >= RAM_END || e.len[r] > RAM_END - s) return false;
                if (a >= s && a - s < e.len[r]) inside = true;
            }
            if (!inside) return false;
        }
        // Duplicate entry addresses: a sorted copy of the physical addresses.
        std::vector<uint32_t> addrs;
        addrs.reserve(v.size());
        for (const overlay_manifest_entry& e : v) addrs.push_back(e.addr & PHYS_MASK);
        std::sort(addrs.begin(), addrs.end());
        return std::adjacent_find(addrs.begin(), addrs.end()) == addrs.end();
    }

    overlay_manifest* out_;
    char line_[LINE_KEEP + 1];
    size_t len_ = 0;
    bool bad_byte_ = false;
    bool malformed_ = false;
    bool out_of_memory_ = false;
    bool provenance_seen_ = false;
};

}  // namespace

extern "C" {

// The exact length makes the fixed offsets valid: two fields give 8+1+8+4 = 21 characters, three
// give 30. A third field is checked but not returned.
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* second) {
    if (!name) return 0;
    const size_t n = std::strlen(name);
    if (n != 21 && n != 30) return 0;
    const size_t fields = n == 21 ? 2 : 3;
    for (size_t f = 0; f < fields; ++f) {
        if (!hex8(name + f * 9, nullptr)) return 0;
        if (f + 1 < fields && name[f * 9 + 8] != '_') return 0;
    }
    if (std::strcmp(name + fields * 9 - 1, ".dll") != 0) return 0;
    // Outputs are filled only after the whole name has passed, so a rejected name leaves them
    // untouched.
    hex8(name, region);
    hex8(name + 9, second);
    return 1;
}

// Works on a local cursor, so a failure changes neither *cursor nor *out. Leading zeros count as
// digits, and "0x10" fails because x is neither a digit nor whitespace.
int manifest_hex_field(const char** cursor, int max_digits, uint64_t* out) {
    const char* p = *cursor;
    while (is_ws(*p)) ++p;
    uint64_t v = 0;
    int digits = 0;
    for (int d; (d = hex_value(*p)) >= 0; ++p) {
        if (++digits > max_digits) return 0;
        v = (v << 4) | uint64_t(d);
    }
    if (digits == 0 || !(*p == 0 || is_ws(*p))) return 0;
    *out = v;
    *cursor = p;
    return 1;
}

int man_structurally_valid(const overlay_manifest_entry* e) {
    if (!e || !e->valid || e->nranges < 1 || e->nranges > OVERLAY_MAX_RANGES) return 0;
    // One mask tests both segment and alignment: it accepts 80000000 to 801FFFFC in steps of four.
    if ((e->addr & 0xFFE00003u) != KSEG0_RAM) return 0;
    bool holds_entry = false;
    for (int r = 0; r < e->nranges; ++r) {
        const uint32_t s = e->start[r], l = e->len[r];
        if (s < KSEG0_RAM || s > 0x801FFFFFu || (s & 3) || (l & 3) || l < 4) return 0;
        if (l > RAM_END - (s & PHYS_MASK)) return 0;
        for (int q = 0; q < r; ++q) {
            // Ranges are half-open, so neighbours may touch: 80010000 with length 0x10 does not
            // overlap a start of 80010010. The bounds checked above keep these sums from wrapping.
            if (s < e->start[q] + e->len[q] && e->start[q] < s + l) return 0;
        }
        // A full word must fit from the entry on: in a range of 0x10 bytes the last accepted
        // offset is 0xC. l is at least 4, so l - 4 cannot wrap.
        if (e->addr >= s && e->addr - s <= l - 4) holds_entry = true;
    }
    return holds_entry ? 1 : 0;
}

int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lens, int count) {
    const uint8_t* ram = memory_get_ram_ptr();
    if (!ram || !starts || !lens || count < 1 || count > OVERLAY_MAX_RANGES) return 0;
    // All ranges are checked before any word is read, because a delay slot may be looked up in a
    // later range than its branch.
    for (int r = 0; r < count; ++r) {
        const uint32_t s = starts[r] & PHYS_MASK;
        if ((s & 3) || (lens[r] & 3) || lens[r] < 4 || s >= RAM_END || lens[r] > RAM_END - s) return 0;
    }
    const auto in_ranges = [&](uint32_t phys) {
        for (int r = 0; r < count; ++r) {
            const uint32_t s = starts[r] & PHYS_MASK;
            if (phys >= s && phys - s < lens[r]) return true;
        }
        return false;
    };
    const auto word_at = [ram](uint32_t phys) {
        uint32_t w;
        std::memcpy(&w, ram + phys, 4);
        return w;
    };
    for (int r = 0; r < count; ++r) {
        const uint32_t s = starts[r] & PHYS_MASK;
        // Each word is judged as an instruction, so data inside a range that looks like a refused
        // form also fails the check.
        for (uint32_t a = s; a - s < lens[r]; a += 4) {
            const uint32_t w = word_at(a);
            // A shortcut: none of the classes tested below has an opcode of 24 or more.
            if (op_of(w) >= 24) continue;
            if (has_delay_slot(w)) {
                const uint32_t slot = a + 4;
                // The order matters: the slot is read only once it is known to lie in RAM and in a
                // range. A branch at 1FFFFC has its slot at 200000 and is refused.
                if (slot > 0x1FFFFCu || !in_ranges(slot) || bad_in_delay_slot(word_at(slot))) return 0;
            } else if (op_of(w) == 1 || is_cop_branch(w) || is_branch_likely_class(w)) {
                return 0;
            }
        }
    }
    return 1;
}
}

bool parse_manifest(const char* path, overlay_manifest* out) {
    *out = overlay_manifest();
    if (!path) return false;
    // O_NONBLOCK and the regular-file test: a FIFO or device under the manifest's name is refused
    // rather than read.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    // The test uses the open descriptor, so it judges the very file that is read below.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    ManifestReader reader(out);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        // The reader keeps its line state between calls, so a line may straddle two buffers.
        for (ssize_t i = 0; i < n; ++i) reader.put(buf[i]);
    }
    close(fd);
    // n is 0 at the end of the file and negative after a read error, so a partly read manifest is
    // never accepted.
    const bool ok = n == 0 && reader.finish();
    // Entries gathered before the failure are dropped, so the caller sees no partial result.
    if (!ok) *out = overlay_manifest();
    return ok;
}

std::string overlay_manifest_text(const overlay_manifest& m) {
    std::string out;
    // The longest line written here, two eight-digit fields with their letter, spaces and newline,
    // takes 20 characters.
    char line[64];
    if (m.has_pair) {
        std::snprintf(line, sizeof line, "P %llX\n", (unsigned long long)m.pair);
        out += line;
    }
    if (m.provenance == 1 || m.provenance == 2)
        out += std::string(kProvenancePrefix) + (m.provenance == 1 ? "hosted-v1" : "orphan-v1") + "\n";
    for (const overlay_manifest_entry& e : m.entries) {
        std::snprintf(line, sizeof line, "F %08X %08X\n", e.addr, e.crc);
        out += line;
        // The R lines must directly follow their F line, since the reader attaches a range to the
        // latest entry.
        for (int i = 0; i < e.nranges; ++i) {
            std::snprintf(line, sizeof line, "R %08X %X\n", e.start[i], e.len[i]);
            out += line;
        }
    }
    return out;
}
