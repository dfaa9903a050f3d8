// DMA controller: seven channels (0 MDEC in, 1 MDEC out, 2 GPU, 3 CD-ROM, 4 SPU, 5 PIO, 6 OTC),
// DPCR and DICR, register window 0x1F801080-0x1F8010FF. Transfers take time on the guest cycle
// clock through the device service (cycles to the next internal event, advance by n cycles).
#pragma once
#include <cstdint>

extern "C" {

uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
// Writes only the bits of `mask` (a byte or half lane) of the word register at `addr`; `value`
// is already shifted into place.
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask);

// Resets every channel, DPCR to 0x07654321, DICR to 0, and the diagnostics rings.
void dma_init(void);
// Cycles until the unit next needs an advance; 0xFFFFFFFF when idle.
uint32_t dma_cycles_to_internal_event(void);
// Estimates for the interrupt schedule (0xFFFFFFFF when I_MASK bit 3 is clear); the deliverable
// form counts only channels whose DICR enable and master enable are set.
uint32_t dma_cycles_to_irq(uint32_t imask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t imask);
void dma_advance(uint32_t n);
// Non-zero while a transfer is under way (paced, walking or waiting to complete); an advance of an
// idle unit changes nothing and may be left out.
int dma_busy(void);
// Non-zero when an advance by n cycles would change nothing (no transfer under way).
int dma_quiet_for(uint32_t n);
// For the idle skip: cycles before any channel can complete, a lower bound (at least 1;
// 0xFFFFFFFF when none is under way), worked out no further than `enough` where that takes work.
// A completion is the only device-time change of a CHCR, BCR, DPCR or DICR read; the words a
// transfer moves before it show in MADR and RAM.
uint32_t dma_cycles_to_completion(uint32_t enough);
// Whether the transfer under way has written or may still write RAM bytes [lo, hi) (offsets into
// RAM). Writes made when a channel starts are done by then; a CD-ROM transfer may write anywhere
// (the overlay hooks run around it).
int dma_may_write_ram(uint32_t lo, uint32_t hi);
// Counts for the idle skip, which compares them across a loop's pass (read at every interrupt
// check): transfers completed, and words transfers under way have moved into RAM through the bus
// (which counts them as stores too).
extern uint32_t g_dma_completions;
extern uint64_t g_dma_ram_words;

uint32_t dma_get_dicr(void);  // read form (bit 31 computed)
uint32_t dma_get_dpcr(void);
// DPCR bit 15 while a CD-ROM transfer to RAM is in flight with CHCR3 busy; else 0.
int dma_cdrom_transfer_active(void);

// The DMA context the bus reads to tell DMA accesses from CPU accesses.
extern int g_dma_exec_depth;       // above 0 while the unit moves words
extern int g_dma_cur_ch;           // channel being served, -1 when none
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;

// The devices on the channels, as the board attaches them (dma_attach_devices). Until then no
// device is ready, reads give 0 and writes go nowhere.
struct CdromDmaProbe {
    int32_t lba;          // last sector read
    int32_t sector_size;  // bytes of the current ring slot
    int32_t read_pos;     // read position in that slot
    uint8_t sector_available;
    uint8_t mode;         // mode byte (Setmode)
};
struct DmaDevices {
    // Channels 0 and 1, the MDEC: whether it takes (gives) a word now, the words themselves (a run
    // from RAM returns how many it took), and the start and end of each transfer for its records.
    int (*mdec_in_ready)(void);
    int (*mdec_out_ready)(void);
    void (*mdec_in_word)(uint32_t word);
    uint32_t (*mdec_in_words)(const uint32_t* src, uint32_t count);
    uint32_t (*mdec_out_word)(void);
    void (*mdec_in_started)(uint32_t addr);
    void (*mdec_out_started)(uint32_t addr);
    void (*mdec_in_ended)(uint32_t addr, uint32_t words);
    void (*mdec_out_ended)(uint32_t addr, uint32_t words);
    // Channel 2, the GPU: a GP0 word with the RAM address it came from, GPUREAD, and the linked
    // list's walk (begin, each node, end, and the rank a restored walk stood at).
    void (*gp0_source)(uint32_t addr);
    void (*gp0_word)(uint32_t word);
    uint32_t (*gpuread)(void);
    void (*list_begin)(void);
    void (*list_node)(uint32_t node_addr, int word_count);
    void (*list_end)(void);
    void (*list_restore_rank)(int rank);
    // Channel 3, the CD-ROM drive: a word of the sector ready, the word, a whole sector's words,
    // the sector Setloc named (-1 when none), and a look at the sector for the transfer records.
    int (*cdrom_ready)(void);
    uint32_t (*cdrom_word)(void);
    uint32_t (*cdrom_sector_words)(void);
    int32_t (*cdrom_setloc_lba)(void);
    void (*cdrom_probe)(CdromDmaProbe* out);
    // Channel 4, the SPU: a word in, a word out, and a finished block for the audio trace (kind 8
    // to the SPU, 11 from it).
    void (*spu_in_word)(uint32_t word);
    uint32_t (*spu_out_word)(void);
    void (*spu_block_noted)(int kind, uint32_t words, uint32_t start);
};
// Attaches the devices (the board's, at start-up); null detaches them.
void dma_attach_devices(const DmaDevices* devices);

// Machine snapshot section 12.
enum : uint32_t { DMA_SNAPSHOT_BYTES = 249 };
uint32_t dma_snapshot_bytes(void);
void dma_snapshot_write(void* buf);
int dma_snapshot_read(const void* buf, uint32_t size);

// Diagnostics for the debug server.
enum : uint32_t { DMA_TRACE_START = 0x53, DMA_TRACE_COMPLETE = 0x43, DMA_TRACE_DICR_WRITE = 0x57 };
struct DmaTraceEntry {
    uint64_t seq;
    uint32_t frame;  // low 32 bits of the frontend's frame counter
    uint32_t kind;   // DMA_TRACE_*
    uint32_t channel;  // 0xFFFFFFFF for a DICR write
    uint32_t words;
    uint32_t address, value, mask;  // DICR writes only
    uint32_t madr, bcr, chcr;       // channel records only
    uint32_t dpcr;
    uint32_t dicr_before, dicr_after;  // read form
    uint32_t i_stat_before, i_stat_after;
    uint32_t func;
    uint32_t pc;
};
enum : uint32_t { DMA_TRACE_SLOTS = 16384 };

struct CdromDmaHistoryEntry {
    uint64_t seq;
    uint32_t frame_start, frame_end;
    uint32_t start_addr, final_addr;
    uint32_t requested_words, moved_words;
    uint32_t bcr, chcr, dpcr;
    uint32_t dicr_start, dicr_end;
    uint32_t i_stat_start, i_stat_end;
    uint32_t func, pc;
    int32_t lba, sector_size, sector_read_pos_start, sector_read_pos_end;
    uint8_t mode, sector_available_start, sector_available_end, completed;
    uint8_t first_count, last_count;
    uint32_t first_words[16];
    uint32_t last_words[16];
};
enum : uint32_t { DMA_CDROM_HISTORY_SLOTS = 8192 };

struct DmaDebugChannel {
    uint32_t madr, bcr, chcr, active, remaining_words, cycles_accum;
};
struct DmaDebugState {
    uint32_t dpcr;
    uint32_t dicr;  // read form
    DmaDebugChannel channels[7];
};

DmaDebugState* dma_debug_get_state(DmaDebugState* out);
uint64_t dma_debug_get_trace(const DmaTraceEntry** ring);
void dma_debug_clear_trace(void);
uint64_t dma_debug_get_cdrom_history(const CdromDmaHistoryEntry** ring);
void dma_debug_clear_cdrom_history(void);
// CD-ROM sectors delivered into RAM: {LBA, destination, bytes}, 65,536 slots.
uint32_t cd_dma_log_get_total(void);
void cd_dma_log_get_entry(uint32_t index, int32_t* lba, uint32_t* dest, uint32_t* size);
}
