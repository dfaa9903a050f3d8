// The timed executor: compiled blocks whose timing was worked out ahead run through threaded
// handlers that make no cycle step of their own, linked block to block across plain transfers,
// or as generated host code where there is some (interp/jit_x64.h).
#include "interp/interp_run_shared.h"

namespace vx_interp_run {

template <bool kHigh, bool kInText>
void Run<kHigh, kInText>::gte_operation(CPUState* ctx, const vx_interp::DecodedOp& d) {
    const uint32_t* const r = ctx->gpr;
    if (d.word & (1u << 25))
        gte_execute(ctx, d.word & 0x1FFFFFFu);
    else if (d.rs == 4)
        gte_write_data(ctx, d.rd, r[d.rt]);
    else
        gte_write_ctrl(ctx, d.rd, r[d.rt]);
}

template <bool kHigh, bool kInText>
void Run<kHigh, kInText>::thread_timed(vx_interp::Block& b, const void* const* timed, const void* const* const* alu,
                                     const void* const* const* alu_acc, const void* const* branch_rs,
                                     const void* const* branch_rt) {
    using namespace vx_interp;
    uint32_t held = 0;  // the register whose value acc holds (0: none)
    BlockOp* prev = nullptr;  // the operation before, when arithmetic
    uint32_t prev_from = FROM_REGS;
    for (uint32_t i = 0; i <= b.last; ++i) {
        BlockOp& o = b.ops[i];
        const uint8_t h = o.handler;
        o.timed = timed[h];
        if (h >= H_SLL && h <= H_LUI) {
            const uint32_t k = h - H_SLL;
            const bool writes_rt = h >= H_ADDIU;
            uint32_t from = FROM_REGS;
            if (held != 0 && o.d.rs == held) from = FROM_ACC_RS;
            else if (held != 0 && o.d.rt == held && alu[FROM_ACC_RT][k]) from = FROM_ACC_RT;
            o.timed = alu[from][k];
            const uint32_t dst = writes_rt ? o.d.rt : o.d.rd;  // never r0: such operations are H_STEP_ONLY
            // The operation before wrote dst, and this one reads it from acc or not at all (an
            // operation writing rd reads rt too).
            if (prev != nullptr && held == dst && !(from == FROM_ACC_RS && !writes_rt && o.d.rt == held))
                prev->timed = alu_acc[prev_from][prev->handler - H_SLL];
            held = dst;
            prev = &o;
            prev_from = from;
            continue;
        }
        prev = nullptr;
        if (h >= H_BEQ && h <= H_BGEZ) {
            const uint32_t k = h - H_BEQ;
            if (held != 0 && o.d.rs == held) o.timed = branch_rs[k];
            else if (held != 0 && o.d.rt == held && branch_rt[k]) o.timed = branch_rt[k];
        } else if (is_timed_load(h)) {
            held = o.d.rt;
        } else if (h == H_MFHI || h == H_MFLO) {
            held = o.d.rd;
        } else if (!(h == H_STEP_ONLY || h == H_J || h == H_JR || h == H_SW || h == H_SH || h == H_SB ||
                     h == H_SEGMENT)) {
            held = 0;
        }
    }
    b.threaded = jit_first_segment_pays(b) ? Block::THREADED_LONG : Block::THREADED;
    b.timing.link_id = b.timing.entry_id;
    ++link_gen;
}

template <bool kHigh, bool kInText>
template <bool kMarking>
__attribute__((noinline, optimize("no-gcse"))) auto Run<kHigh, kInText>::run_timed(L& loop, vx_interp::Block*& b_io,
                                                                         const vx_interp::BlockOp*& op_io,
                                                                         Transfer& t_io, QuietPolls& polls,
                                                                         uint32_t& pc_io) -> TimedEnd {
    using namespace vx_interp;
    static const void* const k_timed[H_COUNT] = {
        &&step_only_t, &&sll_t, &&srl_t, &&sra_t, &&sllv_t, &&srlv_t, &&srav_t, &&addu_t, &&subu_t, &&and__t,
        &&or__t, &&xor__t, &&nor_t, &&slt_t, &&sltu_t, &&addiu_t, &&slti_t, &&sltiu_t, &&andi_t, &&ori_t,
        &&xori_t, &&lui_t, &&arith_op_t, &&lw_t, &&lh_t, &&lhu_t, &&lb_t, &&lbu_t, &&sw_t, &&sh_t, &&sb_t,
        &&cop2_t, &&mfhi_t, &&mflo_t, &&lwc2_t, &&swc2_t, &&leave_timed, &&beq_t, &&bne_t, &&blez_t, &&bgtz_t, &&bltz_t, &&bgez_t, &&j_t, &&jr_t,
        &&transfer_op_t, &&end_seq_t, &&end_transfer_t, &&end_call_t, &&segment_t};
    static_assert(H_COUNT == 50, "one label per handler");
    // The same handlers taking an operand from `acc` (see thread_timed), in the order of the
    // handlers H_SLL..H_LUI and H_BEQ..H_BGEZ; null where the operand is not read.
    // The arithmetic handlers by where their operands come from (thread_timed's AluFrom), and the
    // same leaving their value in `acc` alone (labels ending in _a, _ars, _art).
#define TIMED_T_LABEL(name, expr) &&name##_t,
#define TIMED_RS_LABEL(name, expr) &&name##_trs,
#define TIMED_RT_LABEL(name, expr) &&name##_trt,
#define TIMED_A_LABEL(name, expr) &&name##_a,
#define TIMED_ARS_LABEL(name, expr) &&name##_ars,
#define TIMED_ART_LABEL(name, expr) &&name##_art,
#define TIMED_NO_LABEL(name, expr) nullptr,
    static const void* const k_alu_t[H_LUI - H_SLL + 1] = {BLOCK_ALU_OPS(TIMED_T_LABEL, TIMED_T_LABEL)};
    static const void* const k_alu_rs[H_LUI - H_SLL + 1] = {BLOCK_ALU_OPS(TIMED_RS_LABEL, TIMED_RS_LABEL)};
    static const void* const k_alu_rt[H_LUI - H_SLL + 1] = {BLOCK_ALU_OPS(TIMED_RT_LABEL, TIMED_NO_LABEL)};
    static const void* const k_alu_a[H_LUI - H_SLL + 1] = {BLOCK_ALU_OPS(TIMED_A_LABEL, TIMED_A_LABEL)};
    static const void* const k_alu_ars[H_LUI - H_SLL + 1] = {BLOCK_ALU_OPS(TIMED_ARS_LABEL, TIMED_ARS_LABEL)};
    static const void* const k_alu_art[H_LUI - H_SLL + 1] = {BLOCK_ALU_OPS(TIMED_ART_LABEL, TIMED_NO_LABEL)};
    static const void* const* const k_alu[ALU_FROM_COUNT] = {k_alu_t, k_alu_rs, k_alu_rt};
    static const void* const* const k_alu_acc[ALU_FROM_COUNT] = {k_alu_a, k_alu_ars, k_alu_art};
    static const void* const k_branch_rs[H_BGEZ - H_BEQ + 1] = {BLOCK_BRANCHES(TIMED_RS_LABEL)};
    static const void* const k_branch_rt[H_BGEZ - H_BEQ + 1] = {&&beq_trt, &&bne_trt, nullptr, nullptr, nullptr,
                                                                nullptr};
#undef TIMED_T_LABEL
#undef TIMED_RS_LABEL
#undef TIMED_RT_LABEL
#undef TIMED_A_LABEL
#undef TIMED_ARS_LABEL
#undef TIMED_ART_LABEL
#undef TIMED_NO_LABEL
    CPUState* const ctx = loop.ctx;
    uint32_t* const r = ctx->gpr;
    Block* b = b_io;
    const BlockOp* op = b->ops;
    Transfer t = {0, 0, false};
    uint32_t acc = 0;  // the value last written to a register (thread_timed)
    // The batch is empty on entry (timed_entry), and every flush leaves it so. Nothing run here
    // moves the next service or ends the period of trust (a linked block is trusted in this
    // one): the counter is kept as the cycles left before the service.
    uint64_t until = psx_next_service_cycle - psx_cycle_count;
    // A wait for the GTE moves the batch to the counter ahead of the next flush, as the stepped
    // way's wait does: `until` then leaves out the `early` charges so moved (the next flush
    // adds them as it always does) while it still equals `mark`; every flush lowers it (by at
    // least the charges moved, which it counts).
    uint64_t mark = 0;
    uint32_t early = 0;
    const auto moved = [&]() __attribute__((always_inline)) { return until == mark ? early : 0u; };
    const auto now = [&]() __attribute__((always_inline)) { return psx_next_service_cycle - until + moved(); };
    // The linked transfers' window (LinkWindow), the count read back at write_back.
    LinkWindow w = LinkWindow::open(loop.count, polls.left, GUARD_INSNS - BLOCK_MAX_INSNS);
    // Address >> 12 of the last two RAM pages whose stores nothing observes (TIMED_STORE; a loop
    // that fills two buffers, or a buffer and the stack, keeps both).
    uint32_t plain_page = UINT32_MAX, plain_page2 = UINT32_MAX;
    // kMarking: a run entered at a block not trusted in this period. Such a block runs marking its
    // executed-code bits (entered with bits missing, relink, or after a store beside code): it
    // marks the words it ran from `mark_from` on lazily, before anything can look at them: before
    // a store tests its page (its own word first), at a transfer and when the timed way is left.
    // It runs threaded, caches no page as unobserved (its marks may make one watched) and keeps no
    // link. (Its state stays out of the hot handlers' registers.) A run entered at a trusted block
    // ends where a block would run marking.
    if constexpr (kMarking) mark_from = b->pc;
    const bool jit = jit_enabled();
    TimedEnd end;
    // Everything as the stepped way leaves it after the block behind.
    auto write_back = [&]() __attribute__((always_inline)) {
        if constexpr (kMarking) {
            if (b->trusted != trusted) mark_words(mark_from, op->pc);
        }
        psx_cycle_count = now();
        const uint32_t count0 = loop.count, left0 = polls.left;
        const uint32_t count = w.count();
        loop.count = count;
        polls.left = w.left;
        ++block_stats.timed_entries;
        block_stats.linked += left0 - w.left;
        if (const uint32_t linked = left0 - w.left) {
            // The linked blocks' instructions: the loop counts a transfer with its slot as one.
            polls.counted += linked;
            g_dirty_ram_insns_run += uncounted + (count - count0) + linked;
            uncounted = 0;
            last_poll_insns = g_dirty_ram_insns_run;
            // The last linked transfer went to the start of op's segment and left the scoreboard
            // that segment was entered with (a linked block's entry, or the exit of the segment
            // before: the numbers compared are equal only for equal images).
            const uint32_t k = segment_start(*b, uint32_t(op - b->ops));
            pc_io = k == 0 ? b->pc : b->ops[k - 1].pc;
            ctx->pc = pc_io;
            loop.page_lo = pc_io & ~0xFFFu;  // trusted blocks lie on changed pages
            set_scoreboard(ctx, k == 0 ? b->timing.entry : b->ops[k - 1].end.exit->image);
        }
        b_io = b;
        op_io = op;
        t_io = t;
    };
// (A marking run dispatches on the handlers: the operations carry the plain runs' code.)
#define TIMED_AT() goto* (kMarking ? k_timed[op->handler] : op->timed)
#define TIMED_NEXT() goto* (kMarking ? k_timed[(++op)->handler] : (++op)->timed)
#define RS r[op->d.rs]
#define RT r[op->d.rt]
    // Every handler that writes a register leaves the value in `acc` too.
#define TIMED_RD_AS(label, expr) label: { acc = (expr); r[op->d.rd] = acc; TIMED_NEXT(); }
#define TIMED_RT_AS(label, expr) label: { acc = (expr); r[op->d.rt] = acc; TIMED_NEXT(); }
#define TIMED_BRANCH_AS(label, cond) label: { t.target = (cond) ? op->imm : op->pc + 8; TIMED_NEXT(); }
    // A value the next operation overwrites: in `acc` alone (thread_timed).
#define TIMED_ACC_AS(label, expr) label: { acc = (expr); TIMED_NEXT(); }
#define TIMED_A(name, expr) TIMED_ACC_AS(name##_a, expr)
#define TIMED_ARS(name, expr) TIMED_ACC_AS(name##_ars, expr)
#define TIMED_ART(name, expr) TIMED_ACC_AS(name##_art, expr)
#define TIMED_RD(name, expr) TIMED_RD_AS(name##_t, expr)
#define TIMED_RT(name, expr) TIMED_RT_AS(name##_t, expr)
#define TIMED_BRANCH(name, cond) TIMED_BRANCH_AS(name##_t, cond)
#define TIMED_RD_RS(name, expr) TIMED_RD_AS(name##_trs, expr)
#define TIMED_RT_RS(name, expr) TIMED_RT_AS(name##_trs, expr)
#define TIMED_BRANCH_RS(name, cond) TIMED_BRANCH_AS(name##_trs, cond)
#define TIMED_RD_RT(name, expr) TIMED_RD_AS(name##_trt, expr)
#define TIMED_BRANCH_RT(name, cond) TIMED_BRANCH_AS(name##_trt, cond)
#define TIMED_NONE(name, expr)
    // A timed load's access: the batch and the charges since the previous access go to the
    // counter (no service can fall due).
#define TIMED_LOAD_CHARGE() (until -= op->seg)
#define TIMED_LOAD(name, misaligned, type, mask)                                   \
    name##_t: {                                                                    \
        const uint32_t a = RS + op->imm;                                           \
        if (__builtin_expect((a & (PSX_NOT_RAM_BITS | (misaligned))) != 0, 0))     \
            goto leave_timed;                                                      \
        TIMED_LOAD_CHARGE();                                                       \
        type v;                                                                    \
        std::memcpy(&v, g_psx_ram + (a & (mask)), sizeof v);                       \
        acc = uint32_t(v);                                                         \
        r[op->d.rt] = acc;                                                         \
        r[0] = 0;                                                                  \
        TIMED_NEXT();                                                              \
    }
#define TIMED_BYTE_LOAD(name, type)                                                      \
    name##_t: {                                                                          \
        const uint32_t a = RS + op->imm;                                                 \
        if (__builtin_expect((a & PSX_NOT_RAM_BITS) != 0 || a >= PSX_KSEG2_BASE, 0))     \
            goto leave_timed;                                                            \
        TIMED_LOAD_CHARGE();                                                             \
        acc = uint32_t(type(g_psx_ram[a & 0x1FFFFFu]));                                  \
        r[op->d.rt] = acc;                                                               \
        r[0] = 0;                                                                        \
        TIMED_NEXT();                                                                    \
    }
    // Before a store of a block running marking tests its page: the words up to its own.
#define TIMED_MARK_THROUGH()                       \
    if constexpr (kMarking) {                      \
        if (b->trusted != trusted) {               \
            mark_words(mark_from, op->pc + 4);     \
            mark_from = op->pc + 4;                \
        }                                          \
    }
    // A page found unobserved, kept (not by a block running marking).
#define TIMED_PLAIN_PAGE(page)                     \
    if (!kMarking || b->trusted == trusted) {      \
        plain_page2 = plain_page;                  \
        plain_page = page;                         \
    }
    // Stores nothing observes, to RAM through the bus's own store (timed_paths_on holds the
    // switches; the address decides the rest, by its page for the most part: a page found
    // unobserved stays so, since nothing here changes what is watched, and another address on
    // it, segment included, needs no test but its alignment).
#define TIMED_STORE(name, n, misaligned)                                                             \
    name##_t: {                                                                                      \
        const uint32_t a = RS + op->imm, v = RT, page = a >> 12;                                     \
        if (__builtin_expect((page != plain_page) & (page != plain_page2), 0)) {                     \
            TIMED_MARK_THROUGH();                                                                    \
            if ((a & PSX_NOT_RAM_BITS) != 0 || a >= PSX_KSEG2_BASE ||                                \
                !psx_ram_page_stores_unobserved(page & 0x1FFu)) {                                    \
                if (kMarking && n == 4 && (a & 3) == 0) goto store_beside_code_t;                    \
                goto leave_timed;                                                                    \
            }                                                                                        \
            TIMED_PLAIN_PAGE(page);                                                                  \
        }                                                                                            \
        if (__builtin_expect((a & (misaligned)) != 0, 0)) goto leave_timed;                          \
        if (n == 4 && __builtin_expect(!psx_ram_store_word_value_unobserved(v), 0)) goto leave_timed; \
        g_debug_last_store_pc = op->pc;                                                              \
        psx_ram_store_plain<n>(a, v);                                                                \
        TIMED_NEXT();                                                                                \
    }

    // A linked transfer from op to nb when its cycles fit before the next service (the window's
    // room for its poll was looked at first): b and op are then nb's, the window and the counter
    // moved on.
    const auto goes_on = [&](Block* nb) __attribute__((always_inline)) {
        const uint64_t after = until - op->seg;  // the cycles left after the poll's flush
        // (Nothing that runs devices has run since the polls' window opened: a stepped block
        // that did closed it. A trusted block does not lie at the return address.)
        VX_HOT_ASSERT(w.left == 0 || g_psx_device_runs == polls.runs);
        if (__builtin_expect(nb->timing.need >= after, 0)) return false;
        VX_HOT_ASSERT(t.target != loop.ret);
        w.room -= op->step;
        --w.left;
        until = after;
        b = nb;
        op = nb->ops;
        return true;
    };

    // A compile that flushed the arena dropped the code the links hold: they are stale from then on.
    const auto compile = [&](Block& blk) __attribute__((always_inline)) {
        if (bool got; jit_other_timing(blk, got)) return;  // (no compile)
        if (device_access_early(blk, r)) {
            blk.jit_refused = true;  // (until it is built again)
            return;
        }
        const uint64_t flushes = jit_stats().flushes;
        jit_compile(blk, block_table, BLOCK_SLOTS);
        if (jit_stats().flushes != flushes) ++link_gen;
    };
    // (One test of the block for the rare cases: not threaded yet, or long enough for host code
    // without the window's room; the room then, which an entry has seldom.)
    if (!kMarking && __builtin_expect(b->threaded != Block::THREADED, 0)) {
        if (!b->threaded) thread_timed(*b, k_timed, k_alu, k_alu_acc, k_branch_rs, k_branch_rt);
        if (jit && jit_pays(*b, w)) goto jit_try;
    } else if (!kMarking && jit && __builtin_expect(w.room != 0, 0)) {
        goto jit_try;
    }
    TIMED_AT();
jit_try:
    if (jit_due(*b)) compile(*b);
    if (jit_code(*b)) goto jit_enter;
    TIMED_AT();
step_only_t: TIMED_NEXT();
BLOCK_ALU_OPS(TIMED_RD, TIMED_RT)
BLOCK_ALU_OPS(TIMED_A, TIMED_A)
#undef RS
#define RS acc
BLOCK_ALU_OPS(TIMED_RD_RS, TIMED_RT_RS)
BLOCK_ALU_OPS(TIMED_ARS, TIMED_ARS)
BLOCK_BRANCHES(TIMED_BRANCH_RS)
#undef RS
#define RS r[op->d.rs]
#undef RT
#define RT acc
BLOCK_ALU_OPS(TIMED_RD_RT, TIMED_NONE)
BLOCK_ALU_OPS(TIMED_ART, TIMED_NONE)
TIMED_BRANCH_RT(beq, RS == RT)
TIMED_BRANCH_RT(bne, RS != RT)
#undef RT
#define RT r[op->d.rt]
arith_op_t:
    // The multiplier reads the counter, which the timed loads before it have brought up to date.
    psx_cycle_count = now();
    arith<Unhooked>(ctx, op->pc, op->d);
    TIMED_NEXT();
TIMED_LOAD(lw, 3u, uint32_t, 0x1FFFFCu)
TIMED_LOAD(lh, 1u, int16_t, 0x1FFFFEu)
TIMED_LOAD(lhu, 1u, uint16_t, 0x1FFFFEu)
TIMED_BYTE_LOAD(lb, int8_t)
TIMED_BYTE_LOAD(lbu, uint8_t)
TIMED_STORE(sw, 4, 3u)
TIMED_STORE(sh, 2, 1u)
TIMED_STORE(sb, 1, 0u)
cop2_t:
    // The GTE: a wait for it has a handler of its own (gte_wait), a read one of its own
    // (gte_read). (A command's psx_gte_set reads the counter; with no wait left it only notes
    // when the command is done.)
    if (is_gte_read(op->d.word)) goto gte_read;
    if (__builtin_expect(now() < ctx->gte_ready_cycle, 0)) goto gte_wait;
gte_go:
    psx_cycle_count = now();
    gte_operation(ctx, op->d);
    TIMED_NEXT();
BLOCK_BRANCHES(TIMED_BRANCH)
j_t:
    t.target = op->imm;
    TIMED_NEXT();
jr_t:
    if (RS & 3) goto leave_timed;  // the address error is raised stepped
    t.target = RS;
    TIMED_NEXT();
transfer_op_t:
    if (op->d.kind == 0x09 && (RS & 3)) goto leave_timed;  // JALR's address error
    plan_transfer<Run>(ctx, op->pc, op->d, t);
    TIMED_NEXT();

// (Rarer than the handlers above, and placed after them so as not to move their code.)
mfhi_t:
    acc = ctx->hi;
    goto multiplier_result;
mflo_t:
    acc = ctx->lo;
multiplier_result: {
    // The multiplier's result, when it is ready (the counter is up to date as for MULT): a
    // one-cycle wait is absorbed without charges, a longer one charges cycles the timing
    // worked out ahead does not have, so the instruction then runs stepped.
    const uint64_t n = now();
    if (__builtin_expect(n < ctx->muldiv_ready_cycle, 0)) {
        if (ctx->muldiv_ready_cycle != n + 1) goto leave_timed;
        ctx->muldiv_ready_cycle = n;
    }
    r[op->d.rd] = acc;
    r[0] = 0;
    TIMED_NEXT();
}
gte_wait: {
    // A command's or a write's wait for the GTE moves the batch and the wait to the counter, as
    // the stepped way's does; the wait runs stepped when it would reach the next service
    // before the block's end.
    const uint64_t wait = ctx->gte_ready_cycle - now();
    if (op->imm + wait >= until) goto leave_timed;
    until -= wait;
    early = op->seg;
    mark = until;
    goto gte_go;
}
gte_read: {
    // MFC2 or CFC2. Its wait stays pending like a load's latency and so decides the timing of
    // what follows: the read runs timed when it waits what the timing worked out (gte_wait),
    // the wait then going to the counter with the batch like a load's access.
    const uint64_t n = now(), ready = ctx->gte_ready_cycle;
    const uint64_t wait = n < ready ? ready - n : 0;
    if (__builtin_expect(wait != op->gte_wait, 0)) goto leave_timed;
    if (wait != 0) until -= op->seg;
    r[op->d.rt] = op->d.rs == 0 ? gte_read_data(ctx, op->d.rd) : gte_read_ctrl(ctx, op->d.rd);
    r[0] = 0;
    TIMED_NEXT();
}
lwc2_t: {
    // LWC2 from RAM: the wait for the GTE (as a command's) and the access go to the counter
    // with the batch, the word to the GTE.
    const uint32_t a = RS + uint32_t(int32_t(int16_t(op->d.word)));
    if (__builtin_expect((a & (PSX_NOT_RAM_BITS | 3u)) != 0 || a >= PSX_KSEG2_BASE, 0)) goto leave_timed;
    const uint64_t n = now(), ready = ctx->gte_ready_cycle;
    const uint64_t wait = n < ready ? ready - n : 0;
    if (__builtin_expect(wait != 0, 0) && op->imm + wait >= until) goto leave_timed;
    until -= wait + op->seg;
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (a & 0x1FFFFCu), 4);
    gte_write_data(ctx, op->d.rt, v);
    TIMED_NEXT();
}
swc2_t: {
    // SWC2 to RAM that nothing observes (as TIMED_STORE finds it): the wait for the GTE as a
    // write's, then the store and the precise value's shadow.
    const uint32_t a = RS + uint32_t(int32_t(int16_t(op->d.word))), page = a >> 12;
    const uint32_t v = gte_read_data(ctx, op->d.rt);
    if (__builtin_expect((page != plain_page) & (page != plain_page2), 0)) {
        TIMED_MARK_THROUGH();
        if ((a & PSX_NOT_RAM_BITS) != 0 || a >= PSX_KSEG2_BASE || !psx_ram_page_stores_unobserved(page & 0x1FFu))
            goto leave_timed;
        TIMED_PLAIN_PAGE(page);
    }
    if (__builtin_expect((a & 3u) != 0 || !psx_ram_store_word_value_unobserved(v), 0)) goto leave_timed;
    if (__builtin_expect(now() < ctx->gte_ready_cycle, 0)) {
        const uint64_t wait = ctx->gte_ready_cycle - now();
        if (op->imm + wait >= until) goto leave_timed;
        until -= wait;
        early = op->seg;
        mark = until;
    }
    g_debug_last_store_pc = op->pc;
    psx_ram_store_plain<4>(a, v);
    gte_precision_store_word(a, op->d.rt);
    TIMED_NEXT();
}
store_beside_code_t: {
    // A word store into a page only executed-code bits watch (the block's own word marked):
    // made here, unless it hits the block's own words, the period of trust then ending. The rest
    // of the block marks its words, which lost their bits when they lie on that page; the words
    // before the store ran before the clear, as the stepped way would have them.
    const uint32_t a = RS + op->imm;
    g_debug_last_store_pc = op->pc;
    if (!store_beside_code(*b, a, RT)) goto leave_timed;
    mark_from = op->pc + 4;
    plain_page = plain_page2 = UINT32_MAX;
    TIMED_NEXT();
}
leave_timed:
    write_back();
    ++block_stats.left_timed;
    psx_inl_cyc_take_charges(replay_timing(ctx, *b, uint32_t(op - b->ops)) - moved());
    return TimedEnd::Leave;
end_seq_t:
    end = TimedEnd::Seq;
    goto block_done;
end_call_t:
    end = TimedEnd::Transfer;
    goto block_done;
segment_t: {
    // A branch inside the block: falling through goes on into the next segment when the
    // transfer's poll may be counted, as a plain transfer to the next block would.
    end = TimedEnd::Transfer;
    // The loop counts a transfer with its slot as one.
    if (__builtin_expect(t.target != op->pc, 0)) goto transfer;
    if (__builtin_expect(w.room <= op->step, 0) && !w.rebound(op->step)) goto block_done;
    w.room -= op->step;
    --w.left;
    until -= op->seg;
    TIMED_NEXT();
}
end_transfer_t:
    end = TimedEnd::Transfer;
transfer: {
    // A plain transfer goes straight on to its target's block when it may be linked (above).
    const uint32_t target = t.target;
    // No room in the window (no poll left to count, most often: the idle skip's notes make every
    // poll): the way out makes the transfer, and the link's tests are not worth making. (A
    // rebound leaves the count as it was, should the transfer not be linked after all.)
    if (__builtin_expect(w.room <= op->step, 0) && !w.rebound(op->step)) goto block_done;
    Block::Link& link = b->links[op->exit][target == op->pc];
    Block* nb = link.to;
    if (__builtin_expect(link.gen != link_gen || nb->pc != target, 0)) {
        if constexpr (kMarking) {
            // (Links from and to marking blocks are not kept: every transfer of theirs comes here.)
            if (b->trusted != trusted) {
                mark_words(mark_from, op->pc);
                mark_from = op->pc;
            }
        }
        nb = relink(*b, *op, target, loop, false, kMarking);
        if (nb == nullptr) goto block_done;
        if constexpr (kMarking) {
            if (__builtin_expect((b->trusted != trusted) | (nb->trusted != trusted), 0)) {
                // (Marks made or to be made may make a page found unobserved watched.)
                plain_page = plain_page2 = UINT32_MAX;
                if (nb->trusted != trusted) {
                    if (!goes_on(nb)) goto block_done;
                    mark_from = nb->pc;
                    TIMED_AT();  // threaded, marking
                }
            }
        }
    }
    if (!goes_on(nb)) goto block_done;
    if (jit) {
        // (A block whose code a full arena dropped gets it again here.)
        if (__builtin_expect(jit_due(*nb), 0)) compile(*nb);
        if (jit_code(*nb)) {
            // (For the generated code's next transfer.)
            if (link.gen == link_gen && link.bar == Block::Link::UNARMED) jit_arm_link(link, link_gen);
            goto jit_enter;
        }
    }
    TIMED_AT();
}
jit_enter: {
    // The block's host code (interp/jit_x64.h) runs it and the blocks it links to, and hands
    // back at an operation boundary with run_timed's state. (Nothing is moved ahead at a block's
    // entry: the flushes since the last wait lowered `until` below `mark`.)
    jit_links_at(link_gen);
    JitFrame f{.until = until, .link_gen = link_gen, .block = b, .op = nullptr, .ram = g_psx_ram,
               .run = this, .loop = &loop, .relink = &relink_from_jit, .window = w, .links = w.packed(), .plain_page = plain_page, .plain_page2 = plain_page2,
               .target = t.target, .acc = 0, .early = 0, .mark = UINT64_MAX};
    const int how = jit_run(&f, ctx);
    ++block_stats.jit_runs;
    until = f.until;
    w = f.window;
    w.unpack(f.links);
    plain_page = f.plain_page;
    plain_page2 = f.plain_page2;
    t.target = f.target;
    acc = f.acc;
    early = f.early;
    mark = f.mark;
    op = f.op;
    b = &block_table[(reinterpret_cast<uintptr_t>(op) - reinterpret_cast<uintptr_t>(block_table)) / sizeof(Block)];
    VX_HOT_ASSERT(op >= b->ops && op <= b->ops + b->last);  // the host code hands back inside a block of the table
    if (how == JIT_LEAVE) goto leave_timed;
    TIMED_AT();
}
block_done: {
    // The segment's last charges and the scoreboard it leaves.
    write_back();
    psx_inl_cyc_take_charges(op->seg - moved());
    set_scoreboard(ctx, b->timing.exits[op->exit].image);
    return end;
}
#undef TIMED_NEXT
#undef TIMED_AT
#undef RS
#undef RT
#undef TIMED_RD_AS
#undef TIMED_RT_AS
#undef TIMED_BRANCH_AS
#undef TIMED_RD
#undef TIMED_RT
#undef TIMED_BRANCH
#undef TIMED_RD_RS
#undef TIMED_RT_RS
#undef TIMED_BRANCH_RS
#undef TIMED_RD_RT
#undef TIMED_BRANCH_RT
#undef TIMED_ACC_AS
#undef TIMED_A
#undef TIMED_ARS
#undef TIMED_ART
#undef TIMED_NONE
#undef TIMED_LOAD_CHARGE
#undef TIMED_LOAD
#undef TIMED_BYTE_LOAD
#undef TIMED_STORE
#undef TIMED_MARK_THROUGH
#undef TIMED_PLAIN_PAGE
}

// Straight-line runs are built for the high loop outside the game text alone (Run::kRuns).
template Run<true, false>::TimedEnd Run<true, false>::run_timed<false>(Loop<true, false>&, vx_interp::Block*&,
                                                                 const vx_interp::BlockOp*&, Transfer&, QuietPolls&,
                                                                 uint32_t&);
template Run<true, false>::TimedEnd Run<true, false>::run_timed<true>(Loop<true, false>&, vx_interp::Block*&,
                                                                 const vx_interp::BlockOp*&, Transfer&, QuietPolls&,
                                                                 uint32_t&);

#undef BLOCK_ALU_OPS
#undef BLOCK_BRANCHES

}  // namespace vx_interp_run
