// The block executor: compiled blocks run with the same effects as instruction by instruction,
// chained across plain jumps and branches, each instruction making its own cycle step unless the
// block runs timed (interp/interp_timed.cpp).
#include "interp/interp_run_shared.h"

namespace vx_interp_run {

template <bool kHigh, bool kInText>
auto Run<kHigh, kInText>::run_blocks(L& loop, vx_interp::Block* b, uint32_t& pc) -> Next {
    using namespace vx_interp;
    CPUState* const ctx = loop.ctx;
    uint32_t* const r = ctx->gpr;
    static const void* const k_go[H_COUNT] = {
        &&step_only, &&sll, &&srl, &&sra, &&sllv, &&srlv, &&srav, &&addu, &&subu, &&and_, &&or_, &&xor_,
        &&nor, &&slt, &&sltu, &&addiu, &&slti, &&sltiu, &&andi, &&ori, &&xori, &&lui, &&arith_op, &&lw,
        &&other, &&other, &&other, &&other, &&sw, &&other, &&other, &&other, &&other, &&other, &&other, &&other,
        &&other, &&beq, &&bne, &&blez, &&bgtz,
        &&bltz, &&bgez, &&j, &&jr, &&transfer_op, &&end_seq, &&end_transfer, &&end_transfer, &&end_transfer};
    // The handlers' bodies after their step (the handlers without a step of this kind: themselves).
    static const void* const k_body[H_COUNT] = {
        &&step_only_, &&sll_, &&srl_, &&sra_, &&sllv_, &&srlv_, &&srav_, &&addu_, &&subu_, &&and__, &&or__,
        &&xor__, &&nor_, &&slt_, &&sltu_, &&addiu_, &&slti_, &&sltiu_, &&andi_, &&ori_, &&xori_, &&lui_,
        &&arith_op_, &&lw, &&other, &&other, &&other, &&other, &&sw, &&other, &&other, &&other, &&other, &&other, &&other,
        &&other, &&other, &&beq_,
        &&bne_, &&blez_, &&bgtz_, &&bltz_, &&bgez_, &&j_, &&jr_, &&transfer_op_, &&end_seq, &&end_transfer,
        &&end_transfer, &&end_transfer};
    // A table that sends every instruction to `label` and each segment's end to its own handler.
#define BLOCK_EVERY_OP(label)                                                                         \
    {&&label, &&label, &&label, &&label, &&label, &&label, &&label, &&label, &&label, &&label, &&label, \
     &&label, &&label, &&label, &&label, &&label, &&label, &&label, &&label, &&label, &&label, &&label, \
     &&label, &&label, &&label, &&label, &&label, &&label, &&label, &&label, &&label, &&label, &&label, \
     &&label, &&label, &&label, &&label, &&label, &&label, &&label, &&label, &&label, &&label, &&label, \
     &&label, &&label, &&end_seq, &&end_transfer, &&end_transfer, &&end_transfer}
    // After something that may have changed what the block assumes: stop at the next boundary.
    static const void* const k_stop[H_COUNT] = BLOCK_EVERY_OP(stop);
    // A block whose words lost their executed-code bits (a store into its page): each instruction
    // marks its word first, as instruction by instruction does.
    static const void* const k_mark[H_COUNT] = BLOCK_EVERY_OP(mark);
#undef BLOCK_EVERY_OP
    static_assert(H_COUNT == 50, "one label per handler");
    const void* const* table = k_go;
    const BlockOp* ops;
    const BlockOp* op;
    const BlockOp* transfer_at;  // the segment's transfer, once it has run
    uint32_t base;               // the PC from which the block's instructions are counted here
    uint32_t runs;               // g_psx_device_runs when the block was entered
    uint32_t counted;            // the block's instructions in g_dirty_ram_insns_run or `uncounted`
    Transfer t;
    uint32_t next;
    Next after;
    QuietPolls polls;
    // The fast step's copies: charges taken, and the room while the scoreboard is calm (else 0).
    uint32_t charges_, room_;

#define BLOCK_SAVE() (charges = charges_)
#define BLOCK_LOAD() (charges_ = charges, room_ = calm ? room : 0)
#define BLOCK_PC_OF(o) ((o)->pc)
    // Instructions from base up to op (op is an instruction or a segment's end).
#define BLOCK_RAN() ((op->pc - base) >> 2)
    // Instructions run before op, a run transfer counted only once it is made (a nested call
    // sees the count without it, as instruction by instruction).
#define BLOCK_DONE() (BLOCK_RAN() - (transfer_at ? 1u : 0u))
#define BLOCK_UNCOUNTED() (uncounted += BLOCK_DONE() - counted, counted = BLOCK_DONE())
#define BLOCK_NEXT() goto* table[(++op)->handler]
    // The instruction's cycle step, then the handler's body at `body`.
#define BLOCK_STEP(body)                                                     \
    if (__builtin_expect(charges_ >= room_, 0)) goto slow_step;              \
    ++charges_;                                                              \
    body:
#define RS r[op->d.rs]
#define RT r[op->d.rt]
#define ALU_RD(name, expr) name: BLOCK_STEP(name##_) { r[op->d.rd] = (expr); BLOCK_NEXT(); }
#define ALU_RT(name, expr) name: BLOCK_STEP(name##_) { r[op->d.rt] = (expr); BLOCK_NEXT(); }
#define BRANCH(name, cond) \
    name: BLOCK_STEP(name##_) { t.target = (cond) ? op->imm : op->pc + 8; transfer_at = op; BLOCK_NEXT(); }

    BLOCK_LOAD();
enter:
    ops = b->ops;
    op = ops;
    base = b->pc;
    transfer_at = nullptr;
    runs = g_psx_device_runs;
    counted = 0;
    t = {0, 0, false};
    if (b->trusted != trusted) {
        // Entered with bits missing (chained_block): marking them, timed when it may, else stepped.
        if (b->timeable && !first_access_outside_ram(*b, r) && timed_paths_on(ctx)) goto enter_timed_marking;
        BLOCK_LOAD();
        table = k_mark;
        goto* table[op->handler];
    }
    // b run timed (run_timed<marking>) when its timing fits (worked out first for the scoreboard
    // when it was not), then on from where the run ended: a block left on the way with `left_table`.
#define BLOCK_RUN_TIMED(marking, left_table)                                                                   \
    if (charges_ != 0) {                                                                                       \
        BLOCK_SAVE();                                                                                          \
        flush();                                                                                               \
        BLOCK_LOAD();                                                                                          \
    }                                                                                                          \
    if (!b->timing.valid || !scoreboard_is(ctx, b->timing.entry)) {                                            \
        take_timing(*b, ctx);                                                                                  \
        ++link_gen;                                                                                            \
    }                                                                                                          \
    if (__builtin_expect(timing_fits(b->timing), 1)) {                                                         \
        const TimedEnd end = run_timed<marking>(loop, b, op, t, polls, pc);                                    \
        BLOCK_AFTER_TIMED(left_table)                                                                          \
    }
    // After a timed run (`end`): on from where it ended, a block left on the way with `left_table`.
#define BLOCK_AFTER_TIMED(left_table)                                                                          \
    ops = b->ops;                                                                                              \
    /* The first PC of op's segment (op is that segment's end unless the block is left). */                   \
    base = end == TimedEnd::Leave ? ops[segment_start(*b, uint32_t(op - ops))].pc : op->pc - 4u * op->count; \
    VX_HOT_ASSERT(base == ops[segment_start(*b, uint32_t(op - ops))].pc);                                     \
    /* (A block run to a segment's end left that exit's scoreboard, whose calm is known.) */                  \
    calm = end == TimedEnd::Leave ? scoreboard_calm(ctx) : b->timing.exits[op->exit].calm;                    \
    room = psx_inl_cyc_charge_room<true>();                                                                    \
    BLOCK_LOAD();                                                                                              \
    if (end == TimedEnd::Leave) {                                                                              \
        /* The rest of the block instruction by instruction, from op on. (Left for a device in the first     \
           segment: the next entries may test that access first.) */                                          \
        const uint32_t k = uint32_t(op - ops);                                                                 \
        if (op->addressed && k != b->probe && k < b->segment_end[0] && reaches_device(access_address(*op, r))) \
            probe_at(*b, k);                                                                                   \
        transfer_at = op->slot ? op - 1 : nullptr;                                                             \
        table = left_table;                                                                                    \
        goto* table[op->handler];                                                                              \
    }                                                                                                          \
    if (end == TimedEnd::Seq) goto end_seq;                                                                    \
    transfer_at = op - 2;                                                                                      \
    goto end_transfer;
    // (The switches last: a polling loop's block, whose first access reaches a device, never asks.)
    if (b->timeable && !first_access_outside_ram(*b, r) && timed_paths_on(ctx)) {
        BLOCK_RUN_TIMED(false, k_go)
    }
    BLOCK_LOAD();
    table = k_go;
    goto* table[op->handler];

slow_step:
    // The step while the scoreboard is not calm, or with no room left in the batch.
    if (!calm && charges_ < room) {
        if (scoreboard_step(ctx, op->d, calm)) ++charges_;
        room_ = calm ? room : 0;
    } else {
        BLOCK_SAVE();
        if (!step_out_of_room(ctx, op->d, runs)) table = k_stop;
        BLOCK_LOAD();
    }
    goto* k_body[op->handler];

mark:
    mark_executed(BLOCK_PC_OF(op));
    goto* k_go[op->handler];
step_only: BLOCK_STEP(step_only_) BLOCK_NEXT();
BLOCK_ALU_OPS(ALU_RD, ALU_RT)
arith_op:
    BLOCK_STEP(arith_op_)
    arith<Unhooked>(ctx, BLOCK_PC_OF(op), op->d);
    BLOCK_NEXT();
lw: {
    // The RAM path of the core's timed word load, with this run's step.
    const uint32_t a = RS + op->imm;
    if (__builtin_expect((a & 3) || !psx_inl_ram_path(a) || !psx_inl_load_delay_on(), 0)) goto other;
    BLOCK_UNCOUNTED();
    if (__builtin_expect(charges_ < room, 1)) {
        // With room for the step's charge, the charges taken and the step's go to the counter
        // with the access, as the access would put them there.
        const bool charged = calm || stall_part(ctx, op->d);
        g_dirty_ram_insns_run += uncounted;
        uncounted = 0;
        g_psx_cyc_batch += charges_ + uint32_t(charged);
        charges = 0;
    } else {
        BLOCK_SAVE();
        flush();
        stall_step(ctx, op->d);
    }
    psx_inl_load_access<true>(ctx, op->d.rt, PSX_RAM_LOAD_CYCLES);
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (a & 0x1FFFFCu), 4);
    r[op->d.rt] = v;
    r[0] = 0;
    calm = false;
    room = psx_inl_cyc_charge_room<true>();
    BLOCK_LOAD();
    ++g_dirty_ram_insns_run;
    ++counted;
    if (g_psx_device_runs != runs) table = k_stop;
    BLOCK_NEXT();
}
sw: {
    // A word store to RAM: the bus's own store when the context's slot holds it and nothing
    // observes the store (its step then taken like an arithmetic instruction's, which only the
    // store's observers could tell apart), else through the slot, as the core's.
    const uint32_t a = RS + op->imm;
    if (__builtin_expect((a & 3) || (a & 0x1F800000u), 0)) goto other;
    g_debug_last_store_pc = BLOCK_PC_OF(op);
    if (__builtin_expect(charges_ < room && ctx->write_word == psx_write_word, 1)) {
        if (__builtin_expect(!psx_ram_store_unobserved<4>(a, RT), 0)) {
            if (!store_beside_code(*b, a, RT)) goto sw_full;
            // Data beside code: stored, its step taken as below, the rest of the block marking its
            // words (unless it is to stop).
            if (table == k_go) table = k_mark;
        }
        if (calm) {
            ++charges_;
        } else {
            if (scoreboard_step(ctx, op->d, calm)) ++charges_;
            room_ = calm ? room : 0;
        }
        BLOCK_NEXT();
    }
sw_full:
    polls.close();
    BLOCK_UNCOUNTED();
    BLOCK_SAVE();
    flush();
    step_now(ctx, op->d);
    ctx->write_word(a, RT);
    room = psx_inl_cyc_charge_room();
    BLOCK_LOAD();
    ++g_dirty_ram_insns_run;
    ++counted;
    distrust();
    // A store to code (this block's own included) clears executed-code bits: the rest of the
    // block runs marking them while its words stand.
    if (g_psx_device_runs != runs) {
        table = k_stop;
    } else if (g_dirty_ram_exec_clears != clears) {
        clears = g_dirty_ram_exec_clears;
        if (still_holds_unmarked(*b)) {
            table = k_mark;
            note_unmarked(*b);
        } else {
            table = k_stop;
        }
    }
    BLOCK_NEXT();
}
other: {
    // Through the core's instruction groups, as instruction by instruction.
    const bool device = op->addressed && reaches_device(access_address(*op, r));
    const bool store = is_store(op->d) || op->d.kind == 64 + 0x3A;
    const uint32_t seen = clears;
    if (device || store) polls.close();
    BLOCK_UNCOUNTED();
    ++counted;
    BLOCK_SAVE();
    const int error = exec_outside(ctx, BLOCK_PC_OF(op), op->d);  // flushes, runs, counts it
    BLOCK_LOAD();
    if (device || store) distrust();
    if (error && !op->slot) {
        // An address error: control went to the exception vector. (The result of a delay slot
        // is not looked at, as instruction by instruction.)
        loop.count += BLOCK_RAN() + 1;
        next = BLOCK_PC_OF(op) + 4;
        goto checks_after_transfer;
    }
    if (device || clears != seen || g_psx_device_runs != runs) {
        if (still_holds(*b, loop.page_lo)) {
            runs = g_psx_device_runs;
            // b passed every test of an entry as things stand when the period just begun (its
            // return-address and guard tests hold for the whole run): a transfer back to it, as a
            // polling loop makes, finds it trusted. (A block that may grow is left to the entry.)
            if ((device || store) && b->extend_at == 0) b->trusted = trusted;
        } else if (still_holds_unmarked(*b)) {
            runs = g_psx_device_runs;
            table = k_mark;
            if ((device || store) && b->extend_at == 0) note_unmarked(*b);
        } else {
            table = k_stop;
        }
    }
    BLOCK_NEXT();
}
BLOCK_BRANCHES(BRANCH)
j: BLOCK_STEP(j_) { t.target = op->imm; transfer_at = op; BLOCK_NEXT(); }
jr:
    if (RS & 3) goto stop;  // the address error is raised instruction by instruction
    BLOCK_STEP(jr_)
    t.target = RS;
    transfer_at = op;
    BLOCK_NEXT();
transfer_op:
    BLOCK_STEP(transfer_op_)
    BLOCK_SAVE();
    if (!plan_transfer<Run>(ctx, BLOCK_PC_OF(op), op->d, t)) {
        // A misaligned JALR target: the address error is raised, the delay slot does not run.
        BLOCK_UNCOUNTED();
        flush();
        ++g_dirty_ram_insns_run;
        loop.count += BLOCK_RAN() + 1;
        next = BLOCK_PC_OF(op) + 4;
        goto checks_after_transfer;
    }
    transfer_at = op;
    BLOCK_NEXT();


end_transfer: {
    // The loop counts a transfer with its delay slot as one instruction.
    loop.count += BLOCK_RAN() - 1u;
    if (t.link == 0 && __builtin_expect(loop.chains_quietly(t.target, polls, charges_), 1)) {
        // The poll counted: the block's instructions not yet counted and the transfer are
        // counted, the charges taken and the batch go to the counter (the poll's flush), and the
        // next block follows at once.
        ctx->pc = pc = t.target;
        g_dirty_ram_insns_run += uncounted + (BLOCK_RAN() - counted);
        uncounted = 0;
        BLOCK_SAVE();
        last_poll_insns = g_dirty_ram_insns_run;
        flush_to_counter();
        polls.count(false);
        room = psx_inl_cyc_charge_room<true>();
        BLOCK_LOAD();
        if ((b = chained_block(pc, loop))) goto enter;
        polls.close();
        after = start(ctx, pc, loop) ? Next::Go : Next::Single;
        BLOCK_LOAD();
        goto chain;
    }
    BLOCK_UNCOUNTED();
    BLOCK_SAVE();
    flush();
    const uint32_t at = BLOCK_PC_OF(transfer_at);
    if (t.link != 0) {
        // A call: made as instruction by instruction (it may run nested code, which may also
        // rebuild this block: nothing of the block is read after it).
        polls.close();
        const int res = finish_transfer(ctx, at, t, &next);
        ++g_dirty_ram_insns_run;
        if (res == 0) {
            uint32_t at_pc = pc;
            after = checks(loop, 0, next, at_pc);
            pc = at_pc;
            goto chain;
        }
        goto checks_after_transfer_counted;
    }
    ctx->pc = t.target;
    ++g_dirty_ram_insns_run;
    // The loop's checks after a transfer; a quiet poll leaves the run's state as it was, so the
    // next block may follow at once. So does a plain full poll (the idle skip's): it ran no guest
    // code and nothing outside the counters the period of trust watches (chained_block).
    bool quiet, plain = false;
    after = loop.after_transfer(pc, quiet, &polls, &plain);
    if (after == Next::Go && (quiet || plain)) {
        room = psx_inl_cyc_charge_room<true>();  // the poll flushed the batch
        BLOCK_LOAD();
        if ((b = chained_block(pc, loop))) goto enter;
    }
    polls.close();
    if (after == Next::Go && !start(ctx, pc, loop)) after = Next::Single;
    BLOCK_LOAD();
    goto chain;
}
checks_after_transfer:
    BLOCK_SAVE();
    flush();
checks_after_transfer_counted: {
    polls.close();
    uint32_t at_pc = pc;
    after = checks(loop, 1, next, at_pc);
    pc = at_pc;
    BLOCK_LOAD();
    goto chain;
}
end_seq: {
    BLOCK_UNCOUNTED();
    BLOCK_SAVE();
    flush();
    loop.count += BLOCK_RAN();
    // A block cut short of a transfer (its size, code not run yet): no poll is made on the way
    // to the next instruction, and nothing ran that the period of trust or the counted polls
    // watch that has not ended them already, so the next block follows at once when it may.
    after = loop.after_sequential(op->pc, pc);
    if (after == Next::Go) {
        BLOCK_LOAD();
        if ((b = chained_block(pc, loop))) goto enter;
        if (!start(ctx, pc, loop)) after = Next::Single;
    }
    polls.close();
    BLOCK_LOAD();
    goto chain;
}
enter_timed_marking:
    // A block entered with bits missing, run timed, marking them. (A block left marking, or after a
    // store beside code, goes on marking.)
    BLOCK_RUN_TIMED(true, b->trusted != trusted ? k_mark : k_go)
    BLOCK_LOAD();
    table = k_mark;
    goto* table[op->handler];
chain:
    // The loop's checks were made at pc (and the run restarted there when it goes on).
    if (after != Next::Go) return after;
    if ((b = enter_block(pc, loop))) goto enter;
    return Next::Go;
stop:
    if (op->slot) {
        // A transfer and its delay slot are not split; the slot's word is marked as instruction
        // by instruction marks it.
        mark_executed(BLOCK_PC_OF(op));
        goto* k_go[op->handler];
    }
    polls.close();
    BLOCK_UNCOUNTED();
    BLOCK_SAVE();
    flush();
    loop.count += BLOCK_RAN();
    pc = BLOCK_PC_OF(op);
    // Instruction by instruction goes on inside the run started at the block's entry (a chained
    // block was entered without the whole restart).
    stop = run_stop(pc, loop.page_lo, loop.ret, loop.count);
    line_mask = pc > 0x9FFFFFFFu ? 0 : 0xCu;
    clears = g_dirty_ram_exec_clears;
    return Next::Go;
#undef BLOCK_AFTER_TIMED
#undef BLOCK_RUN_TIMED
#undef BLOCK_SAVE
#undef BLOCK_LOAD
#undef BLOCK_PC_OF
#undef BLOCK_RAN
#undef BLOCK_DONE
#undef BLOCK_UNCOUNTED
#undef BLOCK_NEXT
#undef BLOCK_STEP
#undef RS
#undef RT
#undef ALU_RD
#undef ALU_RT
#undef BRANCH
}

template <bool kHigh, bool kInText>
bool Run<kHigh, kInText>::step_out_of_room(CPUState* ctx, const vx_interp::DecodedOp& d, uint32_t runs) {
    step(ctx, d);
    return g_psx_device_runs == runs;
}

template <bool kHigh, bool kInText>
int Run<kHigh, kInText>::exec_outside(CPUState* ctx, uint32_t pc, const vx_interp::DecodedOp& d) {
    return exec(ctx, pc, d);
}

// Straight-line runs are built for the high loop outside the game text alone (Run::kRuns).
template Next Run<true, false>::run_blocks(Loop<true, false>&, vx_interp::Block*, uint32_t&);

#undef BLOCK_ALU_OPS
#undef BLOCK_BRANCHES

}  // namespace vx_interp_run
