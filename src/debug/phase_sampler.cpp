// The phase sampler thread, its per-second and hot-function counts, and the two commands that
// read them. Counters are relaxed atomics: the sampler alone writes them, the commands read them
// on the emulation thread, and a reply may mix counts from either side of one sample.
#include "debug/phase_sampler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "core/exceptions.h"
#include "debug/debug_commands.h"
#include "diagnostics/debug_hooks.h"
#include "debug/debug_request.h"
#include "interp/dirty_ram_interp.h"
#include "overlay/overlay_loader.h"
#include "platform/host_clock.h"

namespace vx::debug {

namespace {

constexpr auto k_relaxed = std::memory_order_relaxed;
// A lookup gives up after this many neighbouring slots, which bounds the cost of one sample even
// when the table is nearly full.
constexpr int k_probes = 16;
constexpr size_t k_hot_reply_size = 4096;
constexpr size_t k_hot_reply_stop = 4000;  // no entry is added once the text is this long

// Static storage is needed because the detached thread goes on using it until the process ends.
PhaseSampler s_sampler;
std::atomic<bool> s_sampler_started{false};

void bump(std::atomic<uint32_t>& c) { c.fetch_add(1, k_relaxed); }

// An empty window gives 0.0 instead of the NaN of 0/0, which JSON cannot express.
double share(uint64_t part, uint64_t whole) { return whole ? double(part) / double(whole) : 0.0; }

[[noreturn]] void phase_sampler_main() {
    for (;;) {
        // The sleep lasts at least one millisecond, so a second holds somewhat fewer than 1,000
        // samples. Use shares, not counts, as a measure of time.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s_sampler.sample(vx::platform::host_tick_ms(), psx_exec_phase(), psx_get_in_exception() != 0,
                         overlay_loader_native_inprogress(), g_psx_last_fn_entry);
    }
}

}  // namespace

// Counts one sample in the slot of its second. At now_ms 130500 the second is 130 and the slot 2;
// if that slot still holds second 66, its counts are zeroed before the new sample goes in.
void PhaseSeconds::sample(uint64_t now_ms, int phase, bool in_exception) {
    const uint64_t s = now_ms / 1000;
    Slot& slot = slots_[s % 64];
    if (slot.sec.load(k_relaxed) != s) {
        slot.sec.store(s, k_relaxed);
        for (auto* c : {&slot.total, &slot.interp, &slot.native, &slot.statics, &slot.gpu, &slot.exc})
            c->store(0, k_relaxed);
    }
    // Counted for every phase value, so samples outside phases 1 to 4 appear in the total alone.
    // phase_profile_reply derives its "other" figure from that difference.
    bump(slot.total);
    switch (phase) {
    case 1: bump(slot.interp); break;
    case 2: bump(slot.native); break;
    case 3: bump(slot.statics); break;
    case 4: bump(slot.gpu); break;
    default: break;
    }
    // Independent of the switch: a sample can count as interpreted and as exception time at once,
    // so the exception share must not be added to the phase shares.
    if (in_exception) bump(slot.exc);
}

// Expects a window that is not negative, because the cast would turn a negative one into a huge
// bound. The caller clamps it.
PhaseCounts PhaseSeconds::window(uint64_t now_ms, int window) const {
    PhaseCounts sum;
    const uint64_t s = now_ms / 1000;
    // Starting at 1 leaves out the unfinished second, and k <= s stops at second 0 so that s - k
    // cannot wrap.
    for (uint64_t k = 1; k <= uint64_t(window) && k <= s; ++k) {
        const Slot& slot = slots_[(s - k) % 64];
        // Guards against seconds in which no sample was taken. With s = 200 and k = 10 the slot is
        // 62; if second 190 was missed it still holds second 126, whose counts must not be added.
        if (slot.sec.load(k_relaxed) != s - k) continue;
        sum.total += slot.total.load(k_relaxed);
        sum.interp += slot.interp.load(k_relaxed);
        sum.native += slot.native.load(k_relaxed);
        sum.statics += slot.statics.load(k_relaxed);
        sum.gpu += slot.gpu.load(k_relaxed);
        sum.exc += slot.exc.load(k_relaxed);
    }
    return sum;
}

// Finds or claims a slot by linear probing. A load followed by a plain store is enough to claim
// one because only the sampler thread writes; a second writer would need a compare-and-exchange.
void HotTable::note(uint32_t addr) {
    // Counted before the early return and before the probing, so unknown and dropped addresses
    // still lower the shares of the others.
    phase_total_.fetch_add(1, k_relaxed);
    if (addr == 0) return;
    // Dividing by 4 removes the bits that are equal in aligned code addresses, and the
    // multiplication scatters neighbours: 0x80010000 and 0x80010004 start 2,481 slots apart
    // (0x9B1, the low 12 bits of the factor).
    const uint32_t h = (addr / 4) * 0x9E3779B1u;
    for (uint32_t k = 0; k < k_probes; ++k) {
        const uint32_t i = (h + k) % k_slots;
        const uint32_t held = addr_[i].load(k_relaxed);
        // Entries are never removed, so the first empty slot proves that the address is not stored
        // further along.
        if (held == addr || held == 0) {
            addr_[i].store(addr, k_relaxed);
            count_[i].fetch_add(1, k_relaxed);
            return;
        }
    }
    drops_.fetch_add(1, k_relaxed);
}

// Builds the list by insertion into out, which must have room for n entries. It can run while the
// sampler writes, so the counts come from slightly different moments.
int HotTable::top(Entry* out, int n) const {
    int kept = 0;
    if (!out || n <= 0) return 0;
    for (int i = 0; i < k_slots; ++i) {
        const uint32_t addr = addr_[i].load(k_relaxed);
        if (addr == 0) continue;
        const uint64_t count = count_[i].load(k_relaxed);
        // With the list full, a count that only equals the lowest one is turned away, which keeps
        // the earlier slot on a tie.
        if (kept == n && count <= out[kept - 1].count) continue;
        // After every kept entry with a greater or equal count: ties keep slot order.
        int at = 0;
        while (at < kept && out[at].count >= count) ++at;
        // When the list is full, the shift overwrites its lowest entry. With n = 3 and counts 9,
        // 7, 5, a new 8 lands at index 1 and the result is 9, 8, 7.
        const int last = kept < n ? kept : n - 1;
        for (int j = last; j > at; --j) out[j] = out[j - 1];
        out[at] = {addr, count};
        if (kept < n) ++kept;
    }
    return kept;
}

void PhaseSampler::sample(uint64_t now_ms, int phase, bool in_exception, uint32_t overlay_fn,
                          uint32_t last_fn_entry) {
    seconds.sample(now_ms, phase, in_exception);
    samples_all.fetch_add(1, k_relaxed);
    if (phase == 1) interp_all.fetch_add(1, k_relaxed);
    // Each address is used only in its own phase; in other phases it may be left over from earlier
    // work and would credit the wrong function.
    if (phase == 2) native.note(overlay_fn);
    if (phase == 3) statics.note(last_fn_entry);
}

void phase_profile_reply(int id, const char* line, const PhaseSampler& s, uint64_t now_ms) {
    // At most 62 of the 64 slots are read, so the sampler can move on to a new second during the
    // summing without recycling a slot that is being read.
    const int window = std::clamp(json_get_int(line, "window", 10), 1, 62);
    const PhaseCounts c = s.seconds.window(now_ms, window);
    const uint32_t other = c.total - c.interp - c.native - c.statics - c.gpu;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
        "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,"
        "\"gpu_samples\":%u,\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,"
        "\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
        id, window, c.total, c.interp, share(c.interp, c.total), c.native, share(c.native, c.total), c.statics,
        share(c.statics, c.total), c.gpu, share(c.gpu, c.total), other, share(other, c.total), c.exc,
        share(c.exc, c.total), (unsigned long long)s.samples_all.load(k_relaxed),
        (unsigned long long)s.interp_all.load(k_relaxed));
}

void phase_hot_reply(int id, const char* line, const PhaseSampler& s) {
    // The upper bound matches the size of the array top below, so raise both together.
    const int n = std::clamp(json_get_int(line, "top", 20), 1, 64);
    char set[16];
    // Only the first letter counts: "static" and "s" select the same table, and a missing or
    // different value selects the native one.
    const bool statics = json_get_str(line, "set", set, sizeof set) && set[0] == 's';
    const HotTable& table = statics ? s.statics : s.native;
    HotTable::Entry top[64];
    const int kept = table.top(top, n);
    const uint64_t total = table.phase_total();

    char text[k_hot_reply_size];
    size_t len = size_t(std::snprintf(text, sizeof text,
                                      "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,"
                                      "\"hash_drops\":%llu,\"top\":[",
                                      id, statics ? "static" : "native", (unsigned long long)total,
                                      (unsigned long long)table.drops()));
    // An entry takes at most 70 characters: the closing "]}" always fits after the last one.
    for (int i = 0; i < kept && len < k_hot_reply_stop; ++i)
        len += size_t(std::snprintf(text + len, sizeof text - len,
                                    "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", i ? "," : "",
                                    top[i].addr, (unsigned long long)top[i].count, share(top[i].count, total)));
    // Closing after the loop keeps the JSON well formed even when the length limit ended the list
    // early.
    std::snprintf(text + len, sizeof text - len, "]}");
    debug_server_send_line(text);
}

bool phase_sampler_start() {
    // The exchange lets a single caller through, so two simultaneous calls cannot start two
    // threads that write the same counters.
    if (s_sampler_started.exchange(true)) return true;
    try {
        std::thread(phase_sampler_main).detach();
    } catch (const std::system_error&) {
        // Cleared so that a later call can try again.
        s_sampler_started = false;
        std::fprintf(stderr, "vantrelix: cannot start the phase sampler thread\n");
        return false;
    }
    return true;
}

void cmd_phase_profile(int id, const char* line) {
    // The time must come from the clock the sampler stamps its slots with, or the window would
    // look for seconds that no slot holds.
    phase_profile_reply(id, line, s_sampler, vx::platform::host_tick_ms());
}

void cmd_phase_hot(int id, const char* line) { phase_hot_reply(id, line, s_sampler); }

}  // namespace vx::debug
