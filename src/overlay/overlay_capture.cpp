// Capture of overlay code delivered by CD-ROM DMA, and preservation of outgoing code (see
// overlay_capture.h).
//
// The after-hook records each delivered block in a table of at most 4,096 blocks (a later delivery
// to a recorded address replaces that block). The before-hook looks at the pages a DMA is about to
// overwrite: when code ran there, it snapshots the whole RAM with the evidence (the mask selecting
// those pages and their neighbours) and queues the snapshot for the preserve writer, then clears
// the evidence of those pages so it starts afresh with the code that arrives. The emulation thread
// pays for the 2 MiB copy only; the writer thread does the file work.
//
// The preserve queue holds at most kPreserveQueueCap snapshots: when writes keep failing (a full
// disk), the oldest is dropped with an error line rather than letting memory grow without end.
#include "overlay/overlay_capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "interp/dirty_ram_interp.h"
#include "overlay/overlay_loader.h"
#include "platform/child_process.h"
#include "platform/crc32.h"

namespace {

constexpr uint32_t kPageShift = 12;
constexpr uint32_t kPageBytes = 1u << kPageShift;
constexpr uint32_t kLastPage = CAPTURE_RAM_PAGES - 1;
constexpr uint32_t kWordsPerPage = kPageBytes / 4 / 32;  // executed-PC bitmap words per page: 32
constexpr uint32_t kRamOffsetMask = CAPTURE_RAM_BYTES - 1;
constexpr size_t kPreserveQueueCap = 8;
constexpr uint32_t kRetriesAfterStop = 5;  // failures that drop a snapshot once stop was asked
constexpr uint32_t kShortRetrySleeps = 4;  // failure counts below this sleep count x 100 ms
constexpr auto kRetryStep = std::chrono::milliseconds(100);
constexpr auto kRetryLong = std::chrono::milliseconds(1000);

struct Block {
    uint32_t address;
    uint32_t length;
    std::unique_ptr<uint8_t[]> bytes;
};

struct PreserveNode {
    capture_snapshot* snap;
    uint32_t failures;
};

int s_enabled = 0;
int s_active = 0;
std::vector<Block> s_entries;
std::atomic<uint64_t> s_snapshot_seq{0};

// What the preserve writer shares lives for the whole process and is never destroyed: the writer
// may still be running while the process exits.
std::mutex& s_preserve_mutex = *new std::mutex;
std::condition_variable& s_preserve_cond = *new std::condition_variable;
std::deque<PreserveNode>& s_preserve_queue = *new std::deque<PreserveNode>;  // FIFO: head at the front
std::thread& s_preserve_thread = *new std::thread;
bool s_preserve_running = false;  // the thread exists and has not left
bool s_preserve_stop = false;
uint64_t s_preserve_dropped = 0;

uint8_t* copy_bytes(const void* src, uint32_t n) {
    uint8_t* b = new (std::nothrow) uint8_t[n ? n : 1];
    if (b && n) std::memcpy(b, src, n);
    return b;
}

bool page_has_executed(const uint32_t* executed, uint32_t page) {
    for (uint32_t w = 0; w < kWordsPerPage; ++w)
        if (executed[page * kWordsPerPage + w]) return true;
    return false;
}

// Appends a node at the tail, dropping the oldest when the queue is full. Under the lock.
void push_locked(PreserveNode node) {
    if (s_preserve_queue.size() >= kPreserveQueueCap) {
        capture_snapshot_release(s_preserve_queue.front().snap);
        s_preserve_queue.pop_front();
        ++s_preserve_dropped;
        std::fprintf(stderr, "vantrelix: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
    }
    s_preserve_queue.push_back(node);
}

void preserve_write_thread_main() {
    vx::platform::background_thread("overlay-preserve-write");
    std::unique_lock<std::mutex> lk(s_preserve_mutex);
    for (;;) {
        s_preserve_cond.wait(lk, [] { return !s_preserve_queue.empty() || s_preserve_stop; });
        if (s_preserve_queue.empty()) break;  // stop asked, nothing left
        PreserveNode node = s_preserve_queue.front();
        s_preserve_queue.pop_front();
        lk.unlock();
        const capture_snapshot* s = node.snap;
        const uint64_t sig = write_and_commit_snapshot(s->mask_words, s->page_mask, s->dispatch_pcs, s->executed_pcs,
                                                       s->ram, "preserve-outgoing", s->sequence);
        lk.lock();
        if (sig != 0) {
            capture_snapshot_release(node.snap);
            continue;
        }
        ++node.failures;
        if (!s_preserve_stop || node.failures < kRetriesAfterStop) {
            push_locked(node);
            const auto pause = node.failures < kShortRetrySleeps ? kRetryStep * node.failures : kRetryLong;
            lk.unlock();
            std::this_thread::sleep_for(pause);
            lk.lock();
        } else {
            std::fprintf(stderr,
                         "vantrelix: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
            capture_snapshot_release(node.snap);
        }
    }
    s_preserve_running = false;
}

}  // namespace

extern "C" {

void overlay_capture_set_enabled(int enabled) {
    if (enabled) overlay_install_machine_hooks();
    s_enabled = enabled ? 1 : 0;
}

int overlay_capture_is_active(void) { return s_active; }

uint32_t overlay_capture_count(void) { return uint32_t(s_entries.size()); }

void overlay_capture_on_dma(uint32_t address, uint32_t length, const void* bytes) {
    if (!s_enabled || length == 0 || !bytes) return;
    if (!s_active) {
        if (!fntrace_is_game_started()) return;
        s_active = 1;
    }
    auto found = std::find_if(s_entries.begin(), s_entries.end(), [&](const Block& b) { return b.address == address; });
    if (found != s_entries.end()) {
        if (found->length == length && std::memcmp(found->bytes.get(), bytes, length) == 0) return;
        uint8_t* copy = copy_bytes(bytes, length);
        if (!copy) return;
        found->bytes.reset(copy);
        found->length = length;
    } else {
        if (s_entries.size() >= CAPTURE_MAX_BLOCKS) return;
        std::unique_ptr<uint8_t[]> copy(copy_bytes(bytes, length));
        if (!copy) return;
        try {
            s_entries.push_back(Block{address, length, std::move(copy)});
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    overlay_loader_check_cache(address, length, bytes);
}

void overlay_capture_before_dma(uint32_t address, uint32_t length) {
    if (!s_enabled || !s_active || length == 0) return;
    const uint32_t start = address & kRamOffsetMask;
    const uint32_t first = start >> kPageShift;
    const uint32_t end = start + length;
    const uint32_t last = (end > CAPTURE_RAM_BYTES || end < start) ? kLastPage : (end - 1) >> kPageShift;

    bool executed = false;
    for (uint32_t p = first; p <= last && !executed; ++p) executed = page_has_executed(g_dirty_ram_exec_pc_bitmap, p);
    if (!executed) return;

    const uint32_t range_start = first << kPageShift, range_end = (last + 1) << kPageShift;
    bool queued = false;
    if (preserve_writer_start()) {
        if (capture_snapshot* s = capture_snapshot_create(range_start, range_end)) {
            queued = preserve_enqueue(s);
            if (!queued) capture_snapshot_release(s);
        }
    }
    if (!queued) {
        // The evidence is about to be overwritten: write it here, on the emulation thread.
        const uint32_t words = dirty_ram_get_bitmap_word_count();
        std::unique_ptr<uint32_t[]> mask(new (std::nothrow) uint32_t[words]);
        bool written = false;
        if (mask) {
            capture_executed_pages(mask.get(), words, g_dirty_ram_exec_pc_bitmap, range_start, range_end, 1);
            written = write_and_commit_snapshot(words, mask.get(), g_dirty_ram_dispatch_pc_bitmap,
                                                g_dirty_ram_exec_pc_bitmap, memory_get_ram_ptr(),
                                                "preserve-sync-fallback", capture_next_sequence()) != 0;
        }
        if (!written)
            std::fprintf(stderr,
                         "vantrelix: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
    }
    for (uint32_t p = first; p <= last; ++p) {
        std::memset(&g_dirty_ram_exec_pc_bitmap[p * kWordsPerPage], 0, kWordsPerPage * sizeof(uint32_t));
        std::memset(&g_dirty_ram_dispatch_pc_bitmap[p * kWordsPerPage], 0, kWordsPerPage * sizeof(uint32_t));
        g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
    }
}

uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size) {
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size ? size : 1]());
    if (!buf) return 0;
    const uint64_t region_end = uint64_t(address) + size;
    for (const Block& b : s_entries) {
        if (b.address < address || b.address >= region_end) continue;
        const uint32_t at = b.address - address;
        const uint32_t n = std::min<uint32_t>(b.length, size - at);
        std::memcpy(buf.get() + at, b.bytes.get(), n);
    }
    return crc32_compute(buf.get(), size);
}

void capture_executed_pages(uint32_t* mask, uint32_t mask_words, const uint32_t* executed, uint32_t start,
                            uint32_t end, int widen) {
    if (!mask) return;
    std::memset(mask, 0, mask_words * sizeof(uint32_t));
    if (!executed || start >= end) return;
    uint32_t first = start >> kPageShift, last = (end - 1) >> kPageShift;
    if (widen) {
        if (first > 0) --first;
        last = std::min(last + 1, kLastPage);
    }
    last = std::min(last, kLastPage);
    for (uint32_t p = first; p <= last; ++p)
        if ((p >> 5) < mask_words && page_has_executed(executed, p)) mask[p >> 5] |= 1u << (p & 31);
}

capture_snapshot* capture_snapshot_create(uint32_t start, uint32_t end) {
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    const uint8_t* live = memory_get_ram_ptr();
    auto* s = new (std::nothrow) capture_snapshot{};
    if (!s) return nullptr;
    s->ram = new (std::nothrow) uint8_t[CAPTURE_RAM_BYTES];
    s->dispatch_pcs = new (std::nothrow) uint32_t[CAPTURE_PC_BITMAP_WORDS];
    s->executed_pcs = new (std::nothrow) uint32_t[CAPTURE_PC_BITMAP_WORDS];
    s->page_mask = new (std::nothrow) uint32_t[words ? words : 1];
    if (!live || !s->ram || !s->dispatch_pcs || !s->executed_pcs || !s->page_mask) {
        capture_snapshot_release(s);
        return nullptr;
    }
    std::memcpy(s->ram, live, CAPTURE_RAM_BYTES);
    std::memcpy(s->dispatch_pcs, g_dirty_ram_dispatch_pc_bitmap, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memcpy(s->executed_pcs, g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
    capture_executed_pages(s->page_mask, words, s->executed_pcs, start, end, 1);
    s->mask_words = words;
    s->sequence = capture_next_sequence();
    return s;
}

void capture_snapshot_release(capture_snapshot* s) {
    if (!s) return;
    delete[] s->ram;
    delete[] s->dispatch_pcs;
    delete[] s->executed_pcs;
    delete[] s->page_mask;
    delete s;
}

uint64_t capture_next_sequence(void) { return s_snapshot_seq.fetch_add(1) + 1; }

int preserve_writer_start(void) {
    std::lock_guard<std::mutex> lk(s_preserve_mutex);
    if (s_preserve_running) return 1;
    // A writer that has left (after a stop) is joined before a new one starts.
    if (s_preserve_thread.joinable()) s_preserve_thread.join();
    s_preserve_stop = false;
    try {
        s_preserve_thread = std::thread(preserve_write_thread_main);
    } catch (const std::system_error&) {
        return 0;
    }
    s_preserve_running = true;
    return 1;
}

bool preserve_enqueue(capture_snapshot* s) {
    if (!s || !preserve_writer_start()) return false;
    {
        std::lock_guard<std::mutex> lk(s_preserve_mutex);
        try {
            push_locked(PreserveNode{s, 0});
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    s_preserve_cond.notify_one();
    return true;
}

void preserve_writer_stop_and_join(void) {
    {
        std::lock_guard<std::mutex> lk(s_preserve_mutex);
        if (!s_preserve_thread.joinable()) return;
        s_preserve_stop = true;
    }
    s_preserve_cond.notify_all();
    s_preserve_thread.join();
}

uint32_t preserve_queue_length(void) {
    std::lock_guard<std::mutex> lk(s_preserve_mutex);
    return uint32_t(s_preserve_queue.size());
}

uint64_t preserve_queue_dropped(void) {
    std::lock_guard<std::mutex> lk(s_preserve_mutex);
    return s_preserve_dropped;
}

void overlay_capture_reset(void) {
    preserve_writer_stop_and_join();
    {
        std::lock_guard<std::mutex> lk(s_preserve_mutex);
        for (PreserveNode& n : s_preserve_queue) capture_snapshot_release(n.snap);
        s_preserve_queue.clear();
        s_preserve_dropped = 0;
        s_preserve_stop = false;
    }
    s_entries.clear();
    s_enabled = 0;
    s_active = 0;
}
}
