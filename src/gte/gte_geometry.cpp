// Geometry correction and the precision timeline: every projected vertex's sub-pixel screen
// position is recorded in a screen-indexed table that the GPU consults for precise vertices.
// Entries are valid only in the generation that wrote them, so invalidating the table (savestate
// loads, abandoned speculation) costs one increment.
#include <cstdlib>
#include <cstring>

#include "core/ws_hooks.h"
#include "gpu/gpu.h"
#include "gte/gte_ext.h"
#include "gte/pgxp.h"

namespace {

// Keeps sub-pixel screen positions beside the native 16-bit ones and serves them back on request.
// The vertex hook feeds both PGXP and a table indexed by the clamped screen position; lookups
// succeed only for entries of the current generation that hold a single precise position. The
// NCLIP hook recomputes the winding sign from PGXP positions and keeps it for the later branch
// test. Speculation depth and the replay flag gate these paths, so each begin needs its matching
// end.
struct GeomEntry {
    int32_t x;  // 16.16 screen position before the 11-bit clamp
    int32_t y;
    uint32_t generation;
    uint32_t ambiguous;  // two different precise positions met here in this generation
};
static_assert(sizeof(GeomEntry) == 16);

constexpr uint32_t k_geom_entries = 0x400000;  // 2048 x 2048 screen positions

GeomEntry* s_geom_cache = nullptr;
int32_t s_geom_enabled = 0;
// Starts at 1 because calloc leaves entries at generation 0, which must read as unrecorded.
uint32_t s_geom_generation = 1;
uint32_t s_geom_lookups = 0, s_geom_hits = 0, s_geom_miss_unrec = 0, s_geom_miss_ambig = 0;

uint32_t s_speculative_depth = 0;
// Remembers an invalidation requested during speculation until the outermost end applies it.
int32_t s_speculative_timeline_invalidated = 0;

int32_t s_gte_replay_sandbox = 0;
uint32_t s_gte_replay_saved_caller_ra = 0;

int32_t s_nclip_last_native = 0;
uint8_t s_nclip_last_precise_valid = 0;
int8_t s_nclip_last_precise_sign = 0;
uint64_t s_nclip_precise_hits = 0, s_nclip_fallbacks = 0, s_nclip_disagreements = 0;

void advance_geom_generation() {
    // On wrap to 0 the table is cleared, since entries left from the earlier cycle could otherwise
    // match a reused number; 0 stays reserved for unwritten entries.
    if (++s_geom_generation == 0) {
        if (s_geom_cache) std::memset(s_geom_cache, 0, k_geom_entries * sizeof(GeomEntry));
        s_geom_generation = 1;
    }
}

// Needs both coordinates in -1024..1023: (-1024, -1024) gives 0 and (1023, 1023) gives 0x3FFFFF,
// the last entry. For x = 20, y = -10 it is 1014 * 2048 + 1044 = 2077716.
inline uint32_t geom_index(int32_t x, int32_t y) { return uint32_t((y + 1024) * 2048 + (x + 1024)); }

void geom_record(int32_t x, int32_t y, uint32_t sxy2) {
    if (s_gte_replay_sandbox || s_speculative_depth > 0 || !s_geom_enabled || !s_geom_cache) return;
    const int32_t sx = int16_t(sxy2), sy = int16_t(sxy2 >> 16);
    // -1024 and 1023 are the limits of the 11-bit clamp, where many off-screen vertices collapse
    // onto one position.
    if (sx < -1023 || sx > 1022 || sy < -1023 || sy > 1022) return;  // saturated: never recorded
    GeomEntry& e = s_geom_cache[geom_index(sx, sy)];
    // The first record in a generation claims the entry. A repeat with the same position changes
    // nothing; a different one marks it ambiguous until the generation advances, and the first
    // position stays in place.
    if (e.generation != s_geom_generation) e = {x, y, s_geom_generation, 0};
    else if (e.x != x || e.y != y) e.ambiguous = 1;
}

// Bounds a 16.16 value to -4096 up to just under 4096 pixels, so that it fits in 32 bits.
inline int32_t clamp_pixels(int64_t v) {
    return v < -0x10000000 ? -0x10000000 : (v > 0x0FFFFFFF ? 0x0FFFFFFF : int32_t(v));
}

}  // namespace

extern "C" {

uint32_t g_gte_ext_nclip_recorded = 0;

// ---- Hooks of the command set ----

void gte_ext_vertex_projected(int64_t sx, int64_t sy, uint32_t sz3, uint32_t sxy2) {
    if (s_gte_replay_sandbox) return;
    pgxp_gte_push_sxy(clamp_pixels(sx), clamp_pixels(sy), sz3, sxy2);
    // The table takes the low 32 bits of the sums, unlike the clamped values handed to PGXP.
    geom_record(int32_t(uint32_t(uint64_t(sx))), int32_t(uint32_t(uint64_t(sy))), sxy2);
}

// The precise re-evaluation of NCLIP from the PGXP shadows (out of line: the native NCLIP calls
// the hook on every command, and this needs a frame the plain path does not).
__attribute__((noinline)) static void nclip_precise(int32_t mac0, uint32_t sxy0, uint32_t sxy1, uint32_t sxy2) {
    int32_t x[3], y[3];
    const uint32_t w[3] = {sxy0, sxy1, sxy2};
    for (uint32_t i = 0; i < 3; ++i) {
        // One vertex without a precise position is enough to give up; the caller has already
        // cleared the recorded sign, so the native result stands.
        if (!pgxp_get_gte_sxy_checked(i, w[i], 1, &x[i], &y[i])) {
            ++s_nclip_fallbacks;
            return;
        }
    }
    ++s_nclip_precise_hits;
    // Twice the signed area of the triangle. Widening before subtracting keeps the differences
    // from overflowing 32 bits. Vertices (0,0), (1,0), (0,1) in 16.16 give 65536 * 65536, hence
    // sign 1.
    const int64_t d = (int64_t(x[1]) - x[0]) * (int64_t(y[2]) - y[0]) - (int64_t(y[1]) - y[0]) * (int64_t(x[2]) - x[0]);
    s_nclip_last_precise_sign = int8_t(d < 0 ? -1 : (d > 0 ? 1 : 0));
    s_nclip_last_precise_valid = 1;
    g_gte_ext_nclip_recorded = 1;
    // A native 0 counts as a disagreement when the precise sign is nonzero, but a precise 0 never
    // does.
    if ((s_nclip_last_precise_sign < 0 && mac0 >= 0) || (s_nclip_last_precise_sign > 0 && mac0 <= 0))
        ++s_nclip_disagreements;
}

void gte_ext_nclip(int32_t mac0, uint32_t sxy0, uint32_t sxy1, uint32_t sxy2) {
    s_nclip_last_native = mac0;
    // Cleared before any early return, so a sign from an earlier NCLIP is never paired with this
    // result.
    s_nclip_last_precise_valid = 0;
    g_gte_ext_nclip_recorded = 0;
    // Precise while configured and the widescreen layer says its squash applies now.
    const bool precise = ws_precise_nclip_cfg && g_psx_ws->precise_nclip_enabled();
    if (!precise || s_gte_replay_sandbox || s_speculative_depth > 0) return;
    nclip_precise(mac0, sxy0, sxy1, sxy2);
}

// ---- Geometry correction ----

void gte_geometry_correction_set(int on) {
    s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
    if (on) {
        s_geom_enabled = 1;
        // Allocated on first enable (64 MiB) and kept when switched off. If allocation fails, the
        // feature stays disabled and the projection bit below stays clear.
        if (!s_geom_cache) {
            s_geom_cache = static_cast<GeomEntry*>(std::calloc(k_geom_entries, sizeof(GeomEntry)));
            if (!s_geom_cache) s_geom_enabled = 0;
        }
    } else {
        s_geom_enabled = 0;
    }
    g_gte_ext_projection = (g_gte_ext_projection & ~GTE_EXT_GEOM_RECORD) | (s_geom_enabled ? GTE_EXT_GEOM_RECORD : 0u);
    // Positions recorded before the switch must not be found after it.
    advance_geom_generation();
    gpu_pgxp_rederive_enable();
}

int gte_geometry_correction_enabled(void) { return s_geom_enabled; }
uint32_t gte_geometry_correction_hits(void) { return s_geom_hits; }

void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* unrecorded, uint32_t* ambiguous) {
    if (lookups) *lookups = s_geom_lookups;
    if (hits) *hits = s_geom_hits;
    if (unrecorded) *unrecorded = s_geom_miss_unrec;
    if (ambiguous) *ambiguous = s_geom_miss_ambig;
}

int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y) {
    if (s_speculative_depth > 0 || !s_geom_enabled || !s_geom_cache) return 0;
    const int32_t sx = int16_t(sxy), sy = int16_t(sxy >> 16);
    // Wider than the recording range: the clamp limits are looked up but count as unrecorded
    // misses.
    if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return 0;
    ++s_geom_lookups;
    const GeomEntry& e = s_geom_cache[geom_index(sx, sy)];
    if (e.generation != s_geom_generation) {
        ++s_geom_miss_unrec;
        return 0;
    }
    if (e.ambiguous) {
        ++s_geom_miss_ambig;
        return 0;
    }
    if (x) *x = e.x;
    if (y) *y = e.y;
    ++s_geom_hits;
    return 1;
}

// ---- Precision timeline ----

void gte_precision_timeline_invalidate(void) {
    pgxp_invalidate_all();
    // Recording and lookup are both off during speculation, so the table's invalidation can wait
    // for the outermost end, while PGXP is invalidated at once.
    if (s_speculative_depth > 0) s_speculative_timeline_invalidated = 1;
    else advance_geom_generation();
}

void gte_precision_speculative_begin(void) {
    // Only the outermost begin resets the flag; a nested one would lose an invalidation already
    // requested.
    if (s_speculative_depth == 0) s_speculative_timeline_invalidated = 0;
    ++s_speculative_depth;
    pgxp_suppress_begin();
}

void gte_precision_speculative_end(void) {
    // An unmatched end is ignored, which keeps the PGXP suppress calls paired.
    if (s_speculative_depth == 0) return;
    pgxp_suppress_end();
    if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
        advance_geom_generation();
        s_speculative_timeline_invalidated = 0;
    }
}

void gte_precision_tracking_set(int on) { pgxp_set_enabled(on); }

int gte_precision_store_word(uint32_t address, uint32_t n) {
    if (s_gte_replay_sandbox) return 0;
    if (gte_precision_follows_store(n)) pgxp_store_gte_reg(address, n);
    return 0;
}

void gte_precision_invalidate_word(void) {}

int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, int32_t* z) {
    if (s_speculative_depth > 0) return 0;
    return pgxp_load_precise_word(address, word, x, y, z);
}

// ---- Replay sandbox ----

int gte_replay_side_effects_begin(void) {
    // Does not nest: returns 1 only to the call that opened the sandbox. A caller that got 0 must
    // not call the end function, as that would close the outer sandbox early.
    if (s_gte_replay_sandbox) return 0;
    s_gte_replay_sandbox = 1;
    s_gte_replay_saved_caller_ra = gte_ext_caller_ra();
    pgxp_suppress_begin();
    return 1;
}

void gte_replay_side_effects_end(void) {
    if (!s_gte_replay_sandbox) return;
    pgxp_suppress_end();
    s_gte_replay_sandbox = 0;
    gte_ext_set_caller_ra(s_gte_replay_saved_caller_ra);
}

int gte_replay_sandbox_active(void) { return s_gte_replay_sandbox; }

// ---- Precise NCLIP diagnostics ----

void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
    if (hits) *hits = s_nclip_precise_hits;
    if (fallbacks) *fallbacks = s_nclip_fallbacks;
    if (disagreements) *disagreements = s_nclip_disagreements;
}

int gte_nclip_precise_bltz(int32_t value) {
    // The recorded sign is used only if the tested value equals the last native MAC0. With native
    // 0 and precise sign -1 this returns 1, where the plain test would return 0.
    if (s_nclip_last_precise_valid && value == s_nclip_last_native) return s_nclip_last_precise_sign < 0;
    return value < 0;
}

// ---- Trace rings this build does not keep: the debug server reports them empty ----

uint32_t gte_rtp_ring_total(void) { return 0; }
uint32_t gte_latch_total(void) { return 0; }
uint32_t gte_intpl_ring_total(void) { return 0; }
uint64_t gte_get_exec_count(void) { return 0; }

// Leaves an empty string when there is room for the terminator and reports length 0; a null buffer
// or zero size is left alone.
static int empty_dump(char* buffer, size_t size) {
    if (buffer && size) buffer[0] = '\0';
    return 0;
}
int gte_rtp_ring_dump_json(char* buffer, size_t size, int) { return empty_dump(buffer, size); }
int gte_intpl_ring_dump_json(char* buffer, size_t size, int) { return empty_dump(buffer, size); }
int gte_latch_dump_json(char* buffer, size_t size, int) { return empty_dump(buffer, size); }
int gte_fstat_dump_json(char* buffer, size_t size, int) { return empty_dump(buffer, size); }

}  // extern "C"
