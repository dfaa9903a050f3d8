// GTE extensions: widescreen projection, the geometry-correction table, the precision timeline,
// the replay sandbox and precise NCLIP. All state is process-lifetime and main-thread only.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// ---- Widescreen projection ----
// Squash ratio from the display aspect: (den*4):(num*3) reduced; 1:1 for a non-positive argument.
void gte_set_display_aspect(int num, int den);
int gte_ws_set_suppress(int on);
void gte_ws_set_far_threshold(int sz);
int gte_ws_get_far_threshold(void);
void gte_ws_get_sz_stats(int* min, int* max, int* n, int* far);
void gte_ws_set_dome_expand(int on, int num, int den);
void gte_ws_configure_dome_sites(const uint32_t* sites, int count);
void gte_dome_probe(int on, int threshold);
int gte_dome_probe_dump(uint32_t* sites, uint32_t* counts, int32_t* maxes, int capacity);

// ---- Geometry-correction table ----
void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled(void);
uint32_t gte_geometry_correction_hits(void);
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* unrecorded,
                                   uint32_t* ambiguous);
// Precise 16.16 position recorded for a packed SXY word in the current generation.
int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y);

// ---- Precision timeline ----
void gte_precision_timeline_invalidate(void);
void gte_precision_speculative_begin(void);
void gte_precision_speculative_end(void);
void gte_precision_tracking_set(int on);
// After every SWC2: copies the precise value of an SXY register to the stored word's shadow.
int gte_precision_store_word(uint32_t address, uint32_t n);
// The data registers whose stores it follows: SXY0-2 and SXYP (for any other it does nothing, so
// callers that know the register may leave the call out).
inline constexpr bool gte_precision_follows_store(uint32_t n) { return n >= 12 && n <= 15; }
void gte_precision_invalidate_word(void);
int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, int32_t* z);

// ---- Replay sandbox: commands run without any precision or statistics side effect ----
int gte_replay_side_effects_begin(void);
void gte_replay_side_effects_end(void);
int gte_replay_sandbox_active(void);

// ---- Precise NCLIP diagnostics ----
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
int gte_nclip_precise_bltz(int32_t value);

// ---- Trace rings and counters that this build does not keep ----
uint32_t gte_rtp_ring_total(void);
uint32_t gte_latch_total(void);
uint32_t gte_intpl_ring_total(void);
uint64_t gte_get_exec_count(void);
int gte_rtp_ring_dump_json(char* buffer, size_t size, int max_entries);
int gte_intpl_ring_dump_json(char* buffer, size_t size, int max_entries);
int gte_latch_dump_json(char* buffer, size_t size, int max_entries);
int gte_fstat_dump_json(char* buffer, size_t size, int max_entries);

// ---- Hooks of the perspective transformation and NCLIP (called by the command set) ----
// Which projection hooks can change anything: gte_ext_project_x may scale px (squash, dome
// expansion or the dome probe is set), gte_ext_vertex_projected may record (the geometry-correction
// table is on; an active PGXP is g_pgxp_active). While none is, the perspective transformation
// makes no calls. Kept by the setters of that state; read on every projection command.
enum : uint32_t { GTE_EXT_PROJECT_X = 1, GTE_EXT_GEOM_RECORD = 2 };
extern uint32_t g_gte_ext_projection;
// Widescreen x term of one projected vertex: px = IR1 * n, possibly squashed or dome-expanded.
int64_t gte_ext_project_x(int64_t px, uint32_t sz3);
// Guest return address of the code issuing projections (dome sites, probe); saved and restored by
// the replay sandbox.
uint32_t gte_ext_caller_ra(void);
void gte_ext_set_caller_ra(uint32_t ra);
// After a vertex was pushed: PGXP push and geometry-correction record (sx, sy are the 64-bit
// 16.16 screen sums before the 11-bit clamp).
void gte_ext_vertex_projected(int64_t sx, int64_t sy, uint32_t sz3, uint32_t sxy2);
// After the native NCLIP: the precise re-evaluation bookkeeping; never changes MAC0.
void gte_ext_nclip(int32_t mac0, uint32_t sxy0, uint32_t sxy1, uint32_t sxy2);
// Nonzero while a precise NCLIP sign is recorded (kept by gte_ext_nclip). The native result that
// gte_ext_nclip notes is read only beside a recorded sign, so while none is and precise NCLIP is
// not configured (ws_precise_nclip_cfg) the call would change nothing, and NCLIP leaves it out.
extern uint32_t g_gte_ext_nclip_recorded;
}
