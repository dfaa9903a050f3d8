// The GPU linked-list walker: one step at a time, a header word then the node's command words,
// each step taking the cycles the console's DMA takes. It works only through the caller's table
// of operations (resolve an address, read a word, accept a node, deliver a word, report the end),
// so that the DMA unit, the widescreen prepass and the tests can each drive it.
#include "core/dma_gpu_ll.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t resolve(const DmaGpuLlOps* ops, void* ctx, uint32_t addr) {
    return ops->resolve_address ? ops->resolve_address(ctx, addr) : addr;
}

int begin(const DmaGpuLlOps* ops, void* ctx, uint32_t node, uint32_t words) {
    return ops->begin_node ? ops->begin_node(ctx, node, words) : 1;
}

// The walker is already idle when complete runs, and neither this function nor its callers touch
// it afterwards, so the callback sees an inactive walker and what it writes there stays.
void finish(DmaGpuLlWalker* w, const DmaGpuLlOps* ops, void* ctx, int aborted) {
    w->active = 0;
    w->state = DMA_LL_IDLE;
    if (ops->complete) ops->complete(ctx, aborted);
}

}  // namespace

extern "C" {

// The address is kept as given and resolved only when the header step runs. A budget of 0 makes
// that first step abort before any read.
void dma_gpu_ll_start(DmaGpuLlWalker* w, uint32_t addr, uint32_t budget) {
    std::memset(w, 0, sizeof *w);
    w->active = 1;
    w->state = DMA_LL_HEADER;
    w->list_start = w->node_addr = addr;
    w->delay = 8;
    w->node_budget = budget;
    w->rank = -1;
}

void dma_gpu_ll_cancel(DmaGpuLlWalker* w) { std::memset(w, 0, sizeof *w); }

// Replays the state machine on local copies, so the walker stays unchanged and no node is begun or
// word sent. From a fresh start, a single last node of 3 words gives 8 + 5 + 3 = 16. The delays
// here must match those in dma_gpu_ll_advance.
uint32_t dma_gpu_ll_cycles_to_finish(const DmaGpuLlWalker* w, const DmaGpuLlOps* ops, void* ctx,
                                     int (*peek)(uint32_t addr, uint32_t* word), uint32_t enough) {
    if (!w->active) return 0xFFFFFFFFu;
    // The steps dma_gpu_ll_advance takes from here, each at the delay the one before set.
    uint64_t t = w->delay ? w->delay : 1;
    uint8_t state = w->state;
    uint32_t node = w->node_addr, next = w->next_addr, words = w->node_words, walked = w->nodes_walked;
    while (t < enough) {
        if (state == DMA_LL_HEADER) {
            // The real walker aborts at this very step, so the time counted so far is the finish.
            if (walked >= w->node_budget) break;
            uint32_t h;
            if (!peek(resolve(ops, ctx, node), &h)) break;
            ++walked;
            next = h & 0xFFFFFFu;
            words = h >> 24;
            if (words != 0) {
                state = DMA_LL_WORDS;
                t += 5;
            } else {
                // An empty last node finishes within its header step, with no end state to wait
                // for.
                if (next == 0xFFFFFFu) break;
                node = resolve(ops, ctx, next);
                t += 8;
            }
        } else if (state == DMA_LL_WORDS) {
            if (next == 0xFFFFFFu) {
                state = DMA_LL_END;
                t += words;
            } else {
                state = DMA_LL_HEADER;
                node = resolve(ops, ctx, next);
                t += words + 8;
            }
        } else {
            break;  // the end: it finishes at this step
        }
    }
    // The cap keeps a very long count apart from 0xFFFFFFFF, which means idle.
    return uint32_t(std::min<uint64_t>(t, 0xFFFFFFFEu));
}

uint32_t dma_gpu_ll_cycles_to_event(const DmaGpuLlWalker* w) {
    if (!w->active) return 0xFFFFFFFFu;
    return w->delay ? w->delay : 1;
}

void dma_gpu_ll_advance(DmaGpuLlWalker* w, uint32_t cycles, const DmaGpuLlOps* ops, void* ctx) {
    if (!w->active || cycles == 0 || !ops || !ops->read_word) return;
    if (cycles < w->delay) {
        w->delay -= cycles;
        return;
    }
    w->delay = 0;
    switch (w->state) {
    case DMA_LL_HEADER: {
        // Tested before the read, so a list that loops back on itself still ends: with a budget of
        // 2, the third header step aborts.
        if (w->nodes_walked >= w->node_budget) {
            w->aborted = 1;
            return finish(w, ops, ctx, 1);
        }
        w->node_addr = resolve(ops, ctx, w->node_addr);
        const uint32_t h = ops->read_word(ctx, w->node_addr);
        w->nodes_walked += 1;
        w->words_total += 1;
        w->next_addr = h & 0xFFFFFFu;
        w->node_words = h >> 24;
        // Only the header is taken now; begin_node is asked 5 cycles later, in the words step, so
        // the acceptance set here is provisional.
        if (w->node_words != 0) {
            w->state = DMA_LL_WORDS;
            w->node_accepted = 1;
            w->delay = 5;
            return;
        }
        w->rank = w->rank == -1 ? 0 : w->rank + 1;
        // An empty node is announced too, with a count of 0; a refusal is recorded but the walk
        // goes on.
        w->node_accepted = begin(ops, ctx, w->node_addr, 0) != 0;
        if (w->next_addr == 0xFFFFFFu) return finish(w, ops, ctx, w->aborted);
        w->node_addr = resolve(ops, ctx, w->next_addr);
        w->delay = 8;
        return;
    }
    case DMA_LL_WORDS: {
        uint32_t a = resolve(ops, ctx, w->node_addr + 4);
        if (!begin(ops, ctx, w->node_addr, w->node_words)) {
            w->node_accepted = 0;
        } else {
            w->node_accepted = 1;
            for (uint32_t i = 0; i < w->node_words; ++i) {
                const uint32_t word = ops->read_word(ctx, a);
                if (ops->emit_word) ops->emit_word(ctx, a, word);
                // Each word's address is resolved afresh, so the operation can wrap or mirror in
                // the middle of a node.
                a = resolve(ops, ctx, a + 4);
            }
        }
        // A refused node's words are counted and timed like sent ones, so skipping does not alter
        // the list's timing.
        w->words_total += w->node_words;
        if (w->next_addr == 0xFFFFFFu) {
            w->state = DMA_LL_END;
            w->delay = w->node_words;
        } else {
            w->state = DMA_LL_HEADER;
            w->node_addr = resolve(ops, ctx, w->next_addr);
            // The words' own time plus the 8 cycles before a header: after 3 words the next header
            // is read 11 cycles later.
            w->delay = w->node_words + 8;
        }
        return;
    }
    case DMA_LL_END:
        return finish(w, ops, ctx, w->aborted);
    // Reached when an active walker holds the idle state or an unknown value; it ends as aborted
    // instead of staying active forever.
    default:
        w->aborted = 1;
        return finish(w, ops, ctx, 1);
    }
}
}
