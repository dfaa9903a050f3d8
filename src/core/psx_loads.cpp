// Timed loads: the out-of-line load routines of translated code and the interpreter, with the
// load-latency scoreboard step, the access time of each region (RAM, scratchpad, and the I/O
// map's wait classes) and the optional poll-proof charge. All cycles are charged before the read,
// so that an I/O read sees the devices after its wait.
#include "core/psx_loads.h"

#include <cstring>
#include <iterator>

#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/io_map.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_switch.h"

extern "C" {
int g_psx_load_delay = -1;
}

namespace {

int s_mw = -1;  // PSX_MMIO_WAIT: devices' own wait states (1) or the flat I/O cost (0)
int s_pp = -1;  // PSX_POLL_PROOF: extra cycles of every out-of-line RAM load

bool mmio_wait_on() {
    if (s_mw < 0) s_mw = psx_switch_on("PSX_MMIO_WAIT", 1);
    return s_mw != 0;
}

bool is_ram(uint32_t a) { return (a & PSX_NOT_RAM_BITS) == 0; }

bool is_scratchpad(uint32_t a) {
    const uint32_t p = a & PSX_PHYS_MASK;
    return p >= PSX_SCRATCH_BASE && p < PSX_SCRATCH_BASE + PSX_SCRATCH_SIZE;
}

// Cycles of a load by region, for a word, half, byte and LWC2 (the columns of psx_load_kind).
constexpr uint8_t k_ram_wait[4] = {PSX_RAM_LOAD_CYCLES, PSX_RAM_LOAD_CYCLES, PSX_RAM_LOAD_CYCLES, PSX_RAM_LWC2_CYCLES};
constexpr uint8_t k_flat_wait[4] = {2, 2, 2, 1};  // BIOS ROM, expansion 1, anything outside the I/O map's devices
// The I/O map's wait classes, in the order of IoWait.
constexpr uint8_t k_io_wait[][4] = {
    {2, 2, 2, 1},      // Flat
    {3, 3, 3, 2},      // Device: GPU, MDEC, SIO, DMA, root counters, interrupt and memory-control registers
    {26, 14, 8, 25},   // Cdrom
    {38, 18, 18, 37},  // Spu
};
static_assert(std::size(k_io_wait) == size_t(IoWait::Spu) + 1);

// The cycles of a load from each word of the I/O window by kind, built from the map at compile
// time: a timed load of a polled register looks its wait up once, not through row and class.
struct IoLoadWaits {
    uint8_t cycles[(k_io_last - k_io_first + 1) / 4][4];
};
constexpr IoLoadWaits io_load_waits() {
    IoLoadWaits t{};
    for (uint32_t w = 0; w < std::size(t.cycles); ++w)
        for (int kind = 0; kind < 4; ++kind) t.cycles[w][kind] = k_io_wait[size_t(io_row_at(k_io_first + 4 * w).wait)][kind];
    return t;
}
constexpr IoLoadWaits k_io_load_waits = io_load_waits();

bool in_io_window(uint32_t p) { return p >= k_io_first && p <= k_io_last; }

// Cycles of a load of the kind from physical address p of the I/O window.
inline uint32_t io_wait(uint32_t p, int kind) {
    return mmio_wait_on() ? k_io_load_waits.cycles[(p - k_io_first) >> 2][kind] : k_flat_wait[kind];
}

// Cycles of a load of the kind from a, by region (inline for the timed loads; psx_load_region_wait
// for everyone else).
inline uint32_t region_wait(uint32_t a, int kind) {
    if (is_ram(a)) return k_ram_wait[kind];
    if (is_scratchpad(a)) return 0;
    const uint32_t p = a & PSX_PHYS_MASK;
    return in_io_window(p) ? io_wait(p, kind) : k_flat_wait[kind];
}

// RAM loads made through these routines pay the poll-proof cycles; the inline path does not.
void charge_poll_proof(uint32_t a) {
    if (!is_ram(a) || g_ls_replay_active) return;
    if (const uint32_t pp = psx_poll_proof_cycles()) psx_advance_cycles(pp);
}

// Scoreboard and cycles of an out-of-line timed load; the read follows. (The interpreter flushes
// its batch before an access outside RAM: the step's charge then goes into an empty batch.)
void timed_load_charge(CPUState* ctx, uint32_t a, uint32_t rt, uint32_t mask, int kind) {
    if (is_scratchpad(a)) {
        psx_inl_scoreboard_step<true>(ctx, mask);
        psx_inl_load_commit(ctx, rt);
        ctx->pending_load_latency = 0;
        ctx->pending_load_reg = uint8_t(rt);
        return;
    }
    psx_inl_load_timing_after_flush(ctx, rt, mask, region_wait(a, kind));
    charge_poll_proof(a);
}

// A load from the I/O window with nothing to redirect it (no shadow check, no shard recording,
// not KSEG2): the bus's entry and raw reads would only pass it on to the I/O map, so the timed
// loads read the window themselves. The polled device registers come this way.
bool plain_io_load(uint32_t a) {
    return (uint32_t(g_ls_mode) | uint32_t(g_ds_recording)) == 0 && a < PSX_KSEG2_BASE && in_io_window(a & PSX_PHYS_MASK);
}

// The timed load of an I/O register (plain_io_load): its wait from the per-word table, then the
// window's read. (No poll-proof charge: that is for RAM.)
template <int N>
uint32_t timed_io_load(CPUState* ctx, uint32_t a, uint32_t rt, uint32_t mask) {
    constexpr int kind = N == 4 ? PSX_LOAD_WORD : PSX_LOAD_HALF;
    const uint32_t p = a & PSX_PHYS_MASK;
    if (psx_inl_load_delay_on()) psx_inl_load_timing_after_flush(ctx, rt, mask, io_wait(p, kind));
    return N == 4 ? mmio_read32(p) : mmio_read16(p);
}

// Byte and LWC2 reads go straight to RAM unless something watches or redirects the access.
bool direct_ram_read_ok(uint32_t a) {
    return !(g_ls_mode | g_ls_replay_active | g_ds_recording | g_ram_read_watch_active) && g_dma_exec_depth <= 0 &&
           a < PSX_KSEG2_BASE && is_ram(a);
}

}  // namespace

extern "C" {

uint32_t psx_poll_proof_cycles(void) {
    if (s_pp < 0) {
        const int v = psx_switch_int("PSX_POLL_PROOF", 0);
        s_pp = v > 0 ? v : 0;
    }
    return uint32_t(s_pp);
}

int psx_load_delay_enabled(void) {
    if (g_psx_load_delay < 0) g_psx_load_delay = psx_switch_on("PSX_LOAD_DELAY", 1);
    return g_psx_load_delay;
}

void psx_loads_reset_switches(void) {
    g_psx_load_delay = -1;
    s_mw = -1;
    s_pp = -1;
}

uint32_t psx_load_region_wait(uint32_t a, int kind) { return region_wait(a, kind); }

// All cycles are charged before the read, so an I/O read sees the devices after the wait.
uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t a, uint32_t rt, uint32_t mask) {
    if (plain_io_load(a)) return timed_io_load<4>(ctx, a, rt, mask);
    if (psx_inl_load_delay_on()) timed_load_charge(ctx, a, rt, mask, PSX_LOAD_WORD);
    return psx_read_word(a);
}

uint32_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t a, uint32_t rt, uint32_t mask) {
    if (plain_io_load(a)) return timed_io_load<2>(ctx, a, rt, mask);
    if (psx_inl_load_delay_on()) timed_load_charge(ctx, a, rt, mask, PSX_LOAD_HALF);
    return psx_read_half(a);
}

uint32_t psx_cyc_load_byte(CPUState* ctx, uint32_t a, uint32_t rt, uint32_t mask) {
    if (psx_inl_load_delay_on()) timed_load_charge(ctx, a, rt, mask, PSX_LOAD_BYTE);
    return direct_ram_read_ok(a) ? g_psx_ram[a & 0x1FFFFFu] : psx_read_byte(a);
}

uint32_t psx_cyc_load_word_timing_only(CPUState* ctx, uint32_t a, uint32_t rt, uint32_t mask) {
    if (psx_inl_load_delay_on()) timed_load_charge(ctx, a, rt, mask, PSX_LOAD_WORD);
    return 0;
}

uint32_t psx_cyc_lwc2_read(CPUState* ctx, uint32_t a) {
    ctx->load_stall[ctx->stall_slot] = 0;
    ctx->stall_slot = 0;
    if (is_scratchpad(a)) {
        ctx->pending_load_reg = 32;
        ctx->pending_load_latency = 0;
    } else {
        const uint32_t w = psx_load_region_wait(a, PSX_LOAD_LWC2);
        ctx->pending_load_latency = int32_t(w);
        psx_advance_cycles(ctx->last_load_reg == 32 ? w + PSX_LOAD_NOTHING_PENDING_CYCLES : w);
        ctx->pending_load_reg = 32;
        charge_poll_proof(a);
    }
    const uint32_t off = a & 0x1FFFFFu;
    if (!direct_ram_read_ok(a) || off > 0x1FFFFCu) return psx_read_word(a);
    uint32_t v;
    std::memcpy(&v, g_psx_ram + off, 4);
    return v;
}

uint32_t psx_cyc_load_word(CPUState* ctx, uint32_t a, uint32_t rt, uint32_t m) { return psx_inl_cyc_load_word(ctx, a, rt, m); }
uint32_t psx_cyc_load_half(CPUState* ctx, uint32_t a, uint32_t rt, uint32_t m) { return psx_inl_cyc_load_half(ctx, a, rt, m); }
uint32_t psx_lwl(CPUState* ctx, uint32_t a, uint32_t cur, uint32_t rt, uint32_t m) { return psx_inl_lwl(ctx, a, cur, rt, m); }
uint32_t psx_lwr(CPUState* ctx, uint32_t a, uint32_t cur, uint32_t rt, uint32_t m) { return psx_inl_lwr(ctx, a, cur, rt, m); }
void psx_swl(CPUState* ctx, uint32_t a, uint32_t reg) { psx_inl_swl(ctx, a, reg); }
void psx_swr(CPUState* ctx, uint32_t a, uint32_t reg) { psx_inl_swr(ctx, a, reg); }
}
