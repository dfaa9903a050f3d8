// GPU, geometry-correction, PGXP and widescreen inspection: the GPU's display and drawing state,
// the precise-geometry statistics, and the widescreen layer's tuning switches, which a client may
// flip while the game runs. Nothing here keeps state: each command calls its owner's setters and
// getters and formats what they report. Integer keys marked as sentinel take -123456789 for
// absent, so that every other value, negative ones included, can be set.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_inspect.h"
#include "debug/debug_paths.h"
#include "debug/debug_reply.h"
#include "debug/debug_request.h"
#include "debug/presentation_switches.h"
#include "gpu/gpu.h"
#include "gte/gte_ext.h"
#include "gte/pgxp.h"
#include "renderer_gl/widescreen.h"
#include "renderer_gl/ws_interp_hooks.h"
#include "renderer_gl/ws_sw_hooks.h"

namespace vx::debug {

namespace {

// Needed where a negative number is a real setting: a backdrop margin of -1 selects "whole-row",
// so -1 cannot also stand for a field that was left out.
constexpr int k_sentinel = -123456789;

// The members of the widescreen debug record inside gpu_state's "ws" object.
void put_ws_debug(ReplyText& t, const gpu_ws_debug& w) {
    // The four pieces build one object between them. The first three end in a comma and leave "ws"
    // open; the last closes both "terrain_angle" and "ws" with its double brace, so a new member
    // has to go in before that piece or inside it.
    t.fmt("\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
          "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"cur_frame\":%llu,"
          "\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,"
          "\"last_ovh_frame\":%u,",
          w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin, w.activation_margin, w.xnum, w.xden,
          w.mode, w.nw_extra, (unsigned long long)w.cur_frame, w.last_tag_stamp, w.last_3d_stamp, w.gte_prev_verts,
          w.sust_world3d_stamp, w.ovh_prev, w.sust_ovh_stamp);
    t.fmt("\"auto_ui\":{\"configured\":%u,\"dense\":%u,\"ot_rank\":%d,\"candidates\":%llu,\"transforms\":%llu},",
          w.auto_ui_squash, w.auto_ui_dense, w.ui_prepass_rank, (unsigned long long)w.auto_ui_candidate_count,
          (unsigned long long)w.auto_ui_transform_count);
    t.fmt("\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,\"visible_keep\":%llu,"
          "\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,\"queue_reject\":%llu,"
          "\"queue_highwater\":[%u,%u,%u]},",
          (unsigned long long)w.cone_calls, (unsigned long long)w.cone_identity_43,
          (unsigned long long)w.cone_vanilla_keep, (unsigned long long)w.cone_visible_keep,
          (unsigned long long)w.cone_guard_keep, (unsigned long long)w.cone_hysteresis_keep,
          (unsigned long long)w.cone_outside_reject, (unsigned long long)w.cone_queue_reject,
          w.cone_queue_highwater[0], w.cone_queue_highwater[1], w.cone_queue_highwater[2]);
    t.fmt("\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u}}",
          (unsigned long long)w.angle_calls, (unsigned long long)w.angle_identity, w.angle_max_vanilla,
          w.angle_max_widened);
}

// The record is zeroed before the getter runs, so a member the getter leaves alone prints as 0 and
// not as stack garbage. Commands that change a setting call this afterwards, to report the state
// that follows from the change.
gpu_ws_debug ws_record() {
    gpu_ws_debug w = {};
    gpu_ws_get_debug(&w);
    return w;
}

// "{"id":N,"ok":true,<members>}" from a producer writing members into a `size`-byte buffer.
void send_produced_members(int id, size_t size, int (*produce)(char*, int)) {
    std::vector<char> text;
    try {
        // resize fills the buffer with zeros, so a producer that writes nothing leaves an empty
        // string. The size must be above 0, because back() below needs a last byte.
        text.resize(size);
    } catch (const std::bad_alloc&) {
        return debug_server_send_error(id, "alloc failed");
    }
    produce(text.data(), int(text.size()));
    // The producer's return value is not used, so this last byte is what guarantees that the %s
    // below stops inside the buffer, even if the producer filled it to the end.
    text.back() = 0;
    // The comma depends on there being members: without them the reply is {"id":7,"ok":true},
    // where a fixed comma would make it invalid JSON.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, text[0] ? "," : "", text.data());
}

// The number after "tolerance": blanks, quotes and colons are skipped; it must start with a
// digit, '-' or '.'.
bool tolerance_of(const char* line, double* out) {
    // Searching with both quotes keeps a longer key that merely begins or ends with the word from
    // matching.
    const char* p = std::strstr(line, "\"tolerance\"");
    if (!p) return false;
    // Skipping quotes as well as blanks and colons lets "tolerance":0.5 and "tolerance":"0.5" both
    // arrive at the 0.
    for (p += std::strlen("\"tolerance\""); *p == ' ' || *p == '"' || *p == ':'; ++p) {
    }
    // strtod gives 0 for text it cannot read, so without this test a value such as null would come
    // back as a tolerance of 0 and be applied. The cast is needed because isdigit is undefined for
    // negative char values.
    if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '-' && *p != '.') return false;
    *out = std::strtod(p, nullptr);
    return true;
}

}  // namespace

// Read-only: it collects the values of several GPU getters into zeroed locals, formats them in one
// go and lets put_ws_debug add the last member.
void cmd_gpu_state(int id, const char*) {
    GpuDisplayInfo d = {};
    gpu_get_display_info(&d);
    int x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    // One array carries two things: elements 0 to 3 are printed as "draw_area" and elements 4 and
    // 5 as "draw_offset".
    int area[6] = {};
    gpu_get_draw_area(area);
    int split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split, &left_age, &right_age);
    ReplyText t;
    // "depth" and "depth24" come from the same flag, the first as 24 or 15 bits, the second as the
    // raw value. The text ends in a comma because the "ws" object follows directly.
    t.fmt("{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"screen_offset_y\":%d,"
          "\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%d,%d],\"v_display\":[%d,%d],\"hres1\":%d,"
          "\"hres2\":%d,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,"
          "\"gp0_env\":%llu,\"gp0_copy\":%llu,\"draw_area\":[%d,%d,%d,%d],\"draw_offset\":[%d,%d],"
          "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},",
          id, d.display_x, d.display_y, d.width, d.height, d.screen_offset_y, d.depth24 ? 24 : 15, d.depth24, d.disabled,
          x1, x2, y1, y2, hres1, hres2, gpu_read_gpustat(), (unsigned long long)gpu_get_gp0_count(),
          (unsigned long long)nop, (unsigned long long)fill, (unsigned long long)draw, (unsigned long long)env,
          (unsigned long long)copy, area[0], area[1], area[2], area[3], area[4], area[5], split, left_age, right_age);
    put_ws_debug(t, ws_record());
    // This brace closes the reply itself; put_ws_debug has already closed "ws" and leaves no comma
    // behind it.
    t.put("}").send();
}

void cmd_geom_correction(int id, const char*) {
    uint32_t lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    // The reply names these differently: prepared is sent as "attempts", perspective as "armed"
    // and off as "no_correction".
    uint64_t prepared = 0, perspective = 0, off = 0, no_source = 0, no_depth = 0;
    gpu_texture_correction_stats(&prepared, &perspective, &off, &no_source, &no_depth);
    pgxp_stats p = {};
    pgxp_get_stats(&p);
    // "lookups" appears twice with different sources: the outer one belongs to the geometry
    // correction counters, the one inside "pgxp" to the PGXP statistics. The hits of the first
    // group are sent as "geometry_vertex_hits".
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"geometry_vertex_hits\":%u,\"perspective_triangles\":%d,"
        "\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,\"no_source\":%llu,\"no_depth\":%llu},"
        "\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,"
        "\"tolerance\":%.3f,\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%llu,\"native\":%llu,"
        "\"value_mismatch\":%llu,\"trunc_reject\":%llu,\"tolerance_reject\":%llu,\"w_valid\":%llu,\"produced\":%llu,"
        "\"swc2_stores\":%llu}}",
        id, gte_geometry_correction_enabled(), hits, gpu_texture_correction_hits(), (unsigned long long)prepared,
        (unsigned long long)perspective, (unsigned long long)off, (unsigned long long)no_source,
        (unsigned long long)no_depth, lookups, unrecorded, ambiguous, pgxp_enabled(), pgxp_cpu_mode(),
        double(pgxp_tolerance()), (unsigned long long)p.lookups, (unsigned long long)p.dataflow_hit,
        (unsigned long long)p.fallback_hit, (unsigned long long)p.native, (unsigned long long)p.value_mismatch,
        (unsigned long long)p.trunc_reject, (unsigned long long)p.tolerance_reject, (unsigned long long)p.w_valid,
        (unsigned long long)p.produced, (unsigned long long)p.swc2_stores);
}

// Each field is optional and changes only its own setting, so a request without fields is a plain
// query. The reply is read back from the getters after the changes and shows the state in force,
// not an echo of the request.
void cmd_pgxp(int id, const char* line) {
    const int geometry = json_get_int(line, "geometry", -1);
    const int texture = json_get_int(line, "texture", -1);
    const int cpu_mode = json_get_int(line, "cpu_mode", -1);
    // With geometry present, texture correction is set in either case, to the requested value or
    // to the one it already has. The else branch therefore handles only a request with texture
    // alone, and the setter runs once at most.
    if (geometry >= 0) {
        gte_geometry_correction_set(geometry != 0);
        // Setting texture correction again refreshes the sub-pixel vertex tracker.
        gpu_texture_correction_set(texture >= 0 ? texture : gpu_texture_correction_enabled());
    } else if (texture >= 0) {
        gpu_texture_correction_set(texture);
    }
    // Any positive cpu_mode is reduced to true here, while texture above is handed over as the
    // number given.
    if (cpu_mode >= 0) pgxp_set_cpu_mode(cpu_mode != 0);
    double tolerance = 0;
    // The tolerance may be a fraction, which the integer reader used for the other fields cannot
    // deliver, so it has its own parser. That parser reports absence by its return value, which
    // leaves 0 and negative numbers usable.
    if (tolerance_of(line, &tolerance)) pgxp_set_tolerance(float(tolerance));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"suppress\":%u,"
                          "\"active\":%d}",
                          id, pgxp_enabled(), pgxp_cpu_mode(), double(pgxp_tolerance()), pgxp_test_suppress_depth(),
                          pgxp_test_active());
}

void cmd_ws_aspect_cone_site(int id, const char* line) {
    uint32_t address = 0;
    if (!get_hex_field(line, "address", 63, &address)) return debug_server_send_error(id, "missing address");
    gpu_ws_aspect_cone_site_debug s = {};
    if (!gpu_ws_get_aspect_cone_site_debug(address, &s))
        return debug_server_send_error(id, "aspect-cone site not configured");
    // The address printed is the one in the site's record, not the one parsed from the request.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,"
                          "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
                          "\"outside_reject\":%llu,\"queue_reject\":%llu}",
                          id, s.address, (unsigned long long)s.calls, (unsigned long long)s.identity_43,
                          (unsigned long long)s.vanilla_keep, (unsigned long long)s.visible_keep,
                          (unsigned long long)s.guard_keep, (unsigned long long)s.hysteresis_keep,
                          (unsigned long long)s.outside_reject, (unsigned long long)s.queue_reject);
}

void cmd_ws_margin(int id, const char* line) {
    // -1 is a legal value that clears the override, so the default for an absent field has to lie
    // below it. The test that follows refuses -2 and everything lower with the same message.
    const int value = json_get_int(line, "value", -2);
    if (value < -1) return debug_server_send_error(id, "missing value (>=0 to force, -1 to clear)");
    gpu_ws_set_margin_override(value);
    // Fetched after the override is handed over, so both margins are what the layer reports
    // following the change; "override" itself just repeats the request.
    const gpu_ws_debug w = ws_record();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,"
                          "\"active\":%d}",
                          id, value, w.x_margin, w.activation_margin, w.active);
}

void cmd_ws_hud_mode(int id, const char* line) {
    const int tag_rects = json_get_int(line, "tag_rects", -1);
    if (tag_rects < 0) return debug_server_send_error(id, "missing tag_rects (0|1)");
    // The setter's return value is what the reply shows, so the client sees the setter's answer
    // and not its own number.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, gpu_ws_set_nw_hud_tag_rects(tag_rects));
}

void cmd_ws_aspect(int id, const char* line) {
    const int num = json_get_int(line, "num", -1), den = json_get_int(line, "den", -1);
    // Both numbers are required: an absent one reads as -1 and fails the same test as a zero or
    // negative one. This also keeps a zero denominator away from the aspect setter.
    if (num <= 0 || den <= 0) return debug_server_send_error(id, "need num>0 den>0 (4 3 = squash off)");
    gte_set_display_aspect(num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void cmd_ws_nw(int id, const char* line) {
    const int on = json_get_int(line, "on", -1);
    // Without "on", or with a negative one, nothing is switched and the command only reports.
    if (on >= 0) g_psx_presentation->set_native_wide(on);
    const gpu_ws_debug w = ws_record();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d}", id,
                          g_psx_presentation->native_wide(), w.mode, w.nw_extra);
}

void cmd_scanline(int id, const char* line) {
    const int on = json_get_int(line, "on", -1), pct = json_get_int(line, "pct", -1);
    float strength = 0;
    // The setter takes switch and strength together, so the current pair is read first to fill in
    // whichever the request leaves out. With only "pct":40 the switch stays as it was and the
    // strength becomes 0.4; a pct of 150 is out of range and keeps the old strength.
    const int current = g_psx_presentation->scanlines(&strength);
    g_psx_presentation->set_scanlines(on >= 0 ? on != 0 : current, pct >= 0 && pct <= 100 ? float(pct) / 100.0f : strength);
    const int now = g_psx_presentation->scanlines(&strength);
    // Rounding is needed because a percentage does not survive the float exactly: 29 is stored as
    // slightly less than 0.29, and cutting off the fraction would report 28.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, now,
                          int(std::lround(double(strength) * 100.0)));
}

void cmd_ws_backdrop_ring(int id, const char*) { send_produced_members(id, 65536, psx_ws_backdrop_ring_json); }

void cmd_ws_ui_groups(int id, const char*) { send_produced_members(id, 524288, psx_ws_ui_groups_json); }

void cmd_ws_backdrop_margin(int id, const char* line) {
    const int m = json_get_int(line, "m", k_sentinel);
    if (m != k_sentinel) g_ws_bd_margin = m;
    // The sign of the margin picks the mode: -1 is reported as "whole-row", 0 as "off" and 8 as
    // "widen-cols".
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, g_ws_bd_margin,
                          g_ws_bd_margin < 0 ? "whole-row" : g_ws_bd_margin > 0 ? "widen-cols" : "off");
}

void cmd_ws_backdrop_stretch(int id, const char* line) {
    const struct {
        const char* key;
        int* setting;
    } k_settings[] = {{"on", &g_ws_bd_stretch_on},
                      {"pct", &g_ws_bd_stretch_pct},
                      {"thresh", &g_ws_bd_phase_thresh},
                      {"mode", &g_ws_bd_phase_mode}};
    // The table ties each request key to the global it sets, so a new setting needs a row here and
    // a member in the reply. Keys are independent; 0 is stored, while absent or negative values
    // leave the global as it is.
    for (const auto& s : k_settings)
        if (const int v = json_get_int(line, s.key, -1); v >= 0) *s.setting = v;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,"
                          "\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\","
                          "\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                          id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
                          int(g_bdg_applied), int(g_bdg_prims), g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off,
                          g_ws_backdrop_lo, g_ws_backdrop_hi, g_bdg_src_lo, g_bdg_src_hi);
}

void cmd_ws_dbg_stretch(int id, const char* line) {
    // Clears the top three address bits, so the cached, uncached and physical forms of a MIPS
    // address become one: 0x80123456 and 0xA0123456 both turn into 0x00123456.
    constexpr uint32_t k_addr_mask = 0x1FFFFFFFu;
    const int mode = json_get_int(line, "mode", -1), pct = json_get_int(line, "pct", -1);
    // Giving a mode also forces the stretch on and the phase mode to 1, overriding what
    // cmd_ws_backdrop_stretch set. Mode 0 does this too, because only a negative or absent mode
    // skips the block.
    if (mode >= 0) {
        g_dbg_mode = mode;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    uint32_t lo = 0, hi = 0, clut = 0;
    // The range is replaced only when both ends are present. A request with just one of them keeps
    // the old pair, so a new end is not combined with a stale one.
    if (get_hex_field(line, "lo", 39, &lo) && get_hex_field(line, "hi", 39, &hi)) {
        g_dbg_lo = lo & k_addr_mask;
        g_dbg_hi = hi & k_addr_mask;
    }
    // Only the low 16 bits are kept, matching the four digits printed in the reply: 0x12345 is
    // stored as 0x2345.
    if (get_hex_field(line, "clut", 39, &clut)) g_dbg_clut = clut & 0xFFFFu;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                          "\"clut\":\"%04x\",\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
                          id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut,
                          int(g_dbg_match_n), int(g_dbg_match_tagged), int(g_bdg_applied));
}

void cmd_ws_far_threshold(int id, const char* line) {
    const int t = json_get_int(line, "t", k_sentinel);
    if (t != k_sentinel) gte_ws_set_far_threshold(t);
    int sz_min = 0, sz_max = 0, sz_n = 0, sz_far = 0;
    // Because reading restarts the statistics, even a plain query consumes them, and two clients
    // polling this command would each see only part of the numbers.
    gte_ws_get_sz_stats(&sz_min, &sz_max, &sz_n, &sz_far);  // also starts the statistics afresh
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}",
                          id, gte_ws_get_far_threshold(), sz_min, sz_max, unsigned(sz_n), unsigned(sz_far));
}

void cmd_ws_dome(int id, const char* line) {
    // Unlike most switches here, absent fields do not mean "leave alone": a request without fields
    // turns the expansion on with 16 and 9. The reply echoes these values, with "on" reduced to 0
    // or 1.
    const int on = json_get_int(line, "on", 1), num = json_get_int(line, "num", 16), den = json_get_int(line, "den", 9);
    gte_ws_set_dome_expand(on, num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on != 0, num, den);
}

void cmd_ws_dome_probe(int id, const char* line) {
    constexpr int k_slots = 48;
    // Tested before an entry is added, so the last one may run past it; the limit stops the list
    // from growing further and does not cap the reply's exact length.
    constexpr size_t k_text_limit = 4016;
    const int on = json_get_int(line, "on", -1), thr = json_get_int(line, "thr", -1);
    // The threshold travels only together with "on"; a request with "thr" alone changes nothing
    // and just dumps. An absent threshold is passed on as -1.
    if (on >= 0) gte_dome_probe(on, thr);
    uint32_t sites[k_slots] = {}, counts[k_slots] = {};
    int32_t maxes[k_slots] = {};
    // The count sizes the vector and indexes the three arrays, so it is held to 0..48: a negative
    // count would otherwise turn into an enormous size_t.
    const int n = std::clamp(gte_dome_probe_dump(sites, counts, maxes, k_slots), 0, k_slots);
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[size_t(i)] = i;
    // Indices are sorted instead of the arrays, which keeps site, count and maximum of one slot
    // together. Counts of 5, 9, 5 give the order 1, 0, 2: highest first, with ties left in dump
    // order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return counts[a] > counts[b]; });
    ReplyText t;
    // "n" is the number of slots dumped, so when the text limit cuts the list short, a client can
    // tell by finding fewer entries than "n".
    t.fmt("{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
    for (size_t k = 0; k < order.size() && t.size() < k_text_limit; ++k) {
        const int i = order[k];
        t.sep(k).fmt("{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", sites[i], counts[i], maxes[i]);
    }
    t.put("]}").send();
}

void cmd_ws_census(int id, const char* line) {
    char action[16] = {};
    json_get_str(line, "action", action, sizeof action);
    if (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0) {
        // Both words begin with 'o', so the second letter tells them apart.
        const int on = action[1] == 'n';
        gpu_ws_census_set(on);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                              (unsigned long long)gpu_ws_census_seq());
        return;
    }
    // Any other action, or none, ends up here and asks for a dump of a range. Negative numbers are
    // refused together with absent ones, before the casts to unsigned below could make them huge.
    const int start = json_get_int(line, "start", -1), end = json_get_int(line, "end", -1);
    if (start < 0 || end < 0) return debug_server_send_error(id, "missing start/end (or action on|off)");
    char out[256];
    // The default goes in first, so that a request without "out" still has a file name to check.
    std::snprintf(out, sizeof out, "%s", default_output::census);
    json_get_str(line, "out", out, sizeof out);
    OutputPath path;
    std::string error;
    // The name from the client must pass confine before anything is written. The dump then goes to
    // target(), while the reply names path().
    if (!path.confine(out, error)) return debug_server_send_error(id, error.c_str());
    const int rows = int(gpu_ws_census_dump(uint32_t(start), uint32_t(end), path.target()));
    if (rows < 0) return debug_server_send_error(id, "census dump: cannot open file");
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":", id, rows)
        .str(path.path().c_str())
        .fmt(",\"seq\":%llu}", (unsigned long long)gpu_ws_census_seq())
        .send();
}

void cmd_tolv_freshfix(int id, const char* line) {
    const int on = json_get_int(line, "on", -1);
    if (on >= 0) gpu_ws_tolv_set_freshfix(on);
    // These starting values are also the reply when no validation was asked for: a total of 0 and
    // a bad value of -1. Validation runs after the switch above, so one request can change the
    // setting and check it.
    int total = 0, bad = -1;
    if (json_get_int(line, "validate", 0) > 0) total = gpu_ws_tolv_validate(&bad);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,"
                          "\"validate_bad\":%d}",
                          id, gpu_ws_tolv_freshfix_get(), long(gpu_ws_tolv_refill_cols()), total, bad);
}

void cmd_vram_peek(int id, const char* line) {
    const int x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
    // The limits bound the reply: at most 128 by 128 values of four digits, or 65536 hex digits.
    // The clamped sizes are the ones sent back, so a client asking for w 500 must split the text
    // by 128.
    const int w = clamp_int(json_get_int(line, "w", 8), 1, 128), h = clamp_int(json_get_int(line, "h", 1), 1, 128);
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"", id, x, y, w, h);
    // Values follow each other row by row without separators, so the one at (col, row) starts at
    // digit (row * w + col) * 4. With w 8, column 2 of row 1 starts at digit 40.
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) t.fmt("%04x", gpu_vram_peek(uint32_t(x + col), uint32_t(y + row)));
    t.put("\"}").send();
}

}  // namespace vx::debug
