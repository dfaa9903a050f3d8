// The interpreter's exported entry points and state: the one-instruction API that the precise
// slices, the shadow check and the delay slots use (exec_one_fetched and its kin), the hooks the
// core calls back (unsupported instructions, address errors, a software interrupt after MTC0), the
// decode cache, and the execution tags and statistics other subsystems read. The dispatch fallback
// that decides what runs where is interp/dirty_ram_interp.cpp; how a run proceeds is
// interp/interp_run.cpp.
#include "interp/dirty_ram_interp.h"

#include <cstring>

#include "core/dirty_ram.h"
#include "core/exceptions.h"
#include "interp/interp_core.h"
#include "interp/interp_run.h"
#include "platform/host_memory.h"

extern "C" {
int g_mixed_depth = 0;
uint32_t g_dirty_interp_chain_target = 0;

int g_unsupported_seen = 0;
uint32_t g_unsupported_pc = 0;
uint32_t g_unsupported_insn = 0;
const char* g_unsupported_reason = nullptr;

uint64_t g_dirty_ram_aborts = 0, g_dirty_ram_insns_run = 0, g_dirty_ram_blocks_run = 0, g_dirty_ram_native_handoffs = 0,
         g_dirty_ram_guard_yields = 0, g_dirty_window_dispatches = 0, g_dirty_pump_count = 0,
         g_dirty_pump_max_gap_insns = 0, g_dirty_ram_unsupported_midblock = 0, g_pczero_count = 0;
const char* g_dirty_ram_last_unsupported_reason = nullptr;
uint32_t g_dirty_ram_last_unsupported_insn = 0, g_dirty_ram_last_unsupported_pc = 0,
         g_dirty_ram_last_unsupported_insns = 0, g_dirty_ram_last_unsupported_entry = 0,
         g_dirty_ram_last_unsupported_entry_ra = 0, g_dirty_ram_last_unsupported_entry_sp = 0;
int g_pczero_latched = 0;
uint32_t g_pczero_addr = 0, g_pczero_ra = 0, g_pczero_in_exc = 0, g_pczero_async_rfe = 0, g_pczero_dirty_safe = 0;
int g_nl_exit_code = 0;
}

namespace vx_interp {
PendingLoad delayed_load = {0, 0, 0, 0};
DecodedOp decode_cache[PSX_RAM_SIZE / 4];
bool pc_table_used = false;

int unsupported(uint32_t pc, uint32_t w, const char* reason) {
    ++g_dirty_ram_aborts;
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = w;
    g_unsupported_reason = reason;
    return 1;
}

int address_error(CPUState* ctx, uint32_t pc, uint32_t addr, uint32_t code) {
    uint32_t* c = ctx->cop0;
    const uint32_t sr = c[PSX_COP0_SR];
    c[PSX_COP0_BADVADDR] = addr;
    c[PSX_COP0_EPC] = pc;
    c[PSX_COP0_CAUSE] = (c[PSX_COP0_CAUSE] & 0x7FFFFF83u) | (code << 2);
    c[PSX_COP0_SR] = psx_sr_push_mode(sr);
    ctx->pc = (sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
    return 1;
}

int software_interrupt_after_mtc0(CPUState* ctx, uint32_t pc) {
    ctx->pc = pc + 4;
    g_dirty_safe_resume_pc = pc + 4;
    psx_check_interrupts(ctx);
    g_dirty_safe_resume_pc = 0;
    return ctx->pc != pc + 4;
}

}  // namespace vx_interp

using namespace vx_interp;

extern "C" {

uint32_t fetch_word(uint32_t phys) { return ram_word(g_psx_ram, phys); }

int exec_one_fetched_inner(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t* next) {
    SingleStep pol;
    return core(ctx, pc, decode(word), next, pol);
}

int exec_one_fetched(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t* next) {
    return exec_fetched(ctx, pc, decode(word), next);
}

void exec_delay_slot(CPUState* ctx, uint32_t slot_pc) {
    const uint32_t w = ram_word(g_psx_ram, slot_pc);
    const uint32_t op = w >> 26;
    if ((op >= 1 && op <= 7) || (op == 0 && ((w & 63) == 8 || (w & 63) == 9))) {
        unsupported(slot_pc, w, "control-transfer in delay slot");
        return;
    }
    uint32_t scratch;
    const vx_interp::DecodedOp& d = decoded_op(w, slot_pc);
    if (in_delay_region(slot_pc)) exec_fetched(ctx, slot_pc, d, &scratch);
    else exec_fetched<true>(ctx, slot_pc, d, &scratch);
    ++g_dirty_ram_insns_run;
}

int dirty_ram_word_looks_decodable(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op == 0) {
        const uint32_t f = w & 63;
        return f == 0 || f == 2 || f == 3 || f == 4 || f == 6 || f == 7 || f == 8 || f == 9 || f == 12 || f == 13 ||
               (f >= 16 && f <= 19) || (f >= 24 && f <= 27) || (f >= 32 && f <= 39) || f == 42 || f == 43;
    }
    if (op == 1) {
        const uint32_t rt = (w >> 16) & 31;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    return (op >= 2 && op <= 16) || op == 18 || (op >= 32 && op <= 38) || (op >= 40 && op <= 43) || op == 46 ||
           op == 48 || op == 50 || op == 56 || op == 58;
}


void dirty_ram_ld_delay_flush(CPUState* ctx) {
    if (delayed_load.armed) ld_commit(ctx);
}

void dirty_ram_ld_delay_discard(void) { delayed_load = {0, 0, 0, 0}; }

void dirty_ram_interp_reset_for_boot(void) {
    // Handed back rather than written: only the pages of code the guest runs become resident.
    vx::platform::zero_fill(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    ++g_dirty_ram_exec_clears;  // compiled blocks see the cleared bits
    vx::platform::zero_fill(g_dirty_ram_dispatch_pc_bitmap, sizeof g_dirty_ram_dispatch_pc_bitmap);
    if (pc_table_used) std::memset(g_dirty_ram_pc_table, 0, sizeof g_dirty_ram_pc_table);
    pc_table_used = false;
}
}
