// Overlay capture: the material the outside compile job compiles from. Three concerns, one file
// each:
//   overlay_capture.cpp    the CD-ROM DMA hooks (declared in overlay_loader.h), the table of
//                          delivered blocks, whole-RAM snapshots of the interpreter's evidence, and
//                          the preserve writer that keeps outgoing overlays before DMA overwrites them
//   capture_store.cpp      the capture store: the snapshot document, its content signature, the
//                          additive history folder and the addendum log, each file made atomically
//   autocapture.cpp        the per-vblank scheduler that takes periodic snapshots and asks the code
//                          provider for a compile, and how pending snapshots finish at shutdown
//
// The evidence is the interpreter's: the executed-PC and dispatch-PC bitmaps (one bit per RAM
// word) and the executed-page bitmap (interp/dirty_ram_interp.h). A snapshot copies RAM and both
// word bitmaps and carries a page mask that selects the pages its document may describe.
//
// The hooks, the block table and the scheduler run on the emulation thread. Snapshots are written
// by background threads that touch only their snapshot's private copies; the store's commit lock
// orders the writers, so the store is never replaced by an older snapshot. Failures are printed
// and never stop the runtime.
#pragma once
#include <cstdint>
#include <cstdio>

extern "C" {

constexpr uint32_t CAPTURE_RAM_BYTES = 0x200000;
constexpr uint32_t CAPTURE_RAM_PAGES = 512;
constexpr uint32_t CAPTURE_PC_BITMAP_WORDS = 16384;  // one bit per RAM word
constexpr uint32_t CAPTURE_MAX_BLOCKS = 4096;

// A whole-RAM snapshot of the evidence. Owned by whoever holds it; released with
// capture_snapshot_release.
struct capture_snapshot {
    uint8_t* ram;             // CAPTURE_RAM_BYTES
    uint32_t* dispatch_pcs;   // copy of the dispatch-PC bitmap
    uint32_t* executed_pcs;   // copy of the executed-PC bitmap
    uint32_t* page_mask;      // pages the store writer may turn into windows
    uint32_t mask_words;      // 16
    uint64_t signature;       // store signature of its commit; 0 = not written or failed
    uint64_t sequence;        // from the process-wide counter, the first snapshot 1
    uint64_t retry_frame;     // vblank count before which a failed periodic write is not retried
    uint32_t attempts;        // failed periodic write attempts
};

// ---- capture and preservation ----
// The hooks of the DMA controller, for CD-ROM DMA into RAM only: before the first word of a
// transfer is written (with its destination and length), and after it completed (with the bytes
// now in RAM).
void overlay_capture_before_dma(uint32_t address, uint32_t length);
void overlay_capture_on_dma(uint32_t address, uint32_t length, const void* bytes);
void overlay_capture_set_enabled(int enabled);
// 1 from the first CD-ROM DMA completed after the game started.
int overlay_capture_is_active(void);
uint32_t overlay_capture_count(void);
// CRC-32 of a region rebuilt from the recorded blocks that start inside it (0 on allocation failure).
uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size);
// Sets in `mask` (mask_words words, cleared first) the pages of [start, end) whose words have an
// executed-PC bit in `executed`; with `widen` the range first grows by one page on each side.
void capture_executed_pages(uint32_t* mask, uint32_t mask_words, const uint32_t* executed, uint32_t start,
                            uint32_t end, int widen);
// A snapshot of live RAM and bitmaps whose mask holds the executed pages of [start, end) widened
// by a page; null when memory cannot be had.
capture_snapshot* capture_snapshot_create(uint32_t start, uint32_t end);
void capture_snapshot_release(capture_snapshot* s);
// The next snapshot sequence number (atomic; the first is 1).
uint64_t capture_next_sequence(void);
// Starts the preserve writer thread if it does not run. 1 when it runs.
int preserve_writer_start(void);
// Appends a snapshot to the preserve queue (taking it over). False when the writer cannot run;
// the caller keeps the snapshot then.
bool preserve_enqueue(capture_snapshot* s);
// Asks the preserve writer to stop, waits until it has drained its queue, and forgets it.
void preserve_writer_stop_and_join(void);
// Preserve queue length and the oldest snapshots dropped because the queue was full (tests).
uint32_t preserve_queue_length(void);
uint64_t preserve_queue_dropped(void);
// Returns capture (without the store and the scheduler) to its start state (tests).
void overlay_capture_reset(void);

// ---- the capture store ----
// Sets the store file (null or empty: "overlay_captures.json"). Refuses, with a message, a path
// of 768 or more bytes. Starts the preserve writer. 1 set, 0 refused.
int overlay_capture_set_path(const char* path);
// The store file "<dir>/overlay_captures.json" ("." when null).
void overlay_capture_init(const char* directory);
void overlay_capture_set_out_dir(const char* directory);
const char* overlay_capture_path(void);
// Configures the addendum log (after the store path): on or off, an immutable copy folder (null
// or empty: none) and the game id logged with each line.
void overlay_capture_configure_history(int enabled, const char* immutable_dir, const char* game_id);
// A full snapshot of the live evidence now ("shutdown-or-manual"); nothing while capture is not active.
void overlay_capture_write_json(void);
// Writes a snapshot document to a temporary beside the store and commits it. Returns the
// signature, 0 on failure.
uint64_t write_and_commit_snapshot(uint32_t mask_words, const uint32_t* page_mask, const uint32_t* dispatch_pcs,
                                   const uint32_t* executed_pcs, const uint8_t* ram, const char* reason,
                                   uint64_t sequence);
// Writes the snapshot document to `path`. 1 when written and on disk.
int write_json_snapshot(const char* path, uint32_t mask_words, const uint32_t* page_mask, const uint32_t* dispatch_pcs,
                        const uint32_t* executed_pcs, const uint8_t* ram);
// Writes the windows of pages [first_page, end_page) (runs of set mask bits with evidence) into an
// open document; *written tells whether a window came before, so that a separator goes first.
void write_json_window(FILE* f, uint32_t first_page, uint32_t end_page, bool* written, const uint32_t* page_mask,
                       const uint32_t* dispatch_pcs, const uint32_t* executed_pcs, const uint8_t* ram);
// Commits a written document: history file, store, log line. Returns the signature, 0 on failure.
uint64_t capture_commit_temp(const char* temp_path, const char* reason, uint64_t sequence);
// FNV-1a 64 of a file's bytes from the store's own start value; 0 when it cannot be read.
uint64_t capture_file_sig(const char* path);
int capture_files_equal(const char* a, const char* b);
// Copies in 64 KiB blocks, flushes and commits to disk; a partial copy is removed. 1 on success.
int capture_copy_file(const char* from, const char* to);
// Copies to "<to>.tmp-p<pid>" and moves that onto `to`. 1 on success.
int copy_file_atomic(const char* from, const char* to);
// Returns the store to its start state (tests).
void overlay_capture_store_reset(void);

// ---- autocapture ----
enum overlay_autocapture_gate : int {
    AUTOCAP_GATE_NONE = 0,
    AUTOCAP_GATE_WRITE_JOIN = 1,
    AUTOCAP_GATE_WRITE_RETRY = 2,
    AUTOCAP_GATE_PROVIDER_PENDING = 3,
    AUTOCAP_GATE_DISABLED = 4,
    AUTOCAP_GATE_WRITE_BUSY = 5,
    AUTOCAP_GATE_INTERVAL = 6,
};
void overlay_autocapture_tick(void);
void overlay_autocapture_set_enabled(int enabled);
void overlay_autocapture_get_status(uint32_t* enabled, uint32_t* accepted_requests, uint64_t* last_dispatch_growth);
uint64_t overlay_autocapture_last_insns_delta(void);
void overlay_autocapture_get_futility(uint32_t* factor, uint32_t* futile);
const char* overlay_autocapture_gate_name(void);
uint64_t overlay_autocapture_ms_since_sample(void);
void overlay_autocapture_get_gates(int* capture_active, int* write_state, int* job_held, int* job_attempts,
                                   int* signature_pending, int* refused_requests);
void overlay_autocapture_shutdown(void);
void overlay_capture_wait_pending(void);
// The millisecond clock of the scheduler (the host's tick count); tests replace it, null restores.
void overlay_autocapture_set_clock(uint64_t (*now_ms)(void));
// Returns the scheduler to its start state (tests): waits for a running writer first.
void overlay_autocapture_reset(void);

// The runtime shutdown's part: the compile job, autocapture, pending capture writes, and the
// final snapshot of the store, in that order.
void overlay_pipeline_shutdown(void);
}
