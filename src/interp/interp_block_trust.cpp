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
bool Run<kHigh, kInText>::retrust(vx_interp::Block& b, const L& loop) {
    const uint32_t pc = b.pc;
    const int ic = g_psx_icache_active;
    if ((ic > 0 && pc > 0x9FFFFFFFu) || b.n == 0 || !vx_interp::block_words_current(b) ||
        (b.extend_at != 0 && vx_interp::run_and_cached(b.extend_at)) || loop.ret - pc - 4 < b.seq_bytes ||
        pc == loop.ret || !block_run_and_cached(b, ic) || !stays_put(b))
        return false;
    b.trusted = trusted;
    return true;
}

template <bool kHigh, bool kInText>
vx_interp::Block* Run<kHigh, kInText>::relink(vx_interp::Block& b, const vx_interp::BlockOp& op, uint32_t target,
                                              const L& loop, bool for_jit) {
    vx_interp::Block& nb = block_table[(target >> 2) & (BLOCK_SLOTS - 1)];
    if (nb.pc != target || (nb.trusted != trusted && !retrust(nb, loop))) return nullptr;
    if (nb.timing.link_id != op.end.exit_id) return nullptr;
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
                                                    const Loop<true, false>&, bool);
template void Run<true, false>::shrink_block(vx_interp::Block&, uint32_t);
template bool Run<true, false>::retrust(vx_interp::Block&, const Loop<true, false>&);

}  // namespace vx_interp_run
