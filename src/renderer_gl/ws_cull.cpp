// Guest-code widening: the game's own culling compares screen x against the 4:3 edges, limits the
// player's x range, activates objects near the visible area and picks a field-of-view angle. The
// game configuration names the instructions carrying such tests (sites); the interpreter asks
// here whether an address is a site and substitutes the widened result computed here, and
// compiled overlay code calls the same result routines through its callback table. Every result
// is computed from the x margin M at the moment of the call, so with M = 0 each one equals the
// guest's own result and the sites are harmless at 4:3.
//
// Site lists are small fixed arrays scanned linearly: they are asked for every interpreted
// instruction of the listed opcodes and must not allocate.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "renderer_gl/widescreen.h"
#include "renderer_gl/ws_internal.h"
#include "renderer_gl/ws_interp_hooks.h"

extern "C" {
int g_ws_bd_margin = 0;
}

namespace {

constexpr uint32_t k_phys_mask = 0x1FFFFFFFu;
constexpr int k_max_sites = 64, k_max_backdrop_sites = 16, k_max_imms = 8;
// Angles are 4096 per turn; the widened angle stays below a quarter turn.
constexpr int k_angle_max = 1023;
constexpr double k_turn = 4096.0;
constexpr double k_pi = 3.14159265358979323846;
// Half of the 320-pixel reference width the margins are measured against.
constexpr double k_ref_half = 160.0;

// Opcode fields and patterns of the automatic screen-x detection.
constexpr uint32_t k_op_slti = 0x0A, k_op_sltiu = 0x0B;
constexpr uint32_t k_bltz_mask = 0xFC1F0000u, k_bltz = 0x04000000u;
constexpr uint32_t k_special_mask = 0xFC00003Fu, k_addu = 0x21u, k_subu = 0x23u;

struct AddrList {
    uint32_t addr[k_max_sites];
    int n;
    bool has(uint32_t pc) const {
        const uint32_t p = pc & k_phys_mask;
        for (int i = 0; i < n; ++i)
            if (addr[i] == p) return true;
        return false;
    }
    void set(const uint32_t* a, int count, int cap = k_max_sites) {
        n = a ? std::clamp(count, 0, cap) : 0;
        for (int i = 0; i < n; ++i) addr[i] = a[i] & k_phys_mask;
    }
};

// A site whose instruction word must match too; `result` only for keep sites.
struct WordSite {
    uint32_t addr, expected;
    int32_t result;
};
struct WordList {
    WordSite e[k_max_sites];
    int n;
    const WordSite* find(uint32_t pc, uint32_t word) const {
        const uint32_t p = pc & k_phys_mask;
        for (int i = 0; i < n; ++i)
            if (e[i].addr == p && e[i].expected == word) return &e[i];
        return nullptr;
    }
    void set(const uint32_t* a, const uint32_t* words, const int32_t* results, int count) {
        n = (a && words) ? std::clamp(count, 0, k_max_sites) : 0;
        for (int i = 0; i < n; ++i) e[i] = {a[i] & k_phys_mask, words[i], results ? int32_t(results[i] != 0) : 0};
    }
};

AddrList s_bias, s_slti, s_range, s_slti_lower, s_negsub, s_vxrange, s_depth, s_plane_nx, s_xclip_load;
AddrList s_backdrop;
WordList s_keep, s_angle, s_signed_bound;

struct ImmList {
    uint32_t v[k_max_imms];
    int n;
    bool has(uint32_t imm) const {
        for (int i = 0; i < n; ++i)
            if (v[i] == imm) return true;
        return false;
    }
};
ImmList s_w_imms = {{320, 321}, 2};
ImmList s_h_imms = {{224, 241}, 2};
int s_auto_cull = 0, s_auto_backdrop = 0;

ws::AngleDebug s_angle_stats = {};

// Backdrop ring: the interpreter's backdrop analysis and overlay calls leave one record each.
struct BdRecord {
    uint32_t f, pc;
    int32_t o, fin;
    uint32_t base, dl;
    int32_t k, wc, ext, cam, cnt;
};
constexpr uint32_t k_bd_ring = 512;
BdRecord s_bd_ring[k_bd_ring];
uint32_t s_bd_ring_seq = 0;

int margin() { return psx_ws_x_margin(); }

bool slti_with_width_imm(uint32_t w) {
    const uint32_t op = w >> 26;
    return (op == k_op_slti || op == k_op_sltiu) && s_w_imms.has(w & 0xFFFF);
}

void raise_max(uint32_t* m, uint32_t v) { *m = std::max(*m, v); }

int widen_counted(int32_t angle) {
    ++s_angle_stats.calls;
    const int m = margin();
    if (m <= 0) {
        ++s_angle_stats.identity;
        return angle;
    }
    const int w = psx_ws_widen_angle_q12(angle, m);
    raise_max(&s_angle_stats.max_vanilla, uint32_t(angle));
    raise_max(&s_angle_stats.max_widened, uint32_t(w));
    return w;
}

void ring_put(const BdRecord& r) { s_bd_ring[s_bd_ring_seq++ % k_bd_ring] = r; }

}  // namespace

namespace ws {

bool cull_sites_configured() {
    const AddrList* lists[] = {&s_bias,  &s_slti,     &s_range,       &s_slti_lower, &s_negsub,
                               &s_vxrange, &s_depth, &s_plane_nx, &s_xclip_load, &s_backdrop};
    for (const AddrList* l : lists)
        if (l->n > 0) return true;
    return s_keep.n > 0 || s_angle.n > 0 || s_signed_bound.n > 0 || s_auto_cull || s_auto_backdrop;
}

void rearm_interp_sites() {
    ws_register_machine_hooks();
    g_ws_interp_sites_armed = (cull_sites_configured() || cone_sites_configured()) ? 1 : 0;
}

AngleDebug angle_debug() { return s_angle_stats; }

}  // namespace ws

extern "C" {

// ---- Setters ----

void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int nbias, const uint32_t* slti, int nslti,
                                   const uint32_t* range, int nrange) {
    s_bias.set(bias, nbias);
    s_slti.set(slti, nslti);
    s_range.set(range, nrange);
    ws::rearm_interp_sites();
}

#define VX_WS_LIST_SETTER(name, list)                        \
    void name(const uint32_t* sites, int count) {           \
        list.set(sites, count);                             \
        ws::rearm_interp_sites();                           \
    }
VX_WS_LIST_SETTER(gpu_ws_set_slti_lower_cull_sites, s_slti_lower)
VX_WS_LIST_SETTER(gpu_ws_set_negsub_cull_sites, s_negsub)
VX_WS_LIST_SETTER(gpu_ws_set_vxrange_cull_sites, s_vxrange)
VX_WS_LIST_SETTER(gpu_ws_set_depth_cull_sites, s_depth)
VX_WS_LIST_SETTER(gpu_ws_set_plane_nx_sites, s_plane_nx)
VX_WS_LIST_SETTER(gpu_ws_set_xclip_load_sites, s_xclip_load)
#undef VX_WS_LIST_SETTER

void gpu_ws_set_cull_keep_sites(const uint32_t* sites, const uint32_t* expected, const int32_t* results, int count) {
    s_keep.set(sites, expected, results, count);
    ws::rearm_interp_sites();
}

void gpu_ws_set_angle_sites(const uint32_t* sites, const uint32_t* expected, int count) {
    s_angle.set(sites, expected, nullptr, count);
    s_angle_stats = {};
    ws::rearm_interp_sites();
}

void gpu_ws_set_signed_x_bound_sites(const uint32_t* sites, const uint32_t* expected, int count) {
    s_signed_bound.set(sites, expected, nullptr, count);
    ws::rearm_interp_sites();
}

void psx_ws_set_backdrop_sites(const uint32_t* sites, int count) {
    s_backdrop.set(sites, count, k_max_backdrop_sites);
    ws::rearm_interp_sites();
}

void gpu_ws_set_cull_imms(const uint32_t* w_imms, int nw, const uint32_t* h_imms, int nh) {
    auto replace = [](ImmList& l, const uint32_t* v, int n) {
        if (!v || n <= 0) return;
        l.n = std::min(n, k_max_imms);
        for (int i = 0; i < l.n; ++i) l.v[i] = v[i];
    };
    replace(s_w_imms, w_imms, nw);
    replace(s_h_imms, h_imms, nh);
}

void gpu_ws_set_auto_hooks(int auto_screen_x, int auto_backdrop) {
    s_auto_cull = auto_screen_x != 0;
    s_auto_backdrop = auto_backdrop != 0;
    ws::rearm_interp_sites();
}

// ---- Lookups ----

int psx_ws_is_cull_bias_site(uint32_t pc) { return s_bias.has(pc); }
int psx_ws_is_cull_slti_site(uint32_t pc) { return s_slti.has(pc); }
int psx_ws_is_cull_range_site(uint32_t pc) { return s_range.has(pc); }
int psx_ws_is_cull_slti_lower_site(uint32_t pc) { return s_slti_lower.has(pc); }
int psx_ws_is_cull_negsub_site(uint32_t pc) { return s_negsub.has(pc); }
int psx_ws_is_cull_vxrange_site(uint32_t pc) { return s_vxrange.has(pc); }
int psx_ws_is_cull_depth_site(uint32_t pc) { return s_depth.has(pc); }
int psx_ws_is_cull_plane_nx_site(uint32_t pc) { return s_plane_nx.has(pc); }
int psx_ws_is_cull_xclip_load_site(uint32_t pc) { return s_xclip_load.has(pc); }
int psx_ws_is_backdrop_site(uint32_t pc) { return s_backdrop.has(pc); }
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word) { return s_signed_bound.find(pc, word) != nullptr; }
int psx_ws_is_cull_w_imm(uint32_t imm) { return s_w_imms.has(imm); }
int psx_ws_auto_cull_on(void) { return s_auto_cull; }
int psx_ws_backdrop_preload(void) { return s_auto_backdrop && ws_native_wide_active(); }

int psx_ws_cull_keep_site(uint32_t pc, uint32_t word, int32_t plain, int32_t* out) {
    const WordSite* e = s_keep.find(pc, word);
    if (!e) return 0;
    if (out) *out = margin() > 0 ? e->result : plain;
    return 1;
}

int psx_ws_angle_site(uint32_t pc, uint32_t word, int32_t* out) {
    if (!s_angle.find(pc, word)) return 0;
    if (out) *out = widen_counted(int16_t(word & 0xFFFF));
    return 1;
}

// ---- Result routines ----

// The interpreter hands the immediate zero-extended; SLTI compares it sign-extended, and so does
// this, so a negative bound keeps the guest's own answer at margin 0.
int psx_ws_cull_slti(int32_t value, uint32_t imm) { return value < int32_t(int16_t(imm & 0xFFFF)) + margin(); }

int psx_ws_cull_slti_lower(int32_t value, uint32_t word) { return value < int32_t(int16_t(word & 0xFFFF)) - margin(); }

int psx_ws_cull_sltiu(uint32_t value, uint32_t imm) {
    const int m = margin();
    return uint32_t(int32_t(int16_t(value & 0xFFFF)) + m) < uint32_t(int32_t(imm) + 2 * m);
}

int psx_ws_cull_vxrange(uint32_t value, uint32_t imm) {
    const int m = margin();
    return ((value + uint32_t(m)) & 0xFFFF) < uint32_t(int32_t(int16_t(imm & 0xFFFF)) + 2 * m);
}

int psx_ws_cull_bltz(int32_t value) { return value < -margin(); }

int psx_ws_xclip_bound(int32_t value) { return margin() <= 0 ? value : 0x7FFFFFFF; }

uint32_t psx_ws_activation_margin(void) {
    const int m = margin();
    return m <= 0 ? 0 : uint32_t(m + ws::activation_guard_pixels());
}

int psx_ws_player_x_bound(int32_t value) {
    const int m = margin();
    if (m <= 0) return value;
    return int(int64_t(value) * (320 + 2 * m) / 320);
}

int psx_ws_depth_bound(int32_t bound) {
    const int d4 = ws_cfg_den * 4;
    if (margin() <= 0 || d4 <= 0) return bound;
    return int(ws::div_round(int64_t(bound) * ws_cfg_num * 3, d4));
}

int psx_ws_plane_nx(int32_t value) {
    const int n3 = ws_cfg_num * 3;
    if (margin() <= 0 || n3 <= 0) return value;
    return int(ws::div_round(int64_t(value) * ws_cfg_den * 4, n3));
}

int psx_ws_cull_keep_result(int32_t own, int32_t configured) { return margin() <= 0 ? own : configured != 0; }

int psx_ws_angle_widen(int32_t angle) { return widen_counted(angle); }

int psx_ws_widen_angle_q12(int32_t a, int m) {
    if (m <= 0 || a == 0) return a;
    if (uint32_t(a) > uint32_t(k_angle_max)) return k_angle_max;
    const double rad = double(a) * 2.0 * k_pi / k_turn;
    const double widened = std::atan((k_ref_half + m) / k_ref_half * std::tan(rad)) * k_turn / (2.0 * k_pi);
    return int(std::clamp(std::lround(widened), 1L, long(k_angle_max)));
}

// ---- Automatic screen-x detection ----

int psx_ws_func_has_screen_cull(const uint32_t* words, int count) {
    bool width = false, height = false;
    for (int i = 0; words && i < count; ++i) {
        const uint32_t op = words[i] >> 26;
        if (op != k_op_slti && op != k_op_sltiu) continue;
        const uint32_t imm = words[i] & 0xFFFF;
        if (s_w_imms.has(imm)) width = true;
        else if (s_h_imms.has(imm)) height = true;
        if (width && height) return 1;
    }
    return 0;
}

// BLTZ t after ADDU t, a, b, followed within four words by SUBU u, a, b and a screen-width SLTI;
// or a BLTZ directly followed by the SLTI.
int psx_ws_cull_bltz_at(const uint32_t* words, int count, int i) {
    if (!words || i < 0 || i >= count || (words[i] & k_bltz_mask) != k_bltz) return 0;
    if (i + 1 < count && slti_with_width_imm(words[i + 1])) return 1;
    if (i == 0) return 0;
    const uint32_t add = words[i - 1];
    if ((add & k_special_mask) != k_addu || ((add >> 11) & 31) != ((words[i] >> 21) & 31)) return 0;
    for (int j = i + 1; j <= i + 4 && j < count; ++j) {
        if ((words[j] & k_special_mask) != k_subu || ((words[j] >> 16) & 0x3FF) != ((add >> 16) & 0x3FF)) continue;
        if ((j + 1 < count && slti_with_width_imm(words[j + 1])) || (j + 2 < count && slti_with_width_imm(words[j + 2])))
            return 1;
    }
    return 0;
}

// ---- Backdrops ----

int psx_ws_backdrop_x(int32_t x) {
    const int v = int16_t(x);
    ws::LocalViewport lv;
    const int base = ws::local_viewport(&lv) ? lv.base : 0;
    const int w = ws_disp_w();
    if (w <= 0) return v;
    const int c = base + w / 2;
    if (ws_native_wide_active()) return ws::scale_about(v, c, w + 2 * ws_nw_offset(), w);
    if (ws::squash_active()) return ws::scale_about(v, c, ws_xnum, ws_xden);
    return v;
}

int psx_ws_backdrop_value(int32_t value, int right_edge, int aux) {
    // The flag belongs to this one call whatever the outcome, so a stale 1 never hides a later
    // overlay call's ring record.
    const bool from_interp = g_ws_bd_from_interp != 0;
    g_ws_bd_from_interp = 0;
    if (!(s_auto_backdrop && ws_native_wide_active())) return value;
    int32_t result = value;
    if (g_ws_bd_margin < 0) result = right_edge ? 0x7FFF : 0;
    else if (g_ws_bd_margin > 0) result = right_edge ? value + g_ws_bd_margin : value - g_ws_bd_margin;
    if (from_interp) return result;
    BdRecord r = {};
    r.f = ws::now();
    r.o = value;
    r.fin = result;
    r.k = right_edge ? 2 : 1;
    r.wc = std::abs(aux);
    ring_put(r);
    return result;
}

void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int wc, int32_t o, int32_t fin, int32_t ext, int32_t cam,
                               uint32_t cnt, uint32_t base, uint32_t dl) {
    ring_put({ws::now(), pc, o, fin, base, dl, kind, wc, ext, cam, int32_t(cnt)});
}

int psx_ws_backdrop_ring_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const uint32_t n = std::min(s_bd_ring_seq, k_bd_ring);
    int len = std::snprintf(buf, size_t(size), "\"seq\":%u,\"n\":%d,\"ents\":[", s_bd_ring_seq, int(n));
    for (uint32_t i = 0; i < n && len >= 0 && size - len >= 200; ++i) {
        const BdRecord& r = s_bd_ring[(s_bd_ring_seq - n + i) % k_bd_ring];
        len += std::snprintf(buf + len, size_t(size - len),
                             "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,"
                             "\"cam\":%d,\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                             i ? "," : "", r.f, r.pc, r.k, r.wc, int(int16_t(r.o)), int(int16_t(r.fin)), r.ext, r.cam,
                             r.cnt, r.base, r.dl);
    }
    if (len >= 0 && len < size - 1) len += std::snprintf(buf + len, size_t(size - len), "]");
    return std::clamp(len, 0, size - 1);
}

}  // extern "C"
