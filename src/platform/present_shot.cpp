// Screenshot mailbox (see present_shot.h). The path and the pending flag are touched only under
// the mutex; the result is stored before the completion count moves, so a requester that sees the
// new count reads the matching result without the lock.
#include "platform/present_shot.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/host_state.h"

namespace {

std::mutex s_present_shot_mtx;
char s_present_shot_path[512] = {};
int s_present_shot_root = -1;  // the folder the path is beneath (owned), or -1 for a plain path
int s_present_shot_pending = 0;
std::atomic<uint32_t> s_present_shot_seq{0};
std::atomic<int> s_present_shot_ok{0};

void copy_cut(char* dst, const char* src, size_t room) {
    const size_t n = std::min(std::strlen(src), room - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

extern "C" {

int present_shot_request(vx::platform::FileTarget target) {
    // No Vulkan presenter exists in this build, so only headless runs refuse.
    if (!target.path || !target.path[0] || g_headless) return 0;
    const int root = target.beneath() ? fcntl(target.root, F_DUPFD_CLOEXEC, 0) : -1;
    if (target.beneath() && root < 0) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    copy_cut(s_present_shot_path, target.path, sizeof s_present_shot_path);
    if (s_present_shot_root >= 0) close(s_present_shot_root);  // the request it replaces
    s_present_shot_root = root;
    s_present_shot_pending = 1;
    return 1;
}

int present_shot_take(char* buffer, int size, int* root) {
    if (!buffer || size <= 0) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending) return 0;
    copy_cut(buffer, s_present_shot_path, size_t(size));
    if (root) *root = s_present_shot_root;
    else if (s_present_shot_root >= 0) close(s_present_shot_root);
    s_present_shot_root = -1;
    s_present_shot_pending = 0;
    return 1;
}

void present_shot_done(int ok) {
    s_present_shot_ok.store(ok != 0, std::memory_order_relaxed);
    s_present_shot_seq.fetch_add(1, std::memory_order_release);
}

uint32_t present_shot_seq(void) { return s_present_shot_seq.load(std::memory_order_acquire); }
int present_shot_ok(void) { return s_present_shot_ok.load(std::memory_order_relaxed); }
}
