// Native candidates and the lazy index: which native function may run for a guest address, the
// check that its RAM still holds the compiled bytes, and the choice of the shard to load when
// guest code first runs in an overlay region.
//
// Validation avoids hashing: the memory bus advances a write generation for every watched page,
// and a candidate remembers the sum of its pages' generations when it last computed its CRC. An
// unchanged sum means unchanged bytes; only a changed sum costs a CRC over the ranges. The same
// rule serves the manifest entries of shards not yet loaded (lazy entries).
//
// The image-warm thread maps boot-text shards ahead of their first use. It shares only the warm
// slots below (state changes by compare-and-swap) and the two warm counters with the emulation
// thread.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/host_state.h"
#include "interp/dirty_ram_interp.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay/overlay_posix.h"
#include "platform/child_process.h"
#include "platform/crc32.h"

namespace vx_overlay {

// Jobs handed to a warm thread and not yet gone through, whatever became of them.
static std::atomic<int> g_overlay_image_warm_pending{0};
// Libraries mapped by warming so far. Releasing one does not lower it.
static std::atomic<int> g_overlay_image_warm_loaded{0};

namespace {

// One warm slot per cache index. They outlive any reset of the loader: a warm thread may still be
// asleep holding slot numbers.
struct WarmSlot {
    // Seeding moves idle to queued, and the warm thread moves queued to mapped or failed.
    // warm_cancel moves queued to cancelled, and releasing a mapped slot makes it idle again.
    // Seeding takes idle slots only, so a failed one is not queued again.
    std::atomic<int> state{WARM_IDLE};
    std::atomic<void*> handle{nullptr};
};
WarmSlot s_warm[CACHE_IDX_CAP];

// Holds its own copy of the path, because the emulation thread may change the cache vector while
// the warm thread works.
struct WarmJob {
    std::string path;
    int slot;
};

// The low 16 bits of the product depend only on the low 16 bits of the address, so 0x10000 and
// 0x20000 share a slot. Every user has to compare the full address.
inline uint32_t addr_hash16(uint32_t a) { return (a * GOLDEN) & 0xFFFFu; }
inline uint32_t addr_hash14(uint32_t a) { return (a * GOLDEN) & 0x3FFFu; }

uint64_t now_ms() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Pages [first, last] of a physical range, cut at page 511; false for an empty range or a start
// outside RAM.
bool range_pages(uint32_t start, uint32_t len, int& first, int& last) {
    // Start 0x1800 with length 0x1000 ends at 0x27FF and gives pages 1 to 2. The end is computed
    // in 64 bits, so a huge length is cut at the last page instead of wrapping to a low one.
    if (len == 0 || start >= RAM_SIZE) return false;
    first = int(start >> 12);
    const uint64_t end = uint64_t(start) + len - 1;
    last = end >= RAM_SIZE ? RAM_PAGES - 1 : int(end >> 12);
    return true;
}

// Calls fn(page) once for every page the ranges touch.
template <class F> bool for_each_page(const uint32_t* start, const uint32_t* len, int n, F fn) {
    uint32_t seen[RAM_PAGES / 32] = {};
    for (int r = 0; r < n; ++r) {
        int first, last;
        if (!range_pages(start[r] & PHYS_MASK, len[r], first, last)) continue;
        for (int p = first; p <= last; ++p) {
            if ((seen[p >> 5] >> (p & 31)) & 1) continue;
            seen[p >> 5] |= 1u << (p & 31);
            // A false from fn ends the walk and is passed on; the two index builders use this to
            // stop when their link table is full.
            if (!fn(p)) return false;
        }
    }
    return true;
}

bool contains(const uint32_t* start, const uint32_t* len, int n, uint32_t phys) {
    for (int r = 0; r < n; ++r) {
        const uint32_t s = start[r] & PHYS_MASK;
        // Written as a difference because s + len could overflow. A range at 0x1000 of length 0x10
        // contains 0x100F but not 0x1010.
        if (phys >= s && phys - s < len[r]) return true;
    }
    return false;
}

void advance_cand_gen() {
    // On overflow the counter goes to 1, not 0, so after an advance a PC cache slot with
    // generation 0 cannot look current.
    if (++g_loader.cand_gen == 0) g_loader.cand_gen = 1;
}

// Index slot of an address in the address index: its slot, or the empty slot where it would go.
uint32_t addr_slot(uint32_t phys) {
    Loader& L = g_loader;
    // Linear probing: a taken slot with another address passes the search on to the next, wrapping
    // at the end. This needs a power-of-two slot count and at least one empty slot, or a search
    // for an absent address would not end.
    uint32_t i = addr_hash16(phys);
    while (L.addr_idx_head[i] >= 0 && L.addr_idx_addr[i] != phys) i = (i + 1) & (ADDR_IDX_SLOTS - 1);
    return i;
}

// ---- competition of shards in lazy region loading ----

// Ordering among competing shards: the higher backend kind, then the later write, then the greater
// path.
bool shard_better(int a, int b) {
    // The cache holds each path once, so the path decides every remaining tie and the choice does
    // not depend on index order. A higher kind wins even against a newer shard.
    const CacheEntry& x = g_loader.cache[size_t(a)];
    const CacheEntry& y = g_loader.cache[size_t(b)];
    if (x.kind != y.kind) return x.kind > y.kind;
    if (x.mtime_ns != y.mtime_ns) return x.mtime_ns > y.mtime_ns;
    return std::strcmp(x.path.c_str(), y.path.c_str()) > 0;
}

bool shard_eligible(int ci) {
    const CacheEntry& c = g_loader.cache[size_t(ci)];
    return !c.load_failed && !c.suppressed && !path_loaded(c.path.c_str());
}

// Every entry of the shard's complete bundle matches RAM.
bool bundle_matches(int ci) {
    // A shard whose manifest was indexed only in part is refused, because the entries left out
    // could not be compared with RAM.
    const CacheEntry& c = g_loader.cache[size_t(ci)];
    if (c.funcs <= 0 || c.funcs != c.indexed) return false;
    for (int32_t i = c.lazy_head; i >= 0; i = g_loader.lazy[size_t(i)].next_bundle)
        if (!lazy_man_matches(g_loader.lazy[size_t(i)])) return false;
    return true;
}

// Collects the two best shards of one search round: `single` among those offered as fit by one
// matching entry, `whole` among those whose entire bundle matches RAM.
struct Best {
    int single = -1, whole = -1;
    void offer(int ci, bool as_single) {
        if (as_single && (single < 0 || shard_better(ci, single))) single = ci;
        // Tested whatever as_single says, so a shard named for another region can still win if its
        // whole bundle matches.
        if (bundle_matches(ci) && (whole < 0 || shard_better(ci, whole))) whole = ci;
    }
    int choice() const {
        if (whole >= 0) {
            // A whole match is the stronger evidence and wins, unless the single match comes from
            // a higher backend kind. With neither, choice returns -1.
            if (single >= 0 && g_loader.cache[size_t(single)].kind > g_loader.cache[size_t(whole)].kind) return single;
            return whole;
        }
        return single;
    }
};

// Runs on its own detached thread and owns `jobs`, which it deletes at the end. not_before is in
// milliseconds of now_ms; a time already past starts the work at once.
void image_warm_main(std::vector<WarmJob>* jobs, uint64_t not_before) {
    // Below-normal priority: warming must never take time from the emulation thread.
    vx::platform::background_thread("overlay-warm");
    const uint64_t now = now_ms();
    if (not_before > now) std::this_thread::sleep_for(std::chrono::milliseconds(not_before - now));
    for (const WarmJob& j : *jobs) {
        WarmSlot& s = s_warm[j.slot];
        // Spares the cost of opening a shard that was cancelled while waiting. This is only a
        // shortcut: the compare-exchange below decides who owns the mapping.
        if (s.state.load() == WARM_QUEUED) {
            void* lib = nullptr;
            overlay_manifest m;
            overlay_file f;
            if (parse_manifest(manifest_path_of(j.path).c_str(), &m) && psx_overlay_posix_file_open(j.path.c_str(), &f)) {
                char err[128];
                lib = psx_overlay_posix_library_open(&f, err, sizeof err);
                psx_overlay_posix_file_close(&f);
            }
            int queued = WARM_QUEUED;
            if (lib) {
                // Stored before the state becomes mapped, so whoever sees that state also finds
                // the handle.
                s.handle.store(lib);
                if (s.state.compare_exchange_strong(queued, WARM_MAPPED)) {
                    ++g_overlay_image_warm_loaded;
                } else {
                    // The slot was cancelled while the library was being opened. Nobody else has
                    // taken the handle, so this thread closes the library and makes the slot idle
                    // again.
                    s.handle.store(nullptr);
                    psx_overlay_posix_library_close(lib);
                    s.state.store(WARM_IDLE);
                }
            } else if (!s.state.compare_exchange_strong(queued, WARM_FAILED)) {
                s.state.store(WARM_IDLE);
            }
        }
        // Counted down for skipped and failed jobs as well, so the number returns to zero when the
        // list is done.
        --g_overlay_image_warm_pending;
    }
    delete jobs;
}

}  // namespace

// ---- candidates ----

uint32_t ranges_crc(const uint32_t* start, const uint32_t* len, int n) {
    // One running CRC over all ranges, so their order matters and must be that of the manifest. A
    // range starting outside RAM adds nothing, and one crossing the end is cut there.
    const uint8_t* ram = memory_get_ram_ptr();
    uint32_t crc = 0xFFFFFFFFu;
    for (int r = 0; r < n; ++r) {
        const uint32_t s = start[r] & PHYS_MASK;
        if (s >= RAM_SIZE) continue;
        crc = crc32_update(crc, ram + s, std::min<uint32_t>(len[r], RAM_SIZE - s));
    }
    return ~crc;
}

uint32_t ranges_pagegen(const uint32_t* start, const uint32_t* len, int n) {
    // The sum may wrap, and pages shared by two ranges count twice. Neither matters, as it is only
    // compared for equality with an earlier sum over the same ranges.
    uint32_t sum = 0;
    for (int r = 0; r < n; ++r) sum += uint32_t(overlay_watch_pagegen_sum(start[r] & PHYS_MASK, len[r]));
    return sum;
}

void mark_exact(uint32_t phys) {
    // One bit stands for each aligned word: 0x1004 is word 0x401, which is bit 1 of bits[0x20].
    // Unaligned addresses and those outside RAM are ignored.
    if ((phys & 3) || phys >= RAM_SIZE) return;
    const uint32_t w = phys >> 2;
    uint32_t& bits = g_loader.exact_bits[w >> 5];
    // The count rises only for a bit not yet set, so marking an address again for a second
    // candidate or a lazy entry does not distort it.
    if (!(bits & (1u << (w & 31)))) ++g_loader.exact_count;
    bits |= 1u << (w & 31);
}

int32_t addr_index_head(uint32_t phys) {
    const Loader& L = g_loader;
    // Before the table is set up there is nothing to probe, and addr_slot would read outside it.
    if (L.addr_idx_head.empty()) return -1;
    return L.addr_idx_head[addr_slot(phys)];
}

// Returns 0 only when the table is full. A candidate whose bytes are not in RAM now is still
// registered, as stale, and can become valid later through cand_validate.
int register_candidate(const overlay_manifest_entry& e, psx_translated_fn fn, uint32_t owner, uint8_t kind) {
    Loader& L = g_loader;
    if (int(L.cand.size()) >= CAND_CAP) return 0;
    const int32_t k = int32_t(L.cand.size());
    L.cand.emplace_back();
    // This reference stays good to the end of the function because nothing below adds to the
    // candidate vector.
    Candidate& c = L.cand.back();
    c.addr = e.addr & PHYS_MASK;
    c.fn = fn;
    c.nranges = e.nranges;
    for (int r = 0; r < e.nranges; ++r) {
        c.start[r] = e.start[r] & PHYS_MASK;
        c.len[r] = e.len[r];
        // Watching must start before the generation sum is taken: the bus advances the generation
        // of watched pages, so an unwatched range could change without the sum showing it.
        overlay_watch_set_range(c.start[r], c.len[r]);
    }
    c.crc = e.crc;
    c.owner = owner;
    c.kind = kind;
    c.pagegen = ranges_pagegen(c.start, c.len, c.nranges);
    const bool valid = ranges_crc(c.start, c.len, c.nranges) == c.crc &&
                       ranges_delay_slots_hashed(c.start, c.len, c.nranges);
    c.state = valid ? CAND_VALID : CAND_STALE;

    // Address chain: highest backend kind first, newest first within a kind.
    const uint32_t slot = addr_slot(c.addr);
    int32_t& head = L.addr_idx_head[slot];
    // Equal kinds also go to the front, which makes the newest come first.
    if (head < 0 || kind >= L.cand[size_t(head)].kind) {
        c.next = head;
        head = k;
        L.addr_idx_addr[slot] = c.addr;
    } else {
        int32_t at = head;
        // Stops before the first candidate of the same or a lower kind. With kinds 3, 1 in the
        // chain, a new 1 goes between them, ahead of the older 1. The slot already holds the
        // address here.
        while (L.cand[size_t(at)].next >= 0 && L.cand[size_t(L.cand[size_t(at)].next)].kind > kind)
            at = L.cand[size_t(at)].next;
        c.next = L.cand[size_t(at)].next;
        L.cand[size_t(at)].next = k;
    }
    mark_exact(c.addr);
    if (!L.range_overflow) {
        for_each_page(c.start, c.len, c.nranges, [&](int p) {
            if (int(L.range_links.size()) >= RANGE_LINK_CAP) {
                // From now on overlay_find_by_range goes through all candidates, so a full link
                // table costs time but loses no candidate.
                L.range_overflow = 1;
                return false;
            }
            L.range_links.push_back({k, L.range_page_head[p]});
            L.range_page_head[p] = int32_t(L.range_links.size() - 1);
            return true;
        });
    }
    // Cached PC lookups become outdated, because the new candidate may outrank the one they hold.
    advance_cand_gen();
    if (valid) ++L.valid_count;
    return 1;
}

// Returns 1 when the candidate may run now. The counters change only when the state does, so
// valid_count stays equal to the number of valid candidates this function and register_candidate
// leave behind.
int cand_validate(int32_t k) {
    Loader& L = g_loader;
    Candidate& c = L.cand[size_t(k)];
    if (c.state == CAND_BLACKLISTED || c.nranges == 0) return 0;
    const uint32_t sum = ranges_pagegen(c.start, c.len, c.nranges);
    // An unchanged sum confirms a stale state just as it does a valid one: the bytes are those
    // that failed last time, so no CRC is needed.
    if (sum == c.pagegen) {
        if (c.state == CAND_VALID) {
            ++L.gen_fastpath;
            return 1;
        }
        return 0;
    }
    const uint32_t crc = ranges_crc(c.start, c.len, c.nranges);
    ++L.rehashes;
    L.last_crc = crc;
    // Stored on a mismatch too, so a stale candidate costs one CRC per change of its pages and not
    // one per call.
    c.pagegen = sum;
    if (crc == c.crc && ranges_delay_slots_hashed(c.start, c.len, c.nranges)) {
        // A candidate that was valid stays so with the new sum. This happens when a write touched
        // another part of its page or stored the same bytes.
        if (c.state == CAND_STALE) {
            c.state = CAND_VALID;
            ++L.revalidations;
            ++L.valid_count;
        }
        return 1;
    }
    ++L.rehash_misses;
    if (c.state == CAND_VALID) {
        c.state = CAND_STALE;
        ++L.invalidations;
        if (L.valid_count > 0) --L.valid_count;
    }
    ++L.stale_blocked;
    return 0;
}

int range_candidate_matches(int32_t k, uint32_t phys) {
    const Candidate& c = g_loader.cand[size_t(k)];
    if (c.state == CAND_BLACKLISTED || c.nranges == 0) return 0;
    // A cheap test before cand_validate, which may have to compute a CRC.
    if (!contains(c.start, c.len, c.nranges, phys)) return 0;
    // Only a function entered at its lowest range start can be resumed inside its ranges.
    const uint32_t lowest = *std::min_element(c.start, c.start + c.nranges);
    if (c.addr != lowest) return 0;
    return cand_validate(k);
}

int32_t overlay_find_by_range(uint32_t phys) {
    Loader& L = g_loader;
    if (!L.active || phys >= RAM_SIZE) return -1;
    PcCacheSlot& pc = L.pc_cache[addr_hash14(phys)];
    // A cached hit is still validated, since RAM can change without a new candidate generation. A
    // cached miss is not used, because a stale candidate can become valid again without the
    // generation moving.
    if (pc.gen == L.cand_gen && pc.addr == phys && pc.result >= 0 && range_candidate_matches(pc.result, phys))
        return pc.result;
    int32_t best = -1;
    const auto consider = [&](int32_t k) {
        if (!range_candidate_matches(k, phys)) return;
        // The higher kind wins, then the later registered. The result does not depend on the order
        // of visits, so the full scan and the page chain agree.
        if (best < 0 || L.cand[size_t(k)].kind > L.cand[size_t(best)].kind ||
            (L.cand[size_t(k)].kind == L.cand[size_t(best)].kind && k > best))
            best = k;
    };
    if (L.range_overflow) {
        for (int32_t k = 0; k < int32_t(L.cand.size()); ++k) consider(k);
    } else {
        for (int32_t i = L.range_page_head[phys >> 12]; i >= 0; i = L.range_links[size_t(i)].next)
            consider(L.range_links[size_t(i)].item);
    }
    pc = {phys, L.cand_gen, best};
    return best;
}

// ---- the lazy index ----

void clear_lazy_index() {
    Loader& L = g_loader;
    L.lazy.clear();
    std::fill(L.lazy_hash_head.begin(), L.lazy_hash_head.end(), -1);
    std::fill(std::begin(L.lazy_page_head), std::end(L.lazy_page_head), -1);
    L.lazy_page_links.clear();
    L.lazy_overflow = 0;
    std::memset(L.exact_bits, 0, sizeof L.exact_bits);
    L.exact_count = 0;
    // These heads are positions in the vector just emptied and would otherwise point at unrelated
    // entries later.
    for (CacheEntry& c : L.cache) c.lazy_head = -1;
}

// Links one manifest entry into three lists: its shard's bundle, the hash chain of its address and
// the chain of each page it touches. After an overflow it refuses further entries until
// clear_lazy_index.
int lazy_index_entry(int ci, const overlay_manifest_entry& e) {
    Loader& L = g_loader;
    if (L.lazy_overflow) return 0;
    if (int(L.lazy.size()) >= LAZY_CAP) {
        L.lazy_overflow = 1;
        return 0;
    }
    const int32_t li = int32_t(L.lazy.size());
    LazyEntry l;
    l.cache_idx = ci;
    l.e = e;
    CacheEntry& c = L.cache[size_t(ci)];
    l.next_bundle = c.lazy_head;
    c.lazy_head = li;
    int32_t& hh = L.lazy_hash_head[addr_hash16(e.addr & PHYS_MASK)];
    l.next_hash = hh;
    hh = li;
    L.lazy.push_back(l);
    for (int r = 0; r < e.nranges; ++r) overlay_watch_set_range(e.start[r] & PHYS_MASK, e.len[r]);
    mark_exact(e.addr & PHYS_MASK);
    const bool linked = for_each_page(e.start, e.len, e.nranges, [&](int p) {
        if (int(L.lazy_page_links.size()) >= LAZY_PAGE_LINK_CAP) return false;
        L.lazy_page_links.push_back({li, L.lazy_page_head[p]});
        L.lazy_page_head[p] = int32_t(L.lazy_page_links.size() - 1);
        return true;
    });
    // The entry is already in the bundle and hash lists at this point. Returning 0 keeps the
    // caller from counting it, which leaves its shard marked as incompletely indexed.
    if (!linked) {
        L.lazy_overflow = 1;
        return 0;
    }
    return 1;
}

// Same rule as cand_validate, for an entry whose shard is not loaded: the last answer is kept in
// `match` and holds while the generation sum is unchanged.
int lazy_man_matches(LazyEntry& l) {
    Loader& L = g_loader;
    if (!man_structurally_valid(&l.e)) {
        l.match = LAZY_NO_MATCH;
        return 0;
    }
    const uint32_t sum = ranges_pagegen(l.e.start, l.e.len, l.e.nranges);
    // The unknown state is tested as well, because the initial pagegen of a fresh entry could
    // equal the sum by chance.
    if (sum == l.pagegen && l.match != LAZY_UNKNOWN) return l.match == LAZY_MATCH;
    const uint32_t crc = ranges_crc(l.e.start, l.e.len, l.e.nranges);
    L.last_crc = crc;
    l.pagegen = sum;
    l.match = (crc == l.e.crc && ranges_delay_slots_hashed(l.e.start, l.e.len, l.e.nranges)) ? LAZY_MATCH : LAZY_NO_MATCH;
    return l.match == LAZY_MATCH;
}

int lazy_has_exact(uint32_t phys) {
    const Loader& L = g_loader;
    // Tells only whether some manifest names this address. It does not ask whether the bytes match
    // or the shard can be loaded.
    if (L.lazy_hash_head.empty()) return 0;
    for (int32_t i = L.lazy_hash_head[addr_hash16(phys)]; i >= 0; i = L.lazy[size_t(i)].next_hash)
        if ((L.lazy[size_t(i)].e.addr & PHYS_MASK) == phys) return 1;
    return 0;
}

// Walks down from the address's page while the page below is dirty. With a floor at page 0x80,
// address 0x85234, pages 0x83 and 0x84 dirty and 0x82 not, the base is 0x83000. The floor keeps a
// region from running into the area below it.
uint32_t region_base_of(uint32_t phys) {
    uint32_t floor_page;
    if (phys < KERNEL_AREA_END) floor_page = 0;
    else if (phys < (g_overlay_region_floor & PHYS_MASK)) floor_page = KERNEL_AREA_END >> 12;
    else floor_page = (g_overlay_region_floor & PHYS_MASK) >> 12;
    uint32_t page = (phys & (RAM_SIZE - 1)) >> 12;
    while (page > floor_page) {
        const uint32_t below = page - 1;
        if (!((dirty_ram_get_bitmap_word(below >> 5) >> (below & 31)) & 1)) break;
        page = below;
    }
    return page << 12;
}

// Each round picks the best remaining shard and tries to load it; a failure excludes that shard
// and starts another round. Returns 1 at the first shard that yields a candidate, and 0 when none
// is left.
int try_load_region(uint32_t phys) {
    Loader& L = g_loader;
    const uint32_t base = region_base_of(phys);
    bool known = false;
    // Records each distinct base once, as long as there is room. Being listed does not prevent a
    // new search.
    for (int i = 0; i < L.tried_count; ++i) known = known || L.tried[i] == base;
    if (!known && L.tried_count < TRIED_CAP) L.tried[L.tried_count++] = base;

    // Shards found unusable in this search: a bit per cache index, on the stack (a miss in overlay
    // territory comes here often).
    uint64_t passed_bits[CACHE_IDX_CAP / 64] = {};
    // Cache index 70 is bit 6 of word 1.
    const auto passed = [&passed_bits](int ci) { return (passed_bits[ci >> 6] >> (ci & 63)) & 1; };
    const auto pass = [&passed_bits](int ci) { passed_bits[ci >> 6] |= uint64_t(1) << (ci & 63); };
    for (size_t round = 0; round < L.cache.size(); ++round) {
        Best best;
        for (int32_t i = L.lazy_hash_head.empty() ? -1 : L.lazy_hash_head[addr_hash16(phys)]; i >= 0;
             i = L.lazy[size_t(i)].next_hash) {
            LazyEntry& l = L.lazy[size_t(i)];
            // Entries that start exactly at the address. The hash chain also holds other
            // addresses, hence the comparison.
            if ((l.e.addr & PHYS_MASK) != phys || passed(l.cache_idx) || !shard_eligible(l.cache_idx)) continue;
            if (!lazy_man_matches(l)) continue;
            best.offer(l.cache_idx, L.cache[size_t(l.cache_idx)].region == base);
        }
        // Only without a single match on the exact address are functions considered that merely
        // contain it, and then only from shards of this region.
        if (best.single < 0 && phys < RAM_SIZE) {
            for (int32_t i = L.lazy_page_head[phys >> 12]; i >= 0; i = L.lazy_page_links[size_t(i)].next) {
                LazyEntry& l = L.lazy[size_t(L.lazy_page_links[size_t(i)].item)];
                const int ci = l.cache_idx;
                if ((l.e.addr & PHYS_MASK) == phys || !contains(l.e.start, l.e.len, l.e.nranges, phys)) continue;
                if (passed(ci) || L.cache[size_t(ci)].region != base || !shard_eligible(ci)) continue;
                if (!lazy_man_matches(l)) continue;
                best.offer(ci, true);
            }
        }
        const int ci = best.choice();
        if (ci < 0) return 0;
        CacheEntry& c = L.cache[size_t(ci)];
        if (!c.manifest_valid || c.load_failed || c.suppressed || path_loaded(c.path.c_str()) || c.funcs < 1) {
            pass(ci);
            continue;
        }
        // Tells the warm thread to give up a job it has not finished. A mapping already made stays
        // in place during the load and is released after it.
        warm_cancel(ci);
        L.last_file_found = 1;
        int got = 0;
        // A full table leaves got at 0, so the shard is marked as failed below and not chosen
        // again.
        if (int(L.loaded_paths.size()) >= MAX_LOADED_DLLS) {
            loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
                       "MAX_LOADED_DLLS.",
                       MAX_LOADED_DLLS, c.path.c_str());
        } else {
            got = load_one_dll(c.path.c_str(), nullptr);
        }
        warm_release(ci);
        if (got > 0) return 1;
        // Looked up again by index, so this does not rely on `c` having stayed valid across the
        // load.
        L.cache[size_t(ci)].load_failed = 1;
        pass(ci);
    }
    return 0;
}

void load_bios_resident_shards() {
    Loader& L = g_loader;
    int shards = 0, cands = 0;
    for (size_t i = 0; i < L.cache.size(); ++i) {
        const CacheEntry& c = L.cache[i];
        // Only completely indexed manifests qualify. RAM is not compared here, so a shard may be
        // loaded before its code is in place.
        if (!c.resident || c.funcs <= 0 || c.funcs != c.indexed || c.suppressed) continue;
        if (path_loaded(c.path.c_str())) continue;
        if (int(L.loaded_paths.size()) >= MAX_LOADED_DLLS) {
            loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
                       "MAX_LOADED_DLLS.",
                       MAX_LOADED_DLLS, c.path.c_str());
            continue;
        }
        const int got = load_one_dll(c.path.c_str(), nullptr);
        if (got > 0) {
            ++shards;
            cands += got;
        }
    }
    if (shards > 0) loader_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", shards, cands);
}

// Returns 1 when the shard must not be loaded because its candidates would not all fit. With 3
// slots free and 5 entries indexed it is suppressed and 5 are added to dropped. Without any
// counts, one slot is assumed to be needed.
int cache_entry_suppress_for_shortfall(int ci) {
    Loader& L = g_loader;
    CacheEntry& c = L.cache[size_t(ci)];
    if (c.suppressed) return 1;
    const int needed = c.indexed ? c.indexed : c.funcs ? c.funcs : 1;
    const int free_slots = CAND_CAP - int(L.cand.size());
    if (free_slots >= needed) return 0;
    // With no slot left no warmed library can be of use, so all are dropped, once. Otherwise
    // smaller shards may still fit, and only this one's mapping is released.
    if (free_slots == 0) {
        if (!L.warm_dropped) warm_drop_all();
    } else {
        warm_release(ci);
    }
    L.dropped += uint64_t(needed);
    c.suppressed = 1;
    loader_log("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
               "coverage is falling back to the interpreter",
               CAND_CAP, c.path.c_str(), needed, free_slots);
    return 1;
}

// The pair number only narrows the search; a match needs every entry to be equal, in the same
// order. Range starts are compared as physical addresses. Returns the position in the table, or
// -1.
int32_t loaded_pair_find(uint8_t kind, int provenance, uint64_t pair, const overlay_manifest_entry* e, int count) {
    const std::vector<PairBundle>& pairs = g_loader.pairs;
    for (size_t b = 0; b < pairs.size(); ++b) {
        const PairBundle& p = pairs[b];
        if (p.kind != kind || p.provenance != provenance || p.pair != pair || int(p.entries.size()) != count) continue;
        bool same = true;
        for (int i = 0; same && i < count; ++i) {
            const overlay_manifest_entry &x = p.entries[size_t(i)], &y = e[i];
            same = x.addr == y.addr && x.crc == y.crc && x.valid == y.valid && x.nranges == y.nranges;
            for (int r = 0; same && r < x.nranges; ++r)
                same = (x.start[r] & PHYS_MASK) == (y.start[r] & PHYS_MASK) && x.len[r] == y.len[r];
        }
        if (same) return int32_t(b);
    }
    return -1;
}

void loaded_pair_record(uint8_t kind, int provenance, uint64_t pair, const std::vector<overlay_manifest_entry>& e) {
    std::vector<PairBundle>& pairs = g_loader.pairs;
    // With the table full the bundle goes unrecorded, and loaded_pair_find will not report it
    // later.
    if (int(pairs.size()) >= PAIR_CAP) return;
    pairs.push_back({pair, kind, provenance, e});
}

// ---- image warm ----

void warm_cancel(int ci) {
    if (ci < 0 || ci >= CACHE_IDX_CAP) return;
    // Succeeds only on a queued slot; mapped, failed and idle ones stay as they are.
    int queued = WARM_QUEUED;
    s_warm[ci].state.compare_exchange_strong(queued, WARM_CANCELLED);
}

void warm_release(int ci) {
    // A plain load is enough, because the warm thread does not touch a slot once it is mapped.
    if (ci < 0 || ci >= CACHE_IDX_CAP || s_warm[ci].state.load() != WARM_MAPPED) return;
    // The handle is taken out before the slot turns idle, since an idle slot may be queued again.
    void* lib = s_warm[ci].handle.exchange(nullptr);
    s_warm[ci].state.store(WARM_IDLE);
    psx_overlay_posix_library_close(lib);
}

void warm_drop_all() {
    for (int i = 0; i < CACHE_IDX_CAP; ++i) {
        // Cancelling has to come first. If the thread finishes just before, the cancel has no
        // effect and the release finds the mapping; in the other order, a mapping finished between
        // the two would be left behind.
        warm_cancel(i);
        warm_release(i);
    }
    // Stops later seeding.
    g_loader.warm_dropped = 1;
}

void overlay_image_warm_seed_boot_text() {
    Loader& L = g_loader;
    if (L.warm_disabled || L.warm_dropped || int(L.cand.size()) >= CAND_CAP) return;
    auto* jobs = new std::vector<WarmJob>();
    for (size_t i = 0; i < L.cache.size() && i < size_t(CACHE_IDX_CAP); ++i) {
        const CacheEntry& c = L.cache[i];
        // funcs comes from the manifest, so a shard without a valid one has 0 and is left out, as
        // are shards with more than 8 functions.
        if (c.region != BOOT_TEXT_REGION || c.suppressed || c.funcs < 1 || c.funcs > 8) continue;
        int idle = WARM_IDLE;
        // Claims the slot. One already queued, mapped or failed is skipped, so repeated calls do
        // not queue a shard twice.
        if (!s_warm[i].state.compare_exchange_strong(idle, WARM_QUEUED)) continue;
        jobs->push_back({c.path, int(i)});
    }
    if (jobs->empty()) {
        delete jobs;
        return;
    }
    const int n = int(jobs->size());
    // Raised before the thread exists; otherwise its first decrement could take the count below
    // zero.
    g_overlay_image_warm_pending += n;
    try {
        // From here the detached thread owns `jobs` and may already have deleted it, so it must
        // not be used after a successful start.
        std::thread(image_warm_main, jobs, L.warm_not_before_ms).detach();
    } catch (const std::system_error&) {
        // No thread was started, so the slots, the count and the list are all put back here.
        for (const WarmJob& j : *jobs) s_warm[j.slot].state.store(WARM_IDLE);
        g_overlay_image_warm_pending -= n;
        delete jobs;
    }
}

// The clock in which warm_not_before_ms has to be given. It is steady, so a change of the system
// time does not shift the start of warming.
uint64_t warm_clock_ms() { return now_ms(); }

}  // namespace vx_overlay

void overlay_loader_image_warm_counts(int* loaded, int* pending) {
    // Either pointer may be null. The two counters are read one after the other, so while a warm
    // thread runs they need not belong to the same moment.
    if (loaded) *loaded = vx_overlay::g_overlay_image_warm_loaded.load();
    if (pending) *pending = vx_overlay::g_overlay_image_warm_pending.load();
}
