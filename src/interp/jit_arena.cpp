// The arena of generated code and the trampoline at its start (see jit_arena.h for the registers
// the trampoline sets and the arena's shape), and the switch that says whether generated code may
// run at all.
#include "interp/jit_arena.h"

#include <algorithm>

#include "core/psx_inline.h"
#include "core/psx_switch.h"
#include "platform/code_memory.h"

namespace vx_interp {

uint32_t g_jit_plain_base[2] = {UINT32_MAX, UINT32_MAX};

namespace {

int s_enabled = -1;  // -1 until PSX_JIT is read

#if VX_JIT_HOST

using namespace x64;

bool s_broken = false;  // the arena could not be mapped or protected: threaded from now on

constexpr size_t ARENA_BYTES = size_t(8) << 20;
constexpr size_t TRAMPOLINE_MAX = 512;  // more than the trampoline takes (else no code at all)

uint8_t* s_arena = nullptr;
size_t s_limit = ARENA_BYTES;  // the arena's bytes in use at most (jit_set_arena_limit)
size_t s_used = 0;         // bytes in use, the trampoline's included
size_t s_code_start = 0;   // where blocks' code starts (after the trampoline)
uintptr_t s_exit_go = 0, s_exit_leave = 0;

using EnterFn = int (*)(JitFrame*, CPUState*, const void*);
EnterFn s_enter = nullptr;

// The trampoline: enter(frame, ctx, code) keeps the callee-saved registers, loads the state and
// the entry's guest registers and jumps to the code; the two exits store the state back and
// return JIT_GO_ON or JIT_LEAVE (the code wrote the guest registers back before).
void emit_trampoline(Emitter& e) {
    for (Reg r : {RBX, RBP, R12, R13, R14, R15}) e.push(r);
    e.alu_imm(Emitter::SUB, reg(RSP), 8, true);  // 16-byte alignment at calls
    e.mov_rr64(R12, RDI);
    e.mov_rr64(RBX, RSI);
    for (uint32_t i = 0; i < std::size(k_entry_guests); ++i)
        e.load32(k_cache_regs[i], mem(RBX, gpr_offset(k_entry_guests[i])));
    for (uint32_t i = 0; i < 2; ++i) {
        e.load32(RAX, mem(R12, i == 0 ? offsetof(JitFrame, plain_page) : offsetof(JitFrame, plain_page2)));
        e.shift_imm(Emitter::ROL, RAX, 12);  // plain_base_of
        e.store32(e.abs(&g_jit_plain_base[i]), RAX);
    }
    e.load64(R13, mem(R12, offsetof(JitFrame, until)));
    e.load32(R14, mem(R12, kRoomAt));
    e.load64(R15, mem(R12, offsetof(JitFrame, block)));
    e.load64(RBP, mem(R12, offsetof(JitFrame, ram)));
    e.jmp_reg(RDX);
    s_exit_go = e.here();
    e.xor_rr32(RAX);
    const size_t to_tail = e.jmp();
    s_exit_leave = e.here();
    e.mov_imm32(RAX, JIT_LEAVE);
    e.bind(to_tail);
    e.store64(mem(R12, offsetof(JitFrame, until)), R13);
    e.store32(mem(R12, kRoomAt), R14);
    e.alu_imm(Emitter::ADD, reg(RSP), 8, true);
    for (Reg r : {R15, R14, R13, R12, RBP, RBX}) e.pop(r);
    e.ret();
}

// Whether code anywhere in the arena reaches g RIP-relative.
bool arena_reaches(const void* g) {
    return rip_reaches(reinterpret_cast<uintptr_t>(s_arena), g) &&
           rip_reaches(reinterpret_cast<uintptr_t>(s_arena) + ARENA_BYTES, g);
}

// The arena given up: unmapped, and no code ever.
bool give_up() {
    vx::platform::code_memory_unmap(s_arena, ARENA_BYTES);
    s_arena = nullptr;
    s_broken = true;
    return false;
}

#endif  // VX_JIT_HOST

}  // namespace

bool jit_enabled() {
    if (s_enabled < 0) s_enabled = VX_JIT_HOST && psx_switch_on("PSX_JIT", 1) ? 1 : 0;
#if VX_JIT_HOST
    return s_enabled > 0 && !s_broken;
#else
    return false;
#endif
}

void jit_set_enabled(int on) { s_enabled = on < 0 ? -1 : on && VX_JIT_HOST ? 1 : 0; }

#if VX_JIT_HOST

bool jit_arena_ready(std::span<const void* const> globals) {
    if (s_arena) return true;
    if (s_broken) return false;
    void* p = vx::platform::code_memory_map(ARENA_BYTES, reinterpret_cast<const void*>(&psx_cycle_count));
    if (!p) {
        s_broken = true;
        return false;
    }
    s_arena = static_cast<uint8_t*>(p);
    // Generated code names globals RIP-relative: an arena out of their reach gets no code.
    const void* const plain_bases[] = {&g_jit_plain_base[0], &g_jit_plain_base[1]};
    for (const void* g : plain_bases)
        if (!arena_reaches(g)) return give_up();
    for (const void* g : globals)
        if (!arena_reaches(g)) return give_up();
    Emitter e(s_arena, TRAMPOLINE_MAX, reinterpret_cast<uintptr_t>(s_arena));
    emit_trampoline(e);
    if (e.full() || !vx::platform::code_memory_executable(s_arena, ARENA_BYTES)) return give_up();
    s_enter = reinterpret_cast<EnterFn>(s_arena);
    s_code_start = s_used = (e.size() + 63) & ~size_t(63);
    return true;
}

bool jit_arena_has_room() { return s_used <= s_limit && s_limit - s_used >= BLOCK_CODE_MAX; }
uint8_t* jit_arena_next() { return s_arena + s_used; }
void jit_arena_take(size_t bytes) { s_used = (s_used + bytes + 15) & ~size_t(15); }
void jit_arena_empty() { s_used = s_code_start; }
void jit_arena_refused() { s_broken = true; }
size_t jit_arena_bytes() { return s_arena ? s_used : 0; }
uintptr_t jit_arena_exit(int how) { return how == JIT_LEAVE ? s_exit_leave : s_exit_go; }

int jit_run(JitFrame* frame, CPUState* ctx) { return s_enter(frame, ctx, frame->block->jit); }

void jit_set_arena_limit(size_t bytes) {
    s_limit = bytes == 0 ? ARENA_BYTES : std::min(ARENA_BYTES, s_code_start + BLOCK_CODE_MAX + bytes);
    s_used = s_limit + 1;  // flushed at the next compile
}

#else

int jit_run(JitFrame*, CPUState*) { return JIT_GO_ON; }
void jit_set_arena_limit(size_t) {}

#endif

}  // namespace vx_interp
