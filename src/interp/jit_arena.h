// The arena that holds the generated code of timed blocks (interp/jit_x64.h), and the trampoline
// at its start through which run_timed enters a block's code and the code returns: what every
// block's code finds on entry, and where it goes to leave. The code generator (jit_x64.cpp) writes
// blocks into the arena through the functions below; nothing else touches the mapping.
//
// Registers while generated code runs: rbx the CPU context, r12 the JitFrame, r13 the cycles left
// (until), r14d the room, r15 the block whose code runs, rbp the guest RAM; rax, rcx, rdx and rdi
// scratch, r8d, r9d, r10d, esi and r11d guest registers (the cache, k_cache_regs). All but the
// scratch and cache registers survive the helper calls (System V calling convention). The
// trampoline sets them from the frame, loads the entry's guest registers (k_entry_guests) into
// the first cache registers and jumps to the code; its two exits store until and the room back
// and return JIT_GO_ON or JIT_LEAVE (the code wrote the guest registers back before).
//
// The arena is one mapping placed near the program's globals, which generated code names
// RIP-relative (jit_arena_ready refuses an arena out of their reach): the trampoline first, then
// blocks' code, each 16-byte aligned, up to a limit; a full arena is emptied whole. Its pages are
// writable or executable, never both (platform/code_memory.h).
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "interp/jit_x64.h"
#include "interp/x64_encoder.h"

#if defined(__x86_64__) && !defined(_WIN32)
#define VX_JIT_HOST 1
#else
#define VX_JIT_HOST 0
#endif

namespace vx_interp {

// The guest registers every block's code finds in the cache registers r8d, r9d, r10d and esi at its
// start (v0, v1, a0, a1: the ones compiled code passes values in most), so that a linked transfer
// hands them over in place rather than through the context.
constexpr uint8_t k_entry_guests[4] = {2, 3, 4, 5};
constexpr x64::Reg k_cache_regs[5] = {x64::R8, x64::R9, x64::R10, x64::RSI, x64::R11};
static_assert(std::size(k_entry_guests) <= std::size(k_cache_regs));
constexpr int32_t gpr_offset(uint32_t r) { return int32_t(offsetof(CPUState, gpr) + 4 * r); }

// The frame's window fields, which the code keeps in r14d (room) or counts down in place (left).
constexpr size_t kRoomAt = offsetof(JitFrame, window) + offsetof(LinkWindow, room);
constexpr size_t kLeftAt = offsetof(JitFrame, window) + offsetof(LinkWindow, left);

// The frame's two plain pages as base addresses, which a store's generated test compares with the
// address masked to its page and alignment (the trampoline sets them from the frame's pages, and
// vx_jit_store_page keeps them alike): the page's bits rotated into place, so that none (the page
// UINT32_MAX) keeps offset bits set, which a masked address never has.
constexpr uint32_t PAGE_OFFSET_BITS = 0xFFFu;
constexpr uint32_t plain_base_of(uint32_t page) { return std::rotl(page, 12); }
static_assert(plain_base_of(0x801FFu) == 0x801FF000u && (plain_base_of(UINT32_MAX) & PAGE_OFFSET_BITS) != 0);
extern uint32_t g_jit_plain_base[2];

// More than a block's code takes (else it is refused): the room the arena keeps for the next block.
constexpr size_t BLOCK_CODE_MAX = 32768;

#if VX_JIT_HOST

// Maps the arena and writes the trampoline, once; true from then on. False, now and ever after,
// when the host refuses the mapping or its protection, or maps it out of RIP-relative reach of the
// plain bases or of one of `globals` (the others generated code names).
bool jit_arena_ready(std::span<const void* const> globals);

// Whether the arena has room for one more block's code (BLOCK_CODE_MAX) below its limit.
bool jit_arena_has_room();
// Where the next block's code goes (writable only through code_memory_writable).
uint8_t* jit_arena_next();
// The next block's code, `bytes` long, was written at jit_arena_next().
void jit_arena_take(size_t bytes);
// Every block's code dropped: the arena holds the trampoline alone again.
void jit_arena_empty();
// The host refused a protection change: no generated code from here on (jit_enabled is false).
void jit_arena_refused();
// Code bytes in use, the trampoline's included (0 before the arena is mapped).
size_t jit_arena_bytes();
// The trampoline's exit returning JIT_GO_ON or JIT_LEAVE, which generated code jumps to.
uintptr_t jit_arena_exit(int how);

#endif

}  // namespace vx_interp
