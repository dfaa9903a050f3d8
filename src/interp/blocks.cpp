// Building compiled blocks: decoding, handler choice and the static parts of the entry checks.
#include "interp/blocks.h"

#include <cassert>

#include "interp/jit_x64.h"

namespace vx_interp {
namespace {

// The handler of a plain instruction (not a transfer, not run one at a time), with its immediate.
uint8_t plain_handler(const DecodedOp& d, uint32_t& imm) {
    const uint32_t w = d.word;
    if (is_arith(d.flags)) {
        const bool writes_rd = d.kind < 64;
        const uint32_t dst = writes_rd ? d.rd : d.rt;
        switch (d.kind) {
            case 0x00: imm = (w >> 6) & 31; return dst ? H_SLL : H_STEP_ONLY;
            case 0x02: imm = (w >> 6) & 31; return dst ? H_SRL : H_STEP_ONLY;
            case 0x03: imm = (w >> 6) & 31; return dst ? H_SRA : H_STEP_ONLY;
            case 0x04: return dst ? H_SLLV : H_STEP_ONLY;
            case 0x06: return dst ? H_SRLV : H_STEP_ONLY;
            case 0x07: return dst ? H_SRAV : H_STEP_ONLY;
            case 0x20:
            case 0x21: return dst ? H_ADDU : H_STEP_ONLY;
            case 0x22:
            case 0x23: return dst ? H_SUBU : H_STEP_ONLY;
            case 0x24: return dst ? H_AND : H_STEP_ONLY;
            case 0x25: return dst ? H_OR : H_STEP_ONLY;
            case 0x26: return dst ? H_XOR : H_STEP_ONLY;
            case 0x27: return dst ? H_NOR : H_STEP_ONLY;
            case 0x2A: return dst ? H_SLT : H_STEP_ONLY;
            case 0x2B: return dst ? H_SLTU : H_STEP_ONLY;
            case 64 + 0x08:
            case 64 + 0x09: imm = uint32_t(int32_t(int16_t(w))); return dst ? H_ADDIU : H_STEP_ONLY;
            case 64 + 0x0A: imm = uint32_t(int32_t(int16_t(w))); return dst ? H_SLTI : H_STEP_ONLY;
            case 64 + 0x0B: imm = uint32_t(int32_t(int16_t(w))); return dst ? H_SLTIU : H_STEP_ONLY;
            case 64 + 0x0C: imm = w & 0xFFFFu; return dst ? H_ANDI : H_STEP_ONLY;
            case 64 + 0x0D: imm = w & 0xFFFFu; return dst ? H_ORI : H_STEP_ONLY;
            case 64 + 0x0E: imm = w & 0xFFFFu; return dst ? H_XORI : H_STEP_ONLY;
            case 64 + 0x0F: imm = w << 16; return dst ? H_LUI : H_STEP_ONLY;
            default: return H_ARITH;  // MULT, MULTU, DIV, DIVU, MTHI, MTLO, SYNC
        }
    }
    imm = uint32_t(int32_t(int16_t(w)));
    switch (d.kind) {
        case 64 + 0x20: return H_LB;
        case 64 + 0x21: return H_LH;
        case 64 + 0x23: return H_LW;
        case 64 + 0x24: return H_LBU;
        case 64 + 0x25: return H_LHU;
        case 64 + 0x28: return H_SB;
        case 64 + 0x29: return H_SH;
        case 64 + 0x2B: return H_SW;
        case 64 + 0x12: return H_COP2;  // the transfers and commands (the others run one at a time)
        case 64 + 0x32: return H_LWC2;
        case 64 + 0x3A: return H_SWC2;
        case 0x10: return H_MFHI;
        case 0x12: return H_MFLO;
        default: return H_OTHER;
    }
}

// The handler of a branch or jump at pc, with its taken target.
uint8_t transfer_handler(const DecodedOp& d, uint32_t pc, uint32_t& imm) {
    const uint32_t w = d.word;
    imm = pc + 4 + (uint32_t(int32_t(int16_t(w))) << 2);
    switch (d.kind) {
        case 0x08: return H_JR;
        case 64 + 0x01:
            if (d.rt == 0) return H_BLTZ;
            if (d.rt == 1) return H_BGEZ;
            return H_TRANSFER;
        case 64 + 0x02: imm = ((w << 2) & 0x0FFFFFFCu) | ((pc + 4) & 0xF0000000u); return H_J;
        case 64 + 0x04: return H_BEQ;
        case 64 + 0x05: return H_BNE;
        case 64 + 0x06: return H_BLEZ;
        case 64 + 0x07: return H_BGTZ;
        default: return H_TRANSFER;  // JALR, JAL
    }
}

bool addressed(const DecodedOp& d) {
    const uint32_t op = d.word >> 26;
    return (op >= 0x20 && op <= 0x2E) || op == 0x32 || op == 0x3A;
}

BlockOp make_op(const DecodedOp& d, uint8_t handler, uint32_t imm, uint32_t pc, bool slot) {
    BlockOp o{};
    o.d = d;
    o.imm = imm;
    o.pc = pc;
    o.handler = handler;
    o.slot = slot;
    o.addressed = addressed(d);
    return o;
}

BlockOp make_end(uint8_t handler, uint32_t pc, uint32_t segment, uint32_t count) {
    BlockOp o{};
    o.handler = handler;
    o.pc = pc;
    o.exit = uint8_t(segment);
    o.count = uint8_t(count);
    o.step = uint8_t(handler == H_END_SEQ ? count : count - 1);
    return o;
}

uint32_t ram_word_at(uint32_t pc) { return ram_word(g_psx_ram, pc); }

constexpr bool falls_through(uint8_t h) { return h >= H_BEQ && h <= H_BGEZ; }

// The counter as the GTE's waits see it while a block's timing is worked out (the batch left out,
// as the GTE's routines compare the counter), in cycles since the block's entry, and the cycle the
// GTE is ready; the GTE is taken as idle at the entry.
struct GteClock {
    uint32_t counter = 0, batch = 0, ready = 0;

    void flush(uint32_t extra) {
        counter += batch + extra;
        batch = 0;
    }
    // psx_gte_stall and the wait of psx_gte_read: the cycles waited, flushed with the batch.
    uint32_t wait() {
        if (counter >= ready) return 0;
        const uint32_t w = ready - counter;
        flush(w);
        return w;
    }
};

// The scoreboard walk shared by working out a block's timing and replaying it: ops[from, to) step
// by step on ctx's scoreboard, each timed load and LWC2 reading RAM. `on_flush` receives the index
// of each operation that flushes the batch with cycles of its own (a timed load's or LWC2's access,
// a GTE read's wait), the one-cycle charges since the previous flush (its own step's included) and
// those cycles; `on_end` each segment end's index and the charges since the previous flush;
// `on_gte` each GTE operation's index and the charges since the previous flush (its own step's
// included), after its step, and for a GTE read its wait. With a clock (working the timing out)
// the GTE's waits are followed through the block and each read's wait is worked out; without
// (replaying it) a read's wait is the one worked out. Returns the one-cycle charges since the last
// flush.
template <class OnFlush, class OnEnd, class OnGte>
uint32_t walk_scoreboard(CPUState* ctx, const BlockOp* ops, uint32_t from, uint32_t to, GteClock* clock,
                         OnFlush&& on_flush, OnEnd&& on_end, OnGte&& on_gte) {
    uint32_t since = 0;
    GteClock unused;
    GteClock& gte = clock ? *clock : unused;
    for (uint32_t i = from; i < to; ++i) {
        const BlockOp& op = ops[i];
        if (is_timed_load(op.handler)) {
            const uint32_t charged = stall_part(ctx, op.d);
            since += charged;
            const uint32_t rt = op.d.rt;
            const uint32_t p = psx_inl_load_commit(ctx, rt);
            ctx->pending_load_latency = int32_t(PSX_RAM_LOAD_CYCLES);
            ctx->pending_load_reg = uint8_t(rt);
            const uint32_t access = p == 32 ? PSX_RAM_LOAD_CYCLES + PSX_LOAD_NOTHING_PENDING_CYCLES : PSX_RAM_LOAD_CYCLES;
            gte.batch += charged;
            gte.flush(access);
            on_flush(i, since, access);
            since = 0;
        } else if (is_segment_end(op.handler)) {
            gte.flush(0);
            on_end(i, since);
            since = 0;
        } else {
            uint32_t pending;
            const uint32_t charged = step_part(ctx, op.d, pending);
            since += charged;
            gte.batch += charged;
            if (!is_gte_op(op.handler)) continue;
            if (op.handler == H_COP2 && is_gte_read(op.d.word)) {
                // psx_gte_read: a wait stays pending like a load's latency.
                const uint32_t w = clock ? gte.wait() : op.gte_wait;
                ctx->pending_load_latency = int32_t(w);
                ctx->pending_load_reg = op.d.rt;
                on_gte(i, since, w);
                if (w != 0) {
                    on_flush(i, since, w);
                    since = 0;
                }
                continue;
            }
            gte.wait();
            on_gte(i, since, 0u);
            if (op.handler == H_COP2 && (op.d.word & (1u << 25))) {
                gte.ready = gte.counter + psx_gte_latency_of(op.d.word);
            } else if (op.handler == H_LWC2) {
                // psx_cyc_lwc2_read from RAM: the load closes any hiding window and leaves nothing pending.
                ctx->load_stall[ctx->stall_slot] = 0;
                ctx->stall_slot = 0;
                ctx->pending_load_latency = int32_t(PSX_RAM_LWC2_CYCLES);
                const uint32_t access = ctx->last_load_reg == 32 ? PSX_RAM_LWC2_CYCLES + PSX_LOAD_NOTHING_PENDING_CYCLES
                                                                 : PSX_RAM_LWC2_CYCLES;
                ctx->pending_load_reg = 32;
                gte.flush(access);
                on_flush(i, since, access);
                since = 0;
            }
        }
    }
    return since;
}

// Scoreboard images met at blocks' entries and exits, numbered by their slot + 1. Few distinct
// images occur (what is pending and hidden at block boundaries), so the table does not fill in
// practice; a full one only leaves new images unnumbered.
constexpr uint32_t SCOREBOARD_ID_SLOTS = 4096;
constexpr uint32_t SCOREBOARD_ID_PROBES = 32;
struct ScoreboardSlot {
    Scoreboard image;
    bool used;
};
ScoreboardSlot s_scoreboard_ids[SCOREBOARD_ID_SLOTS];

}  // namespace

bool run_and_cached(uint32_t at) {
    const uint32_t off = at & RAM_WORD_MASK;
    if (!((g_dirty_ram_exec_pc_bitmap[off >> 7] >> ((off >> 2) & 31)) & 1)) return false;
    return g_psx_icache_active <= 0 || g_psx_icache_tv[(at >> 2) & 0x3FFu] == at;
}

uint32_t scoreboard_id(const Scoreboard& s) {
    uint64_t h = 0;
    for (uint64_t q : s.q) h = (h ^ q) * 0x9E3779B97F4A7C15ull;
    for (uint32_t i = 0; i < SCOREBOARD_ID_PROBES; ++i) {
        const uint32_t at = uint32_t((h >> 40) + i) & (SCOREBOARD_ID_SLOTS - 1);
        ScoreboardSlot& slot = s_scoreboard_ids[at];
        if (!slot.used) {
            slot.image = s;
            slot.used = true;
            return at + 1;
        }
        if (std::memcmp(&slot.image, &s, sizeof s) == 0) return at + 1;
    }
    return 0;
}

void work_out_timing(Block& b, const CPUState* ctx) {
    BlockTiming& t = b.timing;
    CPUState s;
    t.entry = scoreboard_of(ctx);
    set_scoreboard(&s, t.entry);
    t.total = 0;
    bool flushed = false;
    const auto flush = [&](uint32_t i, uint32_t charges, uint32_t access) {
        if (!flushed) t.first = charges;
        flushed = true;
        t.total += charges + access;
        b.ops[i].seg = uint8_t(charges + access);
    };
    const auto gte = [&](uint32_t i, uint32_t charges, uint32_t wait) {
        BlockOp& o = b.ops[i];
        o.seg = uint8_t(charges);
        o.imm = t.total;  // made the cycles still to come below
        if (o.handler == H_COP2 && is_gte_read(o.d.word)) o.gte_wait = uint8_t(wait);
    };
    GteClock clock;
    walk_scoreboard(&s, b.ops, 0, b.last + 1u, &clock, flush, [&](uint32_t i, uint32_t charges) {
        flush(i, charges, 0);
        SegmentExit& e = t.exits[b.ops[i].exit];
        e.image = scoreboard_of(&s);
        e.id = scoreboard_id(e.image);
        if (e.id == 0) e.id = UINT32_MAX;
        e.calm = scoreboard_calm(&s);
        b.ops[i].end = {&e, e.id, 0};
    }, gte);
    for (uint32_t i = 0; i <= b.last; ++i)
        if (is_gte_op(b.ops[i].handler)) b.ops[i].imm = t.total - b.ops[i].imm;
    t.need = t.first < PSX_BATCH_CAP ? t.total : UINT32_MAX;
    t.entry_id = scoreboard_id(t.entry);
    t.link_id = b.threaded ? t.entry_id : 0;
    t.valid = true;
}

// What work_out_timing wrote into op, for Block::other_ops.
static OpTiming timing_of(const BlockOp& o) {
    return {o.imm, is_segment_end(o.handler) ? o.end.exit_id : 0u, o.seg, o.count};
}

// Puts a block's timing in its operations (the segment ends point at b.timing.exits already).
static void put_timing(BlockOp& o, const OpTiming& t) {
    o.imm = t.imm;
    o.seg = t.seg;
    o.count = t.byte;
    if (is_segment_end(o.handler)) o.end.exit_id = t.exit_id;
}

// Exchanges two timings of a block of `segments` segments (the exits past them are unused).
static_assert(sizeof(BlockTiming) == sizeof(Scoreboard) + 24 + sizeof(SegmentExit) * BLOCK_MAX_SEGMENTS,
              "exchange swaps every field of a timing");
static void exchange(BlockTiming& a, BlockTiming& b, uint32_t segments) {
    std::swap(a.entry, b.entry);
    std::swap(a.entry_id, b.entry_id);
    std::swap(a.link_id, b.link_id);
    std::swap(a.first, b.first);
    std::swap(a.total, b.total);
    std::swap(a.need, b.need);
    std::swap(a.valid, b.valid);
    for (uint32_t i = 0; i < segments; ++i) std::swap(a.exits[i], b.exits[i]);
}

void take_timing(Block& b, const CPUState* ctx) {
    assert(!b.timing.valid || !scoreboard_is(ctx, b.timing.entry));
    const uint32_t ops = b.last + 1u;
    if (!b.other.valid) {
        // Nothing kept yet: the present timing is kept (copied; the operations' other fields are
        // the build's, equal in both from then on, so later exchanges may swap them as a whole).
        if (b.timing.valid) {
            b.other = b.timing;
            for (uint32_t i = 0; i < ops; ++i) b.other_ops[i] = timing_of(b.ops[i]);
        }
        work_out_timing(b, ctx);
        return;
    }
    // Exchanged: the present timing becomes the other, and the other the present, which is kept
    // when it is for this scoreboard and worked out again over it otherwise.
    exchange(b.timing, b.other, b.segments);
    for (uint32_t i = 0; i < ops; ++i) {
        const OpTiming present = timing_of(b.ops[i]);
        put_timing(b.ops[i], b.other_ops[i]);
        b.other_ops[i] = present;
    }
    if (!b.timing.valid || !scoreboard_is(ctx, b.timing.entry)) {
        work_out_timing(b, ctx);
        return;
    }
    // The operations may have been given their timed code since this timing was put aside.
    b.timing.link_id = b.threaded ? b.timing.entry_id : 0;
}

bool base_set_before(const Block& b, uint32_t k) {
    assert(b.ops[k].addressed);
    uint32_t touched = 0;  // registers the instructions before it touch
    for (uint32_t i = 0; i < k; ++i) touched |= b.ops[i].d.mask;
    return ((touched >> b.ops[k].d.rs) & 1) != 0;
}

void probe_at(Block& b, uint32_t k) {
    assert(b.n != 0 && k < b.segment_end[0] && b.ops[k].addressed);
    if (base_set_before(b, k)) return;
    const DecodedOp& d = b.ops[k].d;
    b.probe = uint8_t(k);
    b.probe_rs = d.rs;
    b.probe_offset = access_offset(d);
}

uint32_t segment_start(const Block& b, uint32_t k) {
    uint32_t start = 0;
    for (uint32_t i = 0; i < b.segments && b.segment_end[i] < k; ++i) start = b.segment_end[i] + 1u;
    return start;
}

uint32_t replay_timing(CPUState* ctx, const Block& b, uint32_t k) {
    return walk_scoreboard(
        ctx, b.ops, segment_start(b, k), k, nullptr, [](uint32_t, uint32_t, uint32_t) {}, [](uint32_t, uint32_t) {},
        [](uint32_t, uint32_t, uint32_t) {});
}

void build_block(Block& b, uint32_t pc) {
    jit_keep_heat(b);
    b.pc = pc;
    b.trusted = 0;
    b.checked_clears = g_dirty_ram_exec_clears - 1;
    b.checked_fills = g_psx_icache_fills - 1;
    const uint32_t page_end = (pc | 0xFFFu) + 1;
    uint32_t n = 0, k = 0, segments = 0;
    bool timeable = true;
    b.extend_at = 0;
    for (;;) {
        // One segment: straight-line code up to a transfer and its delay slot, or the block's end.
        const uint32_t seg_n = n, seg_k = k;
        bool transfer = false;
        while (n < BLOCK_MAX_INSNS) {
            const uint32_t at = pc + 4 * n;
            if (at == page_end) break;
            if (segments > 0 && !run_and_cached(at)) {
                b.extend_at = at;
                break;
            }
            const uint32_t w = ram_word_at(at);
            const DecodedOp d = decode(w);
            if (d.flags & F_SINGLE) break;
            if (d.flags & F_CONTROL) {
                // The delay slot must be a plain instruction on the same page, inside the block.
                const uint32_t slot_pc = at + 4;
                if (slot_pc == page_end || n + 2 > BLOCK_MAX_INSNS) break;
                if (segments > 0 && !run_and_cached(slot_pc)) {
                    b.extend_at = slot_pc;
                    break;
                }
                const uint32_t sw = ram_word_at(slot_pc);
                const DecodedOp sd = decode(sw);
                if (sd.flags & (F_SINGLE | F_CONTROL)) break;
                uint32_t imm = 0, simm = 0;
                const uint8_t h = transfer_handler(d, at, imm), sh = plain_handler(sd, simm);
                b.ops[k] = make_op(d, h, imm, at, false);
                b.words[n] = w;
                b.ops[k + 1] = make_op(sd, sh, simm, slot_pc, true);
                b.words[n + 1] = sw;
                n += 2;
                k += 2;
                transfer = true;
                break;
            }
            uint32_t imm = 0;
            const uint8_t h = plain_handler(d, imm);
            b.ops[k] = make_op(d, h, imm, at, false);
            b.words[n] = w;
            ++n;
            ++k;
        }
        bool seg_timeable = true;
        for (uint32_t i = seg_k; i < k; ++i) seg_timeable &= b.ops[i].handler != H_OTHER;
        if (segments > 0 && (n == seg_n || !seg_timeable || !transfer)) {
            // Nothing worth joining on: the block ends with the previous segment. (A segment cut
            // short of its transfer is not joined either: the block would end in the middle of
            // straight-line code, where no transfer can link on to the next block.)
            n = seg_n;
            k = seg_k - 1;
            b.ops[k].handler = H_END_TRANSFER;
            b.ops[k].next_count = 0;
            b.transfer = true;
            break;
        }
        timeable &= seg_timeable;
        const uint32_t end_pc = pc + 4 * n;
        if (transfer && timeable && falls_through(b.ops[k - 2].handler) && segments + 1 < BLOCK_MAX_SEGMENTS &&
            n < BLOCK_MAX_INSNS && end_pc != page_end) {
            if (!run_and_cached(end_pc)) {
                // Joined on once the code there has run.
                b.extend_at = end_pc;
            } else {
                b.ops[k] = make_end(H_SEGMENT, end_pc, segments, n - seg_n);
                b.segment_end[segments] = uint8_t(k);
                if (segments > 0) b.ops[seg_k - 1].next_count = uint8_t(n - seg_n);
                ++k;
                ++segments;
                continue;
            }
        }
        const bool call = transfer && (b.ops[k - 2].d.kind == 64 + 0x03 || b.ops[k - 2].d.kind == 0x09);
        b.ops[k] = make_end(call ? H_END_CALL : transfer ? H_END_TRANSFER : H_END_SEQ, end_pc, segments, n - seg_n);
        b.segment_end[segments] = uint8_t(k);
        if (segments > 0) b.ops[seg_k - 1].next_count = uint8_t(n - seg_n);
        b.transfer = transfer;
        break;
    }
    b.n = uint8_t(n);
    b.last = uint8_t(k);
    b.segments = uint8_t(b.ops[k].exit + 1);
    b.end_pc = pc + 4 * n;
    assert(n <= BLOCK_MAX_INSNS && k < BLOCK_MAX_INSNS + BLOCK_MAX_SEGMENTS);
    assert(b.segments <= BLOCK_MAX_SEGMENTS && b.segment_end[b.segments - 1] == k);
    assert(n == 0 || ((pc ^ (b.end_pc - 4)) & ~0xFFFu) == 0);  // a block never leaves its page
    b.timeable = timeable;
    b.probe = 0;
    b.probe_rs = 0;
    b.probe_offset = 0;
    for (uint32_t i = 0; n != 0 && i < b.segment_end[0]; ++i) {
        if (b.ops[i].addressed) {
            probe_at(b, i);
            break;
        }
    }
    b.timing.valid = false;
    b.timing.link_id = 0;
    b.other.valid = false;
    b.threaded = 0;
    b.jit = nullptr;
    b.jit_refused = false;
    b.jit_heat = 0;
    for (auto& exits : b.links)
        for (Block::Link& link : exits) link = {nullptr, 0, Block::Link::UNARMED};
    jit_adopt(b);
    if (n == 0) b.words[0] = ram_word_at(pc);  // compared at the next entry: a word at pc to decide on
    // Loop checks after sequential instructions fall inside the block for all but the last one
    // (and, with a transfer, for none of the transfer and its slot).
    b.seq_bytes = n == 0 ? 0 : 4 * (n - (b.transfer ? 2 : 1));

    // Executed-code bits: a block never leaves its page, so its words span at most
    // BLOCK_EXEC_WORDS bitmap words (the unused ones compare an empty mask).
    const uint32_t off = pc & RAM_WORD_MASK;
    for (uint32_t i = 0; i < BLOCK_EXEC_WORDS; ++i) {
        b.exec_index[i] = off >> 7;
        b.exec_mask[i] = 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t o = off + 4 * i, k = (o >> 7) - (off >> 7);
        assert(k < BLOCK_EXEC_WORDS);
        b.exec_mask[k] |= 1u << ((o >> 2) & 31);
        b.exec_index[k] = o >> 7;
    }

    // Fetch points: the entry word (a fill holds every later word of its line), then each line start.
    b.fetch_points = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = pc + 4 * i;
        if (i == 0 || (at & 0xCu) == 0) {
            assert(b.fetch_points < BLOCK_MAX_FETCH_POINTS);
            b.fetch[b.fetch_points++] = at;
        }
    }
}

}  // namespace vx_interp
