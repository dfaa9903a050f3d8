// The CD-ROM controller's state and the operations its units share. The controller is one device
// split by concern: registers and commands (cdrom.cpp), the read path and device timing
// (cdrom_read.cpp), CD audio (cdrom_audio.cpp), read acceleration (cdrom_accel.cpp), the snapshot
// block (cdrom_snapshot.cpp) and the diagnostic rings (cdrom_diag.cpp). Only these units include
// this header; everyone else goes through disc/cdrom.h.
//
// The guest-visible state is one record, `cd`, so that a snapshot restore can be staged on a copy
// and committed whole. Diagnostics and acceleration bookkeeping live beside it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "core/psx_inline.h"
#include "disc/cdrom.h"
#include "disc/iso_reader_c.h"

namespace cdrom {

// ---- constants ----

constexpr int k_fifo_size = 16;
constexpr int k_ring_slots = 8;
constexpr int k_slot_bytes = 2340;      // a whole sector without its sync bytes
constexpr int k_raw_bytes = 2352;
constexpr int k_user_bytes = 2048;
constexpr int k_raw_user_offset = 24;   // Mode 2: sync 12, header 4, subheader 8
constexpr int k_raw_header_offset = 12;
constexpr int k_lead_in = 150;          // LBA 0 is MSF 00:02:00

constexpr uint32_t k_cycles_per_second = 33868800;
constexpr uint32_t k_frame_cycles = 564480;         // one 60 Hz frame
constexpr uint32_t k_irq_present_delay = 5000;      // armed interrupt to IRQ 2
constexpr uint32_t k_dataready_retry_delay = 500;   // acknowledge to a deferred INT1
constexpr uint32_t k_min_delay = 500;               // floor of divided delays
constexpr uint32_t k_sector_1x = 451584;            // 75 sectors per second
constexpr uint32_t k_sector_2x = 225792;
constexpr uint32_t k_first_sector_1x = 903168;
constexpr uint32_t k_first_sector_2x = 451584;
constexpr uint32_t k_lid_open_cycles = 67737600;    // two seconds

// Status byte bits.
constexpr uint8_t STAT_ERROR = 0x01;
constexpr uint8_t STAT_MOTOR = 0x02;
constexpr uint8_t STAT_SEEK_ERROR = 0x04;
constexpr uint8_t STAT_ID_ERROR = 0x08;
constexpr uint8_t STAT_SHELL_OPEN = 0x10;
constexpr uint8_t STAT_READING = 0x20;
constexpr uint8_t STAT_SEEKING = 0x40;
constexpr uint8_t STAT_PLAYING = 0x80;

// Mode byte bits (Setmode).
constexpr uint8_t MODE_CDDA_AUTOPAUSE = 0x02;
constexpr uint8_t MODE_CDDA_REPORT = 0x04;
constexpr uint8_t MODE_XA_FILTER = 0x08;
constexpr uint8_t MODE_WHOLE_SECTOR = 0x20;
constexpr uint8_t MODE_XA_ADPCM = 0x40;
constexpr uint8_t MODE_DOUBLE_SPEED = 0x80;
// Any of these marks a movie or audio stream: its timing is never accelerated.
constexpr uint8_t MODE_STREAM_BITS = MODE_XA_FILTER | MODE_XA_ADPCM;
constexpr uint8_t MODE_HOLD_EXEMPT_BITS = MODE_XA_FILTER | MODE_WHOLE_SECTOR | MODE_XA_ADPCM;

// Request register bit 7: the guest wants sector data.
constexpr uint8_t REQUEST_DATA = 0x80;

// XA subheader submode bits.
constexpr uint8_t SUBMODE_AUDIO = 0x04;
constexpr uint8_t SUBMODE_FORM2 = 0x20;
constexpr uint8_t SUBMODE_REALTIME = 0x40;
constexpr uint8_t SUBMODE_RT_AUDIO = SUBMODE_REALTIME | SUBMODE_AUDIO;

// Interrupt types.
enum : uint8_t { INT1 = 1, INT2 = 2, INT3 = 3, INT4 = 4, INT5 = 5 };

// Command codes.
enum : uint8_t {
    CMD_GETSTAT = 0x01, CMD_SETLOC = 0x02, CMD_PLAY = 0x03, CMD_READN = 0x06, CMD_MOTORON = 0x07,
    CMD_STOP = 0x08, CMD_PAUSE = 0x09, CMD_INIT = 0x0A, CMD_MUTE = 0x0B, CMD_DEMUTE = 0x0C,
    CMD_SETFILTER = 0x0D, CMD_SETMODE = 0x0E, CMD_GETPARAM = 0x0F, CMD_GETLOCL = 0x10, CMD_GETLOCP = 0x11,
    CMD_GETTN = 0x13, CMD_GETTD = 0x14, CMD_SEEKL = 0x15, CMD_SEEKP = 0x16, CMD_TEST = 0x19, CMD_GETID = 0x1A,
    CMD_READS = 0x1B, CMD_READTOC = 0x1E,
};

// ---- state ----

struct SecondResponse {
    uint8_t cmd;         // the command whose second response is scheduled
    int32_t active;
    int32_t phase;       // set to 1 together with active
    uint64_t due_cycle;
};

struct QueuedCommand {
    uint8_t cmd;
    uint8_t params[k_fifo_size];
    int32_t count;   // 0..16
    int32_t queued;  // 1 while a command waits for the acknowledge
};

struct Lid {
    uint64_t close_due;   // cycle at which an opened lid closes again
    uint8_t open;
    uint8_t shell_latch;  // Getstat still has to show the shell-open bit once
};

struct RingSlot {
    uint8_t data[k_slot_bytes];
    int32_t size;      // bytes held, 0 when empty
    int32_t read_pos;  // next byte the guest reads
    bool unread() const { return size > 0 && read_pos < size; }
};

// The header mode byte and the XA subheader of a sector (file, channel, submode and coding are 0
// unless the mode byte is 2).
struct SectorHeader {
    uint8_t mode, file, channel, submode, coding;
};

struct LastSector {
    uint8_t buffer[k_slot_bytes];
    int32_t lba;       // -1 after reset
    int32_t size;
    uint32_t frame;    // frontend frame counter at the read
    uint8_t mode;      // mode_reg at the read
    uint8_t have_raw;  // the raw 2,352-byte sector could be read
    SectorHeader header;
};

struct XaStream {
    int32_t active;  // 1 after the first accepted sector of a stream
    uint8_t file, channel, coding;  // 0xFF after a reset
    int32_t hist_l[2];  // left (or mono) decoder history: last, second-to-last
    int32_t hist_r[2];
};

struct Cdda {
    int32_t playing;
    int32_t track;          // 1-based, 0 when stopped
    int32_t lba;            // next sector to play
    int32_t delay;          // cycles until the next sector
    int32_t data_end_pending;  // end-of-track INT4 waits for the acknowledge
    uint64_t sectors_played;
};

// Everything the guest can observe, the snapshot block included.
struct Controller {
    uint8_t index_reg;
    uint8_t stat_reg;
    uint8_t request_reg;
    uint8_t irq_enable;
    uint8_t irq_flag;  // type 1..5 of the outstanding interrupt, 0 when none
    uint8_t param_fifo[k_fifo_size];
    int32_t param_count;
    uint8_t response_fifo[k_fifo_size];
    int32_t response_count;
    int32_t response_read;
    uint64_t irq_present_due;  // cdrom_irq_present_due: 0 = at once
    int32_t intc_request_latched;
    uint32_t irq_generation;
    uint32_t intc_latched_generation;
    uint8_t mode_reg;
    uint8_t filter_file, filter_channel;
    uint8_t cd_muted;
    uint8_t cd_pending_vol[4];  // LL, LR, RL, RR as the guest wrote them
    uint8_t cd_decode_vol[4];   // the volumes in force

    uint8_t seek_min, seek_sec, seek_sect;
    int32_t setloc_lba;  // s_setloc_lba: -1 at start
    int32_t setloc_pending;
    int32_t setloc_seek_far;

    SecondResponse pending;
    QueuedCommand queued_cmd;
    Lid lid;
    int32_t lid_irq_pending;

    // Read stream.
    int32_t reading;
    uint8_t read_cmd;
    int32_t read_min, read_sec, read_sect;
    int32_t read_delay;       // may go negative by an advance's overshoot
    uint64_t next_due;        // s_cd_timing_next_due: 0 when not reading
    int32_t accel_block_accum;

    RingSlot ring[k_ring_slots];
    int32_t ring_write;  // slot written last
    int32_t ring_read;   // slot the guest reads

    uint8_t pending_dataready;
    uint8_t pending_dataready_stat;
    int32_t pending_dataready_slot;
    uint64_t pending_present_due;  // 0 = not yet scheduled

    LastSector last;
    XaStream xa;
    Cdda cdda;
};

// Counters the guest never sees; kept across cdrom_init and left alone by a restore.
struct Counters {
    uint64_t ring_starved, ring_dropped;
    uint64_t int1_pended, int1_lost, dataready_fires;
    uint64_t accel_consumer_waits, accel_consumer_wait_cycles;
};

extern Controller cd;
extern Counters counters;
extern iso_handle disc;

inline uint64_t now() { return psx_cycle_count; }
// Cycles from now until `due`: 0 when due is 0 or reached, at most 0x7FFFFFFF.
inline int32_t cycles_until(uint64_t due) {
    const uint64_t t = now();
    if (due == 0 || due <= t) return 0;
    const uint64_t d = due - t;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(d);
}
inline uint8_t to_bcd(int v) { return uint8_t(((v / 10) << 4) | (v % 10)); }
inline int from_bcd(uint8_t b) { return (b & 0x0F) + (b >> 4) * 10; }
inline int msf_to_lba(int m, int s, int f) { return (m * 60 + s) * 75 + f - k_lead_in; }

// ---- registers and commands (cdrom.cpp) ----

// Sets the response to `bytes` and arms an interrupt of `type`. `fire` raises it when it may be
// raised at once (command answers fire at the end of the command instead).
void answer(std::initializer_list<uint8_t> bytes, uint8_t type, bool fire = true);
void answer_bytes(const uint8_t* bytes, int n, uint8_t type, bool fire = true);
void fire_irq();
void present_irq();
void process_pending();
void run_queued_command();
void process_lid_state();
void stop_reading();
void stop_cdda();
void reset_xa();
bool has_disc();

// ---- read path (cdrom_read.cpp) ----

void start_read_stream(uint8_t k);
int read_continues_current_stream();
// The current ring slot (the one the guest reads).
inline RingSlot& current_slot() { return cd.ring[cd.ring_read]; }
void clear_deferred_dataready();
void reset_read_state();

// ---- CD audio (cdrom_audio.cpp) ----

int maybe_deliver_xa_audio(const uint8_t* raw, int lba, const SectorHeader& h);
// What process_cdda_stream does when a sector falls due or the track's end is to be answered;
// kept out of line, so that the advance every device service makes stays a few tests.
[[gnu::noinline]] void play_due_cdda_sectors();
[[gnu::noinline]] void answer_data_end();
// Counts the CD audio's sector timer down by n cycles, playing the sectors that fell due.
inline void process_cdda_stream(int n) {
    if (cd.cdda.playing) {
        cd.cdda.delay -= n;
        if (cd.cdda.delay <= 0) play_due_cdda_sectors();
    }
    if (cd.cdda.data_end_pending && cd.irq_flag == 0) answer_data_end();
}
// Applies the volume matrix in force to interleaved frames (identity volumes leave them).
void apply_cd_volume(int16_t* frames, int count);

// ---- acceleration (cdrom_accel.cpp) ----

// Delays of commands (motor, seek) and sector periods, accelerated as the settings allow.
uint32_t accelerated_command_delay(uint32_t base);
uint32_t accelerated_sector_period(uint32_t base);
bool warm_route_active();
// The route's rate, else the instant rate (the burst record's rate).
int32_t burst_rate();
void warm_route_on_setloc(int32_t target);
void warm_route_count_wait(uint32_t n);
void warm_route_count_sector();
void warm_routes_reset();

// ---- diagnostics (cdrom_diag.cpp) ----

void trace(uint8_t kind, uint32_t address, uint32_t value, uint8_t extra);
void command_history(uint8_t kind, uint8_t command, const uint8_t* params, int count);
void sector_history(int lba, int size, const SectorHeader& h, bool delivered, bool xa_audio, const uint8_t* data);
// Timing records of data-sector deadlines; each returns/takes the record's sequence number.
uint64_t timing_open(int lba);
void timing_mark(uint64_t seq, uint8_t flags);
void timing_mark_armed(uint64_t seq);
void timing_deferred(uint64_t seq);
void timing_replace_deferred();
void timing_arm_deferred();
void timing_mark_raised();
void timing_note_stream_start(uint32_t first_delay);
void probe_note_schedule(uint8_t cmd, uint32_t delay);
void burst_note_sector();
// An interrupt armed while the guest had not acknowledged the previous one (cdrom_get_irq_overwrites).
void note_irq_overwrite(uint8_t prev_int, uint8_t new_int);
int32_t latest_burst_last_frame(bool* any);
bool dma_trace_on();
void log_read_start(uint32_t first_delay, int lba);
void log_command(const char* phase, uint8_t cmd, const uint8_t* params, int count);
void clear_sector_history_ring();

}  // namespace cdrom
