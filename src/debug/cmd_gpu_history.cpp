// The GPU's short transfer histories (CPU-to-VRAM uploads and VRAM-to-CPU reads), its one-shot
// capture of shaded quadrilaterals, and the geometry coprocessor's registers and debug rings. The
// GPU and the GTE keep all of it; these commands only format what their accessors give. The GTE
// keeps no rings in this runtime, so its dumps answer empty lists.
#include <vector>

#include "core/cpu_state.h"
#include "diagnostics/debug_hooks.h"
#include "debug/debug_inspect.h"
#include "debug/debug_reply.h"
#include "debug/debug_request.h"
#include "gpu/gpu.h"
#include "gte/gte_ext.h"

namespace vx::debug {

namespace {

// A GTE ring dump: `head` (the members before "emitted"), "emitted", `extra` members, then
// "<list>":[<entries>] with the entries the producer wrote into a buffer of `per_entry` bytes an
// entry plus 256.
void send_gte_dump(const ReplyText& head, const char* extra, const char* list, int count, size_t per_entry,
                   int (*dump)(char*, size_t, int)) {
    std::vector<char> text(size_t(count) * per_entry + 256);
    const int emitted = dump(text.data(), text.size(), count);
    text.back() = 0;
    ReplyText t = head;
    t.fmt("\"emitted\":%d,%s\"%s\":[%s]}", emitted, extra, list, text.data()).send();
}

}  // namespace

void cmd_a0_history(int id, const char*) {
    constexpr size_t k_text_limit = 65036;
    const int count = gpu_get_a0_count();
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
    for (int i = 0; i < count && t.size() < k_text_limit; ++i) {
        int x = 0, y = 0, w = 0, h = 0, fw0 = 0, fw1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0,
            a1 = 0, frame = 0;
        uint32_t stack[10] = {};
        gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words);
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stack);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        t.sep(size_t(i)).fmt("{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\","
                             "\"words\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\","
                             "\"s2\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":",
                             i, x, y, w, h, uint32_t(fw0), uint32_t(fw1), words, uint32_t(func), uint32_t(sp),
                             uint32_t(ra), uint32_t(s1), uint32_t(s2), uint32_t(a0), uint32_t(a1), uint32_t(frame));
        t.words(stack, 10).put("}");
    }
    t.put("]}").send();
}

void cmd_c0_history(int id, const char*) {
    constexpr size_t k_text_limit = 7892;
    const int count = gpu_get_c0_count();
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"reads\":[", id, count);
    for (int i = 0; i < count && t.size() < k_text_limit; ++i) {
        int x = 0, y = 0, w = 0, h = 0, func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, reads = 0;
        gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads);
        t.sep(size_t(i)).fmt("{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
                             "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
                             i, x, y, w, h, uint32_t(func), uint32_t(sp), uint32_t(s1), uint32_t(fw0), uint32_t(fw1),
                             reads);
    }
    t.put("]}").send();
}

void cmd_capture_quads(int id, const char*) {
    gpu_arm_shaded_quad_capture();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_get_quads(int id, const char*) {
    constexpr size_t k_text_limit = 7936;
    const GpuShadedQuadCapture* quads = nullptr;
    const int count = gpu_get_shaded_quad_capture(&quads);
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, count);
    for (int i = 0; i < count && quads && t.size() < k_text_limit; ++i) {
        const GpuShadedQuadCapture& q = quads[i];
        t.sep(size_t(i)).fmt("{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                             q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3],
                             uint32_t(q.colour24[0]) & 0xFFFFFFu, uint32_t(q.colour24[1]) & 0xFFFFFFu,
                             uint32_t(q.colour24[2]) & 0xFFFFFFu, uint32_t(q.colour24[3]) & 0xFFFFFFu);
    }
    t.put("]}").send();
}

void cmd_gte_state(int id, const char*) {
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) return debug_server_send_error(id, "no cpu");
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":", id, (unsigned long long)gte_get_exec_count());
    t.words(cpu->gte_ctrl, 32).put(",\"gte_data\":").words(cpu->gte_data, 32).put("}").send();
}

// "newest" is accepted for clients; the GTE's producers list their entries in their own order.
void cmd_gte_ring_dump(int id, const char* line) {
    ReplyText head;
    head.fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,", id, (unsigned long long)gte_rtp_ring_total());
    send_gte_dump(head, "", "entries", clamp_int(json_get_int(line, "count", 64), 1, 512), 720, gte_rtp_ring_dump_json);
}

// "offset" is echoed (a negative one as 0) and selects nothing.
void cmd_gte_intpl_dump(int id, const char* line) {
    const int offset = json_get_int(line, "offset", 0) < 0 ? 0 : json_get_int(line, "offset", 0);
    ReplyText head, extra;
    head.fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,", id, (unsigned long long)gte_intpl_ring_total());
    extra.fmt("\"offset\":%d,", offset);
    send_gte_dump(head, extra.text().c_str(), "entries", clamp_int(json_get_int(line, "count", 64), 1, 512), 420,
                  gte_intpl_ring_dump_json);
}

void cmd_gte_frame_stats(int id, const char* line) {
    ReplyText head;
    head.fmt("{\"id\":%d,\"ok\":true,", id);
    send_gte_dump(head, "", "frames", clamp_int(json_get_int(line, "frames", 120), 1, 512), 96, gte_fstat_dump_json);
}

void cmd_gte_latch_dump(int id, const char* line) {
    ReplyText head;
    head.fmt("{\"id\":%d,\"ok\":true,\"latch_total\":%llu,", id, (unsigned long long)gte_latch_total());
    send_gte_dump(head, "", "entries", clamp_int(json_get_int(line, "count", 64), 1, 256), 720, gte_latch_dump_json);
}

}  // namespace vx::debug
