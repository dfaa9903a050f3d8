// Persistent game options (see game_options.h). Fixed arrays of at most 32 fields, configured
// once at start-up; the file is read then and written once by the exit handler, after the guest
// has stopped, so nothing here locks. The saved value of a field is "applied" once it has been
// put into guest RAM at the field's first store; only applied fields take their value from RAM
// when the file is written again.
#include "mod_runtime/game_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/game_options.h"
#include "core/memory.h"
#include "core/store_observers.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/report_text.h"
#include "platform/host_paths.h"
#include "platform/setting_report.h"

extern "C" {
}

namespace {

constexpr int k_max_fields = 32;
constexpr size_t k_path_cap = 1024;  // the path with its NUL
constexpr size_t k_name_cap = 32;    // a name with its NUL
constexpr size_t k_line_max = 255;   // longest line the reader takes
constexpr uint32_t k_phys_mask = 0x1FFFFFFFu;
constexpr uint32_t k_ram_mask = 0x1FFFFFu;
constexpr const char* k_comment_line = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
constexpr const char* k_version_key = "format_version";
constexpr int k_format_version = 1;

int g_count = 0;
char g_path[k_path_cap];
uint32_t g_addr[k_max_fields];
uint8_t g_size[k_max_fields];
char g_name[k_max_fields][k_name_cap];
int32_t g_vmin[k_max_fields], g_vmax[k_max_fields];
uint32_t g_init_pc[k_max_fields];  // guest PC of the field's first store; 0 unknown
int32_t g_loaded[k_max_fields];
uint8_t g_loaded_valid[k_max_fields];
uint8_t g_applied[k_max_fields];   // the loaded value has been put into guest RAM
int g_have_file = 0;
int g_dbg_fopen = 0;
int g_dbg_matched = 0;
int g_dbg_rejected = 0;
int g_dbg_ver_bad = 0;

// A field whose loaded value still waits for its first store.
bool waiting(int i) { return g_have_file && g_loaded_valid[i] && !g_applied[i] && g_init_pc[i]; }

// The bus tests the observer bit first (core/store_observers.h); the flag and the bit change together.
void set_stores_armed(int armed) {
    g_game_options_stores_armed = armed;
    psx_store_observer_set(PSX_STORE_OBS_GAME_OPTIONS, armed != 0);
}

void rearm_store_hook() {
    int any = 0;
    for (int i = 0; i < g_count; ++i) any |= waiting(i) ? 1 : 0;
    set_stores_armed(any);
}

// The field's value in guest RAM, least significant byte first.
uint32_t current_value(int i) {
    uint32_t v = 0;
    for (int b = 0; b < g_size[i]; ++b) v |= (psx_read_byte(g_addr[i] + uint32_t(b)) & 0xFFu) << (8 * b);
    return v;
}

void copy_cut(char* dst, size_t cap, const char* src) {
    const size_t n = std::min(std::strlen(src), cap - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// A value as the file holds it: an integer with automatic base after optional blanks and a sign,
// read up to the first character that cannot belong to it. 64 bits, so that a value beyond the
// 32-bit range is seen as out of range rather than clipped into it.
int64_t parse_value(const char* text) { return std::strtoll(text, nullptr, 0); }

// Whether the whole value text is one number (the line's own end aside): a value with more after
// the number is still read up to it, but the user hears about the rest.
bool whole_number(const char* text) {
    char* end = nullptr;
    std::strtoll(text, &end, 0);
    if (end == text) return false;
    while (*end == '\r' || *end == '\n') ++end;
    return *end == '\0';
}

// The value text without its line end, for a report.
std::string value_text(const char* text) {
    std::string v = text;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

void load_file() {
    vx::platform::WholeFile file = vx::platform::read_whole_file(g_path, vx::platform::k_settings_file_max_bytes);
    FILE* f = file.ok() ? fmemopen(file.text.data(), file.text.size(), "r") : nullptr;
    if (!f) {
        if (file.status != vx::platform::ReadStatus::missing)
            std::fprintf(stderr, "vantrelix: game options: %s\n", file.ok() ? std::strerror(errno) : file.error.c_str());
        return;
    }
    g_dbg_fopen = 1;
    int matched = 0;
    char line[k_line_max + 1];
    int line_no = 0;
    while (std::fgets(line, sizeof line, f)) {
        ++line_no;
        const size_t len = std::strlen(line);
        // The rest of an over-long line is dropped, not read as a line of its own.
        if (len == k_line_max && line[len - 1] != '\n') {
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
        }
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
        char* eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = 0;
        const int64_t value = parse_value(eq + 1);
        if (!whole_number(eq + 1))
            vx::platform::report_setting(g_path, line_no, line, "not a number: " + vx::platform::quoted(value_text(eq + 1)),
                                         std::to_string(value) + " is read");
        if (std::strcmp(line, k_version_key) == 0) {
            if (value > k_format_version) {
                // A newer runtime's file: ignored whole, values read before this line included.
                vx::platform::report_setting(g_path, line_no, line,
                                             std::to_string(value) + " is newer than this build reads (" +
                                                 std::to_string(k_format_version) + ")",
                                             "the whole file is ignored");
                g_dbg_ver_bad = 1;
                std::memset(g_loaded_valid, 0, sizeof g_loaded_valid);
                std::fclose(f);
                return;
            }
            continue;
        }
        int field = 0;
        while (field < g_count && std::strcmp(line, g_name[field]) != 0) ++field;
        if (field == g_count) {
            vx::platform::report_setting(g_path, line_no, line, "not an option of this game (spaces count)", "ignored");
        } else if (value < g_vmin[field] || value > g_vmax[field]) {
            ++g_dbg_rejected;
            vx::platform::report_setting(g_path, line_no, line,
                                         std::to_string(value) + " is outside " + std::to_string(g_vmin[field]) + ".." +
                                             std::to_string(g_vmax[field]),
                                         "ignored, the game's own value stays");
        } else {
            g_loaded[field] = int32_t(value);
            g_loaded_valid[field] = 1;
            ++matched;
        }
    }
    std::fclose(f);
    g_dbg_matched = matched;
    g_have_file = matched >= 1;
}

}  // namespace

extern "C" {

int game_options_configure(const char* path, const uint32_t* addrs, const uint8_t* sizes, const char* const* names,
                           const int32_t* mins, const int32_t* maxs, const uint32_t* init_store_pcs, int count) {
    g_count = 0;
    set_stores_armed(0);
    if (!path || count <= 0) return 0;
    // A cut path would name another file, which the exit handler would then overwrite.
    if (std::strlen(path) >= k_path_cap) {
        std::fprintf(stderr, "vantrelix: game options not persisted: path too long: %.80s...\n", path);
        return 0;
    }
    const int n = std::min(count, k_max_fields);
    copy_cut(g_path, k_path_cap, path);
    for (int i = 0; i < n; ++i) {
        g_addr[i] = addrs[i];
        g_size[i] = sizes[i] == 2 ? 2 : 1;
        copy_cut(g_name[i], k_name_cap, names && names[i] ? names[i] : "f");
        g_vmin[i] = mins ? mins[i] : INT32_MIN;
        g_vmax[i] = maxs ? maxs[i] : INT32_MAX;
        g_init_pc[i] = init_store_pcs ? init_store_pcs[i] : 0;
        g_loaded[i] = 0;
        g_loaded_valid[i] = 0;
        g_applied[i] = 0;
    }
    g_have_file = g_dbg_fopen = g_dbg_matched = g_dbg_rejected = g_dbg_ver_bad = 0;
    g_count = n;
    load_file();
    rearm_store_hook();
    return 0;
}

void game_options_save_now(void) {
    if (g_count <= 0) return;
    uint32_t cur[k_max_fields];
    bool all_zero = true, any_applied = false;
    for (int i = 0; i < g_count; ++i) {
        cur[i] = current_value(i);
        all_zero = all_zero && cur[i] == 0;
        any_applied = any_applied || g_applied[i];
    }
    if (all_zero && !g_have_file) return;
    // RAM holds the game's defaults, not what the player chose last time (or the file is a newer
    // runtime's, which this one cannot read): keep the file.
    if (g_dbg_ver_bad || (g_have_file && !any_applied)) {
        std::printf("vantrelix: game options file %s kept: its values never reached the game\n", g_path);
        return;
    }
    std::string text = k_comment_line;
    char line[k_name_cap + 32];
    std::snprintf(line, sizeof line, "%s=%d\n", k_version_key, k_format_version);
    text += line;
    for (int i = 0; i < g_count; ++i) {
        if (g_loaded_valid[i] && !g_applied[i]) std::snprintf(line, sizeof line, "%s=%d\n", g_name[i], g_loaded[i]);
        else std::snprintf(line, sizeof line, "%s=%u\n", g_name[i], cur[i]);
        text += line;
    }
    vx::platform::write_file_atomic(g_path, text.data(), text.size());
}

uint32_t psx_game_option_store(uint32_t addr, uint32_t value) {
    if (!g_have_file) return value;
    for (int i = 0; i < g_count; ++i) {
        if ((g_addr[i] & k_phys_mask) != (addr & k_phys_mask)) continue;
        if (!g_loaded_valid[i]) return value;
        g_applied[i] = 1;
        rearm_store_hook();
        return uint32_t(g_loaded[i]);
    }
    return value;
}

uint32_t game_options_ram_store(uint32_t off, uint32_t width, uint32_t value) {
    const uint32_t site = g_debug_last_store_pc & k_phys_mask;
    bool hit = false;
    for (int i = 0; i < g_count; ++i) {
        if (!waiting(i) || (g_init_pc[i] & k_phys_mask) != site) continue;
        const uint32_t saved = uint32_t(g_loaded[i]);
        bool covered = false;
        for (uint32_t b = 0; b < g_size[i]; ++b) {
            const uint32_t at = (g_addr[i] + b) & k_ram_mask;
            const uint8_t byte = uint8_t(saved >> (8 * b));
            if (at - off < width) {  // in the store (unsigned: below `off` wraps high)
                const uint32_t shift = 8 * (at - off);
                value = (value & ~(0xFFu << shift)) | (uint32_t(byte) << shift);
                covered = true;
            }
        }
        if (!covered) continue;
        // Bytes of the field the store leaves alone are put in now.
        for (uint32_t b = 0; b < g_size[i]; ++b) {
            const uint32_t at = (g_addr[i] + b) & k_ram_mask;
            if (at - off >= width) memory_get_ram_ptr()[at] = uint8_t(saved >> (8 * b));
        }
        g_applied[i] = 1;
        hit = true;
    }
    if (hit) rearm_store_hook();
    return value;
}

int game_options_debug_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    buf[0] = 0;
    char path[k_path_cap];
    std::memcpy(path, g_path, sizeof path);
    path[k_path_cap - 1] = 0;
    std::replace(path, path + std::strlen(path), '\\', '/');
    // Path and names are escaped: a quote or a stray byte in either must not break the reply.
    std::string text = "{\"count\":" + std::to_string(g_count) + ",\"have_file\":" + std::to_string(g_have_file) +
                       ",\"fopen\":" + std::to_string(g_dbg_fopen) + ",\"matched\":" + std::to_string(g_dbg_matched) +
                       ",\"rejected\":" + std::to_string(g_dbg_rejected) +
                       ",\"version_rejected\":" + std::to_string(g_dbg_ver_bad) +
                       ",\"format_version\":" + std::to_string(k_format_version) + ",\"path\":";
    char esc[2 * k_path_cap + 1];
    text += '"';
    text.append(esc, vx::debug::json_escape(esc, sizeof esc - 1, path, vx::debug::CtlChars::drop));
    text += "\",\"fields\":[";
    const std::string closing = "]}";
    // Sizes in signed 64 bits: a small buffer must not make "size minus something" wrap.
    const int64_t cap = size;
    if (int64_t(text.size() + closing.size()) >= cap) return 0;
    for (int i = 0; i < g_count; ++i) {
        char name[2 * k_name_cap + 1];
        const size_t nlen = vx::debug::json_escape(name, sizeof name - 1, g_name[i], vx::debug::CtlChars::drop);
        char field[512];
        const int n = std::snprintf(field, sizeof field,
                                    "%s{\"name\":\"%.*s\",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,"
                                    "\"loaded\":%u,\"valid\":%d,\"applied\":%d,\"cur\":%u}",
                                    i ? "," : "", int(nlen), name, g_addr[i], int(g_size[i]), g_vmin[i], g_vmax[i],
                                    uint32_t(g_loaded[i]), int(g_loaded_valid[i]), int(g_applied[i]), current_value(i));
        if (n <= 0 || int64_t(text.size()) + n + int64_t(closing.size()) >= cap) break;
        text.append(field, size_t(n));
    }
    text += closing;
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = 0;
    return int(text.size());
}

}  // extern "C"

void game_options_configure_list(const std::vector<VantrelixV4::GameOption>& options, const char* persist_path) {
    const size_t n = std::min(options.size(), size_t(k_max_fields));
    std::vector<uint32_t> addrs(n), pcs(n);
    std::vector<uint8_t> sizes(n);
    std::vector<const char*> names(n);
    std::vector<int32_t> mins(n), maxs(n);
    auto to_i32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    for (size_t i = 0; i < n; ++i) {
        const VantrelixV4::GameOption& o = options[i];
        addrs[i] = o.addr;
        sizes[i] = uint8_t(o.size);
        names[i] = o.name.c_str();
        mins[i] = o.has_range ? to_i32(o.min) : INT32_MIN;
        maxs[i] = o.has_range ? to_i32(o.max) : INT32_MAX;
        pcs[i] = o.init_store_pc;
    }
    game_options_configure(persist_path, addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(),
                           pcs.data(), int(n));
}
