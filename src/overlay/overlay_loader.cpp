// Overlay loader start-up, control and status: overlay_loader_init with its switches, rescans,
// the load freeze, resynchronisation after a RAM restore, publication of freshly compiled shards,
// and the read-only status and counters the rest of the runtime reads.
//
// Publication is split in two: the compile job's publish-prepare thread checks and loads a shard
// (touching no loader table), and the emulation thread commits it. Both check that the file lies
// in the cache by its canonical path, compared the way this platform's file system compares names
// (byte for byte, "/" the only separator), and that the path still names the very file that was
// opened (same device and inode); the prepare step also validates the manifest before the library
// is mapped, because mapping it runs its constructors.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/exceptions.h"
#include "core/psx_switch.h"
#include "diagnostics/debug_hooks.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay/overlay_posix.h"
#include "state/psx_netplay.h"

extern "C" {
// Holds the one Loader object and drives its life: initialisation sizes the tables, scans the
// cache, reads the switches and only then sets active. A new shard arrives either by a rescan or
// as a prepared record, which carries an open library and the file's identity from the preparing
// thread to the emulation thread. The freeze flag and netplay re-simulation turn both of these
// away. The getters copy figures out of the same object, and a reset destroys it and builds it
// again in place.
int g_psx_cps_mode = 0;
}

// Owns its library until commit takes the handle out; on the other ways out free_prepared closes
// the library and deletes the record. The device and inode let commit tell whether the path still
// names the file that was loaded.
struct overlay_prepared_shard {
    char path[vx_overlay::PATH_CAP];  // canonical path
    void* lib;                        // the library loaded for it
    uint64_t dev, ino;                // the file that was checked and loaded
};

namespace vx_overlay {

Loader g_loader;

// Heads start at -1 because 0 is a valid index into the tables they chain through.
Loader::Loader() {
    std::fill(std::begin(range_page_head), std::end(range_page_head), -1);
    std::fill(std::begin(lazy_page_head), std::end(lazy_page_head), -1);
}

namespace {

// Null becomes an empty string, and a source longer than cap - 1 characters is cut but still
// terminated.
void copy_bounded(char* dst, size_t cap, const char* src) { std::snprintf(dst, cap, "%s", src ? src : ""); }

// PSX_NATIVE_BLOCK: numbers separated by spaces, tabs or commas.
void seed_native_block_list() {
    const char* v = psx_switch_text("PSX_NATIVE_BLOCK");
    if (!v || !v[0]) return;
    int added = 0;
    for (const char* p = v; *p;) {
        while (*p == ' ' || *p == '\t' || *p == ',') ++p;
        if (!*p) break;
        char* end = nullptr;
        // Base 0 takes the base from the prefix: "0x10" gives 16, "10" gives 10 and "010" gives 8.
        const uint32_t a = uint32_t(std::strtoul(p, &end, 0));
        if (end == p) {  // not a number: skip the token
            while (*p && *p != ' ' && *p != '\t' && *p != ',') ++p;
            continue;
        }
        // Parsing resumes right behind the number, not at the next separator: "12abc" adds 12,
        // then "abc" is skipped as a token of its own.
        p = end;
        if (a == 0) continue;
        // The count is compared before and after, so an address whose add does not grow the list
        // is left out of the logged total.
        const uint32_t before = g_loader.native_block_count;
        if (overlay_loader_native_block_add(a) != UINT32_MAX && g_loader.native_block_count > before) ++added;
    }
    loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", added, added == 1 ? "y" : "ies", v);
}

void read_switches() {
    Loader& L = g_loader;
    if (psx_switch_on("PSX_OVERLAY_NATIVE_OFF", 0)) {
        L.native_exec = 0;
        loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    uint32_t n = 0;
    if (psx_switch_on("PSX_OVERLAY_IRQ_SUPPRESS", 0)) {
        overlay_loader_set_irq_suppress(1, 0);
        loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (psx_switch_u32_auto("PSX_OVERLAY_IRQ_RATELIMIT", &n)) {
        // Full suppression is the setting with rate 0, so a limit given as 0 is raised to 1 to
        // stay a rate limit. When both switches are set, full suppression wins and the limit is
        // not read.
        overlay_loader_set_irq_suppress(1, n ? n : 1);
        loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", L.irq_rate_limit);
    }
    if (psx_switch_u32_auto("PSX_OVERLAY_IRQ_BUDGET", &n)) {
        L.irq_budget = n;
        L.last_check_cycle = -1;
        loader_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", n);
    }
    if (psx_switch_on("PSX_OVERLAY_IRQ_NO_CDROM", 0)) {
        L.irq_no_cdrom = 1;
        loader_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (psx_switch_on("PSX_OVERLAY_IRQ_DEFER_CDROM", 0)) {
        L.irq_defer_cdrom = 1;
        loader_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (psx_switch_on("PSX_OVERLAY_IRQ_POST_PUMP", 0)) {
        L.irq_post_pump = 1;
        L.last_check_cycle = -1;
        loader_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
    if (psx_switch_on("PSX_OVERLAY_DIFF", 0)) {
        L.diff_mode = 1;
        loader_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if (psx_switch_u32_auto("PSX_OVERLAY_DIFF_ADDR", &n)) {
        // Sets the address alone; diff_mode stays as the switch above left it.
        L.diff_addr = n;
        loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", n);
    }
}

// The file name after the last "/".
const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// A canonical path that lies under the canonical cache root and names a shard file.
bool in_cache(const char* canonical) {
    const Loader& L = g_loader;
    // canon_root must have been filled by ensure_canonical_root before this is called. The
    // parser's results are not needed, only whether the name has the form of a shard's.
    return path_under_root(L.canon_root, canonical) && psx_overlay_cache_name_parse(base_name(canonical), nullptr, nullptr);
}

std::string parent_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    // "/a/b.dll" gives "/a"; "/b.dll", or a path with no slash, gives "/".
    return slash && slash != path ? std::string(path, size_t(slash - path)) : std::string("/");
}

// The cache's own spelling of a canonical path under the canonical root: the configured root
// followed by the rest, so that a committed shard and the same file found by a scan are one path.
std::string cache_spelling(const char* canonical) {
    const Loader& L = g_loader;
    // Trailing slashes are trimmed from both roots so that the remainder brings the one separator:
    // with canonical root "/data/cache" and configured root "cache/", "/data/cache/G/x.dll"
    // becomes "cache/G/x.dll".
    size_t n = std::strlen(L.canon_root);
    while (n > 0 && L.canon_root[n - 1] == '/') --n;
    std::string root = L.cache_root;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // Skipping n characters without comparing them is valid only for a path that has passed
    // in_cache.
    return root + (canonical + n);
}

// Accepts null. It must not be used once the library has been handed to load_one_dll, since it
// would unmap code that is in use.
void free_prepared(overlay_prepared_shard* s) {
    if (!s) return;
    psx_overlay_posix_library_close(s->lib);
    delete s;
}

}  // namespace

}  // namespace vx_overlay

using namespace vx_overlay;

extern "C" {

void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash) {
    // A second start closes the libraries of the first and begins from a fresh Loader.
    if (g_loader.started) overlay_loader_reset();
    overlay_install_machine_hooks();
    Loader& L = g_loader;
    L.started = 1;
    L.hot_table_on = psx_switch_on("PSX_RUNTIME_PERF_DIAG", 0);
    // Tables are sized once: native code may run while a nested load adds candidates, so the
    // candidate and lazy tables never move.
    L.addr_idx_head.assign(ADDR_IDX_SLOTS, -1);
    L.addr_idx_addr.assign(ADDR_IDX_SLOTS, 0);
    L.pc_cache.assign(PC_CACHE_SLOTS, PcCacheSlot{0, 0, -1});
    L.miss.assign(MISS_CACHE_SLOTS, MissSlot{});
    L.lazy_hash_head.assign(LAZY_HASH_SLOTS, -1);
    L.cand.reserve(CAND_CAP);
    L.lazy.reserve(LAZY_CAP);
    L.cache.reserve(CACHE_IDX_CAP);
    // Root, game id and hash are stored ahead of the scan because together they determine the
    // folder that shards are found in.
    copy_bounded(L.cache_root, sizeof L.cache_root, cache_root);
    copy_bounded(L.game_id, sizeof L.game_id, game_id);
    L.config_hash = config_hash;
    // Makes ensure_canonical_root work out the canonical form again for the root just stored.
    L.canon_root_ok.store(0);
    ds_init(L.cache_root, L.game_id);
    // The callback table has to be complete before load_bios_resident_shards, which can already
    // load native code.
    fill_callbacks();
    scan_cache_dir();
    load_bios_resident_shards();
    L.warm_disabled = !psx_switch_not_0_or_n("PSX_OVERLAY_IMAGE_WARM");
    // Image warming is held back for the first 5000 ms after start-up.
    L.warm_not_before_ms = warm_clock_ms() + 5000;
    overlay_image_warm_seed_boot_text();
    seed_native_block_list();
    read_switches();
    // Set last: until here a rescan, a prepare or a commit returns without doing anything.
    L.active = 1;
}

void overlay_loader_rescan(void) {
    Loader& L = g_loader;
    // A refused rescan is dropped, not queued; the caller has to ask again later.
    if (!L.active || L.load_freeze || psx_netplay_is_resimulating()) return;
    scan_cache_dir();
    load_bios_resident_shards();
    advance_loader_gen();
    // Emptying the list by its count is enough, as readers stop at tried_count.
    L.tried_count = 0;
}

// While frozen, commit also consumes and closes a prepared shard, so one that arrives then needs
// another publication or a later rescan.
void overlay_loader_set_load_freeze(int frozen) { g_loader.load_freeze = frozen ? 1 : 0; }
int overlay_loader_load_frozen(void) { return g_loader.load_freeze; }

void overlay_loader_resync_validation_after_restore(void) {
    for (Candidate& c : g_loader.cand) c.pagegen ^= 0x80000000u;
}

// The caller owns the returned record and must pass it to exactly one of commit or discard. Null
// means that nothing is left open or loaded.
overlay_prepared_shard* overlay_loader_prepare_published(const char* path) {
    Loader& L = g_loader;
    if (!L.active || !path || !path[0]) return nullptr;
    if (!ensure_canonical_root()) {
        loader_log("publication rejected: cache root %s does not canonicalize", L.cache_root);
        return nullptr;
    }
    char canon[PATH_CAP], held[PATH_CAP];
    // Canonicalizing comes before the cache check, so that links and ".." are resolved and cannot
    // make an outside path look like an inside one.
    if (!overlay_path_canonicalize(path, canon, int(sizeof canon)) || !in_cache(canon)) {
        loader_log("publication rejected: %s is not a shard in the cache", path);
        return nullptr;
    }
    if (!cache_folders_private(parent_of(canon), L.canon_root)) return nullptr;
    overlay_file f;
    if (!psx_overlay_posix_file_open(canon, &f)) {
        loader_log("publication rejected: %s cannot be opened (%s)", canon, std::strerror(errno));
        return nullptr;
    }
    // The file that was opened must be the file the path names, inside the cache.
    if (!overlay_path_canonicalize_handle(f.fd, held, int(sizeof held)) || !in_cache(held) ||
        !psx_overlay_posix_same_file(held, f.dev, f.ino)) {
        loader_log("publication rejected: %s changed while it was checked", canon);
        psx_overlay_posix_file_close(&f);
        return nullptr;
    }
    overlay_manifest m;
    // Built from the path of the opened file, so manifest and library are neighbours even if the
    // given path was a link.
    const std::string man = manifest_path_of(held);
    // The parse serves as a check here; its result is not carried in the record.
    if (!parse_manifest(man.c_str(), &m)) {
        loader_log("publication rejected: no/empty manifest %s", man.c_str());
        psx_overlay_posix_file_close(&f);
        return nullptr;
    }
    char err[200];
    // Loads from the file already opened rather than looking the path up again, which could find
    // another file.
    void* lib = psx_overlay_posix_library_open(&f, err, sizeof err);
    // Keeps the device and inode past the close. The descriptor in the copy is closed too and must
    // not be used.
    const overlay_file opened = f;
    psx_overlay_posix_file_close(&f);
    if (!lib) {
        // The number is a fixed 0; the reason for the failure is the text in err.
        loader_log("LoadLibrary(%s) failed: %lu (%s)", held, 0ul, err);
        return nullptr;
    }
    // Without nothrow, a failed allocation would leave by exception and the library would stay
    // mapped.
    auto* shard = new (std::nothrow) overlay_prepared_shard;
    if (!shard) {
        psx_overlay_posix_library_close(lib);
        return nullptr;
    }
    copy_bounded(shard->path, sizeof shard->path, held);
    shard->lib = lib;
    shard->dev = opened.dev;
    shard->ino = opened.ino;
    return shard;
}

// Consumes the record on every path, so the caller must not touch or discard it afterwards.
int overlay_loader_commit_published(overlay_prepared_shard* shard) {
    Loader& L = g_loader;
    if (!shard) return 0;
    if (L.load_freeze || psx_netplay_is_resimulating() || !L.active) {
        free_prepared(shard);
        return 0;
    }
    if (!ensure_canonical_root()) {
        loader_log("publication rejected: cache root %s does not canonicalize", L.cache_root);
        free_prepared(shard);
        return 0;
    }
    char canon[PATH_CAP];
    // Time has passed since the prepare step, so the identity is compared again: a file replaced
    // by a rename keeps its path but has another inode.
    if (!overlay_path_canonicalize(shard->path, canon, int(sizeof canon)) || !in_cache(canon) ||
        !psx_overlay_posix_same_file(canon, shard->dev, shard->ino)) {
        loader_log("publication rejected: %s changed before it was committed", shard->path);
        free_prepared(shard);
        return 0;
    }
    // Must precede path_loaded, because the loaded paths are kept in the cache's own spelling and
    // another spelling would miss a duplicate.
    const std::string path = cache_spelling(canon);
    // Tested before the table limit, so an already loaded shard is not reported as a full table.
    if (path_loaded(path.c_str())) {
        free_prepared(shard);
        return 0;
    }
    if (int(L.loaded_paths.size()) >= MAX_LOADED_DLLS) {
        loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
                   MAX_LOADED_DLLS, path.c_str());
        free_prepared(shard);
        return 0;
    }
    // Ownership moves here: the handle is taken out and only the record is deleted. free_prepared
    // would close the library about to be registered.
    void* lib = shard->lib;
    delete shard;
    return load_one_dll(path.c_str(), lib);
}

void overlay_loader_discard_prepared(overlay_prepared_shard* shard) { free_prepared(shard); }

void overlay_loader_check_cache(uint32_t, uint32_t, const void*) {}

int overlay_loader_tag_dir(const char* backend, char* out, int size) {
    if (!g_loader.started || !backend || !out || size < 1) return 0;
    const std::string d = tag_dir_of(backend);
    // One byte is for the terminator: a path of 40 characters needs a size of 41. A short buffer
    // is refused and left untouched, since a cut path would name a different folder.
    if (d.size() + 1 > size_t(size)) return 0;
    std::memcpy(out, d.c_str(), d.size() + 1);
    return 1;
}

int overlay_loader_cache_tag(char* out, int size) {
    if (!g_loader.started || !out || size < 1) return 0;
    const std::string t = cache_tag();
    // All or nothing, as for the tag directory: the tag is never shortened.
    if (t.size() + 1 > size_t(size)) return 0;
    std::memcpy(out, t.c_str(), t.size() + 1);
    return 1;
}

// ---- status ----

void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* cache_dir,
                               int cache_dir_size, char* game_id, int game_id_size, uint32_t* checked,
                               int checked_cap, int* checked_count, uint32_t* last_crc, int* last_file_found) {
    const Loader& L = g_loader;
    if (active) *active = L.active;
    if (valid_count) *valid_count = L.valid_count;
    if (regions_checked) *regions_checked = L.tried_count;
    if (cache_dir && cache_dir_size > 0) copy_bounded(cache_dir, size_t(cache_dir_size), L.cache_root);
    if (game_id && game_id_size > 0) copy_bounded(game_id, size_t(game_id_size), L.game_id);
    int copied = 0;
    // Copies up to the smaller of the two counts: 12 tried regions and room for 8 give 8.
    // checked_count then receives 8, not 12, and 0 when checked is null; regions_checked carries
    // the full number.
    for (; checked && copied < checked_cap && copied < L.tried_count; ++copied) checked[copied] = L.tried[copied];
    if (checked_count) *checked_count = copied;
    if (last_crc) *last_crc = L.last_crc;
    if (last_file_found) *last_file_found = L.last_file_found;
}

void overlay_loader_get_counters(int* loads, int* invalidations, int* no_manifest, uint64_t* disp_native,
                                 uint64_t* disp_interp, uint64_t* stale_blocked, uint32_t* last_write_pc,
                                 uint32_t* last_write_addr, uint32_t* last_write_size, int* loads_again,
                                 int* revalidations) {
    const Loader& L = g_loader;
    if (loads) *loads = L.dlls_loaded;
    if (invalidations) *invalidations = L.invalidations;
    if (no_manifest) *no_manifest = L.no_manifest;
    if (disp_native) *disp_native = L.native_runs;
    if (disp_interp) *disp_interp = L.interp_answers;
    if (stale_blocked) *stale_blocked = L.stale_blocked;
    if (last_write_pc) *last_write_pc = L.last_write_pc;
    if (last_write_addr) *last_write_addr = L.last_write_addr;
    if (last_write_size) *last_write_size = L.last_write_size;
    // The same figure as loads, given a second time for callers that read both places.
    if (loads_again) *loads_again = L.dlls_loaded;
    if (revalidations) *revalidations = L.revalidations;
}

void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us) {
    const Loader& L = g_loader;
    if (total_us) *total_us = L.load_us_total;
    if (max_us) *max_us = L.load_us_max;
    if (last_us) *last_us = L.load_us_last;
}

void overlay_loader_get_reload_debug(int* valid, int* selfmod_blacklists, int* registered, int* loads,
                                     uint32_t* last_crc, uint64_t* rehashes, uint64_t* rehash_misses,
                                     uint32_t* last_crc_again) {
    const Loader& L = g_loader;
    if (valid) *valid = L.valid_count;
    if (selfmod_blacklists) *selfmod_blacklists = L.selfmod_blacklists;
    // Counts the whole candidate table, whereas overlay_loader_registered_count returns
    // valid_count; the two can differ.
    if (registered) *registered = int(L.cand.size());
    if (loads) *loads = L.dlls_loaded;
    if (last_crc) *last_crc = L.last_crc;
    if (rehashes) *rehashes = L.rehashes;
    if (rehash_misses) *rehash_misses = L.rehash_misses;
    if (last_crc_again) *last_crc_again = L.last_crc;
}

int overlay_loader_registered_count(void) { return g_loader.valid_count; }
uint64_t overlay_loader_gen_fastpath(void) { return g_loader.gen_fastpath; }
int overlay_loader_range_link_count(void) { return int(g_loader.range_links.size()); }
int overlay_loader_range_index_overflow(void) { return g_loader.range_overflow; }
int overlay_loader_lazy_manifest_count(void) { return int(g_loader.lazy.size()); }
int overlay_loader_lazy_manifest_overflow(void) { return g_loader.lazy_overflow; }
uint64_t overlay_loader_candidate_overflow(void) { return g_loader.dropped; }
uint64_t overlay_loader_pair_aliases(void) { return g_loader.pair_aliases; }

// Tells whether a cached shard for this pair fits what its manifest entries are matched against
// now. Nothing is loaded.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t second) {
    Loader& L = g_loader;
    for (const CacheEntry& c : L.cache) {
        if (c.region != region || c.second != second || !c.manifest_valid || c.load_failed) continue;
        // Each function must have its manifest entry in the index: with 10 functions and 9
        // indexed, the missing one could not be checked, so the shard does not count as a match.
        if (c.funcs <= 0 || c.funcs != c.indexed || c.lazy_head < 0) continue;
        bool all = true;
        // Follows the shard's own chain of entries and stops at the first that does not match. The
        // outer loop goes on, because another cache entry with the same pair may still match.
        for (int32_t i = c.lazy_head; all && i >= 0; i = L.lazy[size_t(i)].next_bundle)
            all = lazy_man_matches(L.lazy[size_t(i)]) != 0;
        if (all) return 1;
    }
    return 0;
}

// Points into the loader's own buffer, which the next message overwrites; copy the text to keep
// it.
const char* overlay_loader_last_msg(void) { return g_loader.last_msg; }
const char* overlay_loader_arch_abi(void) { return ARCH_ABI; }

// No native overlay function may be running, since its code is unmapped here.
void overlay_loader_reset(void) {
    Loader& L = g_loader;
    // Comes first, while the tables and libraries that image warming may refer to still exist.
    warm_drop_all();
    for (int i = 0; i < L.dlls_loaded && i < OWNER_CAP; ++i) psx_overlay_posix_library_close(L.owner_lib[i]);
    // Rebuilding in the same storage restores each member's initial value and keeps the address of
    // g_loader. The libraries must be closed before this, as their handles are lost with the
    // object.
    L.~Loader();
    new (&L) Loader();
    // These globals live outside Loader, so the reconstruction does not reach them.
    g_call_unit_depth = 0;
    g_overlay_flush_pending_cycles = nullptr;
    g_native_bad_entry = 0;
}
}
