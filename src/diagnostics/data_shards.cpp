// Capture state is three byte maps over the flat space (read first, written, value at first
// read), allocated at the first capture, and the list of 4 KiB pages the current capture touched,
// so that building a shard and clearing the maps cost the pages touched, not the whole space.
// Shards live in 64 buckets by key, newest first, for the whole process.
#include "diagnostics/data_shards.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/store_observers.h"
#include "diagnostics/data_shard_file.h"
#include "diagnostics/report_text.h"
#include "platform/crc32.h"
#include "platform/host_paths.h"

extern "C" {
// Memoises guest calls: psx_datashard_enter replays a stored shard whose arguments and input bytes
// match, and otherwise arms a capture that the ds_note_ functions feed and psx_datashard_ret turns
// into a shard. This flag is 1 from arming until the matching return or ds_reset. There is one
// capture at a time, so the maps and the s_arm_ values belong to it alone. A poisoned capture
// keeps the flag at 1 until that return but yields no shard.
int g_ds_recording = 0;
}

namespace {

using vx::debug::DataShard;
using vx::debug::DsRange;
using vx::debug::k_ds_flat_size;
using vx::debug::k_ds_ram_size;

constexpr uint32_t kPageSize = 4096;
// Rounded up: pages 0 to 511 cover main RAM, and page 512 holds just the 1,024 scratchpad bytes,
// so loops over a page must clip its end to k_ds_flat_size.
constexpr uint32_t kPages = (k_ds_flat_size + kPageSize - 1) / kPageSize;  // 513
// A byte can count twice, once as read and once as written, so a capture could reach 2 x 2,098,176
// = 4,196,352 marks; the budget stops it just short of that.
constexpr uint64_t kByteBudget = 4194304;   // marks beyond this poison the capture
constexpr uint32_t kReplayStep = 2048;      // cycles credited between device services
constexpr int kBuckets = 64;
constexpr int kMaxLoadedKeys = 256;
constexpr uint32_t kScratchBase = 0x1F800000u;

// Every start and end of a recording goes through here: the bus's store path sees it through the
// recording's observer bit.
void set_recording(bool on) {
    g_ds_recording = on ? 1 : 0;
    psx_store_observer_set(PSX_STORE_OBS_SHARD_RECORD, on);
}

// kCauses must stay last: it is the number of causes and sizes Stats::poison.
enum PoisonCause { kMmio, kDma, kThread, kBudget, kStale, kCauses };

struct Stats {
    uint64_t enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail, shards;
    uint64_t bytes_replayed, cyc_credited;
    uint32_t last_key, last_poison_key;
    uint64_t poison[kCauses];
};

// ---- the machine's bus ----

uint8_t* bus_ram() { return memory_get_ram_ptr(); }
uint8_t* bus_scratchpad() { return memory_get_scratchpad_ptr(); }
void bus_write_byte(uint32_t addr, uint8_t value) { psx_write_byte(addr, value); }
uint64_t bus_cycles() { return psx_get_cycle_count(); }
// The order matters: the clock moves first, devices then catch up to the new time, and the
// interrupt check comes last so that it sees what they raised.
void bus_advance(CPUState* ctx, uint32_t n, uint32_t resume_pc) {
    psx_advance_cycles(n);
    psx_devices_service_to_now();
    psx_check_interrupts_at(ctx, resume_pc);
}
void bus_mark_executable(uint32_t phys, uint32_t length) { dirty_ram_mark_executable_range(phys, length); }

// Filled by position, so the entries must keep the order of DsBus's members.
const vx::debug::DsBus kMachineBus = {bus_ram, bus_scratchpad, bus_write_byte, bus_cycles, bus_advance,
                                      bus_mark_executable};

// ---- state ----

const vx::debug::DsBus* s_bus = &kMachineBus;
int s_enabled = 0;
int s_poisoned = 0;
uint32_t s_arm_key = 0;
CPUState* s_arm_cpu = nullptr;
uint32_t s_arm_args[4] = {};
// Stack pointer and return address at entry; psx_datashard_ret compares them to tell the captured
// call's own return from those of calls nested in it.
uint32_t s_arm_sp = 0, s_arm_ra = 0;
uint64_t s_arm_cyc0 = 0;

std::unique_ptr<uint8_t[]> s_rd_flag, s_wr_flag, s_rd_orig;  // over the flat space
uint16_t s_pages[kPages];
// Number of valid entries in s_pages. s_page_touched keeps a page from being listed twice, so
// kPages entries are enough.
uint32_t s_npages = 0;
bool s_page_touched[kPages];
uint64_t s_bytes_touched = 0;

// Each shard has its own heap object, so a reference to one stays good when its bucket's vector
// grows.
std::array<std::vector<std::unique_ptr<DataShard>>, kBuckets> s_buckets;  // oldest first
uint32_t s_loaded_keys[kMaxLoadedKeys];
int s_loaded_n = 0;
std::string s_cache_dir;
Stats s_st = {};

// Drops the two low bits, which are zero in word-aligned addresses. 0x80010004 and 0x80010104 both
// give bucket 1, so a search must still compare the full key.
int bucket_of(uint32_t key) { return int((key >> 2) & (kBuckets - 1)); }

vx::debug::FlatMemory flat_memory() { return {s_bus->ram(), s_bus->scratchpad()}; }

// Flat offset of a guest address: main RAM (any mirror) or the scratchpad. -1 for the BIOS ROM
// (ignored), -2 for anything else (a device register).
int64_t flat_offset(uint32_t addr) {
    // Removes the segment bits, so cached and uncached addresses of a byte share one offset.
    // 0x80200010 becomes 0x00200010, and the RAM mask below makes it 0x10; 0x1F800010 becomes flat
    // offset 0x200010.
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (phys < 0x00800000u) return phys & (k_ds_ram_size - 1);
    if (phys >= kScratchBase && phys < kScratchBase + vx::debug::k_ds_scratch_size) return k_ds_ram_size + (phys - kScratchBase);
    if (phys >= 0x1FC00000u && phys < 0x1FC80000u) return -1;
    return -2;
}

void poison(PoisonCause cause) {
    // The first cause wins: later ones in the same capture are not counted, so the per-cause
    // counts add up to captures_poisoned.
    if (!g_ds_recording || s_poisoned) return;
    s_poisoned = 1;
    ++s_st.captures_poisoned;
    ++s_st.poison[cause];
    s_st.last_poison_key = s_arm_key;
}

void touch_page(uint32_t off) {
    const uint32_t page = off / kPageSize;
    if (s_page_touched[page]) return;
    s_page_touched[page] = true;
    s_pages[s_npages++] = uint16_t(page);
}

// Marks `len` bytes from flat offset `off` read or written; false when the budget ran out.
bool mark(uint32_t off, uint32_t len, bool write) {
    const vx::debug::FlatMemory mem = flat_memory();
    for (uint32_t i = 0; i < len && off + i < k_ds_flat_size; ++i) {
        const uint32_t o = off + i;
        if (write) {
            // A byte already written is skipped here, and in the read branch too: reading back the
            // call's own output does not make it an input. A byte read first and written later
            // carries both flags and becomes input and output.
            if (s_wr_flag[o]) continue;
            s_wr_flag[o] = 1;
        } else {
            if (s_wr_flag[o] || s_rd_flag[o]) continue;
            s_rd_flag[o] = 1;
            const uint8_t* b = mem.at(o);
            // The value must be kept now, because the call may overwrite the byte before the shard
            // is built.
            s_rd_orig[o] = b ? *b : 0;
        }
        // Comes before the budget check, so that clear_capture also finds the byte that broke the
        // budget.
        touch_page(o);
        if (++s_bytes_touched > kByteBudget) return false;
    }
    return true;
}

void note(uint32_t addr, uint32_t len, bool write) {
    if (!g_ds_recording || s_poisoned) return;
    const int64_t off = flat_offset(addr);
    // BIOS ROM accesses are left out of the shard and do not poison it.
    if (off == -1) return;
    if (off < 0) return poison(kMmio);
    if (!mark(uint32_t(off), len, write)) poison(kBudget);
}

// Runs of marked bytes in the touched pages, in the order the pages were first touched.
void collect_runs(const uint8_t* flags, const uint8_t* values, std::vector<DsRange>* ranges,
                  std::vector<uint8_t>* bytes) {
    for (uint32_t i = 0; i < s_npages; ++i) {
        const uint32_t lo = uint32_t(s_pages[i]) * kPageSize;
        // Runs end at page borders: marked bytes 0x0FF0 to 0x100F give two ranges of 16 bytes, one
        // from each page. Both lists of a shard may therefore hold adjoining ranges, in no
        // ascending order.
        const uint32_t hi = lo + kPageSize < k_ds_flat_size ? lo + kPageSize : k_ds_flat_size;
        for (uint32_t o = lo; o < hi;) {
            if (!flags[o]) {
                ++o;
                continue;
            }
            const uint32_t start = o;
            while (o < hi && flags[o]) bytes->push_back(values ? values[o] : 0), ++o;
            ranges->push_back({start, o - start});
        }
    }
}

std::unique_ptr<DataShard> build_shard(const CPUState* ctx) {
    auto s = std::make_unique<DataShard>();
    s->key = s_arm_key;
    std::memcpy(s->args, s_arm_args, sizeof(s->args));
    collect_runs(s_rd_flag.get(), s_rd_orig.get(), &s->in_ranges, &s->in_bytes);
    // With no value map the bytes go in as zeros, which gives out_bytes its full size; the loop
    // below fills in the values from memory.
    collect_runs(s_wr_flag.get(), nullptr, &s->out_ranges, &s->out_bytes);
    // Outputs are the bytes as the call left them.
    const vx::debug::FlatMemory mem = flat_memory();
    size_t at = 0;
    for (const DsRange& r : s->out_ranges)
        for (uint32_t i = 0; i < r.length; ++i, ++at)
            if (const uint8_t* b = mem.at(r.offset + i)) s->out_bytes[at] = *b;
    // r1 to r15 go to slots 0 to 14, followed by r24, r25, HI and LO. replay reads the slots in
    // this same order, so the two must change together.
    for (int i = 0; i < 15; ++i) s->regs[i] = ctx->gpr[i + 1];
    s->regs[15] = ctx->gpr[24];
    s->regs[16] = ctx->gpr[25];
    s->regs[17] = ctx->hi;
    s->regs[18] = ctx->lo;
    s->cycles = s_bus->cycles() - s_arm_cyc0;
    s->checksum = crc32_compute(s->in_bytes.data(), s->in_bytes.size());
    return s;
}

// Needs the maps allocated. It clears just the listed pages, so a page missing from s_pages would
// leak its marks into the next capture.
void clear_capture() {
    for (uint32_t i = 0; i < s_npages; ++i) {
        const uint32_t lo = uint32_t(s_pages[i]) * kPageSize;
        const uint32_t n = lo + kPageSize < k_ds_flat_size ? kPageSize : k_ds_flat_size - lo;
        std::memset(&s_rd_flag[lo], 0, n);
        std::memset(&s_wr_flag[lo], 0, n);
        std::memset(&s_rd_orig[lo], 0, n);
        s_page_touched[s_pages[i]] = false;
    }
    s_npages = 0;
    s_bytes_touched = 0;
    s_poisoned = 0;
}

bool allocate_maps() {
    // s_rd_flag stands for all three maps. That holds because a partial failure below frees them
    // all, and the next call then tries again.
    if (s_rd_flag) return true;
    s_rd_flag.reset(new (std::nothrow) uint8_t[k_ds_flat_size]());
    s_wr_flag.reset(new (std::nothrow) uint8_t[k_ds_flat_size]());
    s_rd_orig.reset(new (std::nothrow) uint8_t[k_ds_flat_size]());
    if (s_rd_flag && s_wr_flag && s_rd_orig) return true;
    s_rd_flag.reset();
    s_wr_flag.reset();
    s_rd_orig.reset();
    return false;
}

void add_shard(std::unique_ptr<DataShard> s) {
    ++s_st.shards;
    s_buckets[bucket_of(s->key)].push_back(std::move(s));
}

// Puts the shard's outputs, registers and time back; continues at r31.
void replay(CPUState* ctx, DataShard& s) {
    ++s_st.replays;
    ++s.replays;
    const vx::debug::DsBus* bus = s_bus;
    vx::debug::shard_for_each_output(
        s, [bus](uint32_t off, uint8_t v) { bus->write_byte(vx::debug::ds_guest_address(off), v); });
    for (const DsRange& r : s.out_ranges) {
        if (r.offset >= k_ds_ram_size) continue;
        // Clips a range that runs from RAM into the scratchpad: offset 0x1FFFF0 with length 0x20
        // ends at 0x200000, so 16 bytes are marked.
        const uint32_t end = r.offset + r.length < k_ds_ram_size ? r.offset + r.length : k_ds_ram_size;
        bus->mark_executable(r.offset, end - r.offset);
    }
    for (int i = 0; i < 15; ++i) ctx->gpr[i + 1] = s.regs[i];
    ctx->gpr[24] = s.regs[15];
    ctx->gpr[25] = s.regs[16];
    ctx->hi = s.regs[17];
    ctx->lo = s.regs[18];
    s_st.bytes_replayed += s.out_bytes.size();
    // Read before time advances, so each step gets the same resume address and the final pc is the
    // return address the call was entered with.
    const uint32_t ret = ctx->gpr[PSX_REG_RA];
    // Time is credited in slices so that devices are serviced along the way: 5,000 cycles become
    // 2,048, 2,048 and 904. A shard of zero cycles advances nothing.
    for (uint64_t left = s.cycles; left > 0;) {
        const uint32_t step = left < kReplayStep ? uint32_t(left) : kReplayStep;
        bus->advance(ctx, step, ret);
        left -= step;
    }
    s_st.cyc_credited += s.cycles;
    ctx->pc = ret;
}

bool key_loaded(uint32_t key) {
    for (int i = 0; i < s_loaded_n; ++i)
        if (s_loaded_keys[i] == key) return true;
    return false;
}

bool has_prefix_and_suffix(const char* name, const char* prefix, const char* suffix) {
    const size_t n = std::strlen(name), p = std::strlen(prefix), s = std::strlen(suffix);
    return n >= p + s && std::memcmp(name, prefix, p) == 0 && std::memcmp(name + n - s, suffix, s) == 0;
}

}  // namespace

namespace vx::debug {

// Keeps the pointer, so the bus must outlive its use; null goes back to the machine's own.
void ds_set_bus(const DsBus* bus) { s_bus = bus ? bus : &kMachineBus; }

void ds_reset() {
    // Must come before the flag is dropped, while the page list still describes the capture. The
    // maps stay allocated, and the bus set by ds_set_bus is kept.
    if (g_ds_recording && s_rd_flag) clear_capture();
    set_recording(false);
    s_poisoned = 0;
    s_arm_cpu = nullptr;
    for (auto& b : s_buckets) b.clear();
    // Forgetting the keys lets their files be read again after the next ds_init.
    s_loaded_n = 0;
    s_cache_dir.clear();
    s_st = {};
    s_enabled = 0;
}

}  // namespace vx::debug

extern "C" {

void ds_init(const char* base_dir, const char* game_id) {
    // A missing or empty argument leaves the directory as it was; with none set, shards stay in
    // memory.
    if (!base_dir || !base_dir[0] || !game_id || !game_id[0]) return;
    s_cache_dir = std::string(base_dir) + "/" + game_id + "/datashards";
    // Every component longer than two characters: a bare root is never made.
    for (size_t i = 1; i <= s_cache_dir.size(); ++i) {
        if (i < s_cache_dir.size() && s_cache_dir[i] != '/') continue;
        const std::string part = s_cache_dir.substr(0, i);
        // The result is ignored because a directory that already exists makes mkdir fail. Base
        // "cache" and game "G1" make "cache", "cache/G1" and "cache/G1/datashards" in turn.
        if (part.size() > 2) mkdir(part.c_str(), 0755);
    }
}

// The pointer holds until ds_init or ds_reset changes the string.
const char* ds_dir(void) { return s_cache_dir.c_str(); }

// Switching off stops new replays and captures; a capture already running still ends at its
// return.
void ds_set_enabled(int flag) { s_enabled = flag ? 1 : 0; }

// Writes the members without enclosing braces, which the caller has to add. Text that does not fit
// gives an empty string and 0, not a cut-off list.
int ds_stats_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    vx::debug::FixedText t(buf, size);
    t.put("\"enabled\":").dec(uint64_t(s_enabled)).put(",\"enters\":").dec(s_st.enters);
    t.put(",\"replays\":").dec(s_st.replays).put(",\"captures_armed\":").dec(s_st.captures_armed);
    t.put(",\"captures_ok\":").dec(s_st.captures_ok).put(",\"captures_poisoned\":").dec(s_st.captures_poisoned);
    t.put(",\"verify_fail\":").dec(s_st.verify_fail).put(",\"shards\":").dec(s_st.shards);
    t.put(",\"bytes_replayed\":").dec(s_st.bytes_replayed).put(",\"cyc_credited\":").dec(s_st.cyc_credited);
    t.put(",\"recording\":").dec(uint64_t(g_ds_recording ? 1 : 0));
    t.put(",\"last_key\":\"").hex32(s_st.last_key).put("\",\"last_poison_key\":\"").hex32(s_st.last_poison_key);
    t.put("\",\"poison_mmio\":").dec(s_st.poison[kMmio]).put(",\"poison_dma\":").dec(s_st.poison[kDma]);
    t.put(",\"poison_thread\":").dec(s_st.poison[kThread]).put(",\"poison_budget\":").dec(s_st.poison[kBudget]);
    t.put(",\"poison_stale\":").dec(s_st.poison[kStale]);
    if (t.overflowed()) {
        buf[0] = 0;
        return 0;
    }
    return int(t.size());
}

// Returns 1 when the call was replayed, with registers, memory and pc already as after its return;
// 0 means the function has to run.
int psx_datashard_enter(CPUState* ctx, uint32_t key) {
    if (!s_enabled || !ctx) return 0;
    ++s_st.enters;
    s_st.last_key = key;
    if (g_ds_recording) {
        // A call of another function from the capture's own context runs inside the capture.
        if (ctx == s_arm_cpu && key != s_arm_key) return 0;
        // Reached by the same key again, as in recursion, or by another context; neither can be
        // kept apart from the running capture.
        poison(kStale);
        return 0;
    }
    // Has to precede the search, so that shards from disk can match on a key's first call.
    ds_load_key(key);
    const uint32_t* a = &ctx->gpr[PSX_REG_A0];
    const vx::debug::FlatMemory mem = flat_memory();
    auto& bucket = s_buckets[bucket_of(key)];
    for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
        DataShard& s = **it;
        if (s.key != key || std::memcmp(s.args, a, sizeof(s.args)) != 0) continue;
        if (!vx::debug::shard_inputs_match(s, mem)) {
            ++s_st.verify_fail;
            // Same arguments but changed memory: an older shard may still hold the present inputs,
            // so the search goes on.
            continue;
        }
        replay(ctx, s);
        return 1;
    }
    if (!allocate_maps()) return 0;
    clear_capture();
    s_arm_key = key;
    s_arm_cpu = ctx;
    std::memcpy(s_arm_args, a, sizeof(s_arm_args));
    s_arm_sp = ctx->gpr[PSX_REG_SP];
    s_arm_ra = ctx->gpr[PSX_REG_RA];
    s_arm_cyc0 = s_bus->cycles();
    ++s_st.captures_armed;
    // Comes last, when the maps are clean and the entry state is saved, since the note functions
    // act as soon as it is set.
    set_recording(true);
    return 0;
}

void psx_datashard_ret(CPUState* ctx) {
    if (!g_ds_recording || ctx != s_arm_cpu || ctx->gpr[PSX_REG_SP] != s_arm_sp || ctx->gpr[PSX_REG_RA] != s_arm_ra)
        return;
    set_recording(false);
    if (!s_poisoned) {
        std::unique_ptr<DataShard> s = build_shard(ctx);
        ++s_st.captures_ok;
        // Saved before add_shard takes ownership. A failed write is ignored, and the shard still
        // serves this run.
        ds_persist(s.get());
        add_shard(std::move(s));
    }
    clear_capture();
    s_arm_cpu = nullptr;
}

void ds_note_read(uint32_t addr, uint32_t size) { note(addr, size, false); }
void ds_note_write(uint32_t addr, uint32_t size) { note(addr, size, true); }
void ds_note_dma_write(void) { poison(kDma); }
void ds_note_thread_switch(void) { poison(kThread); }
void ds_note_mmio(void) { poison(kMmio); }

void ds_load_key(uint32_t key) {
    // Each key is looked for once; past the table's size no more keys are loaded, so none is
    // ever loaded twice.
    if (key_loaded(key) || s_loaded_n >= kMaxLoadedKeys) return;
    // Listed before the directory is tried, so a key without files, or a missing directory, costs
    // one attempt and not one per call.
    s_loaded_keys[s_loaded_n++] = key;
    if (s_cache_dir.empty()) return;
    DIR* dir = opendir(s_cache_dir.c_str());
    if (!dir) return;
    char prefix[16];
    std::snprintf(prefix, sizeof(prefix), "%08X_", key);
    while (const dirent* e = readdir(dir)) {
        if (!has_prefix_and_suffix(e->d_name, prefix, ".dss")) continue;
        const vx::platform::FileRead f =
            vx::platform::read_regular_file(s_cache_dir + "/" + e->d_name, size_t(vx::debug::shard_file_max_size()));
        uint32_t file_key = 0;
        // The name is just a first filter: the key in the header must agree too, and a file cut
        // off at the largest valid size is passed over.
        if (f.status != vx::platform::ReadStatus::ok || f.truncated ||
            !vx::debug::shard_file_key(f.bytes.data(), f.bytes.size(), &file_key) || file_key != key)
            continue;
        auto s = std::make_unique<DataShard>();
        if (vx::debug::parse_shard(f.bytes.data(), f.bytes.size(), s.get()) != vx::debug::ShardParse::ok) continue;
        add_shard(std::move(s));
    }
    closedir(dir);
}

int ds_persist(const DataShard* shard) {
    if (!shard || s_cache_dir.empty()) return 0;
    char name[32];
    // Must match the prefix and suffix that ds_load_key looks for, or the file is not found again.
    // The checksum keeps shards of one key with different input bytes in separate files.
    std::snprintf(name, sizeof(name), "/%08X_%08X.dss", shard->key, shard->checksum);
    const std::vector<uint8_t> bytes = vx::debug::serialize_shard(*shard);
    return vx::platform::write_file_atomic(s_cache_dir + name, bytes.data(), bytes.size()) ? 1 : 0;
}
}
