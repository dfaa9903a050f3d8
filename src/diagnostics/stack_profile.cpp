// The tick's stack-usage profile (see stack_profile.h). The thread's stack range is asked once:
// the system answers by reading the process's memory map, too slow for every frame.
#include "diagnostics/stack_profile.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "platform/thread_stack.h"

extern "C" {
uint32_t g_stack_used_now_kb = 0, g_stack_frame_now = 0;
static uint32_t g_stack_used_max_kb = 0;
static StackProfileSample g_stack_prof[512];
uint32_t g_stack_prof_seq = 0;
}

namespace {

constexpr uint32_t kRing = 512;
constexpr uint32_t kStride = 128;      // frames between ring samples
constexpr uintptr_t kFrameSlack = 255; // the tick's own frame above the local
constexpr size_t kSampleRoom = 48;     // room a sample needs, with the closing text

bool s_range_known = false, s_range_ok = false;
uintptr_t s_stack_low = 0, s_stack_high = 0;

uint32_t used_kb(const void* local) {
    if (!s_range_known) {
        s_range_ok = vx::platform::current_thread_stack_range(&s_stack_low, &s_stack_high);
        s_range_known = true;
    }
    const uintptr_t at = reinterpret_cast<uintptr_t>(local);
    if (!s_range_ok || at < s_stack_low || at >= s_stack_high) return 0;
    const uintptr_t depth = s_stack_high - at;
    return depth > kFrameSlack ? uint32_t((depth - kFrameSlack) / 1024) : 0;
}

// snprintf that never lets `at` pass the end of the buffer.
__attribute__((format(printf, 4, 5))) void put(char* buf, size_t size, size_t& at, const char* fmt, ...) {
    if (at + 1 >= size) return;
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf + at, size - at, fmt, args);
    va_end(args);
    if (n > 0) at = std::min(size - 1, at + size_t(n));
}

}  // namespace

extern "C" int stack_profile_json(char* buf, size_t size) {
    if (!buf || size < 2) return 0;
    size_t at = 0;
    const uint32_t count = std::min(g_stack_prof_seq, kRing);
    put(buf, size, at, "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
        g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb, kStride, count);
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < kSampleRoom) break;
        const StackProfileSample& s = g_stack_prof[(g_stack_prof_seq - count + i) % kRing];
        put(buf, size, at, "%s{\"f\":%u,\"kb\":%u}", i ? "," : "", s.frame, s.kb);
    }
    put(buf, size, at, "]}");
    return int(at);
}

void stack_profile_sample(const void* tick_local, uint32_t frame) {
    const uint32_t kb = used_kb(tick_local);
    g_stack_used_now_kb = kb;
    g_stack_frame_now = frame;
    g_stack_used_max_kb = std::max(g_stack_used_max_kb, kb);
    if (frame % kStride == 0) g_stack_prof[g_stack_prof_seq++ % kRing] = {frame, kb};
}

void stack_profile_reset() {
    g_stack_used_now_kb = g_stack_used_max_kb = g_stack_frame_now = 0;
    g_stack_prof_seq = 0;
}
