// Text translation: the tables, the per-dispatch capture and replacement, the in-place sweeps, the
// VRAM glyph patches and the report (see text_xlate.h).
//
// One mutex, g_mtx, guards every table, list and string. The two hooks run on the emulation
// thread for every dispatch and every VRAM upload, so they first test atomics that need no lock
// (the enable flags and the pending counters) and take the lock only when there is work; the lock
// is always released before guest registers are changed. Guest RAM is reached through the host
// pointer of main RAM; every address is checked to be in main RAM and masked to its 2 MiB before
// a byte is read or written, so no guest value can move an access outside the RAM array.
#include "mod_runtime/text_xlate.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/toml_flat.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_switch.h"
#include "diagnostics/report_text.h"
#include "core/host_state.h"
#include "gpu/gpu_render.h"
#include "mod_runtime/text_xlate_codec.h"
#include "platform/setting_report.h"

namespace fs = std::filesystem;
using text_xlate::Term;

namespace {

// ---- Records ----

struct XlateEntry {
    std::string text;  // the translation, UTF-8
    Term term = Term::nul;
};

struct MsgInplace {
    uint32_t addr = 0;             // guest address of the source text
    std::vector<uint8_t> src;      // the bytes expected there, without terminator
    std::string text;              // the translation, UTF-8
    Term term = Term::nul;
    bool patched = false;
};

struct GlyphLabel {
    uint32_t addr = 0;             // guest address of the field
    uint32_t width = 0;            // field width in bytes, at least src.size()
    std::vector<uint8_t> src;      // the bytes the field holds before translation
    std::string text;              // the label, UTF-8
    bool patched = false;
};

struct VramPatch {
    int32_t x = 0, y = 0, w = 0, h = 0;  // VRAM rectangle in pixels
    std::vector<uint16_t> src;           // w × h pixels expected, row by row
    std::vector<uint16_t> repl;          // w × h replacement pixels
    uint64_t applied = 0;
};

struct MsgSep {
    uint32_t addr = 0;  // guest address of a full-width blank that becomes a separator
    bool done = false;
};

constexpr size_t k_prefix_max = 96;
struct CaptureRecord {
    uint8_t prefix[k_prefix_max];
    uint8_t prefix_len;  // min(len, 96)
    uint16_t len;        // full length in bytes
    uint32_t addr;       // where it was last seen
    uint32_t pc;         // the function called when it was last seen
    uint32_t ra;         // r31 when it was last seen
    uint32_t frame;      // frame counter when first seen
    uint64_t count;      // times seen
    Term term;           // nul or ffff
    bool translated;     // the table holds its hash
};

constexpr size_t k_inventory_max = 60000;
constexpr uint32_t k_sweep_period = 512;   // dispatches between in-place sweeps
constexpr uint32_t k_scratch_slots = 32;
constexpr uint32_t k_scratch_span = 516;   // bytes a scratch slot covers
constexpr uint32_t k_scratch_below_sp = 0x900;
constexpr uint32_t k_min_stack = 0x80000FFFu;  // a stack at or below this is not the game's
constexpr size_t k_scratch_max_text = 512;
constexpr int k_vram_w = 1024, k_vram_h = 512;

// ---- Module state (g_mtx guards everything but the atomics) ----

std::string g_lang = "en";
std::string g_dir;
std::unordered_map<uint64_t, XlateEntry> g_table;
std::vector<MsgInplace> g_msg_inplace;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<MsgSep> g_msg_seps;
std::unordered_map<uint64_t, CaptureRecord> g_inv;
std::mutex g_mtx;

// Read without the lock as pre-checks by the hooks; written with it held.
std::atomic<int32_t> g_glyph_pending{0}, g_msg_inplace_pending{0}, g_msg_sep_pending{0};
std::atomic<int32_t> g_vram_patch_n{0};
std::atomic<bool> g_apply_armed{false};
std::atomic<bool> g_capture_on{false};
std::atomic<uint64_t> g_calls{0}, g_hits{0};

// The most recent scratch slots: a pointer into one of them is this module's own text.
std::atomic<uint32_t> g_scratch_ring[k_scratch_slots];
std::atomic<uint32_t> g_scratch_pos{0};

int s_low_first = -1;  // PSX_XLATE_LE is "1": transcoded codes low byte first
int s_allow_nul = -1;  // PSX_XLATE_ALLOW_NUL is "1": replace nul strings holding control bytes

bool low_first() {
    if (s_low_first < 0) s_low_first = psx_switch_is("PSX_XLATE_LE", "1");
    return s_low_first == 1;
}
bool allow_nul() {
    if (s_allow_nul < 0) s_allow_nul = psx_switch_is("PSX_XLATE_ALLOW_NUL", "1");
    return s_allow_nul == 1;
}

// PSX_LANG when set and not empty, else null.
const char* env_language() {
    const char* v = psx_switch_text("PSX_LANG");
    return v && *v ? v : nullptr;
}

// A language that turns replacement off (the tables' entries still load, to mark captured text).
bool language_off(const std::string& lang) { return lang.empty() || lang == "jp" || lang == "off"; }

// ---- Guest RAM ----

// Writes n bytes from `bytes` at guest address addr, skipping any byte outside main RAM.
void ram_put(uint8_t* ram, uint32_t addr, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t a = addr + uint32_t(i);
        if (text_xlate::in_main_ram(a)) ram[text_xlate::ram_offset(a)] = bytes[i];
    }
}

// Whether the n bytes from addr are all in main RAM: addr is, and the range ends within the same
// 8 MiB window of RAM mirrors (the windows are 8 MiB aligned and end well below 2^32). Worked out,
// not walked, since a table may give a label a width of up to 4 GiB.
bool range_in_ram(uint32_t addr, size_t n) {
    constexpr uint32_t k_window = 0x800000u;
    return text_xlate::in_main_ram(addr) && n <= k_window - (addr & (k_window - 1));
}

bool ram_equals(const uint8_t* ram, uint32_t addr, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        if (ram[text_xlate::ram_offset(addr + uint32_t(i))] != bytes[i]) return false;
    return true;
}

// Tells code tracking that the n bytes written from addr are text, not changed code. A range
// that runs over the end of a RAM mirror is reported as its two contiguous pieces.
void bless(uint8_t* ram, uint32_t addr, size_t n) {
    for (size_t done = 0; done < n;) {
        const uint32_t a = addr + uint32_t(done), off = text_xlate::ram_offset(a);
        const size_t run = std::min<size_t>(n - done, text_xlate::k_ram_bytes - off);
        if (text_xlate::in_main_ram(a)) dirty_ram_text_bless(off, ram + off, uint32_t(run));
        done += run;
    }
}

std::vector<uint8_t> units_to_bytes(const std::vector<uint16_t>& units) {
    std::vector<uint8_t> out;
    out.reserve(units.size() * 2);
    for (const uint16_t u : units) out.insert(out.end(), {uint8_t(u), uint8_t(u >> 8)});
    return out;
}

// ---- Loading the tables (g_mtx held) ----

// The translation of a record: the active language's key, else "en"; empty when neither is a string.
std::string translation_of(const VantrelixV4::TomlFlatTable& t, const std::string& lang_key) {
    if (const std::string* s = t.str(lang_key)) return *s;
    if (const std::string* s = t.str("en")) return *s;
    return {};
}

uint32_t low32(int64_t v) { return uint32_t(uint64_t(v)); }

struct LoadCounts {
    size_t entries = 0, files = 0;
};

void read_entries(const std::vector<VantrelixV4::TomlFlatTable>& tables, LoadCounts& n) {
    for (const VantrelixV4::TomlFlatTable& t : tables) {
        const std::string* hex = t.str("src_hex");
        if (!hex) continue;
        std::vector<uint8_t> src = text_xlate::parse_hex_bytes(*hex);
        if (src.empty()) continue;
        std::string text = translation_of(t, g_lang);
        if (text.empty()) continue;
        const Term term = text_xlate::parse_term(t.str("term"));
        const int64_t* ram_addr = t.integer("ram_addr");
        if (ram_addr && low32(*ram_addr) != 0) g_msg_inplace.push_back({low32(*ram_addr), src, text, term, false});
        g_table[text_xlate::key_hash(src)] = {std::move(text), term};
        ++n.entries;
    }
}

void read_glyph_labels(const std::vector<VantrelixV4::TomlFlatTable>& tables) {
    for (const VantrelixV4::TomlFlatTable& t : tables) {
        const int64_t* addr = t.integer("addr");
        const std::string* hex = t.str("src_hex");
        if (!addr || !hex) continue;
        std::vector<uint8_t> src = text_xlate::parse_hex_bytes(*hex);
        std::string text = translation_of(t, g_lang);
        if (src.empty() || text.empty() || low32(*addr) == 0) continue;
        const int64_t* w = t.integer("width");
        const uint32_t width = w ? low32(*w) : uint32_t(src.size());
        if (width == 0 || width < src.size()) continue;
        g_glyph_labels.push_back({low32(*addr), width, std::move(src), std::move(text), false});
    }
}

void read_vram_patches(const std::vector<VantrelixV4::TomlFlatTable>& tables) {
    auto int_or = [](const VantrelixV4::TomlFlatTable& t, const char* key, int32_t def) {
        const int64_t* v = t.integer(key);
        return v ? int32_t(low32(*v)) : def;
    };
    for (const VantrelixV4::TomlFlatTable& t : tables) {
        const std::string* hex = t.str("src_hex");
        if (!hex) continue;
        VramPatch p;
        p.x = int_or(t, "x", -1);
        p.y = int_or(t, "y", -1);
        p.w = int_or(t, "w", 0);
        p.h = int_or(t, "h", 0);
        // In 64 bits: a position near the top of the 32-bit range must not wrap into range.
        if (p.x < 0 || p.y < 0 || p.w < 1 || p.h < 1 || int64_t(p.x) + p.w > k_vram_w || int64_t(p.y) + p.h > k_vram_h)
            continue;
        const std::string* repl = t.str(g_lang + "_hex");
        if (!repl) repl = t.str("en_hex");
        if (!repl) continue;
        p.src = text_xlate::parse_hex_pixels(*hex);
        p.repl = text_xlate::parse_hex_pixels(*repl);
        const size_t pixels = size_t(p.w) * size_t(p.h);
        if (p.src.size() != pixels || p.repl.size() != pixels) continue;
        g_vram_patches.push_back(std::move(p));
    }
}

void read_msg_seps(const std::vector<VantrelixV4::TomlFlatTable>& tables) {
    for (const VantrelixV4::TomlFlatTable& t : tables) {
        const int64_t* addr = t.integer("addr");
        if (addr && low32(*addr) != 0) g_msg_seps.push_back({low32(*addr), false});
    }
}

// The table files: regular files named *.toml directly in the directory, by name so that the
// winner among duplicate entries does not depend on the file system's listing order.
std::vector<fs::path> table_files(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code ftype;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".toml") == 0 && it->is_regular_file(ftype))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void load_tables_locked() {
    g_table.clear();
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_inplace.clear();
    g_msg_seps.clear();
    g_glyph_pending = g_msg_inplace_pending = g_msg_sep_pending = 0;
    g_vram_patch_n = 0;
    g_apply_armed = false;
    for (auto& [hash, rec] : g_inv) rec.translated = false;

    std::error_code ec;
    if (g_dir.empty() || !fs::exists(g_dir, ec)) return;
    const bool off = language_off(g_lang);
    LoadCounts n;
    static const std::vector<std::string> kArrays = {"entry", "glyph_label", "vram_patch", "msg_sep"};
    for (const fs::path& file : table_files(g_dir)) {
        VantrelixV4::TomlFlatArrays arrays;
        if (std::string why; !VantrelixV4::read_toml_flat_arrays(file, kArrays, arrays, &why)) {
            vx::platform::report_placed(why, "table skipped, none of its entries are used");
            continue;
        }
        ++n.files;
        read_entries(arrays["entry"], n);
        if (off) continue;
        read_glyph_labels(arrays["glyph_label"]);
        read_vram_patches(arrays["vram_patch"]);
        read_msg_seps(arrays["msg_sep"]);
    }
    g_glyph_pending = int32_t(g_glyph_labels.size());
    g_msg_inplace_pending = int32_t(g_msg_inplace.size());
    g_msg_sep_pending = int32_t(g_msg_seps.size());
    g_vram_patch_n = int32_t(g_vram_patches.size());
    const bool any = n.entries || !g_glyph_labels.empty() || !g_vram_patches.empty() || !g_msg_seps.empty();
    g_apply_armed = !off && any;
    for (auto& [hash, rec] : g_inv) rec.translated = g_table.count(hash) != 0;
    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu "
                 "file(s) in %s (lang=%s apply=%s)\n",
                 n.entries, g_glyph_labels.size(), g_vram_patches.size(), g_msg_inplace.size(), n.files,
                 g_dir.c_str(), g_lang.c_str(), g_apply_armed ? "on" : "off");
}

// ---- In-place sweeps (g_mtx held); each returns the records still waiting ----

int32_t sweep_glyph_labels(uint8_t* ram) {
    int32_t waiting = 0;
    for (GlyphLabel& g : g_glyph_labels) {
        if (g.patched || g.text.empty() || g.width == 0) continue;
        if (!range_in_ram(g.addr, g.width) || !ram_equals(ram, g.addr, g.src)) {
            ++waiting;
            continue;
        }
        const size_t room = g.width & ~1u;
        std::vector<uint16_t> units;
        for (const uint16_t u : text_xlate::encode_units(g.text, text_xlate::UnitStyle::label)) {
            if ((units.size() + 1) * 2 > room) break;
            units.push_back(u);
        }
        if (units.empty()) {
            ++waiting;
            continue;
        }
        units.resize(room / 2, text_xlate::k_unit_blank);
        const std::vector<uint8_t> bytes = units_to_bytes(units);
        ram_put(ram, g.addr, bytes.data(), bytes.size());
        bless(ram, g.addr, bytes.size());
        g.patched = true;
    }
    return waiting;
}

int32_t sweep_msg_inplace(uint8_t* ram) {
    int32_t waiting = 0;
    for (MsgInplace& m : g_msg_inplace) {
        if (m.patched || m.text.empty() || m.src.empty()) continue;
        const size_t room = m.src.size();
        if (!range_in_ram(m.addr, room) || !ram_equals(ram, m.addr, m.src)) {
            ++waiting;
            continue;
        }
        std::vector<uint16_t> units = text_xlate::encode_units(m.text, text_xlate::UnitStyle::message);
        while (!units.empty() && units.size() * 2 > room) units.pop_back();
        if (units.empty()) {
            m.patched = true;
            continue;
        }
        if (m.term != Term::none)
            while ((units.size() + 1) * 2 <= room) units.push_back(text_xlate::k_unit_blank);
        std::vector<uint8_t> bytes = units_to_bytes(units);
        const size_t text_len = bytes.size();
        if (m.term == Term::ffff) bytes.insert(bytes.end(), {0xFF, 0xFF});
        else if (m.term == Term::nul) bytes.push_back(0x00);
        ram_put(ram, m.addr, bytes.data(), bytes.size());
        bless(ram, m.addr, text_len + 2);
        m.patched = true;
    }
    return waiting;
}

int32_t sweep_msg_seps(uint8_t* ram) {
    static const uint8_t kBlank[2] = {0x40, 0x81}, kSeparator[2] = {0xFF, 0xFF};
    int32_t waiting = 0;
    for (MsgSep& s : g_msg_seps) {
        if (s.done) continue;
        if (!range_in_ram(s.addr, 2) || ram[text_xlate::ram_offset(s.addr)] != kBlank[0] ||
            ram[text_xlate::ram_offset(s.addr + 1)] != kBlank[1]) {
            ++waiting;
            continue;
        }
        ram_put(ram, s.addr, kSeparator, 2);
        bless(ram, s.addr, 2);
        s.done = true;
    }
    return waiting;
}

void run_sweeps(uint8_t* ram) {
    if (g_glyph_pending > 0) {
        std::lock_guard<std::mutex> lock(g_mtx);
        g_glyph_pending = sweep_glyph_labels(ram);
    }
    if (g_msg_inplace_pending > 0) {
        std::lock_guard<std::mutex> lock(g_mtx);
        g_msg_inplace_pending = sweep_msg_inplace(ram);
    }
    if (g_msg_sep_pending > 0) {
        std::lock_guard<std::mutex> lock(g_mtx);
        g_msg_sep_pending = sweep_msg_seps(ram);
    }
}

// ---- Capture and replacement ----

bool in_scratch(uint32_t v) {
    for (const auto& slot : g_scratch_ring) {
        const uint32_t e = slot.load(std::memory_order_relaxed);
        if (e && e <= v && uint64_t(v) < uint64_t(e) + k_scratch_span) return true;
    }
    return false;
}

bool plausible_first_byte(uint8_t b) {
    return (b >= 0x20 && b <= 0x7E) || (b >= 0x81 && b <= 0x9F) || (b >= 0xA1 && b <= 0xFC);
}

void capture(const text_xlate::Record& r, uint64_t hash, uint32_t v, uint32_t pc, uint32_t ra) {
    std::lock_guard<std::mutex> lock(g_mtx);
    if (auto it = g_inv.find(hash); it != g_inv.end()) {
        it->second.addr = v;
        it->second.pc = pc;
        it->second.ra = ra;
        ++it->second.count;
        return;
    }
    if (g_inv.size() >= k_inventory_max) return;
    CaptureRecord c{};
    c.prefix_len = uint8_t(std::min(r.len, k_prefix_max));
    std::memcpy(c.prefix, r.bytes, c.prefix_len);
    c.len = uint16_t(r.len);
    c.addr = v;
    c.pc = pc;
    c.ra = ra;
    c.frame = uint32_t(host_frame_count());
    c.count = 1;
    c.term = r.term;
    c.translated = g_table.count(hash) != 0;
    g_inv.emplace(hash, c);
}

// The translated text for register value v, placed in a scratch slot below the stack; 0 when
// there is none to place.
uint32_t replace(uint8_t* ram, const text_xlate::Record& r, uint64_t hash, uint32_t sp) {
    XlateEntry entry;
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        const auto it = g_table.find(hash);
        if (it == g_table.end()) return 0;
        entry = it->second;
    }
    if (r.term != Term::ffff && !allow_nul() && !text_xlate::sj_plain_text(r.bytes, r.len)) return 0;
    const std::vector<uint8_t> sj = text_xlate::sj_transcode(entry.text, low_first());
    if (sj.empty()) return 0;
    const Term term = entry.term == Term::nul ? r.term : entry.term;
    const std::vector<uint8_t> out = text_xlate::sj_control_codes(sj, term);
    if (out.empty() || out.size() > k_scratch_max_text || sp <= k_min_stack) return 0;
    const uint32_t below = sp - k_scratch_below_sp;
    const uint32_t slot = below & ~7u;
    if (!text_xlate::in_main_ram(below) || !text_xlate::in_main_ram(slot + uint32_t(out.size()) + 2)) return 0;
    ram_put(ram, slot, out.data(), out.size());
    static const uint8_t kFfff[2] = {0xFF, 0xFF}, kNul[1] = {0x00};
    if (term == Term::ffff) ram_put(ram, slot + uint32_t(out.size()), kFfff, 2);
    else ram_put(ram, slot + uint32_t(out.size()), kNul, 1);
    g_scratch_ring[g_scratch_pos.fetch_add(1) % k_scratch_slots].store(slot, std::memory_order_relaxed);
    g_hits.fetch_add(1);
    return slot;
}

// ---- VRAM patches (g_mtx held) ----

unsigned vram_patches_apply_locked(int x, int y, int w, int h, bool force) {
    unsigned applied = 0;
    for (VramPatch& p : g_vram_patches) {
        if (!force && !(p.x >= x && p.y >= y && int64_t(p.x) + p.w <= int64_t(x) + w &&
                        int64_t(p.y) + p.h <= int64_t(y) + h))
            continue;
        bool same = true;
        for (int32_t i = 0; i < p.h && same; ++i)
            for (int32_t j = 0; j < p.w; ++j)
                if (gr_vram_read(p.x + j, p.y + i) != p.src[size_t(i) * size_t(p.w) + size_t(j)]) {
                    same = false;
                    break;
                }
        if (!same) continue;
        for (int32_t i = 0; i < p.h; ++i)
            for (int32_t j = 0; j < p.w; ++j) gr_vram_write(p.x + j, p.y + i, p.repl[size_t(i) * size_t(p.w) + size_t(j)]);
        ++p.applied;
        ++applied;
    }
    return applied;
}

// ---- Report (g_mtx held) ----

// Builds a JSON text for a buffer of `size` bytes (the NUL included). A list adds an element only
// while the text is shorter than the size minus the element's margin, and only when the element
// and every closing bracket still fit, so the text is always complete JSON.
class Report {
public:
    explicit Report(int size) : size_(size) {}
    std::string text;

    // Whether the text so far is shorter than the size minus `margin` (in signed 64 bits, so a
    // small buffer cannot make the margin wrap).
    bool below(int64_t margin, size_t pending = 0) const { return int64_t(text.size() + pending) < size_ - margin; }
    // Appends `piece` when it and `closing` more bytes still leave room for the NUL.
    bool add(const std::string& piece, size_t closing) {
        if (int64_t(text.size() + piece.size() + closing) >= size_) return false;
        text += piece;
        return true;
    }

private:
    int64_t size_;
};

std::string json_string(const std::string& s) {
    std::vector<char> tmp(2 * s.size() + 1);
    const size_t n = vx::debug::json_escape(tmp.data(), tmp.size() - 1, s.c_str(), vx::debug::CtlChars::drop);
    return "\"" + std::string(tmp.data(), n) + "\"";
}

const char* boolean(bool v) { return v ? "true" : "false"; }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return std::string(buf, size_t(std::clamp(n, 0, int(sizeof buf) - 1)));
}

std::string stats_json() {
    size_t glyph_patched = 0, inplace_patched = 0;
    uint64_t vram_applied = 0;
    for (const GlyphLabel& g : g_glyph_labels) glyph_patched += g.patched;
    for (const MsgInplace& m : g_msg_inplace) inplace_patched += m.patched;
    for (const VramPatch& p : g_vram_patches) vram_applied += p.applied;
    return "{\"lang\":" + json_string(g_lang) +
           format(",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%" PRIu64
                  ",\"hits\":%" PRIu64 ",\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,"
                  "\"vram_patches\":%zu,\"vram_applied\":%" PRIu64
                  ",\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
                  boolean(g_apply_armed), boolean(g_capture_on), g_table.size(), g_inv.size(), g_calls.load(),
                  g_hits.load(), g_glyph_labels.size(), glyph_patched, g_glyph_pending.load(), g_vram_patches.size(),
                  vram_applied, g_msg_inplace.size(), inplace_patched, g_msg_inplace_pending.load());
}

void vpatch_json(Report& r) {
    const unsigned now = g_apply_armed ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
    if (!r.add(format("{\"applied_now\":%u,\"patches\":[", now), 2)) return;
    const char* sep = "";
    for (const VramPatch& p : g_vram_patches) {
        if (!r.below(159)) break;
        if (!r.add(format("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%" PRIu64 "}", sep, p.x, p.y, p.w, p.h,
                          p.applied),
                   2))
            break;
        sep = ",";
    }
    r.text += "]}";
}

void glyph_json(Report& r) {
    if (!r.add("[", 1)) return;
    const char* sep = "";
    for (const GlyphLabel& g : g_glyph_labels) {
        if (!r.below(255)) break;
        if (!r.add(format("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":", sep, g.addr, g.width,
                          boolean(g.patched)) +
                       json_string(g.text) + "}",
                   1))
            break;
        sep = ",";
    }
    r.text += "]";
}

void inventory_json(Report& r, bool untranslated_only) {
    if (!r.add("[", 1)) return;
    const char* sep = "";
    for (const auto& [hash, c] : g_inv) {
        if (untranslated_only && c.translated) continue;
        if (!r.below(511)) break;
        std::string e = format("%s{\"hash\":\"%016" PRIx64 "\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\","
                               "\"len\":%u,\"count\":%" PRIu64 ",\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
                               sep, hash, c.addr, c.pc, c.ra, unsigned(c.len), c.count,
                               c.term == Term::ffff ? "ffff" : "nul", boolean(c.translated));
        static const char kDigits[] = "0123456789abcdef";
        for (size_t i = 0; i < c.prefix_len && r.below(4, e.size()); ++i) {
            e += kDigits[c.prefix[i] >> 4];
            e += kDigits[c.prefix[i] & 15];
        }
        e += "\"}";
        if (!r.add(e, 1)) break;
        sep = ",";
    }
    r.text += "]";
}

}  // namespace

extern "C" {

void text_xlate_init(const char* base_dir, const char* default_lang) {
    const char* env = env_language();
    const char* capture = psx_switch_text("PSX_XLATE_CAPTURE");
    std::lock_guard<std::mutex> lock(g_mtx);
    if (env) g_lang = env;
    else if (default_lang && *default_lang) g_lang = default_lang;
    if (base_dir && *base_dir) g_dir = (fs::path(base_dir) / "translations").string();
    if (capture && capture[0] == '0') g_capture_on = false;
    else if (capture && capture[0] == '1') g_capture_on = true;
    load_tables_locked();
}

void text_xlate_set_language(const char* lang) {
    const char* env = env_language();
    const std::string next = env ? env : lang ? lang : "";
    std::lock_guard<std::mutex> lock(g_mtx);
    if (next == g_lang) return;
    g_lang = next;
    load_tables_locked();
}

void text_xlate_on_dispatch(CPUState* ctx, uint32_t pc) {
    const bool capture_on = g_capture_on.load(std::memory_order_relaxed);
    const bool apply = g_apply_armed.load(std::memory_order_relaxed);
    if (!capture_on && !apply) return;
    uint8_t* const ram = memory_get_ram_ptr();
    if (!ram) return;
    const uint64_t n = g_calls.fetch_add(1);
    if (apply && n % k_sweep_period == 0) run_sweeps(ram);

    text_xlate::Record r;
    for (int reg = PSX_REG_A0; reg <= PSX_REG_A3; ++reg) {
        const uint32_t v = ctx->gpr[reg];
        if (!text_xlate::in_main_ram(v) || !plausible_first_byte(ram[text_xlate::ram_offset(v)])) continue;
        if (in_scratch(v)) continue;
        if (!text_xlate::sj_read_record(ram, v, r)) continue;
        const uint64_t hash = text_xlate::key_hash(r.bytes, r.len);
        if (capture_on && text_xlate::sj_starts_after_terminator(ram, v) && text_xlate::sj_capture_worthy(r.bytes, r.len))
            capture(r, hash, v, pc, ctx->gpr[PSX_REG_RA]);
        if (!apply) continue;
        if (const uint32_t slot = replace(ram, r, hash, ctx->gpr[PSX_REG_SP])) ctx->gpr[reg] = slot;
    }
}

int text_xlate_vram_upload(int x, int y, int w, int h) {
    if (g_vram_patch_n.load(std::memory_order_relaxed) <= 0 || !g_apply_armed.load(std::memory_order_relaxed))
        return 0;
    std::lock_guard<std::mutex> lock(g_mtx);
    return int(vram_patches_apply_locked(x, y, w, h, false));
}

int text_xlate_debug_json(const char* mode, char* buf, int size) {
    if (!buf || size <= 0) return 0;
    buf[0] = 0;
    const std::string m = mode ? mode : "stats";
    std::lock_guard<std::mutex> lock(g_mtx);
    Report r(size);
    if (m == "stats") {
        r.add(stats_json(), 0);
    } else if (m == "reload") {
        load_tables_locked();
        r.add(format("{\"reloaded\":true,\"entries\":%zu}", g_table.size()), 0);
    } else if (m == "vpatch") {
        vpatch_json(r);
    } else if (m == "glyph") {
        glyph_json(r);
    } else {
        inventory_json(r, m == "todo");
    }
    // Every builder either wrote nothing or a text that fits with its NUL.
    if (int64_t(r.text.size()) >= int64_t(size)) return 0;
    std::memcpy(buf, r.text.data(), r.text.size());
    buf[r.text.size()] = 0;
    return int(r.text.size());
}

}  // extern "C"

namespace text_xlate {

const char* active_language() { return g_lang.c_str(); }

void reset_for_tests() {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_table.clear();
    g_msg_inplace.clear();
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_seps.clear();
    g_inv.clear();
    g_glyph_pending = g_msg_inplace_pending = g_msg_sep_pending = g_vram_patch_n = 0;
    g_apply_armed = false;
    g_capture_on = false;
    g_calls = 0;
    g_hits = 0;
    for (auto& slot : g_scratch_ring) slot = 0;
    g_scratch_pos = 0;
}

void set_capture(bool on) { g_capture_on = on; }

void reset_switches() {
    s_low_first = -1;
    s_allow_nul = -1;
}

}  // namespace text_xlate
