// Loading one shard (ABI 21) and the callback table every shard receives.
//
// load_one_dll is a fixed sequence of checks, each ending the load with its own message: the
// manifest before anything is mapped, then the exports the ABI requires, then room in the owner
// and candidate tables, and only then overlay_init and the registration of candidates. A shard
// that fails any step is unloaded again and its code stays interpreted; the file is never deleted
// or renamed.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "core/exceptions.h"
#include "core/psx_icache.h"
#include "core/psx_inline.h"
#include "core/psx_latency.h"
#include "core/psx_loads.h"
#include "core/traps.h"
#include "gte/gte.h"
#include "gte/gte_ext.h"
#include "gte/pgxp.h"
#include "interp/precise_slice.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay/overlay_posix.h"
#include "renderer_gl/ws_interp_hooks.h"

namespace vx_overlay {

namespace {

pgxp_hooks pgxp_hooks_table;
overlay_runtime_callbacks s_callbacks;

static_assert(sizeof(overlay_runtime_callbacks) == OVERLAY_CALLBACK_SLOTS * sizeof(void*),
              "the callback table is 43 pointer-sized slots");
static_assert(offsetof(overlay_runtime_callbacks, pgxp) == 42 * sizeof(void*));
static_assert(offsetof(overlay_runtime_callbacks, native_bad_entry) == 16 * sizeof(void*));

// Slot 3: the runtime's cycle charge, carried here as the shard's own copy of the inline routine;
// returns the counter.
uint64_t advance_cycles_cb(uint32_t n) {
    psx_inl_advance_cycles(n);
    return psx_cycle_count;
}

// The running time of one load.
struct LoadTimer {
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    void stop() {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
        const uint64_t v = uint64_t(us.count() < 0 ? 0 : us.count());
        Loader& L = g_loader;
        L.load_us_total += v;
        if (v > L.load_us_max) L.load_us_max = v;
        L.load_us_last = v;
    }
};

// "func_" and exactly 8 hex digits.
bool func_export_address(const char* name, uint32_t* addr) {
    if (std::strncmp(name, "func_", 5) != 0 || std::strlen(name) != 13) return false;
    uint32_t v = 0;
    for (int i = 5; i < 13; ++i) {
        const char c = name[i];
        const int d = (c >= '0' && c <= '9') ? c - '0'
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : -1;
        if (d < 0) return false;
        v = (v << 4) | uint32_t(d);
    }
    *addr = v;
    return true;
}

template <class F> F symbol(void* lib, const char* name) {
    return reinterpret_cast<F>(psx_overlay_posix_library_symbol(lib, name));
}

// What the export walk of one load registers.
struct Registration {
    const overlay_manifest* m;
    std::unordered_map<uint32_t, size_t> by_addr;  // manifest entry address -> index
    std::vector<uint8_t> done;                     // entry registered (each at most once)
    uint32_t owner;
    uint8_t kind;
    int registered = 0;
    uint64_t dropped = 0;
};

void register_export(void* user, const char* name, void* address) {
    Registration& r = *static_cast<Registration*>(user);
    uint32_t addr;
    if (!func_export_address(name, &addr) || addr == 0) return;
    const auto it = r.by_addr.find(addr);
    if (it == r.by_addr.end()) {
        ++g_loader.no_manifest;
        return;
    }
    const overlay_manifest_entry& e = r.m->entries[it->second];
    if (r.done[it->second] || e.nranges == 0 || !man_structurally_valid(&e)) return;
    if (!register_candidate(e, reinterpret_cast<psx_translated_fn>(address), r.owner, r.kind)) {
        ++r.dropped;
        return;
    }
    r.done[it->second] = 1;
    ++r.registered;
}

}  // namespace

void fill_callbacks() {
    pgxp_hooks_table = {psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv, psx_pgxp_cop2};
    overlay_runtime_callbacks& c = s_callbacks;
    c.dispatch_call_probed = overlay_dispatch_call_probed;
    c.ci = overlay_ci_wrapper;
    c.ci_at = overlay_ci_at_wrapper;
    c.advance_cycles = advance_cycles_cb;
    c.gte_execute = gte_execute;
    c.syscall = psx_syscall;
    c.unknown_dispatch = psx_unknown_dispatch;
    c.reserved7 = nullptr;
    c.restore_state_escape = psx_restore_state_escape;
    c.call_bail = &g_psx_call_bail;
    c.bail_first = &g_psx_bail_first;
    c.bail_resolved = &g_psx_bail_resolved;
    c.ws_backdrop_x = psx_ws_backdrop_x;
    c.ws_x_margin = psx_ws_x_margin;
    c.ws_sprite_tag = psx_ws_sprite_tag;
    c.ws_backdrop_value = psx_ws_backdrop_value;
    c.native_bad_entry = psx_native_bad_entry;
    c.cyc_load_word_slow = psx_cyc_load_word_slow;
    c.cyc_load_half_slow = psx_cyc_load_half_slow;
    c.cyc_load_byte = psx_cyc_load_byte;
    c.cyc_lwc2_read = psx_cyc_lwc2_read;
    c.icache_fetch = psx_icache_fetch_fn;
    c.muldiv_set = psx_muldiv_set;
    c.muldiv_stall = psx_muldiv_stall;
    c.mult_latency_s = psx_mult_latency_s;
    c.mult_latency_u = psx_mult_latency_u;
    c.gte_stall = psx_gte_stall;
    c.gte_read = psx_gte_read;
    c.slice_block = psx_slice_block_impl;
    c.gte_read_data = gte_read_data;
    c.gte_read_ctrl = gte_read_ctrl;
    c.gte_write_data = gte_write_data;
    c.gte_write_ctrl = gte_write_ctrl;
    c.rfe_mark_escape = psx_rfe_mark_escape;
    c.ws_player_x_bound = psx_ws_player_x_bound;
    c.gte_precision_store_word = gte_precision_store_word;
    c.ws_depth_bound = psx_ws_depth_bound;
    c.ws_plane_nx = psx_ws_plane_nx;
    c.ws_xclip_bound = psx_ws_xclip_bound;
    c.ws_cull_keep_result = psx_ws_cull_keep_result;
    c.ws_aspect_cone_result = psx_ws_aspect_cone_result;
    c.ws_angle_widen = psx_ws_angle_widen;
    c.pgxp = &pgxp_hooks_table;
}

int path_loaded(const char* path) {
    for (const std::string& p : g_loader.loaded_paths)
        if (cache_path_equal(p.c_str(), path)) return 1;
    return 0;
}

void advance_loader_gen() {
    Loader& L = g_loader;
    if (++L.loader_gen == 0) {
        std::fill(L.miss.begin(), L.miss.end(), MissSlot{});
        L.loader_gen = 1;
    }
}

int load_one_dll(const char* path, void* lib) {
    Loader& L = g_loader;
    const int ci = cache_index_of(path);
    uint8_t kind = path_component_eq(path, "gcc") ? KIND_GCC : path_component_eq(path, "tcc") ? KIND_TCC : KIND_NONE;
    if (ci >= 0) kind = L.cache[size_t(ci)].kind;
    LoadTimer timer;
    const std::string man_path = manifest_path_of(path);
    overlay_manifest m;
    if (!parse_manifest(man_path.c_str(), &m)) {
        loader_log("no/empty manifest %s \xE2\x80\x94 DLL left to interpreter", man_path.c_str());
        psx_overlay_posix_library_close(lib);
        return 0;
    }
    const int count = int(m.entries.size());
    const bool names_pair = m.has_pair && m.provenance != -1;
    const bool pair_known = names_pair && loaded_pair_find(kind, m.provenance, m.pair, m.entries.data(), count) >= 0;
    if (!pair_known && ci >= 0 && cache_entry_suppress_for_shortfall(ci)) {
        psx_overlay_posix_library_close(lib);
        return 0;
    }
    // From here on every way out stops the timer.
    const auto refuse = [&timer, &lib]() {
        psx_overlay_posix_library_close(lib);
        timer.stop();
        return 0;
    };
    if (!lib) {
        overlay_file f;
        char err[200] = "";
        unsigned long code = 0;
        if (psx_overlay_posix_file_open(path, &f)) {
            lib = psx_overlay_posix_library_open(&f, err, sizeof err);
            psx_overlay_posix_file_close(&f);
        } else {
            code = static_cast<unsigned long>(errno);
            std::snprintf(err, sizeof err, "%s", std::strerror(errno));
        }
        if (!lib) {
            loader_log("LoadLibrary(%s) failed: %lu (%s)", path, code, err);
            timer.stop();
            return 0;
        }
    }
    const auto abi = symbol<overlay_abi_fn>(lib, "overlay_abi");
    const uint32_t abi_value = abi ? abi() : 0;
    if (abi_value != ABI_VERSION) {
        loader_log("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without pathname deletion", path,
                   abi_value, ABI_VERSION);
        return refuse();
    }
    const auto pair_id = symbol<overlay_pair_id_fn>(lib, "overlay_pair_id");
    if (pair_id ? (!m.has_pair || pair_id() != m.pair) : m.has_pair != 0) {
        loader_log("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                   path);
        return refuse();
    }
    const auto init = symbol<overlay_init_fn>(lib, "overlay_init");
    if (!init) {
        loader_log("no overlay_init in %s", path);
        return refuse();
    }
    for (const overlay_manifest_entry& e : m.entries) {
        char name[16];
        std::snprintf(name, sizeof name, "func_%08X", e.addr);
        if (!psx_overlay_posix_library_symbol(lib, name)) {
            loader_log("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path, name);
            return refuse();
        }
    }
    const auto flush = symbol<overlay_flush_cycles_fn>(lib, "overlay_flush_cycles");
    if (!flush) {
        loader_log("no ABI-v11 cycle flush export in %s", path);
        return refuse();
    }
    if (pair_known) {
        ++L.pair_aliases;
        loader_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
        psx_overlay_posix_library_close(lib);
        timer.stop();
        advance_loader_gen();
        if (int(L.loaded_paths.size()) < MAX_LOADED_DLLS) L.loaded_paths.emplace_back(path);
        return -1;
    }
    if (L.dlls_loaded >= OWNER_CAP) {
        loader_log("overlay DLL owner table full for %s", path);
        return refuse();
    }
    if (CAND_CAP - int(L.cand.size()) < count) {
        L.dropped += uint64_t(count);
        loader_log("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native "
                   "coverage is falling back to the interpreter",
                   CAND_CAP, path, count);
        return refuse();
    }
    if (psx_overlay_posix_library_entry(lib, nullptr, nullptr) < 0) {
        loader_log("no export dir in %s", path);
        return refuse();
    }
    const uint32_t owner = uint32_t(L.dlls_loaded);
    init(&s_callbacks);
    L.owner_flush[owner] = flush;
    L.owner_lib[owner] = lib;

    Registration r{&m, {}, std::vector<uint8_t>(size_t(count), 0), owner, kind};
    for (size_t i = 0; i < m.entries.size(); ++i) r.by_addr.emplace(m.entries[i].addr, i);
    psx_overlay_posix_library_entry(lib, register_export, &r);
    L.dropped += r.dropped;

    if (names_pair && r.registered == count) loaded_pair_record(kind, m.provenance, m.pair, m.entries);
    if (r.dropped == 0) {
        loader_log("loaded %s -> %d candidates (%u no-manifest)", path, r.registered, unsigned(L.no_manifest));
    } else {
        loader_log("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is "
                   "falling back to the interpreter. Raise CAND_CAP.",
                   CAND_CAP, path, r.registered, (unsigned long long)r.dropped);
    }
    if (r.registered == 0) {
        L.owner_flush[owner] = nullptr;
        L.owner_lib[owner] = nullptr;
        psx_overlay_posix_library_close(lib);
        timer.stop();
        return 0;
    }
    timer.stop();
    advance_loader_gen();
    if (int(L.loaded_paths.size()) < MAX_LOADED_DLLS) L.loaded_paths.emplace_back(path);
    ++L.dlls_loaded;
    return r.registered;
}

}  // namespace vx_overlay
