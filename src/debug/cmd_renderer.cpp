// Commands that look into the OpenGL renderer and the presenter: the renderer's coherence and
// present rings and the frontend's present ring (read by sequence number, so a wrapped ring simply
// skips what it lost), frame-time aggregates, the interpolation state, the wide-pass switches, and
// read-backs of the renderer's VRAM target compared with the CPU-side VRAM. While the software
// renderer draws, the read-backs answer that the GL pipeline is inactive.
#include <SDL2/SDL_timer.h>

#include <cstring>
#include <vector>

#include "debug/debug_frontend.h"
#include "debug/debug_inspect.h"
#include "debug/debug_reply.h"
#include "debug/debug_request.h"
#include "renderer_gl/gpu_gl_renderer.h"

namespace vx::debug {

namespace {

const char* coherence_kind_name(uint8_t kind) {
    static const char* const k_names[] = {"?",    "flush",   "fill",    "copy_src", "copy",  "draw",
                                          "pack", "ensure",  "present", "upload",   "peek",  "diff"};
    return kind < sizeof k_names / sizeof k_names[0] ? k_names[kind] : "?";
}

const char* present_path_name(uint8_t path) {
    static const char* const k_names[] = {"vram", "wide", "cpu", "blank", "interp"};
    return path < sizeof k_names / sizeof k_names[0] ? k_names[path] : "?";
}

// First sequence number of a window of the last n of `total` events.
uint64_t window_start(uint64_t total, int n) { return total > uint64_t(n) ? total - uint64_t(n) : 0; }

void send_pixels_hex(ReplyText& t, const std::vector<uint16_t>& px) {
    for (uint16_t p : px) t.fmt("%04x", p);
}

}  // namespace

namespace {

// Appends the events of the last n sequence numbers of a ring with `total` events to `t` (which
// holds the head up to the opening bracket) and sends it closed. `get(seq, &event)` fetches an
// event, false when the ring no longer holds it (skipped without a placeholder); `put(t, seq,
// event)` appends it, false when filtered out. The list stops once the text reaches `limit`.
template <class Event, class Get, class Put>
void send_events(ReplyText& t, uint64_t total, int n, size_t limit, Get get, Put put) {
    size_t listed = 0;
    for (uint64_t seq = window_start(total, n); seq < total && t.size() < limit; ++seq) {
        Event e;
        const size_t mark = t.size();
        if (listed) t.put(",");
        if (get(seq, &e) && put(t, seq, e))
            ++listed;
        else
            t.truncate(mark);
    }
    t.put("]}").send();
}

}  // namespace

void cmd_gl_coh_ring(int id, const char* line) {
    const int n = clamp_int(json_get_int(line, "n", 200), 1, 8192);
    const int frame_min = json_get_int(line, "frame_min", -1);
    const uint64_t total = gl_renderer_coh_total();
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
    send_events<gl_coherence_event>(t, total, n, size_t(n + 1) * 64 - 128, gl_renderer_coh_get,
                                    [&](ReplyText& out, uint64_t seq, const gl_coherence_event& e) {
                                        if (frame_min >= 0 && e.frame < uint32_t(frame_min)) return false;
                                        out.fmt("[%llu,%u,\"%s\",%d,%d,%d,%d]", (unsigned long long)seq, e.frame,
                                                coherence_kind_name(e.kind), e.x0, e.y0, e.x1, e.y1);
                                        return true;
                                    });
}

void cmd_gl_present_ring(int id, const char* line) {
    const int n = clamp_int(json_get_int(line, "n", 300), 1, 4096);
    const uint64_t total = gl_renderer_pres_total();
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id, (unsigned long long)total,
          SDL_GetTicks());
    send_events<gl_present_event>(
        t, total, n, size_t(n) * 112 + 96 - 160, gl_renderer_pres_get,
        [](ReplyText& out, uint64_t seq, const gl_present_event& e) {
            out.fmt("[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
                    (unsigned long long)seq, e.frame, present_path_name(e.path), e.ms, e.src_x, e.src_y, e.src_w,
                    e.src_h, e.vp_x, e.vp_y, e.vp_w, e.vp_h, e.pixel[0], e.pixel[1], e.pixel[2],
                    unsigned(uint16_t(e.gl_error)), e.src_pixel[0], e.src_pixel[1], e.src_pixel[2], e.src_valid);
            return true;
        });
}

// The frontend's present ring: out_width is listed before width and height.
void cmd_present_ring(int id, const char* line) {
    static const char* const k_kinds[] = {"blank", "native43", "wide", "canonical"};
    const int n = clamp_int(json_get_int(line, "n", 300), 1, 4096);
    const uint64_t total = g_debug_frontend->present_total();
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
    send_events<PresentRingRecord>(
        t, total, n, size_t(n) * 112 + 96 - 128, g_debug_frontend->present_get,
        [](ReplyText& out, uint64_t seq, const PresentRingRecord& r) {
            out.fmt("[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u]", (unsigned long long)seq, r.frame,
                    r.kind < 4 ? k_kinds[r.kind] : "?", r.out_width, r.width, r.height, r.game_mode,
                    r.present_native_43, r.wide_fallback, long(r.tag_age), r.nw_extra, r.gte_verts, r.ovh_prims);
            return true;
        });
}

// The renderer gathers no frame timings in this runtime (its aggregate never has samples), so the
// command answers why there is nothing to report.
void cmd_frame_perf(int id, const char*) {
    alignas(8) unsigned char record[144];
    if (!gl_renderer_perf_aggregate(-1, record))
        return debug_server_send_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    debug_server_send_error(id, "frame_perf aggregates are not available in this build");
}

void cmd_gl_ws_ablate(int id, const char* line) {
    const int mode = json_get_int(line, "mode", -1);
    if (mode >= 0) gl_renderer_set_ws_ablate(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_get_ws_ablate());
}

void cmd_gl_interp(int id, const char*) {
    int enabled = 0, suspended = 0, valid = 0;
    uint64_t host_bits = 0, target_bits = 0, swaps = 0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &valid, &host_bits, &target_bits, &swaps);
    double host_hz = 0, target_hz = 0;  // the rates come as the bit patterns of their doubles
    std::memcpy(&host_hz, &host_bits, sizeof host_hz);
    std::memcpy(&target_hz, &target_bits, sizeof target_hz);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
                          "\"target_hz\":%.3f,\"swaps\":%llu}",
                          id, enabled, suspended, valid, host_hz, target_hz, (unsigned long long)swaps);
}

void cmd_gl_wide_fast(int id, const char* line) {
    const int on = json_get_int(line, "on", -1);
    if (on >= 0) gl_renderer_set_wide_fast(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_wide_fast());
}

void cmd_gl_fbo_peek(int id, const char* line) {
    const int x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
    const int w = clamp_int(json_get_int(line, "w", 8), 1, 128), h = clamp_int(json_get_int(line, "h", 1), 1, 128);
    std::vector<uint16_t> px(size_t(w) * h);
    if (!gl_renderer_fbo_peek(x, y, w, h, px.data()))
        return debug_server_send_error(id, "GL pipeline inactive or rect out of range");
    int dirty = 0, pending[5] = {}, pack[5] = {};
    gl_renderer_diag(&dirty, pending, pack);
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
          "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"",
          id, x, y, w, h, dirty, pending[0], pending[1], pending[2], pending[3], pending[4], pack[0], pack[1], pack[2],
          pack[3], pack[4]);
    send_pixels_hex(t, px);
    t.put("\"}").send();
}

void cmd_gl_vram_diff(int id, const char*) {
    int mismatches = 0, box[4] = {}, xy[16] = {};
    uint32_t values[8] = {};
    const int result = gl_renderer_vram_diff(&mismatches, box, xy, values);
    if (result == 0) return debug_server_send_error(id, "GL pipeline inactive");
    int dirty = 0, pending[5] = {}, pack[5] = {};
    gl_renderer_diag(&dirty, pending, pack);
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,\"samples_xy_fbo_cpu\":[",
          id, unsigned(mismatches), box[0], box[1], box[2], box[3], dirty);
    for (int i = 0; i < result - 1 && i < 8; ++i)
        t.sep(size_t(i)).fmt("[%d,%d,\"0x%04X\",\"0x%04X\"]", xy[2 * i], xy[2 * i + 1], values[i] & 0xFFFFu,
                             values[i] >> 16);
    t.put("]}").send();
}

}  // namespace vx::debug
