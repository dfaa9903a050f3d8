// The runtime's hooks into the debug server and the two stores they fill (dispatches to
// addresses without code, BIOS calls). The server is not started in this build, so the poll and
// trace hooks return at once; the stores still record, because the crash report lists them.
#include "diagnostics/debug_hooks.h"

#include <cstdlib>

#include "core/cpu_state.h"
#include "core/exceptions.h"
#include "core/machine_hooks.h"
#include "core/psx_switch.h"
#include "core/store_observers.h"
#include "diagnostics/report_text.h"
#include "diagnostics/ring_util.h"
#include "core/host_state.h"

extern "C" {
// Keeps two histories in the same way: a call is appended to a ring of recent records and also
// tallied in a small open-addressed table, so a rare target stays visible after its ring record
// has been overwritten. The sequence counters run on without wrapping to the ring size; readers
// use them to work out which records are still held. The remaining functions pass polls and
// watched reads to the installed debug table, or hold flags and pointers that other parts read.
uint32_t g_psx_last_fn_entry = 0;
uint32_t g_debug_last_store_pc = 0;
uint32_t g_debug_current_func_addr = 0;
uint64_t g_dispatch_static_hits = 0;
int g_ram_read_watch_active = 0;
int g_debug_write_watch_active = 0;
int g_debug_mmio_trace_active = 0;
CPUState* debug_cpu_ptr = nullptr;

void debug_server_poll(void) {
    // The heartbeat comes first, so the watchdog has been fed before a debug request takes up
    // time.
    starvation_watchdog_heartbeat();
    g_psx_debug->serve();
}

void debug_server_trace_ram_read_watch(uint32_t off, uint32_t value) {
    g_psx_debug->ram_read_watch(off, value);
}

void debug_server_set_cpu(CPUState* ctx) { debug_cpu_ptr = ctx; }
void debug_server_write_watch_set(int on) {
    g_debug_write_watch_active = on ? 1 : 0;
    psx_store_observer_set(PSX_STORE_OBS_WRITE_WATCH, on != 0);
}
// Returns 0 while no context is set, so recorders can call it before the machine exists.
uint32_t debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[PSX_REG_RA] : 0; }
uint32_t debug_guest_sp(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[PSX_REG_SP] : 0; }
}

namespace {

constexpr uint32_t kRingSize = 65536;  // both stores; record n lives in slot n mod kRingSize

// Allocated at the first record (large rings are allocated on first use).
psx_unknown_dispatch_rec* s_unknown_ring = nullptr;
// Total ever recorded and also the number of the next record. It advances only once the ring
// exists, so a null ring means 0.
uint64_t s_unknown_seq = 0;
// Emptiness is decided by count, not phys: address 0 can be a target, and a taken slot keeps its
// old phys beside a count of 0.
struct UnknownSlot {
    uint32_t phys;  // 0: empty
    uint64_t count;
};
UnknownSlot s_unknown_unique[1024];
int s_unknown_unique_count = 0;

psx_bioscall_rec* s_bioscall_ring = nullptr;
uint64_t s_bioscall_seq = 0;
struct BioscallSlot {
    uint32_t table, index;
    uint64_t count;  // 0: empty
};
BioscallSlot s_bioscall_unique[2048];
int s_bioscall_unique_count = 0;

int s_fmv_quiet = 0;
int s_fmv_quiet_allowed = -1;  // -1: PSX_DEBUG_FMV_QUIET not read yet

uint32_t frame32() { return uint32_t(host_frame_count()); }

// Counts a target in the table of distinct targets: linear probing from its home slot; when every
// slot holds another target it is not counted.
void count_unknown_target(uint32_t phys) {
    for (uint32_t k = 0; k < 1024; ++k) {
        // Drops the two low address bits, so neighbouring instruction words get neighbouring
        // homes. Targets 0x1000 and 0x2000 both start at slot 0 (1024 and 2048 mod 1024);
        // whichever comes second goes to slot 1.
        UnknownSlot& s = s_unknown_unique[(phys / 4 + k) % 1024];
        if (s.phys == phys && s.count) {
            ++s.count;
            return;
        }
        if (s.count == 0) {
            s = {phys, 1};
            ++s_unknown_unique_count;
            return;
        }
    }
}

}  // namespace

extern "C" {

// Nothing records these yet: every trace hook returns at once.
void debug_server_wait_if_paused(void) {}
void debug_server_trace_dispatch(uint32_t) {}
void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, uint8_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint8_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint8_t) {}
void debug_server_log_thread_event(int, CPUState*, uint32_t, uint32_t, uint32_t) {}
void debug_server_log_restore_event(int, uint32_t, uint32_t) {}
void debug_server_log_sio_write(uint32_t, uint32_t, int) {}

void debug_server_log_call_entry_fn(uint32_t addr) { g_psx_last_fn_entry = addr; }

void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
    // When the ring cannot be allocated, the call is neither numbered nor tallied.
    if (!vx::debug::ring_alloc(s_unknown_ring, kRingSize, "unknown-dispatch")) return;
    const uint64_t n = s_unknown_seq++;
    // Filled by position: reordering the fields of psx_unknown_dispatch_rec would silently shift
    // the values.
    s_unknown_ring[n % kRingSize] = {n, addr, phys, ra, a0, a1, frame32()};
    count_unknown_target(phys);
}

// Leaves phys and the distinct-target total as they were; the total is computed afresh by the
// rebuild.
void crash_trace_unknown_unique_take(int slot) {
    if (slot >= 0 && slot < 1024) s_unknown_unique[slot].count = 0;
}

void crash_trace_unknown_unique_rebuild(void) {
    for (UnknownSlot& s : s_unknown_unique) s = {};
    s_unknown_unique_count = 0;
    if (!s_unknown_ring) return;
    // Limits the walk to records not yet overwritten. After 70,000 records, kept is 65,536 and n
    // runs from 4,464 to 69,999; after 3, it runs from 0 to 2, where subtracting the full ring
    // size would wrap below zero.
    const uint64_t kept = s_unknown_seq < kRingSize ? s_unknown_seq : kRingSize;
    for (uint64_t n = s_unknown_seq - kept; n < s_unknown_seq; ++n) count_unknown_target(s_unknown_ring[n % kRingSize].phys);
}

// Compare out->seq with n to detect an overwritten record: once record 65,541 is stored, asking
// for 5 returns that one.
void crash_trace_unknown_get(uint64_t n, psx_unknown_dispatch_rec* out) {
    if (!out) return;
    if (s_unknown_ring) *out = s_unknown_ring[n % kRingSize];
    else *out = {};
}

uint64_t crash_trace_unknown_seq_get(void) { return s_unknown_seq; }
int crash_trace_unknown_unique_count(void) { return s_unknown_unique_count; }

// Filled slots lie scattered by address, so a reader must walk all 1,024 positions and skip those
// returning 0; the distinct-target total is no upper bound for slot.
int crash_trace_unknown_unique_get(int slot, uint32_t* phys, uint64_t* count) {
    if (slot < 0 || slot >= 1024 || s_unknown_unique[slot].count == 0) return 0;
    if (phys) *phys = s_unknown_unique[slot].phys;
    if (count) *count = s_unknown_unique[slot].count;
    return 1;
}

uint64_t crash_trace_dispatch_seq_get(void) { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint32_t) { return 0; }

void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra) {
    if (!vx::debug::ring_alloc(s_bioscall_ring, kRingSize, "BIOS-call")) return;
    const uint64_t n = s_bioscall_seq++;
    s_bioscall_ring[n % kRingSize] = {n,  table, index, func, a0, a1, a2, a3, ra, g_debug_current_func_addr,
                                      frame32(), uint8_t(psx_get_in_exception() ? 1 : 0)};
    // The multiplication wraps modulo 2^32 and spreads consecutive function numbers. Table 0xA0
    // with index 0 starts at slot 40, with index 1 at slot 409.
    const uint32_t h = (table / 4) ^ (index * 0x9E3779B1u);
    for (uint32_t k = 0; k < 2048; ++k) {
        BioscallSlot& s = s_bioscall_unique[(h + k) % 2048];
        // Slots of this table are never emptied, so the first empty one proves the pair is not
        // stored further along. With all 2,048 taken, a new pair goes uncounted, though its ring
        // record is kept.
        if (s.count == 0) {
            s = {table, index, 1};
            ++s_bioscall_unique_count;
            return;
        }
        if (s.table == table && s.index == index) {
            ++s.count;
            return;
        }
    }
}

uint64_t debug_bioscall_seq_get(void) { return s_bioscall_seq; }

void debug_bioscall_get(uint64_t n, psx_bioscall_rec* out) {
    if (!out) return;
    if (s_bioscall_ring) *out = s_bioscall_ring[n % kRingSize];
    else *out = {};
}

int debug_bioscall_unique_count(void) { return s_bioscall_unique_count; }

int debug_bioscall_unique_get(int slot, uint32_t* table, uint32_t* index, uint64_t* count) {
    if (slot < 0 || slot >= 2048 || s_bioscall_unique[slot].count == 0) return 0;
    if (table) *table = s_bioscall_unique[slot].table;
    if (index) *index = s_bioscall_unique[slot].index;
    if (count) *count = s_bioscall_unique[slot].count;
    return 1;
}

// Returns string literals, which the caller must not free. Numbers in the gaps, such as 14 to 19,
// give "unknown".
const char* thread_kind_name(int kind) {
    switch (kind) {
    case 1: return "save";
    case 2: return "restore";
    case 3: return "change_enter";
    case 4: return "invalid";
    case 5: return "same";
    case 6: return "inactive_current";
    case 7: return "target_missing";
    case 8: return "switch_to";
    case 9: return "switch_back";
    case 10: return "fiber_entry";
    case 11: return "fiber_done";
    case 12: return "fiber_return_restore";
    case 13: return "fiber_dispatch_exit";
    case 20: return "syscall3_enter";
    case 24: return "syscall3_enter_in_exc";
    case 26: return "fiber_dispatch_exit_in_exc";
    case 30: return "inexc_switch_escape";
    case 31: return "inexc_switch_defer";
    case 32: return "deferred_switch_escape";
    case 33: return "deferred_switch_stale";
    default: return "unknown";
    }
}

void debug_server_set_fmv_quiet(int flag) {
    // The switch is read on the first call, even one with flag 0, and the answer is kept for the
    // rest of the run.
    if (s_fmv_quiet_allowed < 0) {
        s_fmv_quiet_allowed = psx_switch_on("PSX_DEBUG_FMV_QUIET", 1);
    }
    s_fmv_quiet = (flag && s_fmv_quiet_allowed) ? 1 : 0;
}

int debug_server_fmv_quiet(void) { return s_fmv_quiet ? 1 : 0; }

int ce_profile_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    vx::debug::FixedText t(buf, size);
    t.put("{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,")
        .put("\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}");
    // Truncated JSON would not parse, so the buffer becomes an empty string and the length 0.
    if (t.overflowed()) {
        buf[0] = 0;
        return 0;
    }
    return int(t.size());
}
}
