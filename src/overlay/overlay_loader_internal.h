// The overlay loader's shared state and the operations its files call in each other. The loader is
// one module spread over several files by concern (cache and manifests, loading a shard,
// candidates and lazy loading, dispatch, shadow comparison, start-up and status); they share one
// state record, `g_loader`, which lives for the process and is touched only on the emulation
// thread, except the fields marked otherwise.
//
// Capacities are fixed so that a cache full of shards degrades to the interpreter instead of
// growing without bound; each table reports its overflow.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "overlay/overlay_loader.h"
#include "overlay/overlay_manifest.h"

namespace vx_overlay {

// ---- capacities and constants ----
constexpr uint32_t ABI_VERSION = OVERLAY_ABI_VERSION;
constexpr int CACHE_IDX_CAP = 4096;          // shards in the cache index
constexpr int CAND_CAP = 32768;              // registered native functions
constexpr int ADDR_IDX_SLOTS = 65536;        // address index slots
constexpr int RANGE_LINK_CAP = 262144;       // candidate links of the per-page range index
constexpr int PC_CACHE_SLOTS = 16384;        // range lookup results
constexpr int LAZY_CAP = 65536;              // manifest entries of shards not yet loaded
constexpr int LAZY_HASH_SLOTS = 65536;
constexpr int LAZY_PAGE_LINK_CAP = 524288;
constexpr int PAIR_CAP = 4096;               // loaded pair bundles
constexpr int MAX_LOADED_DLLS = 4096;        // loaded (or duplicate) shard paths
constexpr int OWNER_CAP = 4096;              // shards that registered candidates
constexpr int TRIED_CAP = 256;               // region bases of attempted lazy loads
constexpr int MISS_CACHE_SLOTS = 16384;
constexpr int ACTIVE_STACK_CAP = 64;         // recorded depth of nested native calls
constexpr int NATIVE_BLOCK_CAP = 64;
constexpr int RAM_PAGES = 512;               // 4 KiB pages of 2 MiB RAM
constexpr uint32_t RAM_SIZE = 0x200000u;
constexpr uint32_t PHYS_MASK = 0x1FFFFFFFu;
constexpr uint32_t BOOT_TEXT_REGION = 0x00010000u;  // the game's boot text, warmed ahead of need
constexpr uint32_t KERNEL_AREA_END = 0x10000u;
constexpr size_t PATH_CAP = 768;             // paths: 767 characters
constexpr size_t ROOT_CAP = 512;             // cache root: 511 characters
constexpr size_t GAME_ID_CAP = 64;           // game id: 63 characters
constexpr size_t MSG_CAP = 256;              // last message: 255 characters
constexpr int HOT_SLOTS = 256;
constexpr int NATIVE_RING_SLOTS = 16384;
constexpr int FP_RING_SLOTS = 65536;
constexpr int DIVERGENCE_CAP = 512;
constexpr int DIVERGENCE_PER_ADDR = 16;
constexpr uint32_t DIFF_PASS_LIMIT = 32;
constexpr int CODEGEN_VERSION = 10;
constexpr unsigned OVERLAY_FLAVOR = 0;
constexpr uint32_t GOLDEN = 0x9E3779B1u;     // multiplicative hash of the address tables
constexpr const char* ARCH_ABI = "linux-x64";

enum : uint8_t { KIND_NONE = 0, KIND_TCC = 1, KIND_GCC = 2 };
enum : uint8_t { CAND_VALID = 0, CAND_STALE = 1, CAND_BLACKLISTED = 2 };
enum : uint8_t { LAZY_MATCH = 0, LAZY_NO_MATCH = 1, LAZY_UNKNOWN = 255 };
enum : int { WARM_IDLE = 0, WARM_QUEUED = 1, WARM_MAPPED = 2, WARM_CANCELLED = 3, WARM_FAILED = -1 };

// ---- records ----

// One shard of the cache index.
struct CacheEntry {
    uint32_t region = 0;        // first name field: the region base
    uint32_t second = 0;        // second name field
    int64_t mtime_ns = 0;       // last write time from the listing
    int funcs = 0;              // F entries of a valid manifest, else 0
    int indexed = 0;            // entries placed in the lazy index
    uint8_t kind = KIND_NONE;
    uint8_t manifest_valid = 0;
    uint8_t load_failed = 0;    // a lazy load failed; never retried
    uint8_t resident = 0;       // BIOS-resident sidecar
    uint8_t suppressed = 0;     // no candidate room; stays suppressed
    int32_t lazy_head = -1;     // first lazy entry of this shard (bundle list)
    std::string path;
};

// One registered native function.
struct Candidate {
    uint32_t addr = 0;            // physical entry address
    psx_translated_fn fn = nullptr;
    uint32_t start[OVERLAY_MAX_RANGES] = {};  // physical range starts
    uint32_t len[OVERLAY_MAX_RANGES] = {};
    uint8_t nranges = 0;
    uint8_t state = CAND_VALID;
    uint8_t kind = KIND_NONE;
    uint8_t interp_only = 0;      // a shadow comparison found a difference or was escaped
    uint32_t crc = 0;             // expected CRC-32 of the ranges
    uint32_t pagegen = 0;         // page-generation sum when the CRC was last computed
    uint32_t owner = 0;
    uint32_t passes = 0;          // shadow comparisons passed
    int32_t next = -1;            // next candidate for the same address
};

// One manifest entry of a shard not yet loaded.
struct LazyEntry {
    int32_t cache_idx = -1;
    overlay_manifest_entry e{};
    uint32_t pagegen = 0;
    uint8_t match = LAZY_UNKNOWN;
    int32_t next_bundle = -1;     // next entry of the same shard
    int32_t next_hash = -1;       // next entry with the same address hash
};

struct PairBundle {
    uint64_t pair = 0;
    uint8_t kind = KIND_NONE;
    int provenance = 0;
    std::vector<overlay_manifest_entry> entries;
};

struct Link {
    int32_t item;
    int32_t next;
};

struct PcCacheSlot {
    uint32_t addr;
    uint32_t gen;  // candidate generation of the result; 0 = empty
    int32_t result;
};

struct MissSlot {
    uint32_t addr;
    uint32_t code_gen, watch_gen, loader_gen;  // 0 = empty
};

struct NativeRingEntry {
    uint32_t addr, crc, frame;
    uint64_t seq;  // 0 = empty
    int returned;
};

struct FpRecord {
    uint64_t seq, cycle;
    uint32_t addr, crc_in, crc_out;
    int native;
    uint32_t in[34], out[34];
};

struct Divergence {
    uint64_t seq;
    uint32_t addr;
    int kind, index, reg;
    uint32_t v_native, v_interp;
    int hi, lo;
    uint64_t cycle_native, cycle_interp;
    uint32_t trace_ops, replay_ops;
    int trace_kind;
    uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
};

// ---- the loader's state ----
struct Loader {
    // start-up
    char cache_root[ROOT_CAP] = {};
    char game_id[GAME_ID_CAP] = {};
    uint32_t config_hash = 0;
    int started = 0;                      // overlay_loader_init ran
    int active = 0;
    int load_freeze = 0;
    int hot_table_on = 0;
    char last_msg[MSG_CAP] = {};
    uint64_t load_us_total = 0, load_us_max = 0, load_us_last = 0;
    // The canonical cache root: written once (also by a commit that retries it) before the flag is
    // set with release order; the publish-prepare thread reads it after an acquiring load.
    char canon_root[PATH_CAP] = {};
    std::atomic<int> canon_root_ok{0};

    // cache index
    std::vector<CacheEntry> cache;

    // candidates and their indexes
    std::vector<Candidate> cand;
    std::vector<int32_t> addr_idx_head;   // ADDR_IDX_SLOTS heads, -1 = empty
    std::vector<uint32_t> addr_idx_addr;
    int32_t range_page_head[RAM_PAGES];
    std::vector<Link> range_links;
    int range_overflow = 0;
    std::vector<PcCacheSlot> pc_cache;
    uint32_t cand_gen = 1;                // never 0
    uint32_t exact_bits[RAM_SIZE / 4 / 32] = {};
    uint32_t exact_count = 0;             // bits set in exact_bits
    int valid_count = 0;

    // lazy index
    std::vector<LazyEntry> lazy;
    std::vector<int32_t> lazy_hash_head;  // LAZY_HASH_SLOTS
    int32_t lazy_page_head[RAM_PAGES];
    std::vector<Link> lazy_page_links;
    int lazy_overflow = 0;

    std::vector<PairBundle> pairs;
    std::vector<std::string> loaded_paths;
    uint32_t tried[TRIED_CAP] = {};
    int tried_count = 0;
    int last_file_found = 0;

    // owners: the shards that registered candidates
    overlay_flush_cycles_fn owner_flush[OWNER_CAP] = {};
    void* owner_lib[OWNER_CAP] = {};
    int dlls_loaded = 0;

    // image warm (the slots themselves are shared with the warm thread: overlay_candidates.cpp)
    int warm_disabled = 0;
    int warm_dropped = 0;
    uint64_t warm_not_before_ms = 0;

    // counters (validation, loading)
    uint64_t gen_fastpath = 0, rehashes = 0, rehash_misses = 0;
    int invalidations = 0, revalidations = 0;
    uint64_t stale_blocked = 0;
    uint32_t last_crc = 0;
    uint64_t dropped = 0, pair_aliases = 0;
    int no_manifest = 0;
    int selfmod_blacklists = 0;
    uint32_t last_write_pc = 0, last_write_addr = 0, last_write_size = 0;

    // dispatch switches and state
    int native_exec = 1;
    int diff_mode = 0;
    uint32_t diff_addr = 0;
    int irq_suppress = 0;
    uint32_t irq_rate_limit = 0;
    uint64_t irq_call_count = 0, irq_suppressed = 0;
    uint32_t irq_budget = 0;
    int64_t last_check_cycle = -1;
    int irq_no_cdrom = 0, irq_defer_cdrom = 0, irq_post_pump = 0;
    int32_t active_stack[ACTIVE_STACK_CAP] = {};
    int active_depth = 0;
    uint32_t in_progress = 0;
    uint32_t native_block[NATIVE_BLOCK_CAP] = {};
    uint32_t native_block_count = 0;
    uint64_t native_block_hits = 0;
    uint64_t calls_total = 0, native_runs = 0, interp_answers = 0, would_run = 0, diff_gated = 0;
    uint64_t ci_unit = 0, ci_suppressed = 0, ci_none = 0, ci_sr = 0, ci_delivery = 0, ci_entered = 0;
    std::vector<MissSlot> miss;
    uint32_t watch_gen = 1, loader_gen = 1;
    uint32_t bad_entry_owner = 0, bad_entry_pc = 0;
    uint64_t bad_entry_count = 0;

    // shadow comparison
    int in_shadow = 0;
    int32_t shadow_cand = -1;
    uint64_t shadow_epoch = 0;
    int saved_irq_suppress = 0, saved_native_exec = 1, saved_phase = 0, saved_call_bail = 0;
    uint32_t saved_func_addr = 0;
    uint64_t saved_irq_calls = 0, saved_irq_suppressed = 0;
    int sched_bail = 0;
    uint64_t shadow_calls = 0, divergences = 0, skipped_device = 0, interior_gated = 0;
    uint32_t escapes = 0, escapes_native = 0;
    int detail_captured = 0;
    uint32_t detail_addr = 0;
    psx_reg_snapshot detail_native{}, detail_interp{};
    std::vector<Divergence> records;

    // diagnostics rings and tables
    std::vector<NativeRingEntry> native_ring;  // allocated on first native call
    uint64_t native_seq = 0;
    std::vector<FpRecord> fp_ring;             // allocated on first record
    uint64_t fp_seq = 0;
    uint32_t hot_addr[HOT_SLOTS] = {}, hot_count[HOT_SLOTS] = {};
    uint32_t probe_addr = 0;
    uint64_t probe_hits = 0;
    uint32_t probe_found_addr = 0;
    int probe_index = -2, probe_nranges = 0, probe_match = -1, probe_outcome = -1, probe_in_range = 0;

    Loader();
};

// The loader's one state record.
extern Loader g_loader;

// ---- shared operations ----

// Formats a message into the last-message buffer; nothing is printed.
void loader_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Paths (the platform's rules: case-sensitive, "/" the only separator).
int cache_path_equal(const char* a, const char* b);
int path_component_eq(const char* path, const char* name);
// 1 when path (canonical) lies under root (canonical): root's characters, then a separator.
int path_under_root(const char* root, const char* path);
// The tag directory of a backend kind.
std::string tag_dir_of(const char* backend);
// The cache tag of this runtime and configuration.
std::string cache_tag();
// Computes the canonical cache root once; 1 when it is known.
int ensure_canonical_root();
// 1 when every folder from dir up to stop_root (both included) may hold code: neither group nor
// others may write to it. Otherwise 0: a missing folder quietly, a writable one with a message in
// the last-message buffer and, once per folder, on standard error.
int cache_folders_private(const std::string& dir, const std::string& stop_root);

// cache (overlay_cache.cpp)
void scan_cache_dir();
int scan_one_cache_dir(const std::string& dir, uint8_t kind);
void abi_preflight_sweep(const std::string& dir);
int cache_path_is_bios_resident(const char* path);
void warn_on_cgtag_mismatch(const char* backend);
int cache_index_of(const char* path);
std::string manifest_path_of(const std::string& shard);

// shards (overlay_dll.cpp)
void fill_callbacks();
int load_one_dll(const char* path, void* handle);
int path_loaded(const char* path);
void advance_loader_gen();

// candidates (overlay_candidates.cpp)
int register_candidate(const overlay_manifest_entry& e, psx_translated_fn fn, uint32_t owner, uint8_t kind);
int cand_validate(int32_t k);
int range_candidate_matches(int32_t k, uint32_t phys);
int32_t overlay_find_by_range(uint32_t phys);
int32_t addr_index_head(uint32_t phys);
void clear_lazy_index();
int lazy_index_entry(int cache_idx, const overlay_manifest_entry& e);
int lazy_man_matches(LazyEntry& l);
int lazy_has_exact(uint32_t phys);
uint32_t region_base_of(uint32_t phys);
int try_load_region(uint32_t phys);
void load_bios_resident_shards();
int cache_entry_suppress_for_shortfall(int cache_idx);
int32_t loaded_pair_find(uint8_t kind, int provenance, uint64_t pair, const overlay_manifest_entry* e, int count);
void loaded_pair_record(uint8_t kind, int provenance, uint64_t pair, const std::vector<overlay_manifest_entry>& e);
void mark_exact(uint32_t phys);
uint32_t ranges_crc(const uint32_t* start, const uint32_t* len, int n);
uint32_t ranges_pagegen(const uint32_t* start, const uint32_t* len, int n);
void overlay_image_warm_seed_boot_text();
// Image-warm jobs queued and not finished; images mapped ahead of need (both also read by the
// warm thread).
void warm_release(int cache_idx);
void warm_cancel(int cache_idx);
void warm_drop_all();
// The millisecond clock of the warm thread's not-before time.
uint64_t warm_clock_ms();

// dispatch (overlay_dispatch.cpp)
int run_native(CPUState* ctx, int32_t k, uint32_t a, bool interior);
int native_block_contains(uint32_t phys);

// shadow (overlay_shadow.cpp)
int cand_selected_for_diff(int32_t k);
int run_shadow_diff(CPUState* ctx, int32_t k, uint32_t addr);
void native_ring_record(uint32_t addr, uint32_t crc, uint64_t* seq_out);
void native_ring_returned(uint64_t seq);
void hot_note(uint32_t addr);

}  // namespace vx_overlay
