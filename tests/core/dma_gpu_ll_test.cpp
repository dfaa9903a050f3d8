// The GPU linked-list walker on its own, over a fake memory and a clock that advances to each of
// its events.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/dma_gpu_ll.h"

namespace {

// Stands in for memory and for the receiver of the walker's callbacks. Walk below passes it as the
// context pointer of each advance, and the callbacks stamp what they record with now, so the tests
// can compare exact cycles.
struct Fake {
    std::map<uint32_t, uint32_t> mem;
    uint64_t now = 0;
    std::vector<std::pair<uint64_t, uint32_t>> header_reads;        // (cycle, address)
    std::vector<std::tuple<uint64_t, uint32_t, uint32_t>> emitted;  // (cycle, source, word)
    // Starting at -1 tells "complete was never called" apart from the 0 and 1 that the walker
    // reports.
    int completes = 0, aborted = -1;
    uint64_t completed_at = 0;
    std::vector<uint32_t> node_filter_rejects;
};

uint32_t read_word(void* c, uint32_t a) {
    auto* f = static_cast<Fake*>(c);
    // An unmapped address reads as 0, which as a header means no words and next node 0. The
    // count() check keeps operator[] from inserting entries.
    return f->mem.count(a) ? f->mem[a] : 0;
}
void emit(void* c, uint32_t src, uint32_t w) {
    auto* f = static_cast<Fake*>(c);
    f->emitted.emplace_back(f->now, src, w);
}
void complete(void* c, int aborted) {
    auto* f = static_cast<Fake*>(c);
    ++f->completes;
    f->aborted = aborted;
    f->completed_at = f->now;
}
int begin_node(void* c, uint32_t node, uint32_t) {
    auto* f = static_cast<Fake*>(c);
    for (uint32_t r : f->node_filter_rejects)
        if (r == node) return 0;
    return 1;
}

// Headers are recognised as the reads that happen in state 1.
struct Walk {
    Fake f;
    DmaGpuLlWalker w{};
    DmaGpuLlOps ops{nullptr, read_word, begin_node, emit, complete};

    // Jumps straight from event to event, so recorded cycles are exact. Testing active first keeps
    // the idle value 0xFFFFFFFF from being added to the clock. The step cap, four times the
    // default budget, stops a walker that never ends from hanging the test.
    void run(uint32_t start, uint32_t budget = 0x40000, int max_steps = 1 << 20) {
        dma_gpu_ll_start(&w, start, budget);
        for (int i = 0; i < max_steps && w.active; ++i) step(dma_gpu_ll_cycles_to_event(&w));
    }
    void step(uint32_t n) {
        // The clock moves before the walker does, so callbacks see the cycle at the end of the
        // step.
        f.now += n;
        // Must run before the advance, which changes state and node_addr. The delay check leaves
        // out partial steps: 3 cycles against a delay of 8 read no header.
        if (w.state == DMA_LL_HEADER && n >= w.delay) f.header_reads.emplace_back(f.now, w.node_addr);
        dma_gpu_ll_advance(&w, n, &ops, &f);
    }
};

TEST(DmaGpuLl, EmptyListEndsAfterFirstHeader) {
    Walk t;
    t.f.mem[0x100] = 0x00FFFFFF;
    t.run(0x100);
    EXPECT_EQ(t.f.completes, 1);
    EXPECT_EQ(t.f.aborted, 0);
    EXPECT_EQ(t.f.completed_at, 8u);
    EXPECT_EQ(t.w.rank, 0);
    EXPECT_EQ(t.w.active, 0);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&t.w), 0xFFFFFFFFu);
}

TEST(DmaGpuLl, TimingOfNodesAndWords) {
    Walk t;
    // The top byte is the word count and the low 24 bits the next node: 3 words here, then 0x120.
    // An address of 0xFFFFFF ends the list.
    t.f.mem[0x100] = 0x03000120;
    t.f.mem[0x104] = 0xA;
    t.f.mem[0x108] = 0xB;
    t.f.mem[0x10C] = 0xC;
    t.f.mem[0x120] = 0x02FFFFFF;  // last node: 2 words
    t.f.mem[0x124] = 0xD;
    t.f.mem[0x128] = 0xE;
    t.run(0x100);
    using H = std::pair<uint64_t, uint32_t>;
    // The second header comes 11 cycles after the first node's words: 3 for the words plus 8 for
    // the header read, 13 + 11 = 24.
    EXPECT_EQ(t.f.header_reads, (std::vector<H>{{8, 0x100}, {24, 0x120}}));
    using E = std::tuple<uint64_t, uint32_t, uint32_t>;
    EXPECT_EQ(t.f.emitted, (std::vector<E>{{13, 0x104, 0xA}, {13, 0x108, 0xB}, {13, 0x10C, 0xC},
                                           {29, 0x124, 0xD}, {29, 0x128, 0xE}}));
    EXPECT_EQ(t.f.completed_at, 31u) << "a last node of N words completes N cycles after its words";
    // Headers count too: (1 + 3) + (1 + 2) = 7.
    EXPECT_EQ(t.w.words_total, 7u);
    EXPECT_EQ(t.w.nodes_walked, 2u);
    EXPECT_EQ(t.w.rank, -1) << "no empty node passed";
}

TEST(DmaGpuLl, OneStepPerAdvance) {
    Walk t;
    t.f.mem[0x100] = 0x00000104;  // empty nodes
    t.f.mem[0x104] = 0x00FFFFFF;
    dma_gpu_ll_start(&t.w, 0x100, 16);
    // Far more than the 8 cycles due, yet only the first header is read and the next delay starts
    // at a full 8.
    t.step(1000);
    EXPECT_EQ(t.f.header_reads.size(), 1u);
    EXPECT_EQ(t.w.delay, 8u) << "cycles past the delay are not carried over";
    t.step(3);
    EXPECT_EQ(t.w.delay, 5u);
    t.step(0);  // nothing
    EXPECT_EQ(t.w.delay, 5u);
    t.step(5);
    EXPECT_EQ(t.f.completes, 1);
    // Rank starts at -1 and goes up with each empty node, so two of them give 1.
    EXPECT_EQ(t.w.rank, 1);
}

TEST(DmaGpuLl, EndlessListStopsAtBudget) {
    Walk t;
    t.f.mem[0x200] = 0x00000204;
    t.f.mem[0x204] = 0x01000200;  // a packet pointing back to the first node
    t.f.mem[0x208] = 0x12345678;
    t.run(0x200, 6);
    EXPECT_EQ(t.f.completes, 1);
    EXPECT_EQ(t.f.aborted, 1);
    EXPECT_EQ(t.w.aborted, 1);
    // The budget counts nodes, not words: six headers are three visits to each node, and only
    // 0x204 carries a word, hence three emitted.
    EXPECT_EQ(t.w.nodes_walked, 6u);
    EXPECT_EQ(t.w.node_addr, 0x200u) << "the node it would have read next";
    EXPECT_EQ(t.f.emitted.size(), 3u);
}

TEST(DmaGpuLl, SkippedNodeAndEmptySlots) {
    Walk t;
    t.f.mem[0x100] = 0x02000110;
    t.f.mem[0x104] = 0x1;
    t.f.mem[0x108] = 0x2;
    t.f.mem[0x110] = 0x00FFFFFF;
    t.f.node_filter_rejects = {0x100};
    DmaGpuLlOps bare{nullptr, read_word, nullptr, nullptr, nullptr};
    t.ops.begin_node = begin_node;
    t.run(0x100);
    EXPECT_TRUE(t.f.emitted.empty());
    EXPECT_EQ(t.w.node_accepted, 1) << "the empty end node was accepted";
    // Two headers plus the two words of the rejected node: 1 + 2 + 1 = 4.
    EXPECT_EQ(t.w.words_total, 4u) << "skipped words still count";

    // With only read_word the walk runs and ends silently.
    Walk b;
    b.ops = bare;
    b.f.mem[0x100] = 0x01FFFFFF;
    b.run(0x100);
    EXPECT_EQ(b.w.active, 0);
    EXPECT_EQ(b.f.completes, 0);

    // Without read_word nothing happens.
    Walk n;
    n.ops.read_word = nullptr;
    dma_gpu_ll_start(&n.w, 0x100, 4);
    n.step(100);
    EXPECT_EQ(n.w.active, 1);
    // Even 100 cycles leave the delay at its starting 8 and the walk active.
    EXPECT_EQ(n.w.delay, 8u);
}

TEST(DmaGpuLl, BadStateEndsAborted) {
    Walk t;
    dma_gpu_ll_start(&t.w, 0x100, 4);
    // Not a state the walker knows; it is noticed only once the 8-cycle delay has run out, so the
    // step must cover it.
    t.w.state = 9;
    t.step(8);
    EXPECT_EQ(t.f.completes, 1);
    EXPECT_EQ(t.f.aborted, 1);
    dma_gpu_ll_start(&t.w, 0x100, 4);
    dma_gpu_ll_cancel(&t.w);
    t.step(8);
    // Still 1 from the aborted walk above, since the Fake is shared by both walks.
    EXPECT_EQ(t.f.completes, 1) << "a cancelled walk reports nothing";
}

}  // namespace
