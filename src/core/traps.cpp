// Traps of guest code that cannot be translated into plain host code, the handling of jumps to
// targets without code, and the call-bail ledger.
#include "core/traps.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/cpu_state.h"
#include "core/exceptions.h"
#include "core/exec_state.h"
#include "core/psx_sched.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_switch.h"
#include "diagnostics/crash_trace.h"
#include "diagnostics/debug_hooks.h"
#include "core/host_state.h"
#include "platform/host_paths.h"

extern "C" {
// Turns guest traps and jumps without code into one of three outcomes: a program counter to
// continue from, a nested run of the kernel's handler, or a final report that ends the program.
// Fatal paths build their text in a fixed buffer and hand it to fatal_text, which goes through
// trap_crash. A jump target is first checked for special addresses, then tried as a jump stub, and
// only then recorded as unknown. Separately, bailed calls are counted in a fixed hash table, and
// the first one is latched with its circumstances.
int g_psx_call_bail = 0;
uint64_t g_psx_bail_first = 0, g_psx_bail_resolved = 0, g_psx_bail_flattened = 0, g_psx_bail_anomaly = 0;
uint32_t g_bail_first_frame = 0, g_bail_first_wild_pc = 0, g_bail_first_site_ra = 0, g_bail_first_in_exc = 0;
static uint32_t g_bail_first_guest_sp = 0, g_bail_first_site_sp = 0;
uint32_t g_ra_tw_latched = 0, g_ra_tw_site = 0, g_ra_tw_prev_ra = 0, g_ra_tw_pc = 0, g_ra_tw_frame = 0,
         g_ra_tw_in_exc = 0, g_ra_tw_sp = 0;
}

namespace {

int s_syscall_nesting = 0;  // Syscall exceptions whose handler dispatch is still running
// Both describe the outermost nested syscall and keep their last values after the nesting has
// returned to 0.
uint32_t s_syscall_first_code = 0, s_syscall_first_pc = 0;

// -1 means the switch has not been read yet; fail_fast reads it once and keeps the answer.
int s_fail_fast = -1;

// One distinct pair of call site and wild target. The stack pointers and the frame are those of
// the first hit; later hits only raise the count.
struct BailEntry {
    uint32_t site_ra;
    uint32_t wild_pc;
    uint32_t site_sp;
    uint32_t guest_sp;
    uint64_t count;
    uint32_t frame;
    // Marks the slot as taken, because zero is a possible value for either key and so cannot mark
    // a free one.
    uint8_t used;
};
// Open-addressed table whose size must stay a power of two, as the slot index is masked with 1023.
// Entries are not removed, so a probe may stop at the first free slot.
BailEntry s_bail_ledger[1024];
int s_bail_unique = 0;
bool s_bail_first_latched = false;

bool fail_fast() {
    if (s_fail_fast < 0) s_fail_fast = psx_switch_on("PSX_FAIL_FAST_UNKNOWN_DISPATCH", 1);
    return s_fail_fast == 1;
}

// Writes the crash file first. The stderr line and the exit are reached only if trap_crash
// returns, and the exit keeps the noreturn promise in that case.
[[noreturn]] void fatal_text(const char* text) {
    trap_crash(text);
    std::fprintf(stderr, "%s\n", text);
    std::exit(1);
}

// Appends printf output to a fixed buffer, never past its end.
struct TextBuf {
    char* buf;
    size_t cap;
    // Stays at or below cap - 1, so the terminating zero always has room.
    size_t len = 0;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (len + 1 >= cap) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, cap - len, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, not the length it wrote. With cap 96 and len 90,
        // a 20-character piece is cut after 5 characters and len becomes 95, after which add does
        // nothing.
        if (n > 0) len = (len + size_t(n) < cap) ? len + size_t(n) : cap - 1;
    }
    // Lets the loops stop while 128 bytes are still free, leaving room for a closing line or
    // heading instead of cutting an entry in half.
    bool nearly_full() const { return len + 128 >= cap; }
};

// Reports a target that is not word-aligned, with the registers, the latest dispatches and the
// places in RAM where the value is stored, which can show where a bad pointer was loaded from.
[[noreturn]] void misaligned_report(CPUState* ctx, uint32_t target, uint32_t phys) {
    // Static so that 16 KB need not fit on the host stack at the moment of a crash.
    static char text[16384];
    TextBuf t{text, sizeof text};
    const uint32_t* r = ctx->gpr;
    t.add("DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
          "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
          "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
          "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
          target, target & ~3u, phys, ctx->pc, r[31], r[25], r[2], r[4], r[5], r[6], r[7],
          ctx->cop0[PSX_COP0_EPC], ctx->cop0[PSX_COP0_SR], ctx->cop0[PSX_COP0_CAUSE]);
    const uint64_t total = crash_trace_dispatch_seq_get();
    // Prints the tail oldest first. With 100 dispatches in total, n is 32 and the loop asks for
    // numbers 68 to 99; with 5, it asks for 0 to 4.
    const int n = total < 32 ? int(total) : 32;
    t.add("\n  dispatch_tail (last %d of %llu):\n", n, static_cast<unsigned long long>(total));
    for (int i = 0; i < n && !t.nearly_full(); ++i)
        t.add("    [%3d] 0x%08X\n", i, crash_trace_dispatch_ring_get(uint32_t(total - uint64_t(n) + uint64_t(i))));
    const uint8_t* ram = memory_get_ram_ptr();
    // The aligned form is searched too, since the stored pointer may differ from the target in its
    // low two bits.
    for (uint32_t value : {target, target & ~3u}) {
        t.add("\n  RAM scan for 0x%08X:\n", value);
        int found = 0;
        // Only word-aligned positions are compared, and 16 hits per value are enough, so a common
        // value cannot fill the report.
        for (uint32_t off = 0; off < PSX_RAM_SIZE && found < 16 && !t.nearly_full(); off += 4) {
            uint32_t w;
            std::memcpy(&w, ram + off, 4);
            if (w == value) {
                t.add("    RAM[0x%08X] = 0x%08X\n", 0x80000000u + off, w);
                ++found;
            }
        }
        if (!found) t.add("    (not found in 2MB PSX RAM)\n");
    }
    // Sent to stderr and flushed before fatal_text, whose halt may not come back to print it.
    std::fputs(text, stderr);
    std::fflush(stderr);
    fatal_text(text);
}

constexpr uint32_t op_of(uint32_t w) { return w >> 26; }
constexpr uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
constexpr uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
constexpr uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
// Sign-extends the low half as MIPS immediates need: 0xFFF0 becomes 0xFFFFFFF0, so adding it
// subtracts 16.
constexpr uint32_t sext16(uint32_t w) { return uint32_t(int32_t(int16_t(w & 0xFFFF))); }
// JR is opcode 0 with function code 8; the register holding the target is in the rs field.
constexpr bool is_jr(uint32_t w) { return op_of(w) == 0 && (w & 0x3F) == 8; }
constexpr bool is_jr_of(uint32_t w, uint32_t r) { return is_jr(w) && rs_of(w) == r; }

// Small jump stubs that code without a translation is made of; sets ctx->pc and answers true
// when the stub at `at` is one of them.
bool decode_stub(CPUState* ctx, uint32_t at) {
    const uint32_t w0 = ctx->read_word(at), w1 = ctx->read_word(at + 4), w2 = ctx->read_word(at + 8);
    // J replaces the low 28 bits and keeps the top four of the stub's address. At 0x80000100, the
    // word 0x08004000 gives 0x80010000.
    if (op_of(w0) == 2) {
        ctx->pc = (at & 0xF0000000u) | ((w0 << 2) & 0x0FFFFFFCu);
        return true;
    }
    if (is_jr(w0)) {
        ctx->pc = ctx->gpr[rs_of(w0)];
        return true;
    }
    // A small constant loaded from register 0, then a JR through that same register, as in the
    // usual BIOS call stubs: 0x240A00A0 followed by JR $t2 continues at 0xA0.
    if (op_of(w0) == 9 && rs_of(w0) == 0 && is_jr_of(w1, rt_of(w0))) {
        ctx->pc = sext16(w0);
        // The word after the JR is its delay slot and runs before the target does, so a constant
        // loaded there must reach its register. Register 0 is skipped because it must stay zero.
        if (op_of(w2) == 9 && rs_of(w2) == 0 && rt_of(w2) != 0) ctx->gpr[rt_of(w2)] = sext16(w2);
        return true;
    }
    // LUI starts a 32-bit address. The next instruction must complete it in the same register,
    // otherwise the value jumped to is not known here.
    if (op_of(w0) == 0xF) {
        const uint32_t rt = rt_of(w0);
        const bool addiu = op_of(w1) == 9, ori = op_of(w1) == 0xD;
        if ((!addiu && !ori) || rs_of(w1) != rt || rt_of(w1) != rt) return false;
        // ADDIU sign-extends its half and ORI does not. LUI 0x8002 with low half 0x8000 gives
        // 0x80018000 through ADDIU but 0x80028000 through ORI.
        const uint32_t value = addiu ? (w0 << 16) + sext16(w1) : (w0 << 16) | (w1 & 0xFFFF);
        if (is_jr(w2)) {
            if (rs_of(w2) != rt) return false;
            ctx->pc = value;
            return true;
        }
        // Table jump: SLL rd, ri, 2; ADDU rt, rt, rd; LW rt, off(rt); JR rt (or NOP; JR rt).
        const uint32_t w3 = ctx->read_word(at + 12), w4 = ctx->read_word(at + 16), w5 = ctx->read_word(at + 20);
        // The shift by 2 turns the index into a byte offset of a table of words, which is why the
        // load below multiplies the index register by 4.
        const bool sll = op_of(w2) == 0 && (w2 & 0x3F) == 0 && ((w2 >> 6) & 31) == 2 && rs_of(w2) == 0;
        const uint32_t rd = rd_of(w2), ri = rt_of(w2);
        const bool add = op_of(w3) == 0 && ((w3 & 0x3F) == 0x21 || (w3 & 0x3F) == 0x20) && rs_of(w3) == rt &&
                         rt_of(w3) == rd && rd_of(w3) == rt;
        const bool lw = op_of(w4) == 0x23 && rs_of(w4) == rt && rt_of(w4) == rt;
        const bool jr = is_jr_of(w5, rt) || (w5 == 0 && is_jr_of(ctx->read_word(at + 24), rt));
        if (!sll || !add || !lw || !jr) return false;
        // With base 0x80010000, load offset 0x10 and index 3, the target is read from 0x8001001C.
        // Only pc is set; the stub's scratch registers keep their old values.
        ctx->pc = ctx->read_word(value + sext16(w4) + 4 * ctx->gpr[ri]);
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

void trap_crash(const char* text) {
    // Replaced whole, never through a link planted at the name.
    vx::platform::AtomicFile f;
    // Each step runs only if the one before succeeded, so an incomplete text is not committed. The
    // halt follows either way.
    if (f.open("psx_crash.txt") && f.write(text, std::strlen(text)) && f.write("\n", 1)) f.commit();
    psx_fatal_halt(text);
}

uint32_t traps_parity_rw(CPUState* ctx, uint32_t addr) { return ctx->read_word(addr); }

int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != PSX_EXC_RETURN_SENTINEL; }

int psx_syscall_nesting(uint32_t* first_code, uint32_t* first_pc) {
    if (first_code) *first_code = s_syscall_first_code;
    if (first_pc) *first_pc = s_syscall_first_pc;
    return s_syscall_nesting;
}

// Serves a0 values 1 to 3 directly and raises a real syscall exception for the others. For 1 and 2
// it returns 0 with pc 0 and the reason in g_pc0_reason; it returns 1 once a dispatched kernel
// handler has come back.
int psx_syscall(CPUState* ctx, uint32_t) {
    uint32_t& sr = ctx->cop0[PSX_COP0_SR];
    switch (ctx->gpr[PSX_REG_A0]) {
        case 1:  // enter critical section: v0 = whether interrupts were enabled
            ctx->gpr[PSX_REG_V0] = sr & 1;
            sr &= ~1u;
            g_pc0_reason = 3;
            ctx->pc = 0;
            return 0;
        case 2:  // exit critical section
            // Sets the current interrupt enable, bit 0, together with bit 10, the mask bit of the
            // hardware interrupt line.
            sr |= 0x401u;
            ctx->gpr[PSX_REG_V0] = 0;
            g_pc0_reason = 3;
            ctx->pc = 0;
            return 0;
        case 3:
            return psx_sched_change_thread(ctx);
        default:
            break;
    }
    // A zero word at the RAM vector means no kernel handler is installed, so entering the
    // exception would run nothing useful.
    if (ctx->read_word(0x80000080u) == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "SYSCALL %u with no handler @ PC=0x%08X", ctx->gpr[PSX_REG_A0], ctx->pc);
        fatal_text(text);
    }
    ctx->cop0[PSX_COP0_EPC] = ctx->pc;
    // Clears the exception code in bits 2 to 6 and stores 8, the syscall code, shifted left by 2.
    // The other Cause bits are kept.
    ctx->cop0[PSX_COP0_CAUSE] = (ctx->cop0[PSX_COP0_CAUSE] & ~0x7Cu) | 0x20u;
    sr = psx_sr_push_mode(sr);
    // The kernel's handler runs as a nested dispatch that ends only when the guest runs out of
    // code; remember the call so that a runaway nesting is reported with its cause.
    if (s_syscall_nesting++ == 0) {
        s_syscall_first_code = ctx->gpr[PSX_REG_A0];
        s_syscall_first_pc = ctx->pc;
    }
    // Bit 22 of the status register selects the boot ROM's exception vector instead of the one in
    // RAM.
    psx_dispatch(ctx, (sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u);
    --s_syscall_nesting;
    return 1;
}

void psx_break(CPUState*, uint32_t code, uint32_t pc) {
    char text[96];
    std::snprintf(text, sizeof text, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    fatal_text(text);
}

void psx_arith_overflow(CPUState* ctx) {
    char text[64];
    std::snprintf(text, sizeof text, "OVERFLOW @ PC=0x%08X", ctx->pc);
    fatal_text(text);
}

void psx_unaligned_access(CPUState* ctx, uint32_t addr, uint32_t pc) {
    char text[1024];
    TextBuf t{text, sizeof text};
    const uint32_t* r = ctx->gpr;
    t.add("ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
          "  Callback table at 0x800DFEE0:",
          addr, pc, r[31], r[2], r[4], r[25], 1);
    // Reads eleven words, 0x800DFEE0 to 0x800DFF08; the mask word printed next lies directly after
    // them.
    for (int i = 0; i < 11; ++i) t.add(" [%d]=0x%08X", i, ctx->read_word(0x800DFEE0u + 4u * uint32_t(i)));
    t.add("\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X", ctx->read_word(0x800DFF0Cu), r[16], r[17], r[18]);
    fatal_text(text);
}

void psx_unknown_dispatch_reset_switch(void) { s_fail_fast = -1; }

void psx_unknown_dispatch(CPUState* ctx, uint32_t target, uint32_t phys) {
    if (target == 0) {
        g_pc0_reason = 4;
        ctx->pc = 0;
        return;
    }
    uint32_t at = target;
    if (target == PSX_EXC_RETURN_SENTINEL) {
        if (psx_get_in_exception()) {
            // Cleared before the jump out of the exception, since nothing after that call can be
            // relied on to run.
            ctx->pc = 0;
            psx_exception_longjmp();
        }
        ++g_sentinel_reach_traps;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        // Outside an exception, a pending resume address takes over and the guest continues there.
        if (g_async_rfe_resume_pc) {
            ++g_async_rfe_fire_count;
            ctx->pc = g_async_rfe_resume_pc;
            return;
        }
        if (phys == 0xE10) {
            ctx->pc = 0;
            return;
        }
    } else if ((phys & 0x1FFFFFFFu) == 0xE10) {
        // The mask drops the segment bits, so 0x80000E10 and 0xA0000E10 are both matched here.
        ctx->pc = 0;
        return;
    } else if (target & 3) {
        misaligned_report(ctx, target, phys);
    }
    // Stubs are tried before recording, so a target that decodes leaves no unknown-dispatch record
    // and works the same with fail-fast on or off.
    if (decode_stub(ctx, at)) return;

    psx_unknown_dispatch_record(target, phys, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5]);
    // With the switch off the target has still been recorded, and the caller sees pc 0 with reason
    // 4, just as for a jump to 0.
    if (!fail_fast()) {
        g_pc0_reason = 4;
        ctx->pc = 0;
        return;
    }
    psx_crash_trace_dump("fail_fast_unknown_dispatch", nullptr);
    char text[512];
    std::snprintf(text, sizeof text,
                  "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \xE2\x80\x94 "
                  "see psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it \xE2\x80\x94 "
                  "recompiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log "
                  "instead)\n",
                  target, phys, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5]);
    fatal_text(text);
}

void psx_bail_record(uint32_t ra, uint32_t site_sp, uint32_t wild, uint32_t guest_sp) {
    if (!s_bail_first_latched) {
        s_bail_first_latched = true;
        g_bail_first_frame = uint32_t(host_frame_count());
        g_bail_first_guest_sp = guest_sp;
        g_bail_first_site_sp = site_sp;
        g_bail_first_wild_pc = wild;
        g_bail_first_site_ra = ra;
        g_bail_first_in_exc = uint32_t(psx_get_in_exception());
    }
    // Mixes both keys into a home slot, then tries 16 slots with wraparound: from 1020 it goes to
    // 1023 and on from 0 to 11.
    const uint32_t h = ((ra * 0x9E3779B1u) ^ (wild * 0x9E37u)) & 1023u;
    for (uint32_t i = 0; i < 16; ++i) {
        BailEntry& e = s_bail_ledger[(h + i) & 1023u];
        if (!e.used) {
            e = {ra, wild, site_sp, guest_sp, 1, uint32_t(host_frame_count()), 1};
            ++s_bail_unique;
            return;
        }
        if (e.site_ra == ra && e.wild_pc == wild) {
            ++e.count;
            return;
        }
    }
    // All 16 slots belong to other pairs, so the hit is added to the home slot's entry and the
    // number of unique pairs stays as it is.
    ++s_bail_ledger[h].count;
}

// Reports the pair with the highest count, the lowest slot winning a tie. An empty ledger gives
// zeros, and null outputs are skipped.
void psx_bail_ledger_top(uint32_t* ra, uint32_t* wild, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* count,
                         int* unique) {
    const BailEntry* top = nullptr;
    for (const BailEntry& e : s_bail_ledger)
        if (e.used && (!top || e.count > top->count)) top = &e;
    if (ra) *ra = top ? top->site_ra : 0;
    if (wild) *wild = top ? top->wild_pc : 0;
    if (site_sp) *site_sp = top ? top->site_sp : 0;
    if (guest_sp) *guest_sp = top ? top->guest_sp : 0;
    if (count) *count = top ? top->count : 0;
    if (unique) *unique = s_bail_unique;
}

void psx_ra_tripwire(CPUState* ctx, uint32_t prev_ra, uint32_t pc, uint32_t site) {
    // Only the change to 1 counts: a previous value of 1 means the register was already bad before
    // this site. Once latched, later changes leave the record alone.
    if (g_ra_tw_latched || !ctx || ctx->gpr[PSX_REG_RA] != 1 || prev_ra == 1) return;
    g_ra_tw_latched = 1;
    g_ra_tw_site = site;
    g_ra_tw_prev_ra = prev_ra;
    g_ra_tw_pc = pc;
    g_ra_tw_frame = uint32_t(host_frame_count());
    g_ra_tw_in_exc = uint32_t(psx_get_in_exception());
    g_ra_tw_sp = ctx->gpr[PSX_REG_SP];
}
}
