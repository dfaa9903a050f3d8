// The overlay cache: where shards live, the scan that indexes them, the one-time ABI preflight of
// a tag directory, the BIOS-resident sidecar, the warning for shards under another cache tag, and
// the path rules of this platform.
//
// Only folders that no other user can write to are listed: whoever can drop a file into a cache
// folder could otherwise have the runtime load code of their choosing. Before any shard is loaded
// (which runs its constructors) its manifest is read and validated, so a stray library without a
// valid manifest is never mapped at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "core/psx_switch.h"
#include "core/psx_tables.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay/overlay_posix.h"

namespace vx_overlay {

namespace {

// The text that marks a sidecar as genuine. The search leaves out the terminating NUL, so the
// marker may be followed by other text in the file.
constexpr char kResidentMarker[] = "vantrelix bios resident shard v1";
// Bytes read from the start of a sidecar. The marker has to lie wholly within them; one that
// begins later or runs past the end is not found.
constexpr size_t RESIDENT_SCAN_BYTES = 255;

bool ends_with(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    // The length test comes first: for a text shorter than the suffix, s.size() - n would wrap
    // around and compare would throw.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Paths are bounded to 767 characters; a longer result is cut, as the formatter would.
std::string bounded(std::string s) {
    if (s.size() > PATH_CAP - 1) s.resize(PATH_CAP - 1);
    return s;
}

// The folder one level above the tag folders. Its subfolders are the cache tags, which is what the
// search for shards under another tag walks through.
std::string arch_dir_of(const char* backend) {
    const Loader& L = g_loader;
    return bounded(std::string(L.cache_root) + "/" + L.game_id + "/" + backend + "/" + ARCH_ABI);
}

const char* backend_name(uint8_t kind) { return kind == KIND_GCC ? "gcc" : "tcc"; }

// A shard name of the two accepted lengths.
bool shard_name(const char* name, uint32_t* region, uint32_t* second) {
    return psx_overlay_cache_name_parse(name, region, second) != 0;
}

// The result points into the buffer of `path`, so it holds only while that string lives unchanged.
// A path without a slash is returned whole.
const char* file_name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// Parses the manifest of one cache entry and, while the lazy index has room (`room`, cleared on
// overflow), indexes its entries.
void index_entry_manifest(int ci, bool& room) {
    // The fields are reset before any early return, so an entry without a readable manifest ends
    // with funcs 0. funcs counts the manifest's entries and indexed the ones linked into the lazy
    // index; a shard counts as completely indexed only when the two are equal.
    CacheEntry& c = g_loader.cache[size_t(ci)];
    c.funcs = c.indexed = 0;
    c.manifest_valid = 0;
    c.lazy_head = -1;
    if (!ends_with(c.path, ".dll")) return;
    overlay_manifest m;
    if (!parse_manifest(manifest_path_of(c.path).c_str(), &m)) return;
    c.manifest_valid = 1;
    c.funcs = int(m.entries.size());
    for (const overlay_manifest_entry& e : m.entries) {
        // Tested after funcs is set: once the index is full, later shards still get their
        // manifest_valid and funcs, with indexed left at 0.
        if (!room) return;
        // An entry without ranges has no bytes to compare with RAM. Skipping it keeps indexed
        // below funcs, so its shard cannot pass as a whole-bundle match.
        if (e.nranges == 0) continue;
        if (!lazy_index_entry(ci, e)) {
            room = false;
            return;
        }
        ++c.indexed;
    }
}

}  // namespace

// ---- paths ----

int cache_path_equal(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Compares whole components, not substrings: "gcc" is found in "/a/gcc/b" but not in "/a/gcc2/b".
// An empty name matches nothing, although "//" contains an empty component.
int path_component_eq(const char* path, const char* name) {
    if (!path || !name || !name[0]) return 0;
    const size_t n = std::strlen(name);
    for (const char* p = path; *p;) {
        const char* end = std::strchr(p, '/');
        const size_t len = end ? size_t(end - p) : std::strlen(p);
        if (len == n && std::strncmp(p, name, n) == 0) return 1;
        if (!end) break;
        p = end + 1;
    }
    return 0;
}

// A comparison of text only, so both paths must be spelled the same way. "/cache" and "/cache/"
// both cover "/cache/x", but neither covers "/cache2/x" or "/cache" itself.
int path_under_root(const char* root, const char* path) {
    if (!root || !path) return 0;
    size_t n = std::strlen(root);
    while (n > 0 && root[n - 1] == '/') --n;
    // A root made only of slashes covers every path that begins with one. An empty root also
    // arrives here with n at 0 and is refused by the root[0] test.
    if (n == 0) return root[0] == '/' && path[0] == '/';
    // path[n] is read only after the first n characters matched, so a path shorter than the root
    // is not read past its end.
    return std::strncmp(root, path, n) == 0 && path[n] == '/';
}

std::string cache_tag() { return overlay_cache_tag_for(g_loader.config_hash); }

std::string tag_dir_of(const char* backend) {
    const Loader& L = g_loader;
    return overlay_cache_tag_dir_for(L.cache_root, L.game_id, backend, L.config_hash);
}

// "a.dll" gives "a.ranges"; a name with another ending gets ".ranges" appended.
std::string manifest_path_of(const std::string& shard) {
    return ends_with(shard, ".dll") ? shard.substr(0, shard.size() - 4) + ".ranges" : shard + ".ranges";
}

// Computes the canonical root once. The release store follows the copy, so a thread that reads the
// flag as 1 also sees the complete text. A failure leaves the flag clear, and the next call tries
// again.
int ensure_canonical_root() {
    Loader& L = g_loader;
    if (L.canon_root_ok.load(std::memory_order_acquire)) return 1;
    // The emulation thread (a commit) and the publish-prepare thread may both get here first.
    static std::mutex s_mutex;
    std::lock_guard<std::mutex> lock(s_mutex);
    // Another thread may have finished while this one waited for the lock. Writing canon_root
    // again would change it under readers that already saw the flag.
    if (L.canon_root_ok.load(std::memory_order_acquire)) return 1;
    char canon[PATH_CAP];
    if (!overlay_path_canonicalize(L.cache_root, canon, int(sizeof canon))) return 0;
    std::memcpy(L.canon_root, canon, sizeof canon);
    L.canon_root_ok.store(1, std::memory_order_release);
    return 1;
}

// Checks `dir` and then each parent up to and including the root: for "/c/g/gcc" under "/c" these
// are "/c/g/gcc", "/c/g" and "/c". One writable parent is enough to refuse, since whoever can
// write there can replace the folders below it.
int cache_folders_private(const std::string& dir, const std::string& stop_root) {
    static std::mutex s_mutex;                // publication checks run on the compile job's thread
    static std::set<std::string> s_reported;  // each refused folder is printed once per process
    std::string root = stop_root;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string d = dir;
    for (;;) {
        unsigned mode = 0;
        const int r = psx_overlay_posix_folder_private(d.c_str(), &mode);
        // A negative result refuses the folder without a message; only a folder found writable by
        // others is reported.
        if (r < 0) return 0;
        if (r == 0) {
            // Held across loader_log, which takes its own lock inside. loader_log takes no further
            // lock, so the order of the two is fixed.
            std::lock_guard<std::mutex> lock(s_mutex);
            loader_log("cache folder %s is writable by other users (mode %04o) -- its shards are not loaded", d.c_str(),
                       mode);
            if (s_reported.insert(d).second) {
                std::fprintf(stderr,
                             "vantrelix: overlay cache folder %s is writable by other users (mode %04o): its shards "
                             "are not loaded; remove the group and other write permissions\n",
                             d.c_str(), mode);
            }
            return 0;
        }
        // The length test ends the walk even when `dir` does not lie below the root, where the
        // equality would not be met.
        if (d == root || d.size() <= root.size()) return 1;
        const size_t slash = d.rfind('/');
        if (slash == std::string::npos || slash == 0) return 1;
        d.resize(slash);
    }
}

// ---- the cache index ----

int cache_index_of(const char* path) {
    // Matches the exact text, so the caller must spell the path as the scan built it. The index
    // returned is valid only until the preflight removes an entry, because that moves the last
    // entry into the gap.
    const std::vector<CacheEntry>& c = g_loader.cache;
    for (size_t i = 0; i < c.size(); ++i)
        if (cache_path_equal(c[i].path.c_str(), path)) return int(i);
    return -1;
}

// "x.dll" is resident when a file "x.resident" beside it holds the marker. A missing, empty or
// unreadable sidecar means not resident.
int cache_path_is_bios_resident(const char* path) {
    if (!path) return 0;
    std::string sidecar = path;
    if (!ends_with(sidecar, ".dll")) return 0;
    sidecar.replace(sidecar.size() - 4, 4, ".resident");
    overlay_file f;
    if (!psx_overlay_posix_file_open(sidecar.c_str(), &f)) return 0;
    char buf[RESIDENT_SCAN_BYTES];
    const ssize_t n = read(f.fd, buf, sizeof buf);
    psx_overlay_posix_file_close(&f);
    if (n <= 0) return 0;
    // The buffer has no terminating NUL, so the search is bounded by the bytes actually read.
    return memmem(buf, size_t(n), kResidentMarker, sizeof kResidentMarker - 1) != nullptr;
}

// Adds the folder's shards to the index and returns how many were new. The callback captures
// nothing and gets its state through `u`; it returns 1 to continue and 0 to stop the listing.
int scan_one_cache_dir(const std::string& dir, uint8_t kind) {
    struct Scan {
        const std::string& dir;
        uint8_t kind;
        int added = 0;
    } scan{dir, kind};
    psx_overlay_posix_scan_cache_dir(
        dir.c_str(), "*_*.dll",
        [](void* u, const overlay_dir_item* item) -> int {
            Scan& s = *static_cast<Scan*>(u);
            uint32_t region = 0, second = 0;
            if (!item->is_regular || !shard_name(item->name, &region, &second)) return 1;
            std::vector<CacheEntry>& cache = g_loader.cache;
            // This cap also bounds arrays that are indexed by cache index, the warm slots and the
            // bit set in try_load_region. An entry beyond it would be out of their range.
            if (int(cache.size()) >= CACHE_IDX_CAP) {
                loader_log("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED \xE2\x80\x94 their regions "
                           "will run interpreted. Raise CACHE_IDX_CAP.",
                           CACHE_IDX_CAP, s.dir.c_str());
                return 0;
            }
            const std::string path = bounded(s.dir + "/" + item->name);
            // On a rescan an indexed shard keeps its entry, with its load_failed and suppressed
            // flags and its recorded write time.
            if (cache_index_of(path.c_str()) >= 0) return 1;
            CacheEntry e;
            e.region = region;
            e.second = second;
            e.mtime_ns = item->mtime_ns;
            e.kind = s.kind;
            e.path = path;
            e.resident = uint8_t(cache_path_is_bios_resident(path.c_str()));
            cache.push_back(std::move(e));
            ++s.added;
            return 1;
        },
        &scan);
    return scan.added;
}

// Opens the folder's shards once and drops from the index those with another ABI. The ABI version
// is part of the marker's name, so a new version finds no marker and checks the folder again.
void abi_preflight_sweep(const std::string& dir) {
    char marker[PATH_CAP + 32];
    std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", dir.c_str(), ABI_VERSION);
    if (access(marker, F_OK) == 0) return;
    struct Sweep {
        const std::string& dir;
        int rejected = 0, kept = 0;
    } sweep{dir};
    const int listed = psx_overlay_posix_scan_cache_dir(
        dir.c_str(), "*_*.dll",
        [](void* u, const overlay_dir_item* item) -> int {
            Sweep& s = *static_cast<Sweep*>(u);
            if (!item->is_regular || !shard_name(item->name, nullptr, nullptr)) return 1;
            const std::string path = s.dir + "/" + item->name;
            bool ok = false;
            // The manifest first: a library is mapped (and its constructors run) only beside a
            // valid manifest.
            overlay_manifest m;
            overlay_file f;
            if (parse_manifest(manifest_path_of(path).c_str(), &m) && psx_overlay_posix_file_open(path.c_str(), &f)) {
                char err[160];
                void* lib = psx_overlay_posix_library_open(&f, err, sizeof err);
                psx_overlay_posix_file_close(&f);
                if (lib) {
                    const auto abi = reinterpret_cast<overlay_abi_fn>(psx_overlay_posix_library_symbol(lib, "overlay_abi"));
                    // A library without the overlay_abi symbol is rejected like one that reports
                    // another version.
                    ok = abi && abi() == ABI_VERSION;
                    psx_overlay_posix_library_close(lib);
                }
            }
            if (ok) {
                ++s.kept;
                return 1;
            }
            // Rejection takes the shard out of the index only; the file stays on disk.
            ++s.rejected;
            std::vector<CacheEntry>& cache = g_loader.cache;
            const int i = cache_index_of(path.c_str());
            if (i >= 0) {
                // The last entry fills the gap, so cache indices change here. The sweep therefore
                // has to run before manifests are indexed, because lazy entries store the cache
                // index. An entry that is itself the last is just popped, not moved onto itself.
                if (size_t(i) + 1 != cache.size()) cache[size_t(i)] = std::move(cache.back());
                cache.pop_back();
            }
            return 1;
        },
        &sweep);
    // Without a marker the next scan sweeps this folder again, until no shard in it is rejected.
    if (sweep.rejected > 0) {
        loader_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", sweep.rejected, sweep.kept, dir.c_str());
        return;
    }
    if (listed < 0) return;  // no directory: nothing checked, nothing to mark
    // Non-blocking: a FIFO put at the name since the check above must not hold the scan.
    const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd >= 0) close(fd);
}

// Reports shards of this backend that lie under a tag other than this build's. Each report
// replaces the previous message, so with several such tags the last one found remains.
void warn_on_cgtag_mismatch(const char* backend) {
    struct Warn {
        const char* backend;
        std::string own;
    } w{backend, cache_tag()};
    psx_overlay_posix_find_other_cache_tag(
        arch_dir_of(backend).c_str(), w.own.c_str(),
        [](void* u, const overlay_dir_item* item) -> int {
            const Warn& w = *static_cast<Warn*>(u);
            loader_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                       "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL "
                       "overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include "
                       "to match THIS build's framework.",
                       w.backend, w.own.c_str(), w.backend, item->name);
            return 1;
        },
        &w);
}

// The order matters: the lazy index is emptied, the folders are listed and swept, which may
// renumber entries, and only then are manifests indexed under their final numbers.
void scan_cache_dir() {
    Loader& L = g_loader;
    clear_lazy_index();
    for (const uint8_t kind : {KIND_GCC, KIND_TCC}) {
        const std::string dir = tag_dir_of(backend_name(kind));
        if (!cache_folders_private(dir, L.cache_root)) continue;
        scan_one_cache_dir(dir, kind);
        abi_preflight_sweep(dir);
    }
    // Entries kept from an earlier scan are checked again too, since their sidecar may have come
    // or gone meanwhile.
    for (CacheEntry& c : L.cache) c.resident = uint8_t(cache_path_is_bios_resident(c.path.c_str()));
    bool room = true;
    for (size_t i = 0; i < L.cache.size(); ++i) index_entry_manifest(int(i), room);
    // clear_lazy_index also wiped the exact-address bits of candidates already loaded, so they are
    // set again here.
    for (const Candidate& k : L.cand) mark_exact(k.addr);
    if (L.cache.empty()) {
        warn_on_cgtag_mismatch("gcc");
        warn_on_cgtag_mismatch("tcc");
    }
    if (psx_switch_on("PSX_OVERLAY_CACHE_INVENTORY", 0)) {
        std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", int(L.cache.size()),
                     ARCH_ABI);
        for (size_t i = 0; i < L.cache.size(); ++i) {
            const CacheEntry& c = L.cache[i];
            std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", int(i), file_name_of(c.path), c.region,
                         c.indexed, c.resident ? ", BIOS-resident" : "");
        }
        std::fflush(stderr);
    }
}

// Keeps one message: each call overwrites the last, and a longer text is cut to the buffer. No
// argument may point into last_msg, as it is being written while the arguments are read.
void loader_log(const char* fmt, ...) {
    static std::mutex s_mutex;  // the publish-prepare thread reports its refusals here too
    std::lock_guard<std::mutex> lock(s_mutex);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(g_loader.last_msg, sizeof g_loader.last_msg, fmt, ap);
    va_end(ap);
}

}  // namespace vx_overlay

// A config hash of 0x1234 appears as "_gc00001234". Each part separates folders, so a change of
// codegen version, codegen hash, config or flavor makes the runtime look in another one. The
// longest result is 45 characters, well within the buffer.
std::string overlay_cache_tag_for(uint32_t config_hash) {
    using namespace vx_overlay;
    char tag[64];
    std::snprintf(tag, sizeof tag, "cg%d_%08x_gc%08x_f%u", CODEGEN_VERSION, k_psx_codegen_hash, config_hash,
                  OVERLAY_FLAVOR);
    return tag;
}

// Builds root/game/backend/arch/tag. None of the three texts may be null, since they are joined as
// strings.
std::string overlay_cache_tag_dir_for(const char* cache_root, const char* game_id, const char* backend,
                                      uint32_t config_hash) {
    using namespace vx_overlay;
    return bounded(std::string(cache_root) + "/" + game_id + "/" + backend + "/" + ARCH_ABI + "/" +
                   overlay_cache_tag_for(config_hash));
}
