// State of other modules that the diagnostics read but whose owners are not linked in yet: the
// interpreter's execution tag, unsupported-instruction record, block log and probe texts, and
// the frontend's guest stack profile. They are weak references under their owners' names:
// once the owner defines a name the diagnostics read it, until then the accessors below answer
// "nothing recorded". When an owner lands, include its header instead and drop the entry here.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {
// Interpreter.
__attribute__((weak)) int dirty_ram_interp_is_active(void);
__attribute__((weak)) extern uint64_t g_dirty_ram_unsupported_midblock;
__attribute__((weak)) extern uint32_t g_dirty_ram_last_unsupported_pc;
__attribute__((weak)) extern uint32_t g_dirty_ram_last_unsupported_insn;
__attribute__((weak)) extern const char* g_dirty_ram_last_unsupported_reason;
__attribute__((weak)) extern uint32_t g_dirty_ram_last_unsupported_entry;
__attribute__((weak)) extern uint32_t g_dirty_ram_last_unsupported_entry_ra;
__attribute__((weak)) extern uint32_t g_dirty_ram_last_unsupported_entry_sp;
__attribute__((weak)) extern uint32_t g_dirty_ram_last_unsupported_insns;
__attribute__((weak)) extern uint64_t g_dirty_ram_block_log_seq;
struct diag_dirty_block_log {  // layout of the interpreter's single last-block record
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
__attribute__((weak)) extern diag_dirty_block_log g_dirty_ram_block_log;
__attribute__((weak)) int dirty_ram_re954_json(char* buf, size_t size);
__attribute__((weak)) int dirty_ram_xprobe_json(char* buf, size_t size);
// Frontend.
__attribute__((weak)) int stack_profile_json(char* buf, size_t size);
}

namespace vx::debug::sources {

template <class T> inline T value_or_zero(const T* p) { return p ? *p : T(); }

inline int interp_active() { return dirty_ram_interp_is_active ? dirty_ram_interp_is_active() : 0; }

struct InterpUnsupported {
    uint64_t midblock_count;
    uint32_t pc, insn, block_entry, entry_ra, entry_sp, insns_into_block;
    const char* reason;  // null when none
};
inline InterpUnsupported interp_unsupported() {
    InterpUnsupported u = {};
    u.midblock_count = value_or_zero(&g_dirty_ram_unsupported_midblock);
    u.pc = value_or_zero(&g_dirty_ram_last_unsupported_pc);
    u.insn = value_or_zero(&g_dirty_ram_last_unsupported_insn);
    u.reason = value_or_zero(&g_dirty_ram_last_unsupported_reason);
    u.block_entry = value_or_zero(&g_dirty_ram_last_unsupported_entry);
    u.entry_ra = value_or_zero(&g_dirty_ram_last_unsupported_entry_ra);
    u.entry_sp = value_or_zero(&g_dirty_ram_last_unsupported_entry_sp);
    u.insns_into_block = value_or_zero(&g_dirty_ram_last_unsupported_insns);
    return u;
}

inline uint64_t dirty_block_total() { return value_or_zero(&g_dirty_ram_block_log_seq); }
inline diag_dirty_block_log dirty_block_last() { return value_or_zero(&g_dirty_ram_block_log); }

// Producers of embedded texts: bytes written, 0 when the producer is absent.
inline int re954_json(char* buf, size_t size) { return dirty_ram_re954_json ? dirty_ram_re954_json(buf, size) : 0; }
inline int xprobe_json(char* buf, size_t size) { return dirty_ram_xprobe_json ? dirty_ram_xprobe_json(buf, size) : 0; }
inline int stack_profile(char* buf, size_t size) { return stack_profile_json ? stack_profile_json(buf, size) : 0; }

}  // namespace vx::debug::sources
