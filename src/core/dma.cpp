// The DMA controller: seven channels, DPCR and DICR, and the transfers they start. A transfer
// that no device paces is copied when it starts (its completion may wait the cycles the console's
// transfer takes); the MDEC and CD-ROM channels move words as their devices become ready, and the
// GPU's linked list is walked node by node (core/dma_gpu_ll.cpp), all on the device service
// schedule. What other modules need of its state goes out through accessors and DmaDebugState.
#include "core/dma.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/dma_gpu_ll.h"
#include "core/interrupts.h"
#include "core/io_map.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_switch.h"
#include "core/snapshot_section.h"
#include "core/ws_hooks.h"
#include "diagnostics/crash_trace.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/event_ring.h"
#include "core/host_state.h"

namespace {

// The devices the channels reach: none until the board attaches them.
int none_ready() { return 0; }
uint32_t no_word() { return 0; }
void drop_word(uint32_t) {}
// Taking 0 words is an answer advance_mdec_channel must handle: its bulk loop breaks on it, so a
// device that accepts nothing cannot hold the loop.
uint32_t take_no_words(const uint32_t*, uint32_t) { return 0; }
void no_note() {}
void no_transfer_note(uint32_t, uint32_t) {}
void no_node(uint32_t, int) {}
void no_rank(int) {}
// A negative LBA means no position is known; advance_cdrom then adds no record to the CD-ROM DMA
// log.
int32_t no_lba() { return -1; }
void no_probe(CdromDmaProbe* out) { *out = CdromDmaProbe{-1, 0, 0, 0, 0}; }
void no_block_note(int, uint32_t, uint32_t) {}
constexpr DmaDevices k_no_devices = {
    .mdec_in_ready = none_ready,
    .mdec_out_ready = none_ready,
    .mdec_in_word = drop_word,
    .mdec_in_words = take_no_words,
    .mdec_out_word = no_word,
    .mdec_in_started = drop_word,
    .mdec_out_started = drop_word,
    .mdec_in_ended = no_transfer_note,
    .mdec_out_ended = no_transfer_note,
    .gp0_source = drop_word,
    .gp0_word = drop_word,
    .gpuread = no_word,
    .list_begin = no_note,
    .list_node = no_node,
    .list_end = no_note,
    .list_restore_rank = no_rank,
    .cdrom_ready = none_ready,
    .cdrom_word = no_word,
    .cdrom_sector_words = no_word,
    .cdrom_setloc_lba = no_lba,
    .cdrom_probe = no_probe,
    .spu_in_word = drop_word,
    .spu_out_word = no_word,
    .spu_block_noted = no_block_note,
};
// A copy, so each call is one indirect call.
DmaDevices s_dev = k_no_devices;

constexpr uint32_t CHCR_FROM_RAM = 1u << 0;
constexpr uint32_t CHCR_STEP_BACK = 1u << 1;
constexpr uint32_t CHCR_BUSY = 1u << 24;
constexpr uint32_t CHCR_TRIGGER = 1u << 28;
constexpr uint32_t DICR_FORCE = 1u << 15;
constexpr uint32_t DICR_MASTER_ENABLE = 1u << 23;
constexpr uint32_t DICR_FLAGS = 0x7F000000u;
// The DICR bits a write stores as given: 0-6, 15 and 16-23. The flags in bits 24-30 are left out
// because a written 1 clears them, and bit 31 because it is worked out on each read.
constexpr uint32_t DICR_RW = 0x00FF807Fu;
// Keeps an address word-aligned and inside the 2 MiB of RAM, so a transfer that steps past either
// end wraps round to the other.
constexpr uint32_t RAM_ADDR_MASK = 0x1FFFFCu;
constexpr uint32_t LL_NODE_BUDGET = 0x40000;
// 0x80000 words are 2 MiB, the whole of RAM; try_execute halts on a block transfer longer than
// that.
constexpr uint32_t INSANE_WORDS = 0x80000;
constexpr uint32_t SPU_CYCLES_PER_WORD = 48;
constexpr uint32_t MDEC_OUT_CYCLES_PER_WORD = 14;

// Register window: seven channels of 16 bytes (MADR, BCR, CHCR, unused), then DPCR and DICR.
constexpr IoWindow k_window = io_window(IoDevice::Dma);
constexpr uint32_t k_channel_bytes = 7 * 16;
constexpr uint32_t k_dpcr_addr = k_window.first + 0x70;
constexpr uint32_t k_dicr_addr = k_window.first + 0x74;

// The numbers are used directly as indexes into the per-channel arrays and in shifts: DPCR enable
// bit 4 * ch + 3, DICR enable bit 16 + ch and DICR flag bit 24 + ch.
enum Channel : int { CH_MDEC_IN = 0, CH_MDEC_OUT = 1, CH_GPU = 2, CH_CDROM = 3, CH_SPU = 4, CH_PIO = 5, CH_OTC = 6 };

// The registers are live state, not just a copy of what was written: the paced channels keep their
// current position in madr and read it back at each advance.
struct dma_channel {
    uint32_t madr, bcr, chcr;
};

// A transfer paced by its device. Starting it only fills this record; the words move later, from
// dma_advance, as far as the cycles given and the device's readiness allow.
struct DmaAsyncTransfer {
    uint8_t active;
    uint8_t started;  // set once an MDEC transfer is set up; only the snapshot reads it
    uint32_t total_words;
    uint32_t remaining_words;
    // Cycles received but not yet spent on words. It saturates at 0xFFFFFFFF instead of wrapping,
    // and what a step does not use carries over to the next.
    uint32_t cycles_accum;
    uint32_t start_addr;  // CD-ROM: madr & 0x1FFFFC at start
};

// A transfer whose data has already been moved and whose end is still to be announced: once
// cycles_left has run out, the busy bit clears and the DICR flag may be set.
struct DmaDelayedComplete {
    uint8_t pending;
    uint32_t words;
    uint32_t cycles_left;
};

struct CdDmaLogEntry {
    int32_t lba;
    uint32_t dest;
    uint32_t size;
};

dma_channel channels[7];
// Each hex digit here has its bit 3 clear, so every channel starts disabled until the program sets
// its enable bit.
uint32_t s_dpcr = 0x07654321u;
uint32_t s_dicr = 0;  // stored without bit 31
DmaAsyncTransfer mdec_async[2];
DmaAsyncTransfer cdrom_async;
DmaDelayedComplete delayed_complete[7];
// Must agree with the pending fields: set_pending and clear_delayed change both together, and
// recount_delayed rebuilds the mask after a snapshot is read. any_transfer_under_way looks only at
// the mask.
uint32_t s_delayed_mask = 0;  // bit ch: delayed_complete[ch] is pending
DmaGpuLlWalker gpu_linked_list;
// The last store's PC when each channel was started. Paced words move long after that store, so
// publish takes the PC from here and not from the current g_debug_last_store_pc.
uint32_t s_dma_ch_initiator_pc[7];

DmaTraceEntry dma_trace[DMA_TRACE_SLOTS];
uint64_t dma_trace_seq = 0;
CdromDmaHistoryEntry cdrom_dma_history[DMA_CDROM_HISTORY_SLOTS];
uint64_t cdrom_dma_history_seq = 0;
CdromDmaHistoryEntry cdrom_dma_active_entry;
uint8_t cdrom_dma_history_active = 0;
// Must stay a power of two, since the head and the lookup index wrap by masking with the size less
// one.
constexpr uint32_t CD_DMA_LOG_SLOTS = 65536;
CdDmaLogEntry cd_dma_log[CD_DMA_LOG_SLOTS];
uint32_t cd_dma_log_head = 0;
uint32_t cd_dma_log_total = 0;
char reason[160];

// -1 until the node filter's environment switch is settled.
int s_zq_filter = -1;

uint32_t dicr_read_form(uint32_t d) {
    // Bit 31 is set by the force bit alone, or by the master enable together with at least one
    // flag. Stored 0x04840000 (flag and enable of channel 2, master enable) reads as 0x84840000;
    // without the flag, 0x00840000 reads unchanged.
    const bool master = (d & DICR_FORCE) || ((d & DICR_MASTER_ENABLE) && (d & DICR_FLAGS));
    return d | (master ? 0x80000000u : 0);
}

// Channel 2, for example, is enabled by DPCR bit 11.
bool channel_enabled(int ch) { return (s_dpcr >> (4 * ch + 3)) & 1; }
uint32_t sync_mode(uint32_t chcr) {
    const uint32_t m = (chcr >> 9) & 3;
    return m == 3 ? 0 : m;
}
uint32_t block_size(int ch) { return channels[ch].bcr & 0xFFFF; }
uint32_t block_count(int ch) { return channels[ch].bcr >> 16; }
// Stepping back adds 0xFFFFFFFC, which is minus 4 in 32-bit arithmetic. Callers mask the sum with
// ram_addr, so a step back from address 0 lands on 0x1FFFFC.
uint32_t step_of(uint32_t chcr) { return (chcr & CHCR_STEP_BACK) ? uint32_t(-4) : 4u; }
uint32_t ram_addr(uint32_t a) { return a & RAM_ADDR_MASK; }

// BS words, 0 meaning 0x10000; in sync mode 1 times BA (0 meaning 1).
uint32_t words_or_max(int ch, uint32_t mode) {
    // BCR 0x00040020 in sync mode 1 gives 0x20 * 4 = 128 words; in the other modes the block count
    // is ignored and the same BCR gives 32. The result is never 0, and the largest product,
    // 0x10000 * 0xFFFF, still fits 32 bits.
    const uint32_t bs = block_size(ch) ? block_size(ch) : 0x10000;
    if (mode != 1) return bs;
    const uint32_t ba = block_count(ch) ? block_count(ch) : 1;
    return bs * ba;
}

void trace(uint32_t kind, uint32_t ch, uint32_t words, uint32_t address, uint32_t value, uint32_t mask,
           uint32_t dicr_before, uint32_t dicr_after, uint32_t istat_before, uint32_t istat_after) {
    // Masking the sequence number picks the slot, so the newest record overwrites the oldest and
    // DMA_TRACE_SLOTS has to be a power of two.
    DmaTraceEntry& e = dma_trace[dma_trace_seq & (DMA_TRACE_SLOTS - 1)];
    e.seq = dma_trace_seq++;
    e.frame = uint32_t(host_frame_count());
    e.kind = kind;
    e.channel = ch;
    e.words = words;
    e.address = address;
    e.value = value;
    e.mask = mask;
    // Register writes that belong to no channel pass 0xFFFFFFFF as the channel; their record gets
    // zeros for the channel registers.
    if (ch < 7) {
        e.madr = channels[ch].madr;
        e.bcr = channels[ch].bcr;
        e.chcr = channels[ch].chcr;
    } else {
        e.madr = e.bcr = e.chcr = 0;
    }
    e.dpcr = s_dpcr;
    e.dicr_before = dicr_before;
    e.dicr_after = dicr_after;
    e.i_stat_before = istat_before;
    e.i_stat_after = istat_after;
    e.func = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
}

// Makes the channel, its address and the PC that started it visible through the g_dma_* globals
// before the transfer touches memory. It does not raise g_dma_exec_depth: a caller that will end
// with unpublish must raise it itself.
void publish(int ch, uint32_t madr) {
    g_dma_cur_ch = ch;
    g_dma_cur_bcr = channels[ch].bcr;
    g_dma_cur_madr = madr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[ch];
}

void unpublish() {
    // Undoes the caller's own increment of the depth, so calling it without one would unbalance
    // the count.
    --g_dma_exec_depth;
    g_dma_cur_ch = -1;
}

// The single end point of a transfer: it clears the busy bits, sets the channel's DICR flag if
// that channel and the master are enabled, and raises the interrupt. Callers drop their own
// transfer record first, so the channel already counts as idle here.
void complete_transfer(int ch) {
    psx_devices_note_change();  // the CD-ROM drive waits on its channel's transfer
    ++g_dma_completions;
    // Clears bits 24 and 28, busy and trigger, and leaves the rest of CHCR readable as written.
    channels[ch].chcr &= 0xEEFFFFFFu;
    const uint32_t before = dicr_read_form(s_dicr);
    const uint32_t istat_before = i_stat;
    if ((s_dicr & DICR_MASTER_ENABLE) && (s_dicr & (1u << (16 + ch)))) {
        // Has to be read before the new flag is set. The interrupt is raised only when bit 31 goes
        // from 0 to 1: if channel 3 ends while channel 2's flag is still set, channel 3 gets its
        // flag but no second interrupt is raised.
        const bool had_any = s_dicr & (DICR_FORCE | DICR_FLAGS);
        s_dicr |= 1u << (24 + ch);
        if (!had_any) psx_irq_raise(PSX_IRQ_DMA, (s_dicr >> 24) & 0x7F);
    }
    trace(DMA_TRACE_COMPLETE, uint32_t(ch), 0, 0, 0, 0, before, dicr_read_form(s_dicr), istat_before, i_stat);
    event_ring_record_aux(EVT_DMA_DONE, ch, channels[ch].chcr);
    event_ring_record_aux(EVT_DEQ, ch + 1, channels[ch].chcr);
}

// Callers pass a cycle count above 0 and complete a transfer of no words directly, without coming
// here.
void set_pending(int ch, uint32_t words, uint32_t cycles) {
    delayed_complete[ch] = {1, words, cycles};
    s_delayed_mask |= 1u << ch;
}

void clear_delayed(int ch) {
    delayed_complete[ch] = DmaDelayedComplete{};
    s_delayed_mask &= ~(1u << ch);
}

void recount_delayed() {
    // The mask is not among the snapshot's fields, so it is derived again from the restored
    // records.
    s_delayed_mask = 0;
    for (int ch = 0; ch < 7; ++ch) s_delayed_mask |= uint32_t(delayed_complete[ch].pending != 0) << ch;
}

// ---- CD-ROM history ----

void cdrom_history_open(uint32_t words) {
    CdromDmaHistoryEntry& e = cdrom_dma_active_entry;
    std::memset(&e, 0, sizeof e);
    e.seq = cdrom_dma_history_seq++;
    e.frame_start = uint32_t(host_frame_count());
    // The final address starts out equal to the start address and is replaced when the entry is
    // closed.
    e.start_addr = e.final_addr = ram_addr(channels[CH_CDROM].madr);
    e.requested_words = words;
    e.bcr = channels[CH_CDROM].bcr;
    e.chcr = channels[CH_CDROM].chcr;
    e.dpcr = s_dpcr;
    e.dicr_start = dicr_read_form(s_dicr);
    e.i_stat_start = i_stat;
    e.func = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
    CdromDmaProbe p;
    s_dev.cdrom_probe(&p);
    e.lba = p.lba;
    e.sector_size = p.sector_size;
    e.sector_read_pos_start = p.read_pos;
    e.sector_available_start = p.sector_available;
    e.mode = p.mode;
    cdrom_dma_history_active = 1;
}

void cdrom_history_note_word(uint32_t w) {
    CdromDmaHistoryEntry& e = cdrom_dma_active_entry;
    // Keeps the first 16 words and a sliding window of the last 16. After 20 words, first_words
    // holds words 0 to 15 and last_words holds words 4 to 19; a transfer of 16 words or fewer has
    // the same words in both.
    if (e.first_count < 16) e.first_words[e.first_count++] = w;
    if (e.last_count < 16) {
        e.last_words[e.last_count++] = w;
    } else {
        std::memmove(e.last_words, e.last_words + 1, 15 * sizeof(uint32_t));
        e.last_words[15] = w;
    }
    e.moved_words += 1;
}

void cdrom_history_close(uint32_t final_addr, uint8_t completed) {
    // Does nothing without an open entry, so cancelling a channel that has no transfer running
    // adds no record.
    if (!cdrom_dma_history_active) return;
    CdromDmaHistoryEntry& e = cdrom_dma_active_entry;
    e.frame_end = uint32_t(host_frame_count());
    e.final_addr = final_addr;
    e.dicr_end = dicr_read_form(s_dicr);
    e.i_stat_end = i_stat;
    CdromDmaProbe p;
    s_dev.cdrom_probe(&p);
    e.sector_read_pos_end = p.read_pos;
    e.sector_available_end = p.sector_available;
    e.completed = completed;
    // The entry reaches the ring only here, in the slot of the number it got when opened; a
    // transfer still running is not in the ring.
    cdrom_dma_history[e.seq & (DMA_CDROM_HISTORY_SLOTS - 1)] = e;
    cdrom_dma_history_active = 0;
}

void clear_async(DmaAsyncTransfer& t, bool keep_start) {
    // The CD-ROM channel keeps its last start address after the transfer ends. The snapshot stores
    // that field, so clearing it would change what is written.
    const uint32_t start = t.start_addr;
    t = DmaAsyncTransfer{};
    if (keep_start) t.start_addr = start;
}

// ---- starting a channel ----

void start_mdec(int ch, uint32_t words) {
    DmaAsyncTransfer& t = mdec_async[ch];
    // A start written while a transfer runs leaves that transfer and its progress alone.
    if (t.active) return;
    t = DmaAsyncTransfer{1, 0, words, words, 0, 0};
    if (ch == CH_MDEC_IN) s_dev.mdec_in_started(ram_addr(channels[ch].madr));
    else s_dev.mdec_out_started(ram_addr(channels[ch].madr));
    t.started = 1;
}

// A word the GPU channel reads: a RAM word read in place while nothing observes the bus's reads,
// else through the bus.
uint32_t gpu_ram_word(uint32_t addr) {
    if (!psx_reads_unobserved() || (addr & PSX_NOT_RAM_BITS) != 0) return psx_read_word(addr);
    uint32_t w;
    std::memcpy(&w, g_psx_ram + (addr & PSX_RAM_OFFSET_MASK & ~3u), sizeof w);
    return w;
}

// For block transfers the data moves in full here, at the register write, and MADR is already at
// its end value; only the completion waits, one cycle per word. A linked list is just set up here
// and is walked by dma_advance.
void start_gpu(uint32_t mode) {
    dma_channel& c = channels[CH_GPU];
    const uint32_t step = step_of(c.chcr);
    uint32_t addr = ram_addr(c.madr);
    if (c.chcr & CHCR_FROM_RAM) {
        if (mode == 2) {
            // Writing the start bit again during a walk does not restart the list.
            if (gpu_linked_list.active) return;
            const uint32_t list = psx_mod_gpu_dma_resolve_address(c.madr);
            // The renderer is told of the new list before the prepass looks through it and before
            // the walker can send a node. dma_snapshot_read keeps the same order when it resumes a
            // walk.
            s_dev.list_begin();
            g_psx_ws->prepass_linked_list(list);
            dma_gpu_ll_start(&gpu_linked_list, list, LL_NODE_BUDGET);
            event_ring_record_aux(EVT_DMA_SCHED, CH_GPU, c.chcr);
            return;
        }
        // In sync mode 1 the plain product is used, so a block size or count of 0 means no words
        // here, unlike in words_or_max. Such a transfer completes at once.
        const uint32_t n = mode == 1 ? block_size(CH_GPU) * block_count(CH_GPU) : words_or_max(CH_GPU, 0);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t w = gpu_ram_word(addr);
            // The source address is announced before its word, so the receiver can tie the word to
            // the place in RAM it came from; gpu_ll_emit_word keeps the same order.
            s_dev.gp0_source(addr);
            s_dev.gp0_word(w);
            addr = ram_addr(addr + step);
        }
        c.madr = addr;
        if (n == 0) return complete_transfer(CH_GPU);
        set_pending(CH_GPU, n, n);  // one cycle per word
        event_ring_record_aux(EVT_DMA_SCHED, CH_GPU, c.chcr);
        return;
    }
    if (mode != 1) return complete_transfer(CH_GPU);  // nothing to read back outside sync mode 1
    const uint32_t n = block_size(CH_GPU) * block_count(CH_GPU);
    for (uint32_t i = 0; i < n; ++i) {
        psx_write_word(addr, s_dev.gpuread());
        addr = ram_addr(addr + step);
    }
    c.madr = addr;
    if (n == 0) return complete_transfer(CH_GPU);
    set_pending(CH_GPU, n, n);
    event_ring_record_aux(EVT_DMA_SCHED, CH_GPU, c.chcr);
}

// n: the transfer's length in words (a whole sector when BCR's block size is 0).
void start_cdrom(uint32_t n) {
    dma_channel& c = channels[CH_CDROM];
    if (c.chcr & CHCR_FROM_RAM) {
        // The drive takes no data: only the busy bits clear, with no flag.
        c.chcr &= ~(CHCR_BUSY | CHCR_TRIGGER);
        return;
    }
    DmaAsyncTransfer& t = cdrom_async;
    // As with the MDEC, a running transfer is not restarted.
    if (t.active) return;
    t = DmaAsyncTransfer{1, 0, n, n, 0, ram_addr(c.madr)};
    cdrom_history_open(n);
    // No word will ever arrive to finish an empty transfer, and the event search skips a transfer
    // with no words left, so it is closed and completed here.
    if (n == 0) {
        cdrom_history_close(ram_addr(c.madr), 1);
        clear_async(t, true);
        complete_transfer(CH_CDROM);
    }
}

// Moves all words at once and then holds back the completion by 48 cycles a word: 4 blocks of 16
// words are 64 words and complete after 3072 cycles. The product is formed in 64 bits and capped,
// so it cannot wrap to a short delay.
void start_spu(uint32_t mode) {
    dma_channel& c = channels[CH_SPU];
    const uint32_t n = words_or_max(CH_SPU, mode);
    const uint64_t cycles64 = uint64_t(n) * SPU_CYCLES_PER_WORD;
    const uint32_t delay = cycles64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(cycles64);
    const uint32_t step = step_of(c.chcr);
    const uint32_t start = ram_addr(c.madr);
    uint32_t addr = start;
    if (c.chcr & CHCR_FROM_RAM) {
        for (uint32_t i = 0; i < n; ++i, addr = ram_addr(addr + step)) s_dev.spu_in_word(psx_read_word(addr));
        s_dev.spu_block_noted(8, n, start);
    } else {
        for (uint32_t i = 0; i < n; ++i, addr = ram_addr(addr + step)) psx_write_word(addr, s_dev.spu_out_word());
        s_dev.spu_block_noted(11, n, start);
    }
    c.madr = addr;
    set_pending(CH_SPU, n, delay);
    event_ring_record_aux(EVT_DMA_SCHED, CH_SPU, c.chcr);
}

// No device is reached on this channel: reads from RAM go over the bus and are thrown away, and
// writes to RAM store zeros. It completes within the register write that started it.
void start_pio(uint32_t mode) {
    dma_channel& c = channels[CH_PIO];
    const uint32_t n = words_or_max(CH_PIO, mode);
    const uint32_t step = step_of(c.chcr);
    uint32_t addr = ram_addr(c.madr);
    for (uint32_t i = 0; i < n; ++i, addr = ram_addr(addr + step)) {
        if (c.chcr & CHCR_FROM_RAM) (void)psx_read_word(addr);
        else psx_write_word(addr, 0);
    }
    c.madr = addr;
    complete_transfer(CH_PIO);
}

// Ordering-table clear: a backward chain of empty list nodes ending in 0xFFFFFF.
void start_otc() {
    // With MADR 0x100 and a length of 3 it writes 0xFC at 0x100, 0xF8 at 0xFC and 0xFFFFFF at
    // 0xF8. It always goes backward, whatever the step bit says, leaves MADR as it was, and
    // completes at once.
    const uint32_t n = words_or_max(CH_OTC, 0);
    uint32_t addr = ram_addr(channels[CH_OTC].madr);
    for (uint32_t i = 0; i < n; ++i) {
        psx_write_word(addr, i == n - 1 ? 0xFFFFFFu : (addr - 4) & 0xFFFFFFu);
        addr = ram_addr(addr - 4);
    }
    complete_transfer(CH_OTC);
}

// Called when a CHCR write that covers the busy bit leaves it set. On a disabled channel it
// returns before changing anything, so the busy bit stays set with no transfer behind it.
void try_execute(int ch) {
    dma_channel& c = channels[ch];
    if (!(c.chcr & CHCR_BUSY) || !channel_enabled(ch)) return;
    // The trigger bit goes as soon as the transfer starts; the busy bit stays until
    // complete_transfer or a cancel.
    c.chcr &= ~CHCR_TRIGGER;
    const uint32_t mode = sync_mode(c.chcr);
    const uint32_t words = (ch == CH_CDROM && block_size(ch) == 0) ? s_dev.cdrom_sector_words()
                                                                  : words_or_max(ch, mode);
    const uint32_t dicr = dicr_read_form(s_dicr);
    trace(DMA_TRACE_START, uint32_t(ch), words, 0, 0, 0, dicr, dicr, i_stat, i_stat);
    event_ring_record_aux(EVT_DMA_KICK, ch, c.chcr);
    event_ring_record_aux(EVT_ENQ, ch + 1, words);
    const bool linked_list = ch == CH_GPU && mode == 2;
    // Sync mode 0 cannot exceed 0x10000 words, so only block transfers and the sector length given
    // by the drive are checked. BCR 0x00090000 means 9 blocks of 0x10000 words, 0x90000 in all,
    // and halts.
    if (!linked_list && (mode == 1 || (ch == CH_CDROM && block_size(ch) == 0)) && words > INSANE_WORDS) {
        std::snprintf(reason, sizeof reason,
                      "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", ch,
                      words, c.madr, c.bcr, c.chcr);
        psx_fatal_halt(reason);
    }
    // Must come before publish, which copies this value out.
    s_dma_ch_initiator_pc[ch] = g_debug_last_store_pc;
    publish(ch, c.madr);
    ++g_dma_exec_depth;
    switch (ch) {
    case CH_MDEC_IN:
    case CH_MDEC_OUT: start_mdec(ch, words); break;
    case CH_GPU: start_gpu(mode); break;
    case CH_CDROM: start_cdrom(words); break;
    case CH_SPU: start_spu(mode); break;
    case CH_PIO: start_pio(mode); break;
    default: start_otc(); break;
    }
    unpublish();
}

// Reached when a CHCR write clears the busy bit. The transfer is dropped without a completion: no
// DICR flag, no interrupt, and a pending delayed completion is forgotten. Words already moved stay
// where they are.
void cancel_async_transfer(int ch) {
    if (ch == CH_MDEC_IN || ch == CH_MDEC_OUT) {
        clear_async(mdec_async[ch], false);
    } else if (ch == CH_CDROM) {
        // MADR still holds the address reached so far, which becomes the entry's final address;
        // the 0 marks the transfer as not completed.
        cdrom_history_close(ram_addr(channels[ch].madr), 0);
        clear_async(cdrom_async, true);
    } else if (ch == CH_GPU && gpu_linked_list.active) {
        s_dev.list_end();
        dma_gpu_ll_cancel(&gpu_linked_list);
    }
    clear_delayed(ch);
}

// ---- advancing ----

void mdec_finish(int ch, uint32_t addr) {
    DmaAsyncTransfer& t = mdec_async[ch];
    // The device is told the address reached and the full length before clear_async wipes the
    // record that holds the length.
    if (ch == CH_MDEC_IN) s_dev.mdec_in_ended(addr, t.total_words);
    else s_dev.mdec_out_ended(addr, t.total_words);
    clear_async(t, false);
    clear_delayed(ch);
    complete_transfer(ch);
}

// Turns cycles into words: input costs 1 cycle a word and output 14. An output step of 30 cycles
// allows 2 words and leaves 2 cycles for the next step. The words moved are further limited by
// what remains and by the device's readiness.
void advance_mdec_channel(int ch, uint32_t n) {
    dma_channel& c = channels[ch];
    DmaAsyncTransfer& t = mdec_async[ch];
    if (!(c.chcr & CHCR_BUSY) || !channel_enabled(ch)) return;
    const bool wrong_direction = ch == CH_MDEC_IN ? !(c.chcr & CHCR_FROM_RAM) : (c.chcr & CHCR_FROM_RAM);
    // A channel whose direction bit contradicts its device moves nothing more and simply
    // completes, so a program waiting on it goes on.
    if (wrong_direction) return mdec_finish(ch, ram_addr(c.madr));
    // This test comes before the cycles are added, so time spent waiting for a device that is not
    // ready earns no words.
    if (ch == CH_MDEC_IN ? !s_dev.mdec_in_ready() : !s_dev.mdec_out_ready()) return;
    t.cycles_accum = t.cycles_accum > 0xFFFFFFFFu - n ? 0xFFFFFFFFu : t.cycles_accum + n;
    const uint32_t cost = ch == CH_MDEC_IN ? 1 : MDEC_OUT_CYCLES_PER_WORD;
    if (t.cycles_accum < cost) return;
    const uint32_t allowed = t.cycles_accum / cost;
    const uint32_t step = step_of(c.chcr);
    uint32_t addr = ram_addr(c.madr);
    uint32_t moved = 0;
    if (ch == CH_MDEC_IN) {
        if (step == 4) {
            // The forward case hands the device runs of words straight from RAM and not word by
            // word over the bus.
            const uint32_t* ram = reinterpret_cast<const uint32_t*>(memory_get_ram_ptr());
            while (moved < allowed && moved < t.remaining_words && s_dev.mdec_in_ready()) {
                uint32_t k = std::min(t.remaining_words - moved, allowed - moved);
                // A run stops at the end of RAM, since the device reads the pointer linearly;
                // ram_addr then wraps the address to 0 and the next pass goes on from there.
                k = std::min(k, (PSX_RAM_SIZE - addr) / 4);
                const uint32_t took = s_dev.mdec_in_words(ram + addr / 4, k);
                // Without this a device that says it is ready but takes nothing would keep the
                // loop running forever.
                if (took == 0) break;
                moved += took;
                addr = ram_addr(addr + 4 * took);
            }
        } else {
            while (moved < allowed && moved < t.remaining_words && s_dev.mdec_in_ready()) {
                s_dev.mdec_in_word(psx_read_word(addr));
                addr = ram_addr(addr + step);
                ++moved;
            }
        }
    } else {
        publish(CH_MDEC_OUT, addr);
        ++g_dma_exec_depth;
        while (moved < allowed && moved < t.remaining_words && s_dev.mdec_out_ready()) {
            // Kept in step with each word, so whatever watches the store sees the address being
            // written.
            g_dma_cur_madr = addr;
            psx_write_word(addr, s_dev.mdec_out_word());
            addr = ram_addr(addr + step);
            ++moved;
        }
        g_dma_ram_words += moved;
        unpublish();
    }
    // Nothing moved, so MADR and the saved cycles stay as they are.
    if (moved == 0) return;
    t.cycles_accum -= moved * cost;
    c.madr = addr;
    t.remaining_words -= moved;
    // Runs last because mdec_finish clears the record changed just above and may raise the
    // interrupt.
    if (t.remaining_words == 0) mdec_finish(ch, addr);
}

// The caller has checked that the channel is busy, enabled, set towards RAM and that the drive is
// ready. One word moves per saved cycle while the drive has data, and the last word leads to the
// log, the overlay notice and the completion, in that order.
void advance_cdrom(uint32_t n) {
    dma_channel& c = channels[CH_CDROM];
    DmaAsyncTransfer& t = cdrom_async;
    t.cycles_accum = t.cycles_accum > 0xFFFFFFFFu - n ? 0xFFFFFFFFu : t.cycles_accum + n;
    uint32_t addr = ram_addr(c.madr);
    publish(CH_CDROM, addr);
    // True until the first word has moved, so the overlay code hears of the range while RAM still
    // holds the old contents. The length is cut at the end of RAM.
    if (t.remaining_words == t.total_words && t.cycles_accum && addr < 0x1C0000)
        g_psx_overlay->before_dma(addr, std::min<uint32_t>(PSX_RAM_SIZE - addr, t.remaining_words * 4));
    const uint32_t step = step_of(c.chcr);
    uint32_t moved = 0;
    while (moved < t.cycles_accum && t.remaining_words && s_dev.cdrom_ready()) {
        const uint32_t w = s_dev.cdrom_word();
        g_dma_cur_madr = addr;
        psx_write_word(addr, w);
        if (cdrom_dma_history_active) cdrom_history_note_word(w);
        // Marks the page just written as holding changed code, so that translated code for it is
        // not run over the new bytes.
        dirty_ram_mark_executable_range(addr, 4);
        addr = ram_addr(addr + step);
        t.remaining_words -= 1;
        ++moved;
    }
    t.cycles_accum -= moved;
    c.madr = addr;
    g_dma_ram_words += moved;
    // Until the last word has moved, the saved position and cycles are enough to go on at the next
    // advance.
    if (t.remaining_words != 0) return;
    cdrom_history_close(addr, 1);
    const uint32_t bytes = t.total_words * 4;
    // Start and length describe the range only for a forward transfer; a backward one is neither
    // logged nor announced. The overlay code is called after the last store, so the pointer it
    // gets shows the complete data, even when no LBA was known for the log.
    if (bytes && !(c.chcr & CHCR_STEP_BACK) && t.start_addr < 0x1C0000) {
        const uint32_t len = std::min(bytes, PSX_RAM_SIZE - t.start_addr);
        const int32_t lba = s_dev.cdrom_setloc_lba();
        if (lba >= 0) {
            cd_dma_log[cd_dma_log_head] = {lba, t.start_addr, len};
            cd_dma_log_head = (cd_dma_log_head + 1) & (CD_DMA_LOG_SLOTS - 1);
            ++cd_dma_log_total;
        }
        g_psx_overlay->on_dma(t.start_addr, len, memory_get_ram_ptr() + t.start_addr);
    }
    clear_async(t, true);
    clear_delayed(CH_CDROM);
    complete_transfer(CH_CDROM);
}

// ---- GPU linked-list operations ----

uint32_t gpu_ll_resolve_address(void*, uint32_t addr) { return psx_mod_gpu_dma_resolve_address(addr); }
uint32_t gpu_ll_read_word(void*, uint32_t addr) { return gpu_ram_word(addr); }

void gpu_ll_emit_word(void*, uint32_t source, uint32_t word) {
    s_dev.gp0_source(source);
    s_dev.gp0_word(word);
}

bool zq_filter_on() {
    // The environment is asked once and the answer kept, since this runs for every node of every
    // list.
    if (s_zq_filter < 0) {
        // The first of the two names that is set and not empty decides.
        const char* name = "PSX_ZQ_SIB_FLAP_LAST";
        s_zq_filter = psx_switch_on_nonempty(name, psx_switch_on_nonempty("PSX_ZQ_OT_OPAQUE_LAST", 0));
        if (s_zq_filter) {
            std::printf("vantrelix: %s enabled\n", name);
            std::fflush(stdout);
        }
    }
    return s_zq_filter;
}

// Sign-extends the low 11 bits: the shift left puts bit 10 in the sign position and the arithmetic
// shift back copies it down. 0x118 gives 280 and 0x7FF gives -1.
int32_t sext11(uint32_t w) { return int32_t(w << 21) >> 21; }

// One game-specific list filter drops oversized far-plane sprites at the back of the ordering
// table (ranks 1600-2099); everything else is tagged for the GP0 command ring and sent.
int gpu_ll_begin_node(void*, uint32_t node, uint32_t words) {
    const int32_t rank = gpu_linked_list.rank;
    // The switch is tested first, so no extra memory is read while the filter is off. More than 5
    // words are required because the reads below reach cmd + 20, the node's sixth word.
    if (zq_filter_on() && rank >= 1600 && rank <= 2099 && words > 5) {
        const uint32_t cmd = psx_mod_gpu_dma_resolve_address(node + 4);
        if ((psx_read_word(cmd) >> 24) == 0x36) {
            int32_t largest = INT32_MIN;
            for (uint32_t off : {4u, 12u, 20u})
                largest = std::max(largest, sext11(psx_read_word(psx_mod_gpu_dma_resolve_address(cmd + off))));
            // Low halves of 100, 300 and 0x7FF count as 100, 300 and -1; the largest is 300, so
            // the node is dropped.
            if (largest >= 280) return 0;
        }
    }
    s_dev.list_node(node, int(words));
    return 1;
}

void gpu_ll_complete(void*, int aborted) {
    // A finished list leaves the end marker in MADR, while an aborted walk leaves the node it had
    // reached.
    channels[CH_GPU].madr = aborted ? gpu_linked_list.node_addr : 0xFFFFFFu;
    s_dev.list_end();
    complete_transfer(CH_GPU);
}

const DmaGpuLlOps gpu_ll_ops = {gpu_ll_resolve_address, gpu_ll_read_word, gpu_ll_begin_node,
                                gpu_ll_emit_word, gpu_ll_complete};

// ---- register writes ----

void write_dicr(uint32_t value, uint32_t mask) {
    const uint32_t old = s_dicr;
    const uint32_t before = dicr_read_form(old);
    const uint32_t istat_before = i_stat;
    const uint32_t take = DICR_RW & mask;
    // Stores the writable bits under the mask, then clears each flag written as 1. With 0x04840000
    // stored, writing 0x04840000 acknowledges channel 2 and leaves 0x00840000. A masked write that
    // does not cover bits 24-30 leaves the flags alone.
    s_dicr = ((old & ~take) | (value & take)) & ~(value & mask & DICR_FLAGS);
    const uint32_t after = dicr_read_form(s_dicr);
    // A write can raise the interrupt by itself, by setting the force bit or by turning on the
    // master enable over a flag that is still set; a write that leaves bit 31 set raises nothing.
    if (!(before & 0x80000000u) && (after & 0x80000000u)) psx_irq_raise(PSX_IRQ_DMA, (s_dicr >> 24) & 0x7F);
    trace(DMA_TRACE_DICR_WRITE, 0xFFFFFFFFu, 0, k_dicr_addr, value, mask, before, after, istat_before, i_stat);
}

void write_register(uint32_t addr, uint32_t value, uint32_t mask) {
    auto merge = [&](uint32_t& reg) { reg = (value & mask) | (reg & ~mask); };
    if (addr == k_dpcr_addr) return merge(s_dpcr);
    if (addr == k_dicr_addr) return write_dicr(value, mask);
    const uint32_t off = addr - k_window.first;
    const int ch = int(off >> 4);
    // Unaligned offsets and those beyond the seven channels, apart from DPCR and DICR handled
    // above, count as open-bus writes and change no register.
    if (off >= k_channel_bytes || (off & 3)) {
        ++g_io_openbus_writes;
        return;
    }
    dma_channel& c = channels[ch];
    switch (off & 0xF) {
    // Starts nothing, but moves a running MDEC or CD-ROM transfer, which takes its position from
    // MADR at each advance.
    case 0x0: merge(c.madr); break;
    case 0x4: merge(c.bcr); break;
    case 0x8:
        merge(c.chcr);
        // Only a write that covers the start bit starts or stops the channel.
        if (!(mask & CHCR_BUSY)) break;
        if (c.chcr & CHCR_BUSY) try_execute(ch);
        else cancel_async_transfer(ch);
        break;
    default: break;  // offset 0xC: ignored
    }
}

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Whether any transfer is under way (paced, walking or waiting to complete). Most device services
// find none: they then neither step the channels nor look through them for an event.
bool any_transfer_under_way() {
    // Every kind of transfer has to show up here: dma_advance, the event search and the interrupt
    // estimates do nothing when this is false, so a kind left out would never progress.
    return (mdec_async[CH_MDEC_IN].active | mdec_async[CH_MDEC_OUT].active | cdrom_async.active |
            gpu_linked_list.active | s_delayed_mask) != 0;
}

// dma_cycles_to_internal_event while a transfer is under way.
// The next event of MDEC channel ch: 0xFFFFFFFF for none, 0 for a channel set the wrong way
// (the answer is then 1 whatever else is due). Written for each channel in turn: the schedule
// asks thousands of times a frame.
template <int ch>
uint32_t mdec_channel_event() {
    static_assert(ch == CH_MDEC_IN || ch == CH_MDEC_OUT);
    const DmaAsyncTransfer& t = mdec_async[ch];
    const uint32_t chcr = channels[ch].chcr;
    if (!t.active || !t.remaining_words || !(chcr & CHCR_BUSY) || !channel_enabled(ch)) return 0xFFFFFFFFu;
    const bool wrong_direction = ch == CH_MDEC_IN ? !(chcr & CHCR_FROM_RAM) : (chcr & CHCR_FROM_RAM);
    if (wrong_direction) return 0;
    if (ch == CH_MDEC_IN) return s_dev.mdec_in_ready() ? 1 : 0xFFFFFFFFu;
    if (!s_dev.mdec_out_ready()) return 0xFFFFFFFFu;
    // With 5 cycles saved, the next word is due in 14 - 5 = 9. From 14 on, a word is already paid
    // for and was only waiting for the device, so the answer is 1.
    return t.cycles_accum <= 13 ? MDEC_OUT_CYCLES_PER_WORD - t.cycles_accum : 1;
}

[[gnu::noinline]] uint32_t cycles_to_internal_event_under_way() {
    const uint32_t mdec_in = mdec_channel_event<CH_MDEC_IN>();
    if (mdec_in == 0) return 1;
    const uint32_t mdec_out = mdec_channel_event<CH_MDEC_OUT>();
    if (mdec_out == 0) return 1;
    uint32_t best = min_u32(mdec_in, mdec_out);
    {
        const DmaAsyncTransfer& t = cdrom_async;
        const uint32_t chcr = channels[CH_CDROM].chcr;
        if (t.active && t.remaining_words && (chcr & CHCR_BUSY) && channel_enabled(CH_CDROM)) {
            if (chcr & CHCR_FROM_RAM) return 1;
            if (s_dev.cdrom_ready()) best = min_u32(best, 1);
        }
    }
    if (gpu_linked_list.active && (channels[CH_GPU].chcr & CHCR_BUSY) && channel_enabled(CH_GPU))
        best = min_u32(best, dma_gpu_ll_cycles_to_event(&gpu_linked_list));
    if (s_delayed_mask)
        for (const auto& p : delayed_complete)
            if (p.pending) best = min_u32(best, p.cycles_left);
    return best;
}

// dma_advance by n > 0 while a transfer is under way. A walker step falls on the unit's own
// event, where the schedule asks it again; MDEC and CD-ROM words move as their devices become
// ready, which the schedule is told of.
[[gnu::noinline]] void advance_under_way(uint32_t n) {
    // Held over the whole step, including the completions, so stores made in here can be told from
    // the CPU's own.
    ++g_dma_exec_depth;
    // MDEC data moves only the DMA's own next event; finishing a transfer tells the schedule more.
    if (mdec_async[CH_MDEC_IN].active | mdec_async[CH_MDEC_OUT].active) psx_devices_note_own_change(PSX_DEV_DMA);
    // A fixed order: MDEC in, MDEC out, the GPU list, the CD-ROM, then the delayed completions by
    // channel number. It decides which DICR flag is set first when several transfers end in the
    // same step.
    if (mdec_async[CH_MDEC_IN].active) advance_mdec_channel(CH_MDEC_IN, n);
    if (mdec_async[CH_MDEC_OUT].active) advance_mdec_channel(CH_MDEC_OUT, n);
    if (gpu_linked_list.active && (channels[CH_GPU].chcr & CHCR_BUSY) && channel_enabled(CH_GPU)) {
        publish(CH_GPU, gpu_linked_list.node_addr);
        dma_gpu_ll_advance(&gpu_linked_list, n, &gpu_ll_ops, nullptr);
    }
    {
        const uint32_t chcr = channels[CH_CDROM].chcr;
        if (cdrom_async.active && (chcr & CHCR_BUSY) && !(chcr & CHCR_FROM_RAM) && channel_enabled(CH_CDROM) &&
            s_dev.cdrom_ready()) {
            psx_devices_note_change();
            advance_cdrom(n);
        }
    }
    // The mask ends the loop early once the last pending completion has been handled.
    for (int ch = 0; ch < 7 && s_delayed_mask; ++ch) {
        DmaDelayedComplete& p = delayed_complete[ch];
        if (!p.pending) continue;
        if (n >= p.cycles_left) {
            // Cleared before completing, so that the channel is no longer pending when the
            // interrupt is raised.
            clear_delayed(ch);
            complete_transfer(ch);
        } else {
            p.cycles_left -= n;
        }
    }
    --g_dma_exec_depth;
    // The GPU and CD-ROM steps publish their channel without unpublishing it, so it is withdrawn
    // here for both.
    g_dma_cur_ch = -1;
}

// Counts one cycle a word: 100 words left with 30 cycles saved gives 70. MDEC output costs 14
// cycles a word, so for that channel the figure is early, not exact; dma_cycles_to_completion uses
// the real cost.
uint32_t async_irq_term(const DmaAsyncTransfer& t) {
    if (!t.active) return 0xFFFFFFFFu;
    return t.cycles_accum >= t.remaining_words ? 0 : t.remaining_words - t.cycles_accum;
}

// Shared by the two interrupt estimates; `deliverable_only` counts only flag-raising channels.
uint32_t cycles_to_irq(uint32_t imask, bool deliverable_only) {
    // With the DMA interrupt masked, or nothing running, there is no event to wait for and the
    // answer is the "none" value 0xFFFFFFFF.
    if (!(imask & (1u << PSX_IRQ_DMA)) || !any_transfer_under_way()) return 0xFFFFFFFFu;
    auto counts = [&](int ch) {
        return !deliverable_only || ((s_dicr & DICR_MASTER_ENABLE) && (s_dicr & (1u << (16 + ch))));
    };
    uint32_t best = 0xFFFFFFFFu;
    for (int ch : {CH_MDEC_IN, CH_MDEC_OUT})
        if (counts(ch)) best = min_u32(best, async_irq_term(mdec_async[ch]));
    if (counts(CH_CDROM)) best = min_u32(best, async_irq_term(cdrom_async));
    if (counts(CH_GPU)) best = min_u32(best, dma_gpu_ll_cycles_to_event(&gpu_linked_list));
    for (int ch = 0; ch < 7; ++ch)
        if (delayed_complete[ch].pending && counts(ch)) best = min_u32(best, delayed_complete[ch].cycles_left);
    return best;
}

// ---- snapshot ----

void async_fields(SectionCursor& c, DmaAsyncTransfer& t) {
    // The order and width of these fields are the stored format; changing either makes existing
    // snapshots read wrongly.
    c.field(t.active), c.field(t.started), c.field(t.total_words), c.field(t.remaining_words), c.field(t.cycles_accum),
        c.field(t.start_addr);
}

// Snapshot section 12: one field list for the size, the writer and the reader.
void snapshot_walk(SectionCursor& c) {
    for (auto& ch : channels) c.field(ch.madr), c.field(ch.bcr), c.field(ch.chcr);
    c.field(s_dpcr);
    c.field(s_dicr);
    async_fields(c, mdec_async[0]);
    async_fields(c, mdec_async[1]);
    async_fields(c, cdrom_async);
    DmaGpuLlWalker& w = gpu_linked_list;
    c.field(w.active), c.field(w.state), c.field(w.node_accepted), c.field(w.aborted);
    c.field(w.list_start), c.field(w.node_addr), c.field(w.next_addr), c.field(w.node_words), c.field(w.delay);
    c.field(w.nodes_walked), c.field(w.node_budget), c.field(w.words_total), c.field(w.rank);
    for (auto& p : delayed_complete) c.field(p.pending), c.field(p.words), c.field(p.cycles_left);
}

}  // namespace

extern "C" {
// Above 0 while the controller is moving data or completing transfers. It is a count and not a
// flag because MDEC output raises it again inside an advance.
int g_dma_exec_depth = 0;
int g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_completions = 0;
// Counts the words that MDEC output and the CD-ROM channel store into RAM; the transfers copied at
// their start do not add to it here.
uint64_t g_dma_ram_words = 0;
uint32_t g_dma_cur_bcr = 0;
uint32_t g_dma_initiator_pc = 0;

// The table is copied, so later changes to the caller's table have no effect until it is attached
// again; null detaches all devices.
void dma_attach_devices(const DmaDevices* devices) { s_dev = devices ? *devices : k_no_devices; }

// Returns registers, transfers and the debug rings to their start values. The attached devices and
// the CD-ROM DMA log are kept.
void dma_init(void) {
    std::memset(channels, 0, sizeof channels);
    s_dpcr = 0x07654321u;
    s_dicr = 0;
    mdec_async[0] = mdec_async[1] = cdrom_async = DmaAsyncTransfer{};
    std::memset(delayed_complete, 0, sizeof delayed_complete);
    s_delayed_mask = 0;
    dma_gpu_ll_cancel(&gpu_linked_list);
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
    psx_devices_note_change();
}

uint32_t dma_read(uint32_t addr) {
    if (addr == k_dpcr_addr) return s_dpcr;
    if (addr == k_dicr_addr) return dicr_read_form(s_dicr);
    const uint32_t off = addr - k_window.first;
    // The unused fourth word of a channel reads as 0 without counting as open bus, which matches
    // the write side.
    if (off < k_channel_bytes && !(off & 3)) {
        const dma_channel& c = channels[off >> 4];
        switch (off & 0xF) {
        case 0x0: return c.madr;
        case 0x4: return c.bcr;
        case 0x8: return c.chcr;
        default: return 0;
        }
    }
    ++g_io_openbus_reads;
    return 0;
}

void dma_write(uint32_t addr, uint32_t value) { write_register(addr, value, 0xFFFFFFFFu); }
// The mask selects register bits, so the value must already be shifted into place for a byte or
// halfword store.
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask) { write_register(addr, value, mask); }

uint32_t dma_get_dicr(void) { return dicr_read_form(s_dicr); }
uint32_t dma_get_dpcr(void) { return s_dpcr; }

int dma_cdrom_transfer_active(void) {
    const uint32_t chcr = channels[CH_CDROM].chcr;
    if (!cdrom_async.active || !(chcr & CHCR_BUSY) || (chcr & CHCR_FROM_RAM)) return 0;
    // Bit 15 is the enable bit of channel 3.
    return int((s_dpcr >> 15) & 1);
}

uint32_t dma_cycles_to_internal_event(void) {
    return any_transfer_under_way() ? cycles_to_internal_event_under_way() : 0xFFFFFFFFu;
}

// A list header as RAM holds it, read without the bus (the walk ahead must not count as access).
int gpu_ll_peek_word(uint32_t addr, uint32_t* word) {
    if (addr >= PSX_RAM_SIZE || (addr & 3)) return 0;
    std::memcpy(word, memory_get_ram_ptr() + addr, 4);
    return 1;
}

// Whether a running transfer could write into the bytes from lo up to but not including hi. It may
// say yes too often, as it does for any running CD-ROM transfer, but the transfers copied at their
// start need no answer: their stores are already done.
int dma_may_write_ram(uint32_t lo, uint32_t hi) {
    if (cdrom_async.active) return 1;
    const DmaAsyncTransfer& t = mdec_async[CH_MDEC_OUT];
    const dma_channel& c = channels[CH_MDEC_OUT];
    if (!t.active || (c.chcr & CHCR_FROM_RAM)) return 0;
    // The words written and still to come, about MADR in the channel's direction.
    const int64_t at = ram_addr(c.madr), done = 4 * int64_t(t.total_words - t.remaining_words),
                  to_come = 4 * int64_t(t.remaining_words);
    const bool back = c.chcr & CHCR_STEP_BACK;
    // Covers the words already written as well as those to come. With MADR 0x1010, 4 words done
    // and 4 left, a forward transfer spans 0x1000 to 0x1020 and a backward one 0x1004 to 0x1024;
    // the extra 4 going back takes in the word at the top address itself.
    const int64_t first = back ? at + 4 - to_come : at - done, last = back ? at + 4 + done : at + to_come;
    if (first < 0 || last > int64_t(PSX_RAM_SIZE)) return 1;  // wraps round RAM
    return first < int64_t(hi) && int64_t(lo) < last;
}

// Estimates how soon some transfer could complete, looking past the words in between, unlike
// dma_cycles_to_internal_event, which stops at the next word or node.
uint32_t dma_cycles_to_completion(uint32_t enough) {
    if (!any_transfer_under_way()) return 0xFFFFFFFFu;
    uint64_t best = 0xFFFFFFFFu;
    // An MDEC channel moves at most one word per `cost` cycles; set the wrong way it finishes at
    // its next advance.
    for (const int ch : {CH_MDEC_IN, CH_MDEC_OUT}) {
        const DmaAsyncTransfer& t = mdec_async[ch];
        if (!t.active) continue;
        if ((ch == CH_MDEC_IN ? mdec_channel_event<CH_MDEC_IN>() : mdec_channel_event<CH_MDEC_OUT>()) == 0) return 1;
        const uint64_t cost = ch == CH_MDEC_IN ? 1 : MDEC_OUT_CYCLES_PER_WORD;
        // Ten output words left need 140 cycles; with 6 saved, 134 remain. When the saved cycles
        // already cover the rest, the answer is 1.
        const uint64_t need = uint64_t(t.remaining_words) * cost;
        best = std::min<uint64_t>(best, need > t.cycles_accum ? need - t.cycles_accum : 1);
    }
    if (cdrom_async.active) best = std::min<uint64_t>(best, std::max<uint32_t>(async_irq_term(cdrom_async), 1));
    // The walker reads its list from RAM as it goes: walked ahead only while nothing writes RAM.
    if (gpu_linked_list.active)
        best = std::min<uint64_t>(best, dma_may_write_ram(0, PSX_RAM_SIZE)
                                            ? dma_gpu_ll_cycles_to_event(&gpu_linked_list)
                                            : dma_gpu_ll_cycles_to_finish(&gpu_linked_list, &gpu_ll_ops, nullptr,
                                                                          gpu_ll_peek_word, enough));
    for (const DmaDelayedComplete& p : delayed_complete)
        if (p.pending) best = std::min<uint64_t>(best, p.cycles_left);
    // Never answers 0, even for a completion restored with no cycles left.
    return uint32_t(std::max<uint64_t>(best, 1));
}

// Counts each running channel whether or not its completion would set a flag; the deliverable form
// leaves out channels that DICR does not enable.
uint32_t dma_cycles_to_irq(uint32_t imask) { return cycles_to_irq(imask, false); }
uint32_t dma_cycles_to_deliverable_irq(uint32_t imask) { return cycles_to_irq(imask, true); }

int dma_busy(void) { return any_transfer_under_way(); }
// The cycle count is ignored: the controller counts as quiet only when nothing is under way at
// all.
int dma_quiet_for(uint32_t) { return !any_transfer_under_way(); }

void dma_advance(uint32_t n) {
    if (n == 0) return;
    if (any_transfer_under_way()) return advance_under_way(n);
    g_dma_cur_ch = -1;
}

uint32_t dma_snapshot_bytes(void) {
    const uint32_t bytes = section_bytes(snapshot_walk);
    // Catches a change to the field list that was not matched in the published size.
    assert(bytes == DMA_SNAPSHOT_BYTES);
    return bytes;
}

void dma_snapshot_write(void* buf) {
    if (!buf) return;
    SectionCursor c = SectionCursor::writer(buf, dma_snapshot_bytes());
    snapshot_walk(c);
}

int dma_snapshot_read(const void* buf, uint32_t size) {
    // A buffer of the wrong size is refused before any state has changed.
    if (!buf || size != dma_snapshot_bytes()) return 0;
    // Read before the walk overwrites it: the renderer has to be told that the old list ended, and
    // then that the restored one begins. The rank is passed on last, once the new list is open.
    const bool was_walking = gpu_linked_list.active;
    SectionCursor c = SectionCursor::reader(buf, size);
    snapshot_walk(c);
    recount_delayed();
    psx_devices_note_change();
    if (was_walking) s_dev.list_end();
    if (gpu_linked_list.active) {
        s_dev.list_begin();
        g_psx_ws->prepass_linked_list(gpu_linked_list.list_start);
        s_dev.list_restore_rank(gpu_linked_list.rank);
    }
    return 1;
}

DmaDebugState* dma_debug_get_state(DmaDebugState* out) {
    if (!out) return nullptr;
    out->dpcr = s_dpcr;
    out->dicr = dicr_read_form(s_dicr);
    for (int ch = 0; ch < 7; ++ch) {
        DmaDebugChannel& d = out->channels[ch];
        d.madr = channels[ch].madr;
        d.bcr = channels[ch].bcr;
        d.chcr = channels[ch].chcr;
        // The same three output fields mean different things by case: words left and cycles saved
        // for a paced transfer, the current node's words and the walker's delay for a list, the
        // full length and the cycles still to wait for a delayed completion.
        const DmaAsyncTransfer* t = ch <= CH_MDEC_OUT ? &mdec_async[ch] : ch == CH_CDROM ? &cdrom_async : nullptr;
        if (t && t->active) {
            d.active = 1, d.remaining_words = t->remaining_words, d.cycles_accum = t->cycles_accum;
        } else if (ch == CH_GPU && gpu_linked_list.active) {
            d.active = 1, d.remaining_words = gpu_linked_list.node_words, d.cycles_accum = gpu_linked_list.delay;
        } else {
            const DmaDelayedComplete& p = delayed_complete[ch];
            d.active = p.pending, d.remaining_words = p.words, d.cycles_accum = p.cycles_left;
        }
    }
    return out;
}

uint64_t dma_debug_get_trace(const DmaTraceEntry** ring) {
    if (ring) *ring = dma_trace;
    // The count of records written so far, so the newest one is in slot (count - 1) modulo the
    // ring size.
    return dma_trace_seq;
}

void dma_debug_clear_trace(void) {
    // Records are only ever written by counting them: a ring nothing wrote is still zero, and
    // clearing it would only make its pages resident.
    if (dma_trace_seq != 0) std::memset(dma_trace, 0, sizeof dma_trace);
    dma_trace_seq = 0;
}

uint64_t dma_debug_get_cdrom_history(const CdromDmaHistoryEntry** ring) {
    if (ring) *ring = cdrom_dma_history;
    // Counts transfers opened, not closed: while one is running, the slot of the newest number
    // does not yet hold its record.
    return cdrom_dma_history_seq;
}

void dma_debug_clear_cdrom_history(void) {
    if (cdrom_dma_history_seq != 0) std::memset(cdrom_dma_history, 0, sizeof cdrom_dma_history);  // as above
    std::memset(&cdrom_dma_active_entry, 0, sizeof cdrom_dma_active_entry);
    cdrom_dma_history_seq = 0;
    cdrom_dma_history_active = 0;
}

uint32_t cd_dma_log_get_total(void) { return cd_dma_log_total; }

void cd_dma_log_get_entry(uint32_t index, int32_t* lba, uint32_t* dest, uint32_t* size) {
    // Indexes count from the first record ever logged and only the last 65536 are kept. With 65540
    // logged, index 3 is refused and index 4 is the oldest that can be read. On refusal only the
    // LBA is set, to -1.
    if (index >= cd_dma_log_total || cd_dma_log_total - index > CD_DMA_LOG_SLOTS) {
        if (lba) *lba = -1;
        return;
    }
    // The head and the total both start at 0 and advance together, so the masked index is the slot
    // the record was written to.
    const CdDmaLogEntry& e = cd_dma_log[index & (CD_DMA_LOG_SLOTS - 1)];
    if (lba) *lba = e.lba;
    if (dest) *dest = e.dest;
    if (size) *size = e.size;
}
}
