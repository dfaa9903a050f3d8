// Block trust and chaining: the table of compiled blocks, the periods of trust in which an entered
// block is entered again with the instruction guard's test alone, and the link generation that
// lets a linked transfer skip its static tests. The tests the hot loops make inline are in
// interp/interp_run_shared.h (Run::chained_block and its helpers); the rare cases are here.
#include "interp/interp_run_shared.h"

namespace vx_interp_run {

vx_interp::Block block_table[BLOCK_SLOTS];
uint64_t trust_period = 0;
uint64_t link_gen = 1;

template <bool kHigh, bool kInText>
void Run<kHigh, kInText>::shrink_block(vx_interp::Block& b, uint32_t pc) {
    const bool lines_lost = block_executed(b);
    rebuild_block(b, pc);
    if (lines_lost) b.extend_at = 0;
}

template <bool kHigh, bool kInText>
bool Run<kHigh, kInText>::entry_holds(const vx_interp::Block& b, const L& loop) {
    const uint32_t pc = b.pc;
    return b.n != 0 && vx_interp::block_words_current(b) &&
           !(b.extend_at != 0 && vx_interp::run_and_cached(b.extend_at)) && loop.ret - pc - 4 >= b.seq_bytes &&
           pc != loop.ret;
}

template <bool kHigh, bool kInText>
bool Run<kHigh, kInText>::retrust(vx_interp::Block& b, const L& loop) {
    const int ic = g_psx_icache_active;
    if ((ic > 0 && b.pc > 0x9FFFFFFFu) || !entry_holds(b, loop) || !block_run_and_cached(b, ic) || !stays_put(b))
        return false;
    b.trusted = trusted;
    return true;
}

template <bool kHigh, bool kInText>
bool Run<kHigh, kInText>::enters_unmarked(vx_interp::Block& b, const L& loop) {
    const int ic = g_psx_icache_active;
    if (ic > 0 && b.pc > 0x9FFFFFFFu) return false;
    if (marks_again(b)) return true;
    if (!entry_holds(b, loop) || b.marked_clears == g_dirty_ram_exec_clears || !runs_unmarked(b, ic)) return false;
    b.marked_clears = g_dirty_ram_exec_clears;
    ran_unmarked(b);
    return true;
}

template <bool kHigh, bool kInText>
void Run<kHigh, kInText>::mark_words(uint32_t from, uint32_t to) {
    if (from >= to) return;
    const uint32_t last = to - 4;
    if (((from | last) & 0x1FE00003u) != 0 || ((from ^ last) & 0xFFE00000u) != 0) {
        for (uint32_t pc = from; pc < to; pc += 4) mark_executed(pc);  // (outside the first 2 MiB)
        return;
    }
    // A bitmap word (32 words of code) at a time, and the page's bit: as mark_executed word by word.
    const auto mark = [](uint32_t off, uint32_t mask) {
        uint32_t& bits = g_dirty_ram_exec_pc_bitmap[off >> 7];
        if ((bits & mask) != mask) {
            bits |= mask;
            g_dirty_ram_exec_page_bitmap[off >> 17] |= 1u << ((off >> 12) & 31);
        }
    };
    const uint32_t off = from & 0x1FFFFCu;
    if (((from ^ last) & ~0x7Fu) == 0) {  // (within one bitmap word, as a block's run most often is)
        mark(off, (0xFFFFFFFFu >> (31 - ((last >> 2) & 31))) & (0xFFFFFFFFu << ((off >> 2) & 31)));
        return;
    }
    for (uint32_t at = off, end = off + (to - from); at < end;) {
        const uint32_t bit = (at >> 2) & 31, n = std::min(32 - bit, (end - at) >> 2);
        mark(at, uint32_t(((uint64_t(1) << n) - 1) << bit));
        at += 4 * n;
    }
}

template <bool kHigh, bool kInText>
vx_interp::Block* Run<kHigh, kInText>::relink(vx_interp::Block& b, const vx_interp::BlockOp& op, uint32_t target,
                                              const L& loop, bool for_jit, bool marking) {
    vx_interp::Block& nb = block_table[(target >> 2) & (BLOCK_SLOTS - 1)];
    if (nb.pc != target) return nullptr;
    if (nb.trusted != trusted) {
        // (After a store beside code, the blocks that ran marking before it most often run so
        // again: looked at first, without retrust's tests.)
        if (marking && trusted == beside.to && nb.timing.link_id == op.end.exit_id && marks_again(nb)) return &nb;
        if (!retrust(nb, loop))
            return !marking || nb.timing.link_id != op.end.exit_id || !enters_unmarked(nb, loop) ? nullptr : &nb;
    }
    if (nb.timing.link_id != op.end.exit_id) return nullptr;
    if (b.trusted != trusted) return &nb;  // (from a block running marking: no link)
    Block::Link& link = b.links[op.exit][target == op.pc];
    link.to = &nb;
    link.gen = link_gen;
    // (Threaded transfers do not read the bar: a link is armed when generated code is to take it.)
    if (for_jit) jit_arm_link(link, link_gen);
    else link.bar = Block::Link::UNARMED;
    return &nb;
}

// Straight-line runs are built for the high loop outside the game text alone (Run::kRuns).
template vx_interp::Block* Run<true, false>::relink(vx_interp::Block&, const vx_interp::BlockOp&, uint32_t,
                                                    const Loop<true, false>&, bool, bool);
template void Run<true, false>::shrink_block(vx_interp::Block&, uint32_t);
template bool Run<true, false>::retrust(vx_interp::Block&, const Loop<true, false>&);
template bool Run<true, false>::enters_unmarked(vx_interp::Block&, const Loop<true, false>&);
template void Run<true, false>::mark_words(uint32_t, uint32_t);

}  // namespace vx_interp_run
