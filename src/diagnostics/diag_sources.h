// State of other modules that the diagnostics read: the interpreter's execution tag,
// unsupported-instruction record, block log and probe texts, and the frontend's guest stack
// profile.
#pragma once
#include <cstddef>
#include <cstdint>

#include "diagnostics/stack_profile.h"
#include "interp/dirty_ram_interp.h"
#include "interp/interp_probes.h"

namespace vx::debug::sources {

inline int interp_active() { return dirty_ram_interp_is_active(); }

struct InterpUnsupported {
    uint64_t midblock_count;
    uint32_t pc, insn, block_entry, entry_ra, entry_sp, insns_into_block;
    const char* reason;  // null when none
};
inline InterpUnsupported interp_unsupported() {
    InterpUnsupported u = {};
    u.midblock_count = g_dirty_ram_unsupported_midblock;
    u.pc = g_dirty_ram_last_unsupported_pc;
    u.insn = g_dirty_ram_last_unsupported_insn;
    u.reason = g_dirty_ram_last_unsupported_reason;
    u.block_entry = g_dirty_ram_last_unsupported_entry;
    u.entry_ra = g_dirty_ram_last_unsupported_entry_ra;
    u.entry_sp = g_dirty_ram_last_unsupported_entry_sp;
    u.insns_into_block = g_dirty_ram_last_unsupported_insns;
    return u;
}

inline uint64_t dirty_block_total() { return g_dirty_ram_block_log_seq; }
inline dirty_ram_block_log_rec dirty_block_last() { return g_dirty_ram_block_log; }

// Producers of embedded texts: bytes written, 0 when there is nothing to report.
inline int re954_json(char* buf, size_t size) { return dirty_ram_re954_json(buf, size); }
inline int xprobe_json(char* buf, size_t size) { return dirty_ram_xprobe_json(buf, size); }
inline int stack_profile(char* buf, size_t size) { return stack_profile_json(buf, size); }

}  // namespace vx::debug::sources
