// GPU linked-list DMA walker: sends a chain of command packets (header word: next address in
// bits 0-23, 0xFFFFFF ends; command word count in bits 24-31) to the GPU one step at a time on
// the guest cycle clock. It knows nothing of the GPU or of guest memory: it works through a
// table of operations.
#pragma once
#include <cstdint>

extern "C" {

// Walker states.
enum : uint8_t { DMA_LL_IDLE = 0, DMA_LL_HEADER = 1, DMA_LL_WORDS = 2, DMA_LL_END = 3 };

// 40 bytes in the DMA snapshot section, in this field order.
struct DmaGpuLlWalker {
    uint8_t active;
    uint8_t state;          // DMA_LL_*
    uint8_t node_accepted;  // the current node's words are sent
    uint8_t aborted;        // stopped by the node budget or a bad state
    uint32_t list_start;
    uint32_t node_addr;     // current node's header (resolved)
    uint32_t next_addr;     // low 24 bits of the current header
    uint32_t node_words;    // top 8 bits of the current header
    uint32_t delay;         // cycles until the next step
    uint32_t nodes_walked;
    uint32_t node_budget;
    uint32_t words_total;   // headers plus command words consumed
    int32_t rank;           // empty nodes passed less one: -1 at start
};

// Every operation gets the caller's context first. Any slot but read_word may be null: addresses
// then stay as they are, every node is accepted, words are read but not delivered, and the end
// is not reported.
struct DmaGpuLlOps {
    uint32_t (*resolve_address)(void* ctx, uint32_t addr);
    uint32_t (*read_word)(void* ctx, uint32_t addr);
    int (*begin_node)(void* ctx, uint32_t node_addr, uint32_t word_count);  // 0 skips the node
    void (*emit_word)(void* ctx, uint32_t source_addr, uint32_t word);
    void (*complete)(void* ctx, int aborted);
};

void dma_gpu_ll_start(DmaGpuLlWalker* w, uint32_t addr, uint32_t budget);
void dma_gpu_ll_cancel(DmaGpuLlWalker* w);
// 0xFFFFFFFF when idle; else the delay, at least 1.
uint32_t dma_gpu_ll_cycles_to_event(const DmaGpuLlWalker* w);
// Cycles until the walker finishes, worked out by walking the rest of its list as `peek` reads
// the headers now (a lower bound if they change meanwhile is the caller's to rule out); stops
// counting once `enough` is reached or at a header `peek` cannot read (answering what it has
// counted, less than the finish). 0xFFFFFFFF when idle.
uint32_t dma_gpu_ll_cycles_to_finish(const DmaGpuLlWalker* w, const DmaGpuLlOps* ops, void* ctx,
                                     int (*peek)(uint32_t addr, uint32_t* word), uint32_t enough);
// Runs exactly one step when `cycles` reaches the delay (the surplus is not carried over).
void dma_gpu_ll_advance(DmaGpuLlWalker* w, uint32_t cycles, const DmaGpuLlOps* ops, void* ctx);
}
