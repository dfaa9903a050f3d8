// Translation of captured guest functions into C for an overlay shard (ABI 21, overlay_abi.h).
//
// A function is found by walking its control flow from an entry point through the captured code:
// both ways of every branch, jumps whose target was captured, up to a JR (the return, or a jump
// through a register, after which the dispatcher takes over). Its RAM ranges are the runs of
// consecutive instructions it holds; the manifest's CRC covers exactly those.
//
// The translated subset: register arithmetic and shifts, LUI, MTHI and MTLO, byte, halfword and
// word loads and stores, the conditional branches without link, J and JR. Anything else (calls,
// the multiplier, coprocessor instructions, SYSCALL, BREAK, unaligned-word instructions) leaves the
// function to the interpreter.
//
// Each instruction does what the interpreter does for it, in the same order, through the runtime
// callback table: the instruction fetch (cache timing), the one-cycle step with the load-latency
// scoreboard, timed loads and stores through the context's write slots. Cycles the steps count
// are charged (flushed) before any call that moves the cycle count or lets a device see it, before
// an interrupt check at a loop's back edge and when the function leaves. A load or
// store whose address is misaligned leaves at its own address before doing anything, so that the
// interpreter raises the address error with the exact state (one in a delay slot leaves at its
// branch). The function therefore gives the interpreter's results field for field: registers,
// HI/LO, the scoreboard, memory and cycles.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace shardgen {

// The guest RAM the captured windows show: their bytes and which words are known.
class GuestImage {
public:
    GuestImage();
    // Adds the bytes of a window loaded at a KSEG0 (or any segment's) address.
    void add(uint32_t load_addr, const std::vector<uint8_t>& bytes);
    // The word at a guest address, when a window holds it.
    bool word(uint32_t addr, uint32_t* out) const;
    const uint8_t* bytes(uint32_t addr) const;

private:
    std::vector<uint8_t> ram_;
    std::vector<bool> known_;  // per word
};

struct TranslatedFunction {
    uint32_t entry = 0;                        // KSEG0
    std::vector<uint32_t> range_start;         // KSEG0, ascending
    std::vector<uint32_t> range_len;
    uint32_t crc = 0;                          // CRC-32 of the ranges' bytes in order
    std::string code;                          // the C definition of func_<entry>
};

// Entry points worth translating at or above `floor` (physical): the dispatch entries, the targets
// of executed JAL instructions, and executed words that follow a function's return (JR ra and its
// delay slot). Ascending, KSEG0.
std::vector<uint32_t> find_entries(const GuestImage& image, const std::vector<uint32_t>& executed_pcs,
                                   const std::vector<uint32_t>& dispatch_pcs, uint32_t floor);

// Translates the function at `entry`. False with `why` when it cannot be (an instruction outside
// the subset, code that was not captured at the entry, more than 16 ranges...).
bool translate_function(const GuestImage& image, uint32_t entry, uint32_t floor, TranslatedFunction* out,
                        std::string* why);

// The C text every shard starts with: the ABI exports and the step and charge helpers the
// functions use.
std::string shard_prelude();

}  // namespace shardgen
