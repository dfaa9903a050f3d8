// Overlay shard loader: runs native code compiled from guest overlays (code the game loads into
// RAM at run time) in place of the interpreter, while the guest bytes still match what was
// compiled.
//
// Shards live in the overlay cache, {cache root}/{game id}/{gcc|tcc}/linux-x64/{cache tag}, as
// shared libraries named "<region>_<second>.dll" with a ".ranges" manifest beside each (the ".dll"
// name is kept on every platform: the name rules count it, and the architecture folder keeps
// another platform's shards apart). The loader indexes the cache, loads the shard of an overlay
// region when guest code first runs there, registers each compiled function as a candidate, and
// before every native run checks that the candidate's RAM still holds the compiled bytes.
//
// Everything runs on the emulation thread, except overlay_loader_prepare_published (the compile
// job's publish-prepare thread) and the image-warm thread the loader starts itself. Refusals and
// switches are reported through the last-message buffer (overlay_loader_last_msg), not printed;
// the one exception is a cache folder that others may write to, which is also reported on standard
// error because its shards are never loaded.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/machine_hooks.h"
#include "core/overlay_abi.h"
#include "platform/file_target.h"

extern "C" {

// A published shard checked and loaded by the preparing thread, waiting for its commit.
struct overlay_prepared_shard;

extern int g_psx_cps_mode;                            // translated code allows interior native entries
// g_overlay_flush_pending_cycles, g_call_unit_depth and g_idle_note_suppress, which the machine reads,
// are declared with its hooks (core/machine_hooks.h).
extern int g_native_bad_entry;                        // set by native code through callback slot 16

// ---- start-up and control ----
// Starts the loader over {cache_root}/{game_id}/... with the configuration hash of the game's
// code-generation settings: reads the switches, fills the callback table, scans the cache and
// preloads BIOS-resident shards. Called once, before the guest starts.
void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash);
// Scans the cache again for new shards and forgets the regions already tried (when active, not
// frozen and netplay is not re-simulating).
void overlay_loader_rescan(void);
void overlay_loader_set_load_freeze(int frozen);
int overlay_loader_load_frozen(void);
// After guest RAM was restored: every candidate recomputes its CRC at its next use.
void overlay_loader_resync_validation_after_restore(void);
// Publication of a freshly compiled shard. Prepare (any thread) checks the path lies in the cache,
// that the file and its manifest are a shard, and loads it; null on any refusal. Commit
// (emulation thread) registers it: returns the candidates registered, 0 when refused, -1 for a
// duplicate pair; the record is always consumed. Discard frees a record that is not committed.
overlay_prepared_shard* overlay_loader_prepare_published(const char* path);
int overlay_loader_commit_published(overlay_prepared_shard* shard);
void overlay_loader_discard_prepared(overlay_prepared_shard* shard);
// The capture hook's call after recording a DMA block; nothing to do in this system.
void overlay_loader_check_cache(uint32_t addr, uint32_t length, const void* bytes);
// The tag directory of a backend ("gcc" or "tcc") under the cache root, and the cache tag itself.
// Return 1, or 0 when the loader was never started or the buffer is too small.
int overlay_loader_tag_dir(const char* backend, char* out, int size);
int overlay_loader_cache_tag(char* out, int size);

// ---- dispatch ----
// Runs the native function for a guest address when one is valid: nonzero when it ran (natively
// or inside a shadow comparison), 0 when the caller must interpret.
int overlay_loader_dispatch(CPUState* ctx, uint32_t pc);
// The interpreter's entry before it interprets a call target.
int overlay_loader_call_native(CPUState* ctx, uint32_t target);
// 1 when the loader is active and the word-aligned RAM address is a candidate or manifest entry.
int overlay_loader_is_candidate(uint32_t phys);
// 0 when overlay_loader_is_candidate is 0 for every address.
int overlay_loader_has_candidates(void);
// Called by the memory bus for stores to watched code.
void overlay_loader_active_write_check(uint32_t addr, uint32_t size);
void overlay_loader_note_code_write(void);
void overlay_loader_clear_lazy_miss(void);

// Callback slots 0 to 2 and 16, and the optional interrupt pump after a native call.
void overlay_dispatch_call_probed(CPUState* ctx, uint32_t target, uint32_t ret);
void overlay_ci_wrapper(CPUState* ctx);
void overlay_ci_at_wrapper(CPUState* ctx, uint32_t pc);
void psx_native_bad_entry(CPUState* ctx, uint32_t owner, uint32_t pc);
void overlay_post_dispatch_irq_pump(CPUState* ctx);

int overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec(void);
int overlay_loader_set_irq_suppress(int suppress, uint32_t rate_limit);
void overlay_loader_get_irq_suppress(int* suppress, uint32_t* rate_limit, uint64_t* suppressed);
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none, uint64_t* sr,
                                     uint64_t* delivery, uint64_t* entered);
int overlay_loader_call_unit_depth(void);
int overlay_unit_defer_enabled(void);
uint32_t overlay_loader_native_block_add(uint32_t addr);
void overlay_loader_native_block_clear(void);
uint32_t overlay_loader_native_block_list(uint32_t* out, uint32_t capacity);
uint64_t overlay_loader_native_block_hits(void);
uint32_t overlay_loader_native_inprogress(void);
uint32_t overlay_loader_get_inprogress(void);  // native overlay function running, 0 when none
void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* pc, uint64_t* count);

// ---- shadow comparison and diagnostics ----
int overlay_loader_set_diff_mode(int on);
void overlay_loader_get_shadow_summary(uint64_t* comparisons, uint64_t* divergences, uint32_t* detail_addr);
// Escape paths (exception or syscall escapes with their epoch; scheduler escapes; a guest thread
// switch about to happen, which returns 1 when it unwound a native run inside a comparison).
void overlay_loader_shadow_escape_fixup(uint64_t epoch, uint32_t pc);
void overlay_loader_shadow_scheduler_escape_fixup(void);
int overlay_loader_shadow_native_thread_switch_bail(void);
// JSON dumps into the caller's buffer (snprintf rules); each returns the length formatted.
int overlay_loader_dump_shadow(char* buf, size_t size);
int overlay_loader_dump_shadow_detail(char* buf, size_t size);
int overlay_loader_dump_native_ring(char* buf, size_t size);
int overlay_loader_dump_candidates(char* buf, size_t size);
int overlay_loader_dump_candidates_at(uint32_t addr, char* buf, size_t size);
int overlay_loader_dump_lazy_at(uint32_t addr, char* buf, size_t size);
// Register fingerprints (PSX_OVERLAY_FP_LOG).
int overlay_fp_enabled(void);
void overlay_regs_snap(psx_reg_snapshot* snap, const CPUState* ctx);
// Appends a fingerprint record (native 1 after a native run, 0 after an interpreted one); returns
// the CRC of the registers after.
uint32_t overlay_fp_log(uint32_t pc, const psx_reg_snapshot* snap, const CPUState* ctx, int native);
uint32_t overlay_regs_crc(const psx_reg_snapshot* snap);
// Writes the fingerprint records as a JSON array; returns the records written, or UINT32_MAX when
// the file cannot be created.
uint32_t overlay_loader_write_fp_file(vx::platform::FileTarget target);
// The hottest native function since the last call (PSX_RUNTIME_PERF_DIAG); zeroes the table.
void overlay_loader_take_hot_native(uint32_t* addr, uint32_t* count);
void overlay_loader_cps_probe_set(uint32_t addr);
void overlay_loader_cps_probe_get(uint32_t* addr, uint64_t* hits, uint32_t* found_addr, int* index, int* nranges,
                                  int* match, int* outcome, int* in_range);

// ---- status (every out-pointer may be null) ----
void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* cache_dir,
                               int cache_dir_size, char* game_id, int game_id_size, uint32_t* checked,
                               int checked_cap, int* checked_count, uint32_t* last_crc, int* last_file_found);
void overlay_loader_get_counters(int* loads, int* invalidations, int* no_manifest, uint64_t* disp_native,
                                 uint64_t* disp_interp, uint64_t* stale_blocked, uint32_t* last_write_pc,
                                 uint32_t* last_write_addr, uint32_t* last_write_size, int* loads_again,
                                 int* revalidations);
void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us);
void overlay_loader_get_reload_debug(int* valid, int* selfmod_blacklists, int* registered, int* loads,
                                     uint32_t* last_crc, uint64_t* rehashes, uint64_t* rehash_misses,
                                     uint32_t* last_crc_again);
int overlay_loader_registered_count(void);
uint64_t overlay_loader_gen_fastpath(void);
int overlay_loader_range_link_count(void);
int overlay_loader_range_index_overflow(void);
int overlay_loader_lazy_manifest_count(void);
int overlay_loader_lazy_manifest_overflow(void);
uint64_t overlay_loader_candidate_overflow(void);
uint64_t overlay_loader_pair_aliases(void);
int overlay_loader_has_cached_crc(uint32_t region, uint32_t second);
const char* overlay_loader_last_msg(void);
// The shard preloader's counters: shards preloaded, and preloads still queued.
void overlay_loader_image_warm_counts(int* loaded, int* pending);
const char* overlay_loader_arch_abi(void);

// Installs the overlay part's table in the machine (core/machine_hooks.h): the loader's dispatch,
// write and escape entries, the capture's DMA entries and the crash-report figures.
// overlay_loader_init, overlay_capture_set_enabled and the compile job's configuration call it.
void overlay_install_machine_hooks(void);

// Returns the loader to its state before overlay_loader_init and closes the libraries it holds
// (tests; the runtime itself never stops the loader).
void overlay_loader_reset(void);
}

#include <string>
// The cache tag of this runtime's translated code for a configuration hash, and the folder of a
// game's shards for a backend ("gcc" or "tcc") under a cache root: where the loader looks and the
// compile job writes. Neither needs the loader to be started.
std::string overlay_cache_tag_for(uint32_t config_hash);
std::string overlay_cache_tag_dir_for(const char* cache_root, const char* game_id, const char* backend,
                                      uint32_t config_hash);
