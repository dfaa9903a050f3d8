// Picture captures for a debug client: screenshots of the displayed area at native or internal
// resolution, wide-screen captures, a staged capture of the next presented frame, a fixed-size
// dump of VRAM, the display ring of the last 64 recorded frames, and the GPU's GP0 command ring.
//
// Any local program can send requests, so every requested output path goes through OutputPath: it
// must name a place inside the working directory, and the file is written beneath the working
// folder held open. Files are written whole through an atomic replace, so a failed capture never
// leaves a truncated picture behind.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/psx_switch.h"
#include "debug/debug_inspect.h"
#include "debug/debug_paths.h"
#include "debug/debug_reply.h"
#include "debug/debug_request.h"
#include "debug/inspect_internal.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vk_renderer.h"
#include "platform/host_paths.h"
#include "platform/png_writer.h"
#include "platform/present_shot.h"
#include "renderer_gl/gpu_gl_renderer.h"
#include "renderer_gl/widescreen.h"

namespace {

constexpr int k_vram_w = 1024, k_vram_h = 512;
// Caps the size of file screenshots before their buffers are allocated; at the limit an RGB
// picture takes 640 * 512 * 3 = 983,040 bytes.
constexpr int k_shot_max_w = 640, k_shot_max_h = 512;

// ---- display ring ----

constexpr int k_ring_entries = 64;
// Lower than the screenshot limit, to keep the ring's memory down: of a 480-line display the crop
// keeps the top 256 rows.
constexpr int k_crop_w = 640, k_crop_h = 256;
constexpr size_t k_crop_bytes = size_t(k_crop_w) * k_crop_h * 2;    // 327,680
constexpr size_t k_vram_bytes = size_t(k_vram_w) * k_vram_h * 2;    // 1 MiB
constexpr size_t k_entry_bytes = k_crop_bytes + k_vram_bytes;       // 1,376,256
constexpr size_t k_store_bytes = k_entry_bytes * k_ring_entries;    // 88,080,384

// One slot of the ring. It owns no memory: crop and vram point into the shared block
// s_disp_ring_px. The full frame number is kept because frames 64 apart share a slot: 70 and 134
// both land in slot 6.
struct DisplayRingEntry {
    uint32_t frame;
    uint16_t width, height;  // the crop, at most 640 x 256
    uint8_t depth24;
    // Zero while the slot is being refilled, and it stays zero if the display was off for that
    // frame.
    uint8_t valid;
    uint16_t* crop;  // rows of `width` pixels, packed
    uint16_t* vram;  // the whole VRAM
};

// Static storage starts zeroed, so before the first recording no slot is valid and the pixel
// pointers are null.
DisplayRingEntry s_disp_ring[k_ring_entries];
uint8_t* s_disp_ring_px = nullptr;  // allocated at the first recording
int s_display_ring_on = -1;         // -1: PSX_DISPLAY_RING not read yet

bool display_ring_enabled() {
    // The answer is kept after the first lookup, so changing the switch while the program runs has
    // no effect.
    if (s_display_ring_on < 0) s_display_ring_on = psx_switch_on("PSX_DISPLAY_RING", 1);
    return s_display_ring_on != 0;
}

// ---- output ----

// The confined form of the request's "path" (or `fallback` when absent); false after answering
// the refusal. `required` refuses an absent path with "missing path".
bool requested_path(int id, const char* line, const char* fallback, bool required, vx::debug::OutputPath* out) {
    char text[512];
    if (!json_get_str(line, "path", text, sizeof text)) {
        if (required) {
            debug_server_send_error(id, "missing path");
            return false;
        }
        // The fallback goes through the same confinement as a path from the client.
        std::snprintf(text, sizeof text, "%s", fallback);
    }
    std::string error;
    if (!out->confine(text, error)) {
        debug_server_send_error(id, error.c_str());
        return false;
    }
    return true;
}

// Writes `rgb` (w x h, 3 bytes a pixel) as a PNG; false after answering the failure.
bool write_png(int id, const vx::debug::OutputPath& path, const uint8_t* rgb, int w, int h) {
    // write_failed leaves the switch for the common ending below, which gives the function a
    // return value on that way out too.
    switch (vx::platform::png_save_rgb(path.target(), rgb, w, h)) {
    case vx::platform::PngSave::ok: return true;
    case vx::platform::PngSave::encode_failed: debug_server_send_error(id, "png encode failed"); return false;
    case vx::platform::PngSave::write_failed: break;
    }
    debug_server_send_error(id, "cannot open file");
    return false;
}

// The display as the presenter shows it, or false after answering "display disabled".
bool displayed(int id, GpuDisplayInfo* d) {
    gpu_get_display_info(d);
    // Callers multiply these sizes as size_t to allocate pictures. A negative one would turn into
    // a huge number there, so it is refused here along with zero.
    if (d->disabled || d->width <= 0 || d->height <= 0) {
        debug_server_send_error(id, "display disabled");
        return false;
    }
    return true;
}

// 0x00RRGGBB pixels to bytes R, G, B.
std::vector<uint8_t> rgb_of(const std::vector<uint32_t>& px) {
    // The top byte of a pixel is dropped: 0x00FF8040 becomes the bytes FF, 80, 40.
    std::vector<uint8_t> rgb(px.size() * 3);
    for (size_t i = 0; i < px.size(); ++i) {
        rgb[i * 3] = uint8_t(px[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(px[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(px[i]);
    }
    return rgb;
}

// Used ahead of loops that read pixels through gpu_display_pixel_rgb, so that the GPU renderers
// have brought the CPU's copy of VRAM up to date first.
void sync_renderers() {
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
}

void send_picture(int id, const vx::debug::OutputPath& path, int w, int h) {
    vx::debug::ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"path\":", id).str(path.path().c_str()).fmt(",\"width\":%d,\"height\":%d}", w, h).send();
}

}  // namespace

namespace vx::debug {

// Copies the displayed area and the whole of VRAM into the slot for this frame, overwriting the
// frame recorded there 64 earlier. Later requests read these copies, not the live VRAM.
void display_ring_record(uint32_t frame) {
    if (!display_ring_enabled()) return;
    if (!s_disp_ring_px) {
        s_disp_ring_px = static_cast<uint8_t*>(std::calloc(1, k_store_bytes));
        // The pointer stays null after a failed allocation, so the next frame tries again and ring
        // requests report that the ring has not started.
        if (!s_disp_ring_px) return;
        // Cuts the block into equal slots, the crop first and VRAM behind it. Slot 1 has its crop
        // at byte 1,376,256 and its VRAM at byte 1,703,936.
        for (int k = 0; k < k_ring_entries; ++k) {
            s_disp_ring[k].crop = reinterpret_cast<uint16_t*>(s_disp_ring_px + size_t(k) * k_entry_bytes);
            s_disp_ring[k].vram = reinterpret_cast<uint16_t*>(s_disp_ring_px + size_t(k) * k_entry_bytes + k_crop_bytes);
        }
    }
    DisplayRingEntry& e = s_disp_ring[frame % k_ring_entries];
    e.frame = frame;
    // Cleared before the display check can return. If the display is off at frame 164, slot 36 no
    // longer offers frame 100, whose number has just been overwritten.
    e.valid = 0;
    GpuDisplayInfo d = {};
    gpu_get_display_info(&d);
    if (d.disabled || d.width <= 0 || d.height <= 0) return;
    const int w = d.width < k_crop_w ? d.width : k_crop_w;
    const int h = d.height < k_crop_h ? d.height : k_crop_h;
    e.width = uint16_t(w);
    e.height = uint16_t(h);
    e.depth24 = uint8_t(d.depth24 != 0);
    // The renderer is asked for the rectangle when it lies wholly inside VRAM: a 640-wide area at
    // x = 512 would end at 1152 and fails the test. It, and a renderer that cannot deliver, are
    // served pixel by pixel instead. Rows are packed at w pixels, not at the maximum of 640, so
    // readers must step by the stored width.
    const bool inside = d.display_x >= 0 && d.display_y >= 0 && d.display_x + w <= k_vram_w && d.display_y + h <= k_vram_h;
    if (!inside || !gl_renderer_fbo_peek(d.display_x, d.display_y, w, h, e.crop))
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col)
                e.crop[row * w + col] = gpu_vram_peek(uint32_t(d.display_x + col), uint32_t(d.display_y + row));
    // The CPU's VRAM is the fallback when the renderer has no surface to read back.
    if (!gl_renderer_fbo_peek(0, 0, k_vram_w, k_vram_h, e.vram)) std::memcpy(e.vram, gpu_get_vram(), k_vram_bytes);
    // Set last, once both copies are complete, because ring_request trusts the pixels of a valid
    // slot.
    e.valid = 1;
}

// Chooses the wide capture when the backend supports it and extra columns are in use. Each branch
// does its own path handling, so the default file name depends on which one runs.
void cmd_screenshot(int id, const char* line) {
    if (gr_wide_supported() && ws_nw_extra() > 0)
        cmd_wide_shot(id, line);
    else
        cmd_screenshot_file(id, line);
}

void cmd_screenshot_file(int id, const char* line) {
    OutputPath path;
    GpuDisplayInfo d = {};
    // The path is checked first and the || stops at the first failure, so a refused request gets
    // one error and the display is not queried for nothing.
    if (!requested_path(id, line, default_output::screenshot, false, &path) || !displayed(id, &d)) return;
    // A 24-bit frame is read from the CPU's copy as it stands.
    if (!d.depth24) sync_renderers();
    const int w = d.width < k_shot_max_w ? d.width : k_shot_max_w;
    const int h = d.height < k_shot_max_h ? d.height : k_shot_max_h;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Three bytes a pixel in packed rows: at width 320, pixel x = 5, y = 2 starts at byte
            // (2 * 320 + 5) * 3 = 1935.
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            gpu_display_pixel_rgb(&d, x, y, p, p + 1, p + 2);
        }
    if (write_png(id, path, rgb.data(), w, h)) send_picture(id, path, w, h);
}

void cmd_screenshot_hires(int id, const char* line) {
    OutputPath path;
    GpuDisplayInfo d = {};
    if (!requested_path(id, line, default_output::screenshot_hires, false, &path) || !displayed(id, &d)) return;
    if (d.depth24) return debug_server_send_error(id, "24bpp scanout (unsupported)");
    // A scale below 1 would give an empty buffer, so 1 is the floor.
    int scale = gr_scale() < 1 ? 1 : gr_scale();
    const int w = d.width < k_shot_max_w ? d.width : k_shot_max_w;
    const int h = d.height < k_shot_max_h ? d.height : k_shot_max_h;
    // The scale applies to both sides: 320 x 240 at scale 4 needs 1280 * 960 = 1,228,800 pixels,
    // and the row pitch passed below is 1280 * 4 = 5120 bytes.
    std::vector<uint32_t> px(size_t(w) * scale * h * scale);
    int got = gr_render_display_hires(px.data(), w * scale * 4, d.display_x, d.display_y, w, h);
    // A negative result counts as 0, and fewer pixels than the full picture counts as failure. The
    // native-size render then starts from a cleared buffer, and the reply's "scale" of 1 tells the
    // client that it got the fallback.
    if (size_t(got < 0 ? 0 : got) < px.size()) {
        scale = 1;
        px.assign(size_t(w) * h, 0);
        got = gr_render_display(px.data(), w * 4, d.display_x, d.display_y, w, h);
        if (got < w * h) return debug_server_send_error(id, "no display surface");
    }
    const std::vector<uint8_t> rgb = rgb_of(px);
    if (!write_png(id, path, rgb.data(), w * scale, h * scale)) return;
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"path\":", id)
        .str(path.path().c_str())
        .fmt(",\"width\":%d,\"height\":%d,\"scale\":%d}", w * scale, h * scale, scale)
        .send();
}

void cmd_present_shot(int id, const char* line) {
    OutputPath path;
    if (!requested_path(id, line, default_output::present_shot, false, &path)) return;
    // Read before the capture is staged, so a number that differs from it in cmd_present_shot_seq
    // belongs to a time after this request. Read afterwards, it might already include the new
    // picture. The reply says the capture is staged, not that the file exists.
    const uint32_t seq = present_shot_seq();
    if (!present_shot_request(path.target()))
        return debug_server_send_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no "
                                           "present readback)");
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"path\":", id).str(path.path().c_str()).fmt(",\"staged\":true,\"seq\":%u}", seq).send();
}

void cmd_present_shot_seq(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%u,\"wrote\":%d}", id, present_shot_seq(), present_shot_ok());
}

namespace {

// The display-ring entry of the request's frame and the confined path; null after answering.
const DisplayRingEntry* ring_request(int id, const char* line, OutputPath* path) {
    // An absent frame and a negative one get the same refusal, which makes the unsigned casts
    // below keep the value.
    const int frame = json_get_int(line, "frame", -1);
    if (frame < 0) {
        debug_server_send_error(id, "missing frame");
        return nullptr;
    }
    if (!requested_path(id, line, "", true, path)) return nullptr;
    if (!s_disp_ring_px) {
        debug_server_send_error(id, "display ring not started");
        return nullptr;
    }
    // The result points into the live ring, whose slot display_ring_record refills 64 frames
    // later, so use it within the command and do not store it.
    const DisplayRingEntry& e = s_disp_ring[uint32_t(frame) % k_ring_entries];
    // Being valid is not enough: once frame 164 is recorded, slot 36 is valid but no longer holds
    // frame 100, and the stored number shows it.
    if (!e.valid || e.frame != uint32_t(frame)) {
        debug_server_send_error(id, "frame not in display ring");
        return nullptr;
    }
    return &e;
}

}  // namespace

void cmd_display_ring_get(int id, const char* line) {
    OutputPath path;
    const DisplayRingEntry* e = ring_request(id, line, &path);
    if (!e) return;
    if (e->depth24) return debug_server_send_error(id, "frame is 24bpp scanout (unsupported)");
    const int w = e->width, h = e->height;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    // One running index covers the picture because the crop's rows are packed at the stored width.
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        const uint16_t p = e->crop[i];  // bit 15 (mask) is not colour
        // Five-bit colour is widened by a factor of 8, red from the lowest bits: 0x001F becomes
        // 248, 0, 0 and 0x7FFF becomes 248, 248, 248, so full white stays below 255.
        rgb[i * 3] = uint8_t((p & 31) * 8);
        rgb[i * 3 + 1] = uint8_t(((p >> 5) & 31) * 8);
        rgb[i * 3 + 2] = uint8_t(((p >> 10) & 31) * 8);
    }
    if (!write_png(id, path, rgb.data(), w, h)) return;
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"path\":", id, e->frame)
        .str(path.path().c_str())
        .fmt(",\"width\":%d,\"height\":%d}", w, h)
        .send();
}

void cmd_display_ring_aux(int id, const char* line) {
    OutputPath path;
    // There is no refusal of 24-bit frames as in cmd_display_ring_get, since the words are written
    // raw and not interpreted as colours.
    const DisplayRingEntry* e = ring_request(id, line, &path);
    if (!e) return;
    // VRAM words are stored little-endian, as the host holds them.
    if (!vx::platform::write_file_atomic(path.target(), e->vram, k_vram_bytes)) return debug_server_send_error(id, "cannot open file");
    ReplyText t;
    // The count is in 16-bit words: 1024 * 512 = 524,288 of them, for a file of 1,048,576 bytes.
    t.fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"path\":", id, e->frame)
        .str(path.path().c_str())
        .fmt(",\"vram_words\":%d}", k_vram_w * k_vram_h)
        .send();
}

void cmd_display_ring_stats(int id, const char*) {
    int valid = 0;
    uint32_t oldest = 0, newest = 0;
    // The pointer test ends the loop at once when nothing has been recorded, and the reply then
    // carries zeros.
    for (int k = 0; s_disp_ring_px && k < k_ring_entries; ++k) {
        const DisplayRingEntry& e = s_disp_ring[k];
        if (!e.valid) continue;
        // The first valid slot sets both ends of the range. Without the valid == 0 test, oldest
        // would keep its initial 0.
        if (valid == 0 || e.frame < oldest) oldest = e.frame;
        if (valid == 0 || e.frame > newest) newest = e.frame;
        ++valid;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}",
                          id, k_ring_entries, valid, oldest, newest);
}

void cmd_dump_buffer(int id, const char* line) {
    constexpr int k_w = 512, k_h = 240;
    OutputPath path;
    if (!requested_path(id, line, default_output::buffer, false, &path)) return;
    const int y = json_get_int(line, "y", 0);
    sync_renderers();
    // A made-up display area stands in for the real one, so the dump does not depend on what is
    // being shown. depth24 stays zero, which has the pixels read as 16-bit words even while a
    // 24-bit picture is displayed.
    GpuDisplayInfo d = {};
    d.display_x = 0;
    d.display_y = y;
    d.width = k_w;
    d.height = k_h;
    std::vector<uint8_t> rgb(size_t(k_w) * k_h * 3);
    for (int row = 0; row < k_h; ++row)
        for (int x = 0; x < k_w; ++x) {
            uint8_t* p = &rgb[(size_t(row) * k_w + x) * 3];
            gpu_display_pixel_rgb(&d, x, row, p, p + 1, p + 2);
        }
    if (!write_png(id, path, rgb.data(), k_w, k_h)) return;
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"path\":", id).str(path.path().c_str()).fmt(",\"y\":%d}", y).send();
}

void cmd_wide_full(int id, const char* line) {
    // Counted in pixels, enough for 2048 x 2048; at four bytes each the buffer takes 16 MiB.
    constexpr int k_capacity = 4194304;
    OutputPath path;
    if (!requested_path(id, line, default_output::wide_full, false, &path)) return;
    const int base_x = json_get_int(line, "base_x", 0);
    std::vector<uint32_t> px(k_capacity);
    int w = 0, h = 0;
    const int got = gr_wide_dump_full(px.data(), k_capacity, &w, &h, base_x);
    // The reported size must be covered by the pixels delivered, so the resize below can just trim
    // the buffer. The product is formed in 64 bits because two large ints could overflow.
    if (got <= 0 || w <= 0 || h <= 0 || int64_t(w) * h > got)
        return debug_server_send_error(id, "no wide surface (SW backend? native-wide engaged?)");
    px.resize(size_t(w) * h);
    const std::vector<uint8_t> rgb = rgb_of(px);
    if (write_png(id, path, rgb.data(), w, h)) send_picture(id, path, w, h);
}

void cmd_wide_shot(int id, const char* line) {
    OutputPath path;
    if (!requested_path(id, line, default_output::wide, false, &path)) return;
    gl_renderer_sync_cpu();
    // Checked here as well as in cmd_screenshot, because this command can also be called on its
    // own.
    if (!gr_wide_supported()) return debug_server_send_error(id, "active backend has no wide compositor");
    const int extra = ws_nw_extra();
    if (extra <= 0) return debug_server_send_error(id, "native-wide not engaged (extra=0; need a wide game frame)");
    GpuDisplayInfo d = {};
    if (!displayed(id, &d)) return;
    const int scale = gr_scale() < 1 ? 1 : gr_scale();
    // The extra columns are counted in native pixels and scaled with the rest: width 320 with 106
    // extra, height 240 and scale 2 give 852 x 480.
    const int w = scale * (extra + d.width), h = scale * d.height;
    std::vector<uint32_t> px(size_t(w) * h);
    if (gr_render_wide_display(px.data(), w * 4, d.display_x, d.display_y, d.height) <= 0)
        return debug_server_send_error(id, "no wide surface for displayed buffer");
    const std::vector<uint8_t> rgb = rgb_of(px);
    if (write_png(id, path, rgb.data(), w, h)) send_picture(id, path, w, h);
}

void cmd_gpu_opcodes(int id, const char*) {
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    size_t listed = 0;
    // Runs through the whole range of an 8-bit opcode and lists those with a non-zero count.
    // listed, not op, drives the separator, since skipped opcodes must not produce commas.
    for (int op = 0; op < 256; ++op)
        if (const uint32_t n = gpu_get_opcode_count(uint8_t(op))) t.sep(listed++).fmt("\"0x%02X\":%u", op, n);
    t.put("}}").send();
}

void cmd_gpu_ring_stats(int id, const char*) {
    uint32_t first = 0, last = 0;
    gpu_gp0_ring_frame_span(&first, &last);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%d,\"oldest_frame\":%u,"
                          "\"newest_frame\":%u}",
                          id, (unsigned long long)gpu_gp0_ring_total(), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(),
                          first, last);
}

void cmd_gpu_frame_dump(int id, const char* line) {
    constexpr uint8_t k_op_copy = 0x80;  // VRAM-to-VRAM copy: the ring keeps its callers
    const int frame = json_get_int(line, "frame", -1);
    if (frame < 0) return debug_server_send_error(id, "missing frame");
    // The lower limit keeps the record buffer from being empty, and the upper one bounds the
    // memory a client can ask for.
    const int count = clamp_int(json_get_int(line, "count", 8192), 1, 65536);
    std::vector<Gp0RingEntry> recs(static_cast<size_t>(count));
    const int n = gpu_gp0_ring_dump_frame(uint32_t(frame), recs.data(), count);
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"count\":%d,\"max_words\":%d,\"entries\":[", id, frame, n,
          gpu_gp0_ring_max_words());
    // Besides n, the loop stops once the text reaches 400 bytes for each record: with 10 records,
    // at 4,000 bytes. "count" is already written by then, so the list can hold fewer entries than
    // it says.
    for (int i = 0; i < n && t.size() < size_t(n) * 400; ++i) {
        const Gp0RingEntry& e = recs[size_t(i)];
        t.sep(size_t(i)).fmt("{\"seq\":%u,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"ot\":%u,\"pc\":\"0x%08X\","
                             "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"w\":",
                             e.seq, e.opcode, e.nwords, e.src_addr, e.ot_rank, e.store_pc, e.func, e.ra);
        // A command can be longer than the words kept for it. "n" gives its full length, while the
        // list ends at the ring's limit.
        t.words(e.words, e.nwords < GP0_RING_MAX_WORDS ? e.nwords : int(GP0_RING_MAX_WORDS));
        if (e.opcode == k_op_copy) {
            // The caller list ends at the first zero or after six. The index is tested before the
            // element is read. "csp" and "bld" appear just on copy entries, so clients must treat
            // them as optional.
            int callers = 0;
            while (callers < 6 && e.callers[callers]) ++callers;
            t.fmt(",\"csp\":\"0x%08X\",\"bld\":", e.sp).words(e.callers, callers);
        }
        t.put("}");
    }
    t.put("]}").send();
}

}  // namespace vx::debug
