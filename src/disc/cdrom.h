// CD-ROM controller: the four byte registers at 0x1F801800-0x1F801803 with the command set and
// its interrupt protocol (IRQ 2), the read stream with its sector ring, the data port and DMA
// channel 3, XA-ADPCM and CD-DA audio into the SPU's CD input, read acceleration, the snapshot
// block and the diagnostic rings. One process-wide instance, reset by `cdrom_init`; it reaches the
// disc only through the flat image interface (disc/iso_reader_c.h). All deadlines are guest
// cycles against `psx_cycle_count`; emulation thread only.
#pragma once
#include <cstdint>

#include "core/dma.h"

extern "C" {

// ---- lifecycle, registers, device service ----

// Resets the controller; with a path, closes any open image and opens that one (a failed open
// leaves the drive empty). With a null path an open image stays open.
void cdrom_init(const char* path);
// 1 when an image is open and the lid is closed.
int cdrom_has_disc(void);
// The register selected by the address and the bank index (0x1F801800-0x1F801803); the result
// is a byte. Reading the response or data port consumes a byte. Other addresses read 0.
uint32_t cdrom_read(uint32_t addr);
// Writes the low byte of `value` to the selected register; other addresses are ignored.
void cdrom_write(uint32_t addr, uint32_t value);
// Cycles until the controller next needs service, 0xFFFFFFFF for none or when `imask` bit 2 is
// clear. CD-DA playback is not included: the schedule's regular advances serve it.
uint32_t cdrom_cycles_to_irq(uint32_t imask);
// Cycles until the CD audio's sector timer falls due, 0 while the track's end waits to be
// answered, 0xFFFFFFFF when neither. The device service meets these at whichever advance crosses
// them, not at an event of their own: the idle skip, which changes where advances fall, stops
// short of them.
uint32_t cdrom_cycles_to_audio_event(void);
// Advances the controller by the cycles elapsed since the last call.
void cdrom_advance(uint32_t n);
// Non-zero while an advance has anything to do: a read or CD audio under way, a command's second
// response, a queued command, a deferred data-ready, the lid, or an interrupt to present. An idle
// drive's advance changes nothing, whatever its length, and may be left out.
int cdrom_busy(void);
// Non-zero when an advance by n cycles would only count down the read and CD audio timers, so that
// one advance by the sum does what several by its parts would.
int cdrom_quiet_for(uint32_t n);
// One millisecond of advance (33,868 cycles).
void cdrom_tick(void);
// Simulates opening the lid; it closes again two seconds later.
void debug_force_cd_reinsert(void);

// ---- DMA channel 3 ----

int cdrom_dma_ready(void);
uint32_t cdrom_dma_read(void);
uint32_t cdrom_dma_sector_word_count(void);
int32_t cdrom_get_setloc_lba(void);
int32_t cdrom_get_delivered_lba(void);

// What the DMA unit's CD-ROM transfer history records about the drive.
void cdrom_dma_probe(CdromDmaProbe* out);

// ---- read acceleration, warm routes, post-load boost ----

// 1 = drive timing, n > 1 = periods divided by n, 0 = instant mode (rate per frame).
extern int32_t g_disc_speed_divisor;
extern int32_t g_game_divisor;            // takes effect when the game proper starts
extern int32_t g_instant_max_per_frame;   // sectors per 60 Hz frame in instant mode, 1..4,096

void cdrom_set_speed(int divisor);
void cdrom_set_game_speed(int divisor);
// Switches to the game divisor; returns it.
int cdrom_notify_game_started(void);
void cdrom_set_instant_rate(int rate);
int cdrom_get_instant_rate(void);
// Adds a route of up to 64 Setloc targets armed by `arm_lba`; ignored for a bad count, a null
// list, a negative arm LBA or when 16 routes exist.
void cdrom_register_warm_route(int arm_lba, const int32_t* lbas, uint32_t count, int sectors_per_frame);
int cdrom_warm_route_set_enabled(int enabled);
// JSON members of the route state, formatted like snprintf; returns the formatted length (the
// size itself, writing nothing, for a null buffer or size <= 0).
int cdrom_warm_route_stats_json(char* buf, int size);
void cdrom_accelerate_after_savestate(void);
void cdrom_savestate_boost_vblank(void);
int cdrom_savestate_cd_wait_active(void);
int cdrom_savestate_boost_vblanks_remaining(void);
int cdrom_load_in_progress(void);
int cdrom_data_read_active(void);
int cdrom_xa_stream_active(void);
int cdrom_fmv_stream_pending(void);
void cdrom_resync_deadlines_after_restore(void);

// ---- snapshot block ----

enum : uint32_t { CDROM_SNAPSHOT_BYTES = 4931 };
uint32_t cdrom_snapshot_bytes(void);
// Writes the block (the caller provides cdrom_snapshot_bytes bytes); nothing for null.
void cdrom_snapshot_write(void* buf);
// Restores the controller and answers 1; answers 0 with nothing changed for a null buffer, a
// block of another size, or one whose counts or indexes break their limits.
int cdrom_snapshot_read(const void* buf, uint32_t size);

// ---- diagnostics ----

enum : uint32_t {
    CDROM_TRACE_SLOTS = 65536,
    CDROM_COMMAND_HISTORY_SLOTS = 8192,
    CDROM_SECTOR_HISTORY_SLOTS = 8192,
    CDROM_TIMING_SLOTS = 4096,
    CDROM_BURST_SLOTS = 128,
    CDROM_SECTOR_CAPTURE_BYTES = 128,
};

// One register access or controller event; `kind` is the character code ('R', 'W', 'C', ...).
struct CdromTraceRecord {
    uint64_t seq;
    uint32_t address;
    uint32_t value;
    uint32_t func;     // guest function running
    uint32_t pc;       // guest PC of the last store
    uint32_t frame;
    uint32_t i_stat;
    uint8_t kind;
    uint8_t extra;
    uint8_t index_reg, stat_reg, irq_enable, irq_flag;
    uint8_t param_count, response_read, response_count;
    uint8_t slot_unread;
    uint8_t request_reg, mode_reg, pending_cmd, pending_active, reading, read_cmd;
    int32_t read_pos;
    int32_t size;
    int32_t pending_due_in;  // cycles until the second response, 0 when none or reached
    int32_t read_delay;
};

// One command executed ('C') or queued ('Q').
struct CdromCommandRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame, func, pc, i_stat;
    uint8_t kind;
    uint8_t command;
    uint8_t param_count;
    uint8_t params[16];
    uint8_t stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
    uint8_t seek_min, seek_sec, seek_sect;
    uint8_t read_min, read_sec, read_sect;
    uint8_t read_cmd, reading, pending_cmd, pending_active, queued_cmd, queued;
    uint8_t zero[4];
};

// One sector read by the read stream.
struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba;
    int32_t size;   // slot size when delivered, else 2,048
    uint32_t frame;
    uint8_t mode_reg, have_raw, header_mode, file, channel, submode, coding;
    uint8_t delivered;
    uint8_t xa_audio;
    uint8_t not_delivered;
    uint16_t captured;  // always 128
    uint8_t data[CDROM_SECTOR_CAPTURE_BYTES];
};

// Flags of a timing record.
enum : uint8_t {
    CDROM_TIMING_DELIVERED = 0x01,
    CDROM_TIMING_DMA_REFILL = 0x02,
    CDROM_TIMING_DEFERRED = 0x04,
    CDROM_TIMING_LOST = 0x08,
    CDROM_TIMING_ARMED = 0x10,
    CDROM_TIMING_RAISED = 0x20,
};

// One data-sector deadline.
struct CdromTimingRecord {
    uint64_t seq;
    uint64_t due_cycle;
    uint64_t handled_cycle;
    uint64_t armed_cycle;   // 0 when INT1 was not armed
    uint64_t raised_cycle;  // 0 when INT1 was not raised
    uint32_t frame;
    int32_t lba;
    uint8_t flags;
};

// A run of delivered data sectors with gaps of at most 30 frames.
struct CdromBurst {
    uint32_t first_frame;
    uint32_t last_frame;
    uint64_t first_tick;  // host milliseconds
    uint64_t last_tick;
    uint32_t sectors;
    int32_t rate;     // the warm route's rate, else the instant rate
    int32_t divisor;  // the speed divisor, 0 while a warm route is active
};

struct CdromLastSectorInfo {
    uint32_t slot_unread;
    int32_t read_pos;
    int32_t size;
    int32_t last_sector_lba;
    int32_t last_sector_size;
    uint32_t last_sector_frame;
    uint8_t last_sector_mode;
    uint8_t last_sector_have_raw;
};

// The controller's state for the debug server, zero-filled then filled in this order.
struct CdromDebugState {
    uint64_t trace_seq;
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
    uint8_t seek_min, seek_sec, seek_sect;
    uint8_t pending_cmd, queued_cmd, queued, queued_count;
    int32_t disc_present;
    int32_t param_count, response_read, response_count;
    int32_t read_pos, slot_unread, size;
    int32_t reading, read_min, read_sec, read_sect;
    uint8_t read_cmd, filter_file, filter_channel, cd_muted;
    int32_t read_delay;
    int32_t irq_present_in;  // cycles until the interrupt may be raised, 0 when reached
    int32_t pending_active;
    int32_t pending_due_in;  // cycles until the second response, 0 when none or reached
    int32_t pending_phase;
    int32_t disc_speed_divisor;
    uint32_t i_stat;
    int32_t last_sector_lba, last_sector_size;
    uint32_t last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw;
    uint64_t int1_pended, int1_lost, ring_starved, ring_dropped;
    uint64_t accel_consumer_waits, accel_consumer_wait_cycles;
    uint8_t pending_dataready;
};

// Each ring getter stores the ring's address (when `out` is not null) and returns its count of
// records ever written; record n lives in slot n mod the ring size.
uint64_t cdrom_debug_get_trace(const CdromTraceRecord** out);
void cdrom_debug_clear_trace(void);
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out);
void cdrom_debug_clear_command_history(void);
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out);
void cdrom_debug_clear_sector_history(void);
// Copies bytes offset.. of the last sector (at most to its size) and fills `info` when given;
// returns the bytes copied (0 without a destination or when offset >= size).
uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t length, uint8_t* dst, CdromLastSectorInfo* info);
CdromDebugState* cdrom_debug_snapshot(CdromDebugState* out);
// Copies the newest bursts first; returns how many (0 for capacity <= 0).
int cdrom_get_bursts(CdromBurst* out, int capacity);
uint32_t cdrom_get_burst_total(void);
// Starts a new statistics window; returns its start cycle.
uint64_t cdrom_timing_reset(void);
uint64_t cdrom_timing_total(void);
// 1 with the record of sequence `seq` while the ring still holds it, else 0.
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out);
int cdrom_timing_stats_json(char* buf, int size);
uint64_t cdrom_get_dataready_fires(void);
// Interrupts armed over an unacknowledged one since start-up: the count and, for the first and the
// last, the previous and the new interrupt code and the frame.
struct CdromIrqOverwrites {
    uint32_t count;
    uint8_t first_prev, first_new, last_prev, last_new;
    uint32_t first_frame, last_frame;
};
void cdrom_get_irq_overwrites(CdromIrqOverwrites* out);
}
