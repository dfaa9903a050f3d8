// Host code generation for timed blocks on x86-64 (see jit_x64.h for what it stands in for and
// why): the compiler of one block, the helpers its code calls, and the table of code made before.
// The instructions come from the encoder (interp/x64_encoder.h); the code goes into the arena,
// entered and left through its trampoline (interp/jit_arena.h).
//
// Registers while generated code runs are the trampoline's (jit_arena.h); of the scratch ones, edi
// holds the taken target of a segment's transfer and edx a branch's operand its delay slot
// overwrites, and rsi is scratch again around calls, once the cache is written back. The globals
// the code reads and writes are within reach of RIP-relative operands from anywhere in the arena
// (jit_arena_ready makes sure of it).
// The cache registers hold their guest registers' values ahead of the context (a chain of
// dependent operations would otherwise wait on a store and a load at each step, and an operation
// whose result replaces its operand works on it in place). Every block's code starts with v0, v1,
// a0 and a1 in the first four (k_entry_guests: the trampoline loads them, and a linked transfer brings the
// cache to them with moves, writing back only what leaves), so values pass from block to block in
// registers; the fifth starts empty (handing over one more register costs blocks that do not use
// it more than it saves), and a register the block reads last makes room for a new one. What the context lacks is
// written back when a register leaves the cache, before a call and in every exit, so run_timed
// always finds the context complete. (After a call of the GTE the cache starts empty again.)
// A conditional branch is compared where its segment ends, and a segment's taken transfer lies
// after the block's straight path, so a branch falling through costs a compare and a jump not taken.
#include "interp/jit_x64.h"

#include <algorithm>
#include <bitset>
#include <cassert>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/psx_latency.h"
#include "core/ram_store.h"
#include "gte/gte.h"
#include "gte/gte_ext.h"
#include "interp/interp_core.h"
#include "interp/jit_arena.h"
#include "interp/x64_encoder.h"
#include "platform/code_memory.h"

namespace vx_interp {
namespace {

JitStats s_stats = {};

#if VX_JIT_HOST

using namespace x64;

// ---- The helpers generated code calls ----

// A store to a page not among the last two plain ones: true when it is RAM nothing observes (the
// page then becomes the newest plain one), as run_timed's TIMED_STORE tests it.
extern "C" int vx_jit_store_page(JitFrame* f, uint32_t a) {
    const uint32_t page = a >> 12;
    if ((a & PSX_NOT_RAM_BITS) != 0 || a >= PSX_KSEG2_BASE || !psx_ram_page_stores_unobserved(page & 0x1FFu))
        return 0;
    f->plain_page2 = f->plain_page;
    f->plain_page = page;
    g_jit_plain_base[1] = g_jit_plain_base[0];
    g_jit_plain_base[0] = plain_base_of(page);
    return 1;
}

// The multiplier's operations (MULT, MULTU, DIV, DIVU, MTHI, MTLO, SYNC), with the counter brought
// up to date (`now`) for the latency they note, as run_timed's arith_op_t.
extern "C" void vx_jit_arith(CPUState* ctx, const BlockOp* op, uint64_t now) {
    psx_cycle_count = now;
    arith<Unhooked>(ctx, op->pc, op->d);
}

// A transfer with no room left in the window (LinkWindow::rebound), the window's counter taken in
// and set again.
extern "C" int vx_jit_rebound(JitFrame* f, uint32_t step) {
    f->window.unpack(f->links);
    const bool linked = f->window.rebound(step);
    f->links = f->window.packed();
    return linked;
}

// The globals generated code names RIP-relative besides the plain bases (jit_arena_ready).
const void* const k_named_globals[] = {&psx_next_service_cycle, &psx_cycle_count, &g_debug_last_store_pc,
                                       &g_guest_store_count};

// ---- Code by what it is made from ----

// A block's host code follows from its entry, words and operations' handlers (the rest of each
// operation follows from those; what changes as the block runs is read at run time) and its
// timing. Code made since the last flush is kept here by that source and timing, so that a block
// built again from the same source takes it over (jit_adopt), and a block whose timing is worked
// out again for another entry finds the code of that timing again (jit_compile). So are the timed
// entries counted for a source that was built again before it got code (jit_keep_heat).
struct CodeSource {
    uint32_t pc = 0, n = 0, last = 0;
    uint32_t words[BLOCK_MAX_INSNS];
    uint8_t handlers[BLOCK_MAX_INSNS + BLOCK_MAX_SEGMENTS];

    explicit CodeSource(const Block& b) : pc(b.pc), n(b.n), last(b.last) {
        std::memcpy(words, b.words, sizeof(uint32_t) * n);
        for (uint32_t k = 0; k <= last; ++k) handlers[k] = b.ops[k].handler;
    }
    bool same(const CodeSource& o) const {
        return pc == o.pc && n == o.n && last == o.last && std::memcmp(words, o.words, sizeof(uint32_t) * n) == 0 &&
               std::memcmp(handlers, o.handlers, last + 1) == 0;
    }
    uint64_t hash() const {
        uint64_t h = 0xCBF29CE484222325u ^ (uint64_t(pc) << 16 | n << 8 | last);
        for (uint32_t i = 0; i < n; ++i) h = (h ^ words[i]) * 0x100000001B3u;
        return h;
    }
};
struct MadeCode {
    CodeSource source;
    uint32_t timing;   // the timing's entry_id (refused: any)
    const void* code;  // null: refused, or no code made yet (heat)
    uint32_t heat;     // no code made yet: the timed entries counted (0: code or a refusal)
};
constexpr size_t MADE_CODE_MAX = 8192;  // sources kept at most (the table is emptied past it)
std::unordered_multimap<uint64_t, MadeCode> s_made;
// The entries' PCs, folded: a block built at a PC the table has nothing for (most builds) is
// answered without making its source.
std::bitset<4096> s_made_pcs;
bool may_have_made(uint32_t pc) { return s_made_pcs.test((pc >> 2) & 4095u); }
void forget_made() {
    s_made.clear();
    s_made_pcs.reset();
}

// The entry of the table for b's source that `want` takes, null when there is none.
template <class Want>
MadeCode* find_made(const Block& b, Want&& want) {
    if (b.n == 0 || !may_have_made(b.pc)) return nullptr;
    const CodeSource source(b);
    const auto [from, to] = s_made.equal_range(source.hash());
    for (auto it = from; it != to; ++it)
        if (it->second.source.same(source) && want(it->second)) return &it->second;
    return nullptr;
}

MadeCode* counted_entries(const Block& b) {
    return find_made(b, [](const MadeCode& m) { return m.heat != 0; });
}

// Notes m, or puts it in the place of `old` (its source's).
void remember(const MadeCode& m, MadeCode* old = nullptr) {
    if (old != nullptr) {
        *old = m;
        return;
    }
    if (s_made.size() >= MADE_CODE_MAX) forget_made();
    s_made.emplace(m.source.hash(), m);
    s_made_pcs.set((m.source.pc >> 2) & 4095u);
}

// (The entries counted before the code was made are of no more use.)
void remember_code(const Block& b) { remember({CodeSource(b), b.jit_timing, b.jit, 0}, counted_entries(b)); }

// The code made before for b's source: for b's present timing when `timing`, else for any (a
// refusal holds for every timing). Null when there is none.
const MadeCode* made_code(const Block& b, bool timing) {
    return find_made(b, [&](const MadeCode& m) {
        return m.heat == 0 && (!timing || m.code == nullptr || m.timing == b.timing.entry_id);
    });
}

// Drops every block's code: the arena is empty again.
void flush_arena(Block* all, size_t count) {
    forget_made();
    // (Only the slots that hold something: writing every slot would make the whole block table
    // resident.)
    for (size_t i = 0; i < count; ++i)
        if (all[i].jit || all[i].jit_refused || all[i].jit_other) {
            all[i].jit = all[i].jit_other = nullptr;
            all[i].jit_refused = false;
        }
    jit_arena_empty();
    ++s_stats.flushes;
}

// ---- The compiler of one block ----

constexpr int32_t gpr_at(uint32_t r) { return gpr_offset(r); }
constexpr int32_t gte_at(bool data, uint32_t n) {
    return int32_t((data ? offsetof(CPUState, gte_data) : offsetof(CPUState, gte_ctrl)) + 4 * n);
}

// How generated code reaches a GTE register. The register file is its canonical words
// (gte/gte.h), which a transfer reads or writes as the GTE's entry points do: the word as it
// stands, its low half zero- or sign-extended (the 16-bit registers), or, for a register with
// derived views or precise shadows, only through the entry point.
enum GteAccess : uint8_t { GA_WORD, GA_ZEXT, GA_SEXT, GA_CALL };
constexpr GteAccess W_ = GA_WORD, Z_ = GA_ZEXT, S_ = GA_SEXT, C_ = GA_CALL;
constexpr GteAccess k_gte_data_read[32] = {  // MFC2, SWC2
    W_, Z_, W_, Z_, W_, Z_, W_, Z_, S_, S_, S_, S_, W_, W_, W_, C_,
    Z_, Z_, Z_, Z_, W_, W_, W_, C_, W_, W_, W_, W_, C_, C_, C_, C_};
constexpr GteAccess k_gte_data_write[32] = {  // MTC2, LWC2
    W_, Z_, W_, Z_, W_, Z_, W_, Z_, C_, C_, C_, C_, C_, C_, C_, C_,
    Z_, Z_, Z_, Z_, W_, W_, W_, C_, W_, W_, W_, W_, C_, C_, C_, C_};
constexpr GteAccess k_gte_ctrl_read[32] = {  // CFC2
    W_, W_, W_, W_, Z_, W_, W_, W_, W_, W_, W_, W_, Z_, W_, W_, W_,
    W_, W_, W_, W_, Z_, W_, W_, W_, W_, W_, Z_, S_, W_, S_, S_, W_};
constexpr GteAccess k_gte_ctrl_write[32] = {  // CTC2
    W_, W_, W_, W_, C_, W_, W_, W_, W_, W_, W_, W_, C_, W_, W_, W_,
    W_, W_, W_, W_, C_, W_, W_, W_, W_, W_, C_, C_, W_, C_, C_, C_};
// The direct writes are the GTE's own store rules.
constexpr bool data_writes_follow_the_gte() {
    for (uint32_t n = 0; n < 32; ++n) {
        const GteAccess want = GTE_DATA_WRITTEN_PLAIN >> n & 1 ? GA_WORD : GTE_DATA_WRITTEN_ZEXT >> n & 1 ? GA_ZEXT : GA_CALL;
        if (k_gte_data_write[n] != want) return false;
    }
    return true;
}
static_assert(data_writes_follow_the_gte());
int32_t op_at(uint32_t k) { return int32_t(offsetof(Block, ops) + k * sizeof(BlockOp)); }

class BlockCompiler {
public:
    BlockCompiler(Emitter& e, const Block& b)
        : e_(e), b_(b), exit_go_(jit_arena_exit(JIT_GO_ON)), exit_leave_(jit_arena_exit(JIT_LEAVE)) {}

    // Emits the block's code; false when it would hand over to the threaded handlers within its
    // first JIT_MIN_OPS operations (entering and leaving generated code would cost more than it saves).
    bool compile() {
        cache_ = entry_cache();
        // A block that links back to itself keeps one more register from pass to pass: loaded
        // once on entry, then handed over in place by its own back edge (loop_cache).
        loop_guest_ = loop_guest();
        if (loop_guest_ != 0) e_.load32(cache_reg(std::size(k_entry_guests)), gm(loop_guest_));
        cache_ = loop_cache();
        loop_start_ = e_.here();
        uint32_t held = 0;  // run_timed's `acc` register at the operation (thread_timed's rule)
        for (uint32_t k = 0; k <= b_.last; ++k) {
            const BlockOp& o = b_.ops[k];
            k_ = k;
            if (const uint32_t n = emit_multiply(k); n != 0) {
                k += n - 1;
                held = b_.ops[k].d.rd;
                continue;
            }
            if (!emit_op(k, o, held)) {
                if (k < JIT_MIN_OPS) return false;
                exit_at(k, held, false, e_.jmp());
                break;
            }
            held = held_after(o, held);
        }
        emit_taken_transfers();
        emit_stubs();
        return !e_.full();
    }

private:
    // The guest registers the cache registers hold, and which of them the context does not have yet.
    static constexpr uint32_t CACHE_REGS = std::size(k_cache_regs);
    struct Cache {
        uint8_t guest[CACHE_REGS];
        uint8_t dirty;  // bit i: cache register i is newer than the context
        bool operator==(const Cache&) const = default;
    };
    struct Stub {
        size_t rel_at;  // the jump to patch
        uint32_t k;     // the operation run_timed goes on from
        uint32_t held;  // its acc register (JIT_GO_ON)
        bool leave;
        bool target;    // the taken target (in edi, or target_imm) is not in the frame yet
        int64_t target_imm;  // the target when it is a constant (-1: in edi)
        Cache cache;    // what the stub writes back first
        uint32_t charges;  // the charges not yet taken off until (charges_), taken first
        uint32_t room;  // the step of a transfer whose room and poll were taken, given back first
        uint32_t stores, store_pc;  // the stores not yet noted (note_stores)
    };

    // thread_timed's `held` after the operation.
    static uint32_t held_after(const BlockOp& o, uint32_t held) {
        const uint8_t h = o.handler;
        if (h >= H_SLL && h <= H_LUI) return h >= H_ADDIU ? o.d.rt : o.d.rd;
        if (is_timed_load(h)) return o.d.rt;
        if (h == H_MFHI || h == H_MFLO) return o.d.rd;
        if ((h >= H_BEQ && h <= H_BGEZ) || h == H_STEP_ONLY || h == H_J || h == H_JR || h == H_SW || h == H_SH ||
            h == H_SB || h == H_SEGMENT)
            return held;
        return 0;
    }

    // A segment's taken transfer, emitted after the block's straight path with the compiler's
    // state as the jump to it left it.
    struct TakenTransfer {
        size_t rel_at;  // the jump to it
        uint32_t k, held;
        Cache cache;
        bool target_live, decided;
        int64_t target_imm;
        uint32_t charges, stores, store_pc;
    };
    void emit_taken_transfers() {
        for (const TakenTransfer& t : taken_) {
            e_.bind(t.rel_at);
            cache_ = t.cache;
            target_live_ = t.target_live;
            target_imm_ = t.target_imm;
            charges_ = t.charges;
            stores_ = t.stores;
            store_pc_ = t.store_pc;
            if (t.decided) set_target(b_.ops[t.k - 2].imm);
            emit_link(t.k, b_.ops[t.k], t.held, 0, b_.ops[t.k - 2].imm);
        }
    }

    void exit_at(uint32_t k, uint32_t held, bool leave, size_t rel_at) {
        stubs_.push_back({rel_at, k, held, leave, target_live_, target_imm_, cache_, charges_, room_taken_, stores_, store_pc_});
    }
    void leave_if(Cond c, uint32_t k) { exit_at(k, 0, true, e_.jcc(c)); }

    void emit_stubs() {
        for (size_t i = 0; i < stubs_.size(); ++i) {
            const Stub s = stubs_[i];
            if (s.rel_at == SIZE_MAX) continue;  // bound to an earlier one's code
            e_.bind(s.rel_at);
            // Jumps to the same exit share the first one's code.
            for (size_t j = i + 1; j < stubs_.size(); ++j) {
                Stub& t = stubs_[j];
                if (t.k == s.k && t.leave == s.leave && (s.leave || t.held == s.held) && t.target == s.target &&
                    t.target_imm == s.target_imm &&
                    t.cache == s.cache && t.charges == s.charges && t.room == s.room &&
                    t.stores == s.stores && t.store_pc == s.store_pc) {
                    e_.bind(t.rel_at);
                    t.rel_at = SIZE_MAX;
                }
            }
            if (s.charges) e_.alu_imm(Emitter::SUB, reg(R13), s.charges, true);
            if (s.room) e_.alu_imm(Emitter::ADD, reg(R14), uint32_t(LinkWindow::link_cost(s.room)), true);
            note_stores(s.stores, s.store_pc);
            write_back(s.cache);
            if (s.target) store_target(s.target_imm);
            if (!s.leave && s.held != 0) {
                e_.load32(RAX, mem(RBX, gpr_at(s.held)));
                e_.store32(mem(R12, offsetof(JitFrame, acc)), RAX);
            }
            e_.lea64(RAX, mem(R15, op_at(s.k)));
            e_.store64(mem(R12, offsetof(JitFrame, op)), RAX);
            e_.jmp_to(s.leave ? exit_leave_ : exit_go_);
        }
    }

    // The stores' bookkeeping (the count of guest stores, the last one's PC) is kept out of each
    // store's path: the compiler counts the stores made since it was last brought up to date, and
    // brings it up to date where anything may look at it (a transfer, which may relink, and every
    // exit). Nothing else the code calls reads it.
    void count_store(const BlockOp& o) {
        ++stores_;
        store_pc_ = o.pc;
    }
    void note_stores(uint32_t stores, uint32_t pc) {
        if (stores == 0) return;
        e_.store_imm32(e_.abs(&g_debug_last_store_pc), pc);
        e_.alu_imm(Emitter::ADD, e_.abs(&g_guest_store_count), stores, true);
    }
    void note_stores() {
        note_stores(stores_, store_pc_);
        stores_ = 0;
    }

    // A guest register as an operand: the host register holding its value when one does (see
    // the file comment), else the context's word.
    Rm g(uint32_t r) const {
        for (uint32_t i = 0; i < CACHE_REGS; ++i)
            if (r != 0 && cache_.guest[i] == r) return reg(cache_reg(i));
        return gm(r);
    }
    static Rm gm(uint32_t r) { return mem(RBX, gpr_at(r)); }
    static Reg cache_reg(uint32_t i) {
        static_assert(CACHE_REGS == std::size(k_cache_regs));
        return k_cache_regs[i];
    }
    // The cache register of c holding guest register r, -1 when none does.
    static int slot_in(const Cache& c, uint32_t r) {
        for (uint32_t i = 0; i < CACHE_REGS; ++i)
            if (r != 0 && c.guest[i] == r) return int(i);
        return -1;
    }
    int cached(uint32_t r) const { return slot_in(cache_, r); }

    // How soon the block names guest register r as an operand after the present operation: the
    // operations to the first that does; when none does, more than the block has, and more still
    // for a register the next block does not start with (its value is then only written back).
    uint32_t next_read(uint32_t r) const {
        for (uint32_t j = k_ + 1; j <= b_.last; ++j) {
            const BlockOp& o = b_.ops[j];
            if (!is_segment_end(o.handler) && (o.d.rs == r || o.d.rt == r)) return j - k_;
        }
        const bool handed_over =
            std::find(std::begin(k_entry_guests), std::end(k_entry_guests), r) != std::end(k_entry_guests);
        return BLOCK_MAX_INSNS + BLOCK_MAX_SEGMENTS + (handed_over ? 0 : 1);
    }

    // The cache register for a new value of guest register d (not r0): the one holding d, else an
    // empty one, else the one whose register is read last (the context's own value first among
    // equals), written back first when the context does not have its value. The registers `keep`
    // (an operation's operands still to be read) stay.
    uint32_t cache_slot(uint32_t d, uint32_t keep1 = 0, uint32_t keep2 = 0) {
        if (const int i = cached(d); i >= 0) return uint32_t(i);
        uint32_t i = CACHE_REGS, best = 0;
        for (uint32_t j = 0; j < CACHE_REGS; ++j) {
            const uint32_t r = cache_.guest[j];
            if (r != 0 && (r == keep1 || r == keep2)) continue;
            const uint32_t score = r == 0 ? UINT32_MAX : 2 * next_read(r) + ((cache_.dirty >> j & 1) ? 0 : 1);
            if (i == CACHE_REGS || score > best) {
                i = j;
                best = score;
            }
        }
        assert(i < CACHE_REGS);  // (at most two of the registers are kept)
        if (cache_.dirty & (1u << i)) e_.store32(gm(cache_.guest[i]), cache_reg(i));
        cache_.dirty &= uint8_t(~(1u << i));
        cache_.guest[i] = uint8_t(d);
        return i;
    }
    // Guest register d gets the value in host register `from` (after every operand was read).
    void put(uint32_t d, Reg from) {
        if (d == 0) return;
        const uint32_t i = cache_slot(d);
        e_.mov_rr32(cache_reg(i), from);
        cache_.dirty |= uint8_t(1u << i);
    }
    void put_imm(uint32_t d, uint32_t v) {
        if (d == 0) return;
        const uint32_t i = cache_slot(d);
        e_.mov_imm32(cache_reg(i), v);
        cache_.dirty |= uint8_t(1u << i);
    }
    // The cache register in which to compute guest register d (not r0) from a copy of operand
    // register `a`, the copy made (none when d is a and cached: the operation works in place);
    // `other` is the second operand register (0: none), which the copy must not overwrite. -1 when
    // that cannot be done: the caller computes elsewhere and puts the result.
    int into(uint32_t d, uint32_t a, uint32_t other) {
        if (d == 0) return -1;
        const int have = cached(d);
        if (have >= 0 && d == a) {
            cache_.dirty |= uint8_t(1u << have);
            return have;
        }
        if (other == d) return -1;
        const Rm src = g(a);
        const uint32_t i = cache_slot(d, a, other);
        e_.load32(cache_reg(i), src);
        cache_.dirty |= uint8_t(1u << i);
        return int(i);
    }
    // The cache at a block's start (k_entry_guests), taken as newer than the context: a linked
    // transfer comes with its own values.
    static Cache entry_cache() {
        Cache c{};
        for (uint32_t i = 0; i < std::size(k_entry_guests); ++i) c.guest[i] = k_entry_guests[i];
        c.dirty = uint8_t((1u << std::size(k_entry_guests)) - 1);
        return c;
    }
    // Before a transfer to another block's code: the cache brought to the entry's guest
    // registers (a register leaving it written back when the context lacks its value, one it
    // keeps moved to its place, a newcomer loaded from the context).
    // To the block's own entry (`to_self`), the cache goes to what its back edge hands over.
    void hand_over(bool to_self) {
        const Cache want = to_self ? loop_cache() : entry_cache();
        shuffle_to(want);
        cache_ = want;
    }
    // The cache at loop_start_: the entry's, and the guest register the block keeps from pass to
    // pass (loop_guest_, taken as newer than the context as the others are).
    Cache loop_cache() const {
        Cache c = entry_cache();
        if (loop_guest_ != 0) {
            constexpr uint32_t at = std::size(k_entry_guests);
            c.guest[at] = loop_guest_;
            c.dirty |= uint8_t(1u << at);
        }
        return c;
    }
    // The guest register a block that links back to its own entry keeps in its free cache
    // register from pass to pass: the one its operations name most often (at least twice), outside
    // the entry's; 0 for none.
    uint8_t loop_guest() const {
        static_assert(std::size(k_entry_guests) < CACHE_REGS, "a cache register is left for the loop's own");
        bool loops = false;
        uint32_t uses[32] = {};
        for (uint32_t k = 0; k <= b_.last; ++k) {
            const BlockOp& o = b_.ops[k];
            if (is_segment_end(o.handler)) continue;
            if ((o.handler >= H_BEQ && o.handler <= H_J) && o.imm == b_.pc) loops = true;
            ++uses[o.d.rs];
            ++uses[o.d.rt];
            if (o.handler >= H_SLL && o.handler < H_ADDIU) ++uses[o.d.rd];
        }
        uint8_t best = 0;
        uint32_t most = 1;
        for (uint32_t r = 1; r < 32; ++r)
            if (uses[r] > most &&
                std::find(std::begin(k_entry_guests), std::end(k_entry_guests), r) == std::end(k_entry_guests)) {
                best = uint8_t(r);
                most = uses[r];
            }
        return loops ? best : 0;
    }
    void shuffle_to(const Cache& want) {
        const auto slot_of = slot_in;
        Cache have = cache_;
        for (uint32_t i = 0; i < CACHE_REGS; ++i)
            if (have.guest[i] != 0 && slot_of(want, have.guest[i]) < 0) {
                if (have.dirty & (1u << i)) e_.store32(gm(have.guest[i]), cache_reg(i));
                have.guest[i] = 0;
            }
        // The moves as a parallel copy: src[i] is where slot i's value is now. A move goes once its
        // register is no other move's source; a cycle is broken by parking a source in eax.
        Reg src[CACHE_REGS];
        bool pending[CACHE_REGS];
        for (uint32_t i = 0; i < CACHE_REGS; ++i) {
            const int from = slot_of(have, want.guest[i]);
            pending[i] = from >= 0 && uint32_t(from) != i;
            src[i] = from >= 0 ? cache_reg(uint32_t(from)) : cache_reg(i);
        }
        const auto is_source = [&](Reg r) {
            for (uint32_t j = 0; j < CACHE_REGS; ++j)
                if (pending[j] && src[j] == r) return true;
            return false;
        };
        for (;;) {
            bool any = false, moved = false;
            for (uint32_t i = 0; i < CACHE_REGS; ++i) {
                if (!pending[i]) continue;
                any = true;
                if (is_source(cache_reg(i))) continue;
                e_.mov_rr32(cache_reg(i), src[i]);
                pending[i] = false;
                moved = true;
            }
            if (!any) break;
            if (moved) continue;
            for (uint32_t i = 0; i < CACHE_REGS; ++i)
                if (pending[i]) {
                    e_.mov_rr32(RAX, cache_reg(i));
                    for (uint32_t j = 0; j < CACHE_REGS; ++j)
                        if (pending[j] && src[j] == cache_reg(i)) src[j] = RAX;
                    break;
                }
        }
        for (uint32_t i = 0; i < CACHE_REGS; ++i)
            if (want.guest[i] != 0 && slot_of(have, want.guest[i]) < 0) e_.load32(cache_reg(i), gm(want.guest[i]));
    }

    // The context's words for the cache registers the context does not have yet.
    void write_back(const Cache& c) {
        for (uint32_t i = 0; i < CACHE_REGS; ++i)
            if (c.dirty & (1u << i)) e_.store32(gm(c.guest[i]), cache_reg(i));
    }
    void write_back_all() {
        write_back(cache_);
        cache_.dirty = 0;
    }
    // The taken target of the segment's transfer lives in edi from the transfer to the segment's
    // end (target_live_), and goes to the frame only where run_timed or a call may look at it:
    // in an exit, and around a call (which may change edi).
    void save_target() {
        if (target_live_) store_target(target_imm_);
    }
    void reload_target() {
        if (target_live_ && target_imm_ < 0) e_.load32(RDI, mem(R12, offsetof(JitFrame, target)));
    }

    // Around a call, which may read the context and change the cache registers: the context
    // complete before it, the cache registers loaded again after it.
    void reload_cache() {
        for (uint32_t i = 0; i < CACHE_REGS; ++i)
            if (cache_.guest[i] != 0) e_.load32(cache_reg(i), gm(cache_.guest[i]));
    }

    // A conditional branch at k whose delay slot is arithmetic: its condition is compared at the
    // segment's end and jumped on there, the target noted only on the way taken (the delay slot
    // cannot leave, so nothing looks at the target before then). An operand the delay slot writes
    // is kept in edx from the branch on (which the arithmetic leaves alone).
    bool decided_at_end(uint32_t k) const {
        if (k + 2 > b_.last) return false;
        const BlockOp& br = b_.ops[k];
        if (br.handler < H_BEQ || br.handler > H_BGEZ) return false;
        const BlockOp& slot = b_.ops[k + 1];
        const uint8_t h = slot.handler;
        // (A branch to the word after its delay slot falls through either way.)
        if (!is_segment_end(b_.ops[k + 2].handler) || br.imm == b_.ops[k + 2].pc) return false;
        return h == H_STEP_ONLY || (h >= H_SLL && h <= H_LUI);
    }
    // The branch's operand its delay slot overwrites (0: none), which edx keeps.
    uint32_t operand_overwritten(uint32_t k) const {
        const BlockOp& br = b_.ops[k];
        const BlockOp& slot = b_.ops[k + 1];
        if (slot.handler == H_STEP_ONLY || always_taken(br)) return 0;
        const uint32_t written = slot.handler >= H_ADDIU ? slot.d.rt : slot.d.rd;
        const bool two = br.handler == H_BEQ || br.handler == H_BNE;
        return written == br.d.rs || (two && written == br.d.rt) ? written : 0;
    }
    // A branch whose condition holds whatever its operands are (BEQ of a register with itself,
    // BGEZ and BLEZ of r0).
    static bool always_taken(const BlockOp& o) {
        return (o.handler == H_BEQ && o.d.rs == o.d.rt) ||
               ((o.handler == H_BGEZ || o.handler == H_BLEZ) && o.d.rs == 0);
    }
    // The flags of the branch's comparison; returns the condition under which it is taken.
    Cond compare_for(const BlockOp& o) {
        const uint32_t rs = o.d.rs, rt = o.d.rt;
        const uint32_t kept = kept_operand_;
        kept_operand_ = 0;
        const auto operand = [&](uint32_t r) { return r != 0 && r == kept ? reg(RDX) : g(r); };
        if (o.handler == H_BEQ || o.handler == H_BNE) {
            const Cond c = o.handler == H_BEQ ? C_E : C_NE;
            if (rt == 0) {
                e_.alu_imm(Emitter::CMP, operand(rs), 0);
            } else if (const Rm a = operand(rs); a.kind == Rm::REG) {
                e_.alu_rm(Emitter::CMP, Reg(a.base), operand(rt));
            } else if (const Rm b = operand(rt); b.kind == Rm::REG) {
                e_.alu_rm(Emitter::CMP, Reg(b.base), a);  // (equality is symmetric)
            } else {
                e_.load32(RAX, a);
                e_.alu_rm(Emitter::CMP, RAX, b);
            }
            return c;
        }
        e_.alu_imm(Emitter::CMP, operand(rs), 0);
        return o.handler == H_BLEZ ? C_LE : o.handler == H_BGTZ ? C_G : o.handler == H_BLTZ ? C_L : C_GE;
    }
    // A constant target is only noted: edi gets it nowhere, the frame where it is handed over.
    void set_target(uint32_t target) {
        target_imm_ = target;
        target_live_ = true;
    }
    void store_target(int64_t imm) {
        if (imm >= 0) e_.store_imm32(mem(R12, offsetof(JitFrame, target)), uint32_t(imm));
        else e_.store32(mem(R12, offsetof(JitFrame, target)), RDI);
    }

    // eax = rs + offset (a load's or store's imm; LWC2 and SWC2 take it from the word).
    void address(uint32_t rs, uint32_t offset) {
        const Rm base = g(rs);
        if (offset != 0 && base.kind == Rm::REG) {
            e_.lea32(RAX, mem(Reg(base.base), int32_t(offset)));  // (the upper half of a cache register is zero)
            return;
        }
        e_.load32(RAX, base);
        if (offset) e_.alu_imm(Emitter::ADD, reg(RAX), offset);
    }
    void address(const BlockOp& o) { address(o.d.rs, o.imm); }

    // The charges a timed load or a segment's end adds with the batch: until -= seg. (A wait for
    // the GTE moved at most those charges ahead: `until` no longer equals `mark` after it.) They
    // are the block's timing's (jit_code), and taken off until where it is read (take_charges)
    // or handed over, so that the loads of a segment and its end take theirs at once.
    void charge_seg(uint32_t k) {
        charges_ += b_.ops[k].seg;
        moved_ = false;
    }
    void take_charges() {
        if (charges_) e_.alu_imm(Emitter::SUB, reg(R13), charges_, true);
        charges_ = 0;
    }

    // rax = run_timed's now(): the counter, plus the charges a wait for the GTE moved ahead while
    // `until` still equals `mark` (rcx scratch). That test is left out where no wait can have run
    // since the last flush.
    void emit_now() {
        take_charges();
        e_.load64(RAX, e_.abs(&psx_next_service_cycle));
        e_.alu_rm(Emitter::SUB, RAX, reg(R13), true);
        if (!moved_) return;
        e_.alu_rm(Emitter::CMP, R13, mem(R12, offsetof(JitFrame, mark)), true);
        const size_t other = e_.jcc(C_NE);
        e_.load32(RCX, mem(R12, offsetof(JitFrame, early)));
        e_.alu_rm(Emitter::ADD, RAX, reg(RCX), true);
        e_.bind(other);
    }

    // A wait for the GTE at k, with rax = now: the operation leaves the timed way when the wait
    // would reach the next service before the block's end, else the wait goes to the counter.
    // Returns the jump taken when the GTE is ready, which the caller binds after what it adds.
    size_t emit_gte_wait_cycles(uint32_t k) {
        e_.load64(RCX, mem(RBX, offsetof(CPUState, gte_ready_cycle)));
        e_.alu_rm(Emitter::SUB, RCX, reg(RAX), true);
        const size_t ready = e_.jcc(C_BE);
        assert(b_.ops[k].imm <= uint32_t(INT32_MAX));
        e_.lea64(RAX, mem(RCX, int32_t(b_.ops[k].imm)));
        e_.alu_rm(Emitter::CMP, RAX, reg(R13), true);
        leave_if(C_AE, k);
        e_.alu_rm(Emitter::SUB, R13, reg(RCX), true);
        return ready;
    }

    // The wait of a GTE command, write or SWC2 at k, with rax = now (run_timed's gte_wait): the
    // wait and the batch go to the counter ahead of the next flush, or the operation leaves the
    // timed way. With `now_after`, rax is now() after it.
    void emit_gte_wait(uint32_t k, bool now_after) {
        const size_t ready = emit_gte_wait_cycles(k);
        const uint32_t early = b_.ops[k].seg;
        e_.store_imm32(mem(R12, offsetof(JitFrame, early)), early);
        e_.store64(mem(R12, offsetof(JitFrame, mark)), R13);
        if (now_after) {
            e_.load64(RAX, e_.abs(&psx_next_service_cycle));
            e_.alu_rm(Emitter::SUB, RAX, reg(R13), true);
            if (early) e_.alu_imm(Emitter::ADD, reg(RAX), early, true);
        }
        e_.bind(ready);
        moved_ = true;
    }

    // A call of a GTE entry point fn(ctx, n, edx): the context complete before it. The cache
    // registers hold nothing after it (their values are in the context; reloading all of them
    // would cost more than the operations after it reading the context), and a delay slot's
    // taken target comes back to edi.
    void call_gte(const void* fn, uint32_t n) {
        write_back_all();
        save_target();
        e_.mov_rr64(RDI, RBX);
        e_.mov_imm32(RSI, n);
        e_.call_abs(fn);
        cache_ = {};
        reload_target();
    }

    // `to` (eax unless named) = the GTE register's value by its access (not GA_CALL).
    void load_gte(bool data, uint32_t n, GteAccess how, Reg to = RAX) {
        const Rm at = mem(RBX, gte_at(data, n));
        if (how == GA_ZEXT) e_.movzx16(to, at);
        else if (how == GA_SEXT) e_.movsx16(to, at);
        else e_.load32(to, at);
    }
    // The GTE register gets the value in `from` (eax or edx) by its access (GA_WORD or GA_ZEXT).
    void store_gte(bool data, uint32_t n, GteAccess how, Reg from) {
        if (how == GA_ZEXT) e_.movzx16(from, reg(from));
        e_.store32(mem(RBX, gte_at(data, n)), from);
    }

    // MFC2 and CFC2 (run_timed's gte_read): on when the read waits what the timing worked out for it
    // (the wait then flushed with the batch as a load's access), else left stepped.
    void emit_gte_read(uint32_t k, const BlockOp& o) {
        const bool data = o.d.rs == 0;
        const uint32_t n = o.d.rd, rt = o.d.rt;
        // (The wait the timing worked out is known here: a read that goes on waited exactly it.)
        const uint32_t worked_out = o.gte_wait;
        if (gte_idle_) {
            if (worked_out != 0) exit_at(k, 0, true, e_.jmp());
        } else {
            emit_now();
            e_.xor_rr32(RDX);
            e_.load64(RCX, mem(RBX, offsetof(CPUState, gte_ready_cycle)));
            e_.alu_rm(Emitter::SUB, RCX, reg(RAX), true);
            e_.cmov(C_BE, RCX, RDX, true);  // the wait: 0 once the GTE is ready
            e_.alu_imm(Emitter::CMP, reg(RCX), worked_out, true);
            leave_if(C_NE, k);
            if (worked_out != 0) charge_seg(k);
            gte_idle_ = true;
        }
        if (rt == 0) return;  // (the reads change nothing)
        const GteAccess how = data ? k_gte_data_read[n] : k_gte_ctrl_read[n];
        if (how == GA_CALL) {
            call_gte(reinterpret_cast<const void*>(data ? &gte_read_data : &gte_read_ctrl), n);
            put(rt, RAX);
            return;
        }
        // Straight into rt's cache register.
        const uint32_t i = cache_slot(rt);
        load_gte(data, n, how, cache_reg(i));
        cache_.dirty |= uint8_t(1u << i);
    }

    // MTC2, CTC2 and commands (run_timed's cop2_t): the wait, then a write by the register's access
    // or through the entry point, which like a command reads the counter.
    void emit_gte_write(uint32_t k, const BlockOp& o) {
        const bool command = o.d.word & (1u << 25), data = o.d.rs == 4;
        const uint32_t n = o.d.rd;
        const GteAccess how = command ? GA_CALL : data ? k_gte_data_write[n] : k_gte_ctrl_write[n];
        if (!gte_idle_) {
            emit_now();
            emit_gte_wait(k, how == GA_CALL);
        } else if (how == GA_CALL) {
            emit_now();
        }
        gte_idle_ = !command;
        if (how != GA_CALL) {
            // (A word straight from rt's cache register when it has one.)
            const Rm value = g(o.d.rt);
            if (how == GA_WORD && value.kind == Rm::REG) {
                e_.store32(mem(RBX, gte_at(data, n)), Reg(value.base));
                return;
            }
            if (how == GA_ZEXT) e_.movzx16(RAX, value);
            else e_.load32(RAX, value);
            e_.store32(mem(RBX, gte_at(data, n)), RAX);
            return;
        }
        e_.store64(e_.abs(&psx_cycle_count), RAX);
        if (command) {
            call_gte(reinterpret_cast<const void*>(gte_command_handler(o.d.word)), o.d.word & 0x1FFFFFFu);
            return;
        }
        e_.load32(RDX, g(o.d.rt));
        call_gte(reinterpret_cast<const void*>(data ? &gte_write_data : &gte_write_ctrl), n);
    }

    // LWC2 from RAM (run_timed's lwc2_t): the wait and the access go to the counter with the batch,
    // the word to the GTE register.
    void emit_lwc2(uint32_t k, const BlockOp& o) {
        const uint32_t n = o.d.rt;
        address(o.d.rs, access_offset(o.d));
        e_.test_imm(reg(RAX), PSX_NOT_RAM_BITS | 3u);
        leave_if(C_NE, k);
        e_.alu_imm(Emitter::CMP, reg(RAX), PSX_KSEG2_BASE);
        leave_if(C_AE, k);
        e_.alu_imm(Emitter::AND, reg(RAX), 0x1FFFFCu);
        e_.load32(RDX, mem_idx(RBP, RAX));
        if (!gte_idle_) {
            emit_now();
            e_.bind(emit_gte_wait_cycles(k));  // (the access's flush takes the batch)
            gte_idle_ = true;
        }
        charge_seg(k);
        const GteAccess how = k_gte_data_write[n];
        if (how == GA_CALL) call_gte(reinterpret_cast<const void*>(&gte_write_data), n);
        else store_gte(true, n, how, RDX);
    }

    // SWC2 to RAM that nothing observes (run_timed's swc2_t): the checks of a store, the wait as a
    // write's, the store and, for a register the precise shadows follow, its shadow (a call, with
    // the cache written back). A register read only through the entry point (rare) is left to
    // the threaded handler.
    bool emit_swc2(uint32_t k, const BlockOp& o) {
        const uint32_t n = o.d.rt;
        const GteAccess how = k_gte_data_read[n];
        if (how == GA_CALL) return false;
        plain_store_address(k, o.d.rs, access_offset(o.d), 3);
        load_gte(true, n, how);
        e_.mov_rr32(RDX, RAX);
        e_.alu_imm(Emitter::CMP, reg(RDX), PSX_RAM_GUARDED_WORD);  // psx_ram_store_word_value_unobserved
        leave_if(C_E, k);
        if (!gte_idle_) {
            emit_now();
            emit_gte_wait(k, false);
            gte_idle_ = true;
        }
        count_store(o);
        address(o.d.rs, access_offset(o.d));
        e_.mov_rr32(RCX, RAX);
        e_.alu_imm(Emitter::AND, reg(RCX), 0x1FFFFCu);
        e_.store32(mem_idx(RBP, RCX), RDX);
        if (!gte_precision_follows_store(n)) return true;  // (the call would do nothing)
        write_back_all();
        save_target();
        e_.mov_rr32(RDI, RAX);
        e_.mov_imm32(RSI, n);
        e_.call_abs(reinterpret_cast<const void*>(&gte_precision_store_word));
        cache_ = {};
        reload_target();
        return true;
    }

    // eax = rs + offset, a store's address on one of the last two pages stores went to plainly, or
    // on a page vx_jit_store_page finds plain (and makes the newest such); else the store leaves
    // the timed way at k (run_timed's TIMED_STORE).
    //
    // The address's page and its bits below the store's alignment are compared at once with the
    // plain pages' bases: a match is a plain page and an aligned address. Anything else looks at
    // the page by itself first, as run_timed does, then at the alignment (`misaligned`: the bits
    // that must be clear).
    void plain_store_address(uint32_t k, uint32_t rs, uint32_t offset, uint32_t misaligned) {
        address(rs, offset);
        e_.mov_rr32(RCX, RAX);
        e_.alu_imm(Emitter::AND, reg(RCX), ~(PAGE_OFFSET_BITS & ~misaligned));
        e_.alu_rm(Emitter::CMP, RCX, e_.abs(&g_jit_plain_base[0]));
        const size_t fast1 = e_.jcc(C_E);
        e_.alu_rm(Emitter::CMP, RCX, e_.abs(&g_jit_plain_base[1]));
        const size_t fast2 = e_.jcc(C_E);
        e_.mov_rr32(RCX, RAX);
        e_.shift_imm(Emitter::SHR, RCX, 12);
        e_.alu_rm(Emitter::CMP, RCX, mem(R12, offsetof(JitFrame, plain_page)));
        const size_t plain1 = e_.jcc(C_E);
        e_.alu_rm(Emitter::CMP, RCX, mem(R12, offsetof(JitFrame, plain_page2)));
        const size_t plain2 = e_.jcc(C_E);
        // (On this path only the context gets the cache's values; the cache keeps its flags
        // for the code after the join, where writing a value back twice does no harm.)
        const uint8_t dirty = cache_.dirty;
        write_back_all();
        save_target();
        e_.mov_rr64(RDI, R12);
        e_.mov_rr32(RSI, RAX);
        e_.call_abs(reinterpret_cast<const void*>(&vx_jit_store_page));
        reload_target();  // (before the exit, which hands it over)
        e_.test_imm(reg(RAX), ~0u);
        leave_if(C_E, k);
        reload_cache();
        cache_.dirty = dirty;
        address(rs, offset);
        e_.bind(plain1);
        e_.bind(plain2);
        if (misaligned) {
            e_.test_imm(reg(RAX), misaligned);
            leave_if(C_NE, k);
        }
        e_.bind(fast1);
        e_.bind(fast2);
    }

    bool emit_op(uint32_t k, const BlockOp& o, uint32_t held) {
        const uint32_t rs = o.d.rs, rt = o.d.rt, rd = o.d.rd;
        switch (o.handler) {
            case H_STEP_ONLY: return true;
            case H_SLL: case H_SRL: case H_SRA: {
                const Emitter::Shift s = o.handler == H_SLL ? Emitter::SHL : o.handler == H_SRL ? Emitter::SHR : Emitter::SAR;
                if (const int i = into(rd, rt, 0); i >= 0) {
                    if (o.imm) e_.shift_imm(s, cache_reg(i), uint8_t(o.imm));
                    return true;
                }
                e_.load32(RAX, g(rt));
                if (o.imm) e_.shift_imm(s, RAX, uint8_t(o.imm));
                put(rd, RAX);
                return true;
            }
            case H_SLLV: case H_SRLV: case H_SRAV: {
                const Emitter::Shift s = o.handler == H_SLLV ? Emitter::SHL : o.handler == H_SRLV ? Emitter::SHR : Emitter::SAR;
                e_.load32(RCX, g(rs));
                e_.load32(RAX, g(rt));
                e_.shift_cl(s, RAX);
                put(rd, RAX);
                return true;
            }
            case H_ADDU: case H_SUBU: case H_AND: case H_OR: case H_XOR: case H_NOR: {
                const Emitter::Alu a = o.handler == H_ADDU ? Emitter::ADD : o.handler == H_SUBU ? Emitter::SUB
                                     : o.handler == H_AND  ? Emitter::AND : o.handler == H_XOR ? Emitter::XOR
                                                                            : Emitter::OR;
                // (Commutative: a result replacing rt works on rt in place.)
                const bool swap = rd == rt && rd != rs && o.handler != H_SUBU;
                const uint32_t first = swap ? rt : rs, second = swap ? rs : rt;
                if (const int i = into(rd, first, second); i >= 0) {
                    e_.alu_rm(a, cache_reg(i), g(second));
                    if (o.handler == H_NOR) e_.not32(cache_reg(i));
                    return true;
                }
                e_.load32(RAX, g(rs));
                e_.alu_rm(a, RAX, g(rt));
                if (o.handler == H_NOR) e_.not32(RAX);
                put(rd, RAX);
                return true;
            }
            case H_SLT: case H_SLTU:
                e_.load32(RAX, g(rs));
                e_.xor_rr32(RCX);
                e_.alu_rm(Emitter::CMP, RAX, g(rt));
                e_.setcc(o.handler == H_SLT ? C_L : C_B, RCX);
                put(rd, RCX);
                return true;
            case H_ADDIU: case H_ANDI: case H_ORI: case H_XORI: {
                const Emitter::Alu a = o.handler == H_ADDIU ? Emitter::ADD : o.handler == H_ANDI ? Emitter::AND
                                     : o.handler == H_ORI   ? Emitter::OR  : Emitter::XOR;
                if (rs == 0) {
                    put_imm(rt, a == Emitter::AND ? 0u : o.imm);
                    return true;
                }
                if (const int i = into(rt, rs, 0); i >= 0) {
                    e_.alu_imm(a, reg(cache_reg(i)), o.imm);
                    return true;
                }
                e_.load32(RAX, g(rs));
                e_.alu_imm(a, reg(RAX), o.imm);
                put(rt, RAX);
                return true;
            }
            case H_SLTI: case H_SLTIU:
                e_.xor_rr32(RCX);
                e_.alu_imm(Emitter::CMP, g(rs), o.imm);
                e_.setcc(o.handler == H_SLTI ? C_L : C_B, RCX);
                put(rt, RCX);
                return true;
            case H_LUI: put_imm(rt, o.imm); return true;
            case H_ARITH:
                if (o.d.kind == 0x18 || o.d.kind == 0x19) {
                    emit_mult(o);
                    return true;
                }
                emit_now();
                write_back_all();
                save_target();
                e_.mov_rr64(RDI, RBX);
                e_.lea64(RSI, mem(R15, op_at(k)));
                e_.mov_rr64(RDX, RAX);
                e_.call_abs(reinterpret_cast<const void*>(&vx_jit_arith));
                reload_cache();
                reload_target();
                return true;
            case H_MFHI: case H_MFLO: {
                // The result once ready: a one-cycle wait absorbed, a longer one left to the stepped way.
                emit_now();
                e_.load64(RCX, mem(RBX, offsetof(CPUState, muldiv_ready_cycle)));
                e_.alu_rm(Emitter::CMP, RAX, reg(RCX), true);
                const size_t ready = e_.jcc(C_AE);
                e_.lea64(RDX, mem(RAX, 1));
                e_.alu_rm(Emitter::CMP, RCX, reg(RDX), true);
                leave_if(C_NE, k);
                e_.store64(mem(RBX, offsetof(CPUState, muldiv_ready_cycle)), RAX);
                e_.bind(ready);
                if (rd != 0) {
                    e_.load32(RAX, mem(RBX, o.handler == H_MFHI ? offsetof(CPUState, hi) : offsetof(CPUState, lo)));
                    put(rd, RAX);
                }
                return true;
            }
            case H_LW: case H_LH: case H_LHU: case H_LB: case H_LBU: {
                const bool word = o.handler == H_LW, half = o.handler == H_LH || o.handler == H_LHU;
                address(o);
                e_.test_imm(reg(RAX), PSX_NOT_RAM_BITS | (word ? 3u : half ? 1u : 0u));
                leave_if(C_NE, k);
                if (!word && !half) {
                    e_.alu_imm(Emitter::CMP, reg(RAX), PSX_KSEG2_BASE);
                    leave_if(C_AE, k);
                }
                charge_seg(k);
                if (rt == 0) return true;  // (reading RAM changes nothing)
                e_.alu_imm(Emitter::AND, reg(RAX), word ? 0x1FFFFCu : half ? 0x1FFFFEu : 0x1FFFFFu);
                const Rm at = mem_idx(RBP, RAX);
                // Straight into rt's cache register (every operand read and every exit taken).
                const uint32_t i = cache_slot(rt);
                const Reg to = cache_reg(i);
                cache_.dirty |= uint8_t(1u << i);
                switch (o.handler) {
                    case H_LW: e_.load32(to, at); break;
                    case H_LH: e_.movsx16(to, at); break;
                    case H_LHU: e_.movzx16(to, at); break;
                    case H_LB: e_.movsx8(to, at); break;
                    default: e_.movzx8(to, at); break;
                }
                return true;
            }
            case H_SW: case H_SH: case H_SB: {
                const uint32_t n = o.handler == H_SW ? 4 : o.handler == H_SH ? 2 : 1;
                plain_store_address(k, o.d.rs, o.imm, n - 1);
                // The value from rt's cache register when it has one.
                const Rm held_value = g(rt);
                const Reg v = held_value.kind == Rm::REG ? Reg(held_value.base) : RDX;
                if (v == RDX) e_.load32(RDX, held_value);
                if (n == 4) {
                    e_.alu_imm(Emitter::CMP, reg(v), PSX_RAM_GUARDED_WORD);  // psx_ram_store_word_value_unobserved
                    leave_if(C_E, k);
                }
                count_store(o);
                e_.alu_imm(Emitter::AND, reg(RAX), 0x1FFFFFu & ~(n - 1));
                const Rm at = mem_idx(RBP, RAX);
                if (n == 4) e_.store32(at, v);
                else if (n == 2) e_.store16(at, v);
                else e_.store8(at, v);
                return true;
            }
            case H_BEQ: case H_BNE: case H_BLEZ: case H_BGTZ: case H_BLTZ: case H_BGEZ: {
                if (decided_at_end(k)) {
                    if ((kept_operand_ = operand_overwritten(k)) != 0) e_.load32(RDX, g(kept_operand_));
                    return true;
                }
                const Cond c = compare_for(o);
                e_.mov_imm32(RDI, o.pc + 8);
                e_.mov_imm32(RDX, o.imm);
                e_.cmov(c, RDI, RDX);
                target_live_ = true;
                target_imm_ = -1;
                return true;
            }
            case H_J:
                e_.mov_imm32(RDI, o.imm);
                target_live_ = true;
                target_imm_ = -1;
                return true;
            case H_JR:
                e_.load32(RDI, g(rs));
                e_.test_imm(reg(RDI), 3);
                leave_if(C_NE, k);  // the address error is raised stepped
                target_live_ = true;
                target_imm_ = -1;
                return true;
            case H_SEGMENT: {
                // Falling through goes on into the next segment; a taken branch is a transfer.
                const bool decided = decided_at_end(k - 2);
                size_t taken;
                if (decided && always_taken(b_.ops[k - 2])) {
                    taken = e_.jmp();
                } else if (decided) {
                    taken = e_.jcc(compare_for(b_.ops[k - 2]));
                } else {
                    e_.alu_imm(Emitter::CMP, reg(RDI), o.pc);
                    taken = e_.jcc(C_NE);
                }
                // (The transfer out of line, after the block's straight path: falling through
                // jumps nowhere.)
                taken_.push_back({taken, k, held, cache_, target_live_, decided, target_imm_, charges_, stores_, store_pc_});
                take_room(k, o, held, decided);
                charge_seg(k);
                target_live_ = false;  // (falling through)
                target_imm_ = -1;
                return true;
            }
            case H_END_TRANSFER: {
                take_charges();  // (before the compare: both ways need them taken)
                note_stores();   // (the same)
                const Cache at_end = cache_;  // (each way hands it over: emit_link)
                const BlockOp& tr = b_.ops[k - 2];  // the transfer, before its delay slot
                if (tr.handler == H_JR) {
                    emit_link(k, o, held, -1, -1);
                } else if (tr.handler == H_J) {
                    emit_link(k, o, held, tr.imm == o.pc ? 1 : 0, tr.imm);
                } else if (decided_at_end(k - 2) && always_taken(tr)) {
                    set_target(tr.imm);
                    emit_link(k, o, held, 0, tr.imm);
                } else if (decided_at_end(k - 2)) {
                    const BlockOp& br = b_.ops[k - 2];
                    const size_t fall = e_.jcc(opposite(compare_for(br)));
                    set_target(br.imm);
                    emit_link(k, o, held, 0, br.imm);
                    e_.bind(fall);
                    cache_ = at_end;
                    set_target(o.pc);
                    emit_link(k, o, held, 1, o.pc);
                } else {
                    e_.alu_imm(Emitter::CMP, reg(RDI), o.pc);
                    const size_t fall = e_.jcc(C_E);
                    emit_link(k, o, held, 0, tr.imm);
                    e_.bind(fall);
                    cache_ = at_end;
                    emit_link(k, o, held, 1, o.pc);
                }
                return true;
            }
            case H_COP2:
                if (is_gte_read(o.d.word)) emit_gte_read(k, o);
                else emit_gte_write(k, o);
                return true;
            case H_LWC2: emit_lwc2(k, o); return true;
            case H_SWC2: return emit_swc2(k, o);
            case H_END_SEQ:
            case H_END_CALL:
                exit_at(k, held, false, e_.jmp());
                target_live_ = false;
                target_imm_ = -1;
                return true;
            default: return false;  // H_OTHER, H_TRANSFER: threaded
        }
    }

    // A multiplication by a constant that the guest's compiler spelled as shifts, additions and
    // subtractions (the R3000's MULT takes up to 13 cycles): from `sll d, x, n` on, operations that
    // each shift d, add x to it or take it off, or double it (x and d apart, x not written), leave
    // d = x * factor modulo 2^32. None of them can leave the generated code and nothing reads d's
    // values in between, so one IMUL makes the same state at the run's end: three cycles of
    // latency where the run takes one per operation. Returns the operations emitted (0: none, the
    // run too short to be worth it).
    uint32_t emit_multiply(uint32_t k) {
        constexpr uint32_t MIN_OPS = 3;
        const BlockOp& first = b_.ops[k];
        if (first.handler != H_SLL) return 0;
        const uint32_t d = first.d.rd, x = first.d.rt;
        if (d == x || x == 0) return 0;
        uint32_t factor = 1u << first.imm, j = k + 1;
        for (; j <= b_.last; ++j) {
            const BlockOp& o = b_.ops[j];
            const uint32_t rs = o.d.rs, rt = o.d.rt;
            if (o.d.rd != d) break;
            if (o.handler == H_SLL && rt == d) factor <<= o.imm;
            else if (o.handler == H_ADDU && ((rs == d && rt == x) || (rs == x && rt == d))) factor += 1;
            else if (o.handler == H_ADDU && rs == d && rt == d) factor *= 2;
            else if (o.handler == H_SUBU && rs == d && rt == x) factor -= 1;
            else if (o.handler == H_SUBU && rs == x && rt == d) factor = 1 - factor;
            else break;
        }
        if (j - k < MIN_OPS) return 0;
        k_ = j - 1;  // (what the cache keeps is chosen by the reads after the run)
        const Rm from = g(x);
        const uint32_t i = cache_slot(d, x);
        e_.imul_imm(cache_reg(i), from, factor);
        cache_.dirty |= uint8_t(1u << i);
        return j - k;
    }

    // MULT and MULTU: the product in HI and LO, and the cycle its result is ready (the counter
    // now plus psx_mult_latency_s/_u of rs: PSX_MULT_*_CYCLES by rs's magnitude).
    void emit_mult(const BlockOp& o) {
        const bool is_signed = o.d.kind == 0x18;
        e_.load32(RCX, g(o.d.rs));
        if (is_signed) {
            e_.mov_rr32(RAX, RCX);
            e_.shift_imm(Emitter::SAR, RAX, 31);
            e_.alu_rm(Emitter::XOR, RCX, reg(RAX));
        }
        e_.alu_imm(Emitter::OR, reg(RCX), 0x400);
        e_.mov_imm32(RDX, PSX_MULT_LARGE_CYCLES);
        e_.mov_imm32(RAX, PSX_MULT_MEDIUM_CYCLES);
        e_.alu_imm(Emitter::CMP, reg(RCX), PSX_MULT_MEDIUM_BELOW);
        e_.cmov(C_B, RDX, RAX);
        e_.mov_imm32(RAX, PSX_MULT_SMALL_CYCLES);
        e_.alu_imm(Emitter::CMP, reg(RCX), PSX_MULT_SMALL_BELOW);
        e_.cmov(C_B, RDX, RAX);
        emit_now();
        e_.alu_rm(Emitter::ADD, RAX, reg(RDX), true);
        e_.store64(mem(RBX, offsetof(CPUState, muldiv_ready_cycle)), RAX);
        e_.load32(RAX, g(o.d.rs));
        if (is_signed) e_.imul32(g(o.d.rt));  // edx:eax = eax * rt
        else e_.mul32(g(o.d.rt));
        e_.store32(mem(RBX, offsetof(CPUState, lo)), RAX);
        e_.store32(mem(RBX, offsetof(CPUState, hi)), RDX);
    }

    // A transfer at the segment's end k to the target in edi (or noted: set_target): straight on
    // to the code of the linked block when run_timed's `transfer` would link it, else run_timed
    // at k. `slot`: the link slot of a target known here (0: the taken one, 1: falling through),
    // or -1 to choose by the target. The link is taken on its bar (jit_arm_link): an armed link
    // is of the present generation, to a block with code, and holds the block of its target when
    // that is known here (building a block moves the generation on); else its PC is compared. A
    // link failing its bar that is not of the present generation (or, chosen by the target,
    // holds another block) goes through run_timed's static tests (JitFrame::relink), which make
    // it current. `target`: the target when it is known here (-1: not known). A link back to the
    // block's own entry goes straight to this code's start: its link, armed, holds this block, and
    // the code that runs is the block's code for its present timing (the timing changes only
    // outside generated code, and moves the link generation on).
    void emit_link(uint32_t k, const BlockOp& o, uint32_t held, int slot, int64_t target) {
        const bool self = slot >= 0 && target == int64_t(b_.pc);
        hand_over(self);
        note_stores();  // (relink reads the count; the linked block's code starts with none pending)
        // (The room first: a rebound leaves the count as it was, so a test failing after it
        // hands over the same state, the room given back.)
        take_room(k, o, held);
        room_taken_ = o.step;
        const int32_t links = int32_t(offsetof(Block, links) + (size_t(o.exit) * 2) * sizeof(Block::Link));
        // The link as [base + at]: r15 + its offset when its slot is known here, else rcx.
        const Reg base = slot < 0 ? RCX : R15;
        const int32_t at = slot < 0 ? 0 : links + slot * int32_t(sizeof(Block::Link));
        const auto field = [&](size_t f) { return mem(base, at + int32_t(f)); };
        const auto choose_link = [&] {
            if (slot >= 0) return;
            e_.lea64(RCX, mem(R15, links));
            e_.lea64(RDX, mem(R15, links + int32_t(sizeof(Block::Link))));
            e_.alu_imm(Emitter::CMP, reg(RDI), o.pc);
            e_.cmov(C_E, RCX, RDX, true);
        };
        choose_link();
        // The segment's last charges taken ahead with the charges not yet taken (given back
        // where the transfer is not made): the linked block's need below the cycles left after
        // the poll's flush (until - seg, never below 0: the block's charges fit in until); then
        // its code.
        const uint32_t seg = o.seg;
        if (charges_ + seg) e_.alu_imm(Emitter::SUB, reg(R13), charges_ + seg, true);
        charges_ = 0;
        const uintptr_t tests = e_.here();
        e_.alu_rm(Emitter::CMP, R13, field(offsetof(Block::Link, bar)), true);
        const size_t barred = e_.jcc(C_BE);
        size_t other = SIZE_MAX;
        if (slot < 0) {
            e_.load64(RDX, field(offsetof(Block::Link, to)));
            e_.alu_rm(Emitter::CMP, RDI, mem(RDX, offsetof(Block, pc)));
            other = e_.jcc(C_NE);
        }
        if (self) {
            e_.bind_to(e_.jcc(C_A), loop_start_);
        } else {
            if (slot < 0) e_.mov_rr64(R15, RDX);
            else e_.load64(R15, field(offsetof(Block::Link, to)));
            e_.jmp_mem(mem(R15, offsetof(Block, jit)));
        }
        // Barred: a link of the present generation is as run_timed finds it (too few cycles left,
        // or a block without code), which goes on at k.
        e_.bind(barred);
        if (seg) e_.alu_imm(Emitter::ADD, reg(R13), seg, true);
        e_.load64(RAX, field(offsetof(Block::Link, gen)));
        e_.alu_rm(Emitter::CMP, RAX, mem(R12, offsetof(JitFrame, link_gen)), true);
        exit_at(k, held, false, e_.jcc(C_E));
        // Not current: the static tests out of line, then the link's tests again.
        if (other != SIZE_MAX) {
            const size_t join = e_.jmp();
            e_.bind(other);
            if (seg) e_.alu_imm(Emitter::ADD, reg(R13), seg, true);
            e_.bind(join);
        }
        write_back(cache_);
        store_target(target_imm_);
        if (target_imm_ >= 0) e_.mov_imm32(RCX, uint32_t(target_imm_));
        else e_.mov_rr32(RCX, RDI);
        e_.mov_rr64(RDI, R12);
        e_.mov_rr64(RSI, R15);
        e_.lea64(RDX, mem(R15, op_at(k)));
        e_.call_mem(mem(R12, offsetof(JitFrame, relink)));
        reload_cache();
        reload_target();
        e_.test_rr64(RAX, RAX);
        exit_at(k, held, false, e_.jcc(C_E));
        choose_link();
        if (seg) e_.alu_imm(Emitter::SUB, reg(R13), seg, true);
        e_.jmp_to(tests);
        room_taken_ = 0;
    }

    // Room in the window for the transfer at the segment's end k (the taken target in edi or
    // noted), or a rebound of the window (vx_jit_rebound, with the context complete and the cache
    // loaded again after it); when that fails, run_timed at k looks at the transfer in full.
    // `fall_target`: the transfer falls through (its branch decided at the segment's end), its
    // target noted for where the frame needs it.
    // The room and the poll are taken here (the caller gives them back where the transfer is not made).
    void take_room(uint32_t k, const BlockOp& o, uint32_t held, bool fall_target = false) {
        // (The room and the transfer's poll at once: the counter stays above 0 while room is left.)
        const uint32_t cost = uint32_t(LinkWindow::link_cost(o.step));
        e_.alu_imm(Emitter::SUB, reg(R14), cost, true);
        const size_t room = e_.jcc(C_G);
        e_.alu_imm(Emitter::ADD, reg(R14), cost, true);
        if (fall_target) set_target(o.pc);
        write_back(cache_);
        e_.store64(mem(R12, kLinksAt), R14);
        store_target(target_imm_);
        e_.mov_rr64(RDI, R12);
        e_.mov_imm32(RSI, o.step);
        e_.call_abs(reinterpret_cast<const void*>(&vx_jit_rebound));
        e_.load64(R14, mem(R12, kLinksAt));
        reload_cache();
        reload_target();
        e_.test_imm(reg(RAX), ~0u);
        exit_at(k, held, false, e_.jcc(C_E));
        e_.alu_imm(Emitter::SUB, reg(R14), cost, true);
        if (fall_target) {
            target_live_ = false;
            target_imm_ = -1;
        }
        e_.bind(room);
    }

    // Guest registers whose values r8d, r9d, r10d, esi hold (0: none). Code runs straight through a
    // block's operations (a taken transfer never comes back), so what the cache holds at an
    // operation is what the block's start (entry_cache) and the operations before it left.
    Cache cache_ = {};
    uint32_t k_ = 0;  // the operation being compiled
    // A wait for the GTE may have moved charges ahead since the last flush (emit_now).
    bool moved_ = false;
    // edi holds the taken target of the segment's transfer, which the frame may not have yet.
    bool target_live_ = false;
    int64_t target_imm_ = -1;  // that target when it is a constant (set_target), else -1: edi holds it
    // The GTE is known to be idle: an operation after the last command waited for it or found it
    // ready (a wait ends at or after the GTE's ready cycle, and the counter only grows), so the
    // transfers and the next command have no wait to look for.
    bool gte_idle_ = false;

    Emitter& e_;
    const Block& b_;
    const uintptr_t exit_go_, exit_leave_;  // the trampoline's exits (jit_arena_exit)
    std::vector<Stub> stubs_;
    std::vector<TakenTransfer> taken_;
    uint32_t room_taken_ = 0;  // a transfer's room taken ahead of its link's tests (exit_at gives it back)
    uintptr_t loop_start_ = 0;  // where its own back edge goes on (after loop_guest_ is loaded)
    uint8_t loop_guest_ = 0;    // the guest register the block keeps from pass to pass (0: none)
    // Stores made since the bookkeeping was last brought up to date (note_stores), and the last one's PC.
    uint32_t stores_ = 0, store_pc_ = 0;
    uint32_t kept_operand_ = 0;  // the branch operand edx keeps (decided_at_end)
    uint32_t charges_ = 0;  // charges made and not yet taken off until (charge_seg)
};

#endif  // VX_JIT_HOST

}  // namespace

// ---- Links armed for generated code ----

uint64_t g_jit_links_gen = 0;

namespace {
constexpr size_t ARMED_LINKS_MAX = 4096;
Block::Link* s_armed[ARMED_LINKS_MAX];
size_t s_armed_count = 0;
}  // namespace

void jit_disarm_links() {
    for (size_t i = 0; i < s_armed_count; ++i) s_armed[i]->bar = Block::Link::UNARMED;
    s_armed_count = 0;
    g_jit_links_gen = 0;
}

bool jit_list_armed(Block::Link& link, uint64_t gen) {
    assert(gen != 0 && (g_jit_links_gen == 0 || g_jit_links_gen == gen));
    if (s_armed_count == ARMED_LINKS_MAX) return false;
    s_armed[s_armed_count++] = &link;
    g_jit_links_gen = gen;
    return true;
}

constexpr uint32_t JIT_HOT_ENTRIES = 512;
uint32_t g_jit_hot_entries = JIT_HOT_ENTRIES;
void jit_set_hot_entries(uint32_t entries) { g_jit_hot_entries = entries == 0 ? JIT_HOT_ENTRIES : entries; }

#if VX_JIT_HOST

bool jit_compile(Block& b, Block* all, size_t count) {
    assert(b.timing.valid);
    // (An unnumbered scoreboard does not tell timings apart: no code holds for it.)
    if (b.jit_refused || b.timing.entry_id == 0 || !jit_arena_ready(k_named_globals)) return false;
    if (b.jit != nullptr) {
        // Code for another of its timings (a block entered with two scoreboards in turn has its
        // timing worked out at every change): the code of each of two timings kept, a third
        // timing run threaded (it would otherwise look for or make code at every change).
        if (bool got; jit_other_timing(b, got)) return got;
        b.jit_other = b.jit;
        b.jit_other_timing = b.jit_timing;
        b.jit = nullptr;
        if (const MadeCode* m = made_code(b, true)) {
            b.jit = m->code;
            b.jit_timing = m->timing;
            b.jit_refused = m->code == nullptr;
            return m->code != nullptr;
        }
    }
    static uint8_t staging[BLOCK_CODE_MAX];
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!jit_arena_has_room()) flush_arena(all, count);
        uint8_t* const at = jit_arena_next();
        Emitter e(staging, sizeof staging, reinterpret_cast<uintptr_t>(at));
        BlockCompiler c(e, b);
        if (!c.compile()) {
            b.jit_refused = true;
            remember_code(b);
            return false;
        }
        if (!vx::platform::code_memory_writable(at, e.size())) break;
        std::memcpy(at, staging, e.size());
        if (!vx::platform::code_memory_executable(at, e.size())) break;
        b.jit = at;
        b.jit_timing = b.timing.entry_id;
        remember_code(b);
        jit_arena_take(e.size());
        ++s_stats.compiled;
        return true;
    }
    // The host refused a protection change: no generated code from here on (and, as after a
    // flush, none of the code links hold).
    jit_arena_refused();
    forget_made();
    ++s_stats.flushes;
    for (size_t i = 0; i < count; ++i)
        if (all[i].jit || all[i].jit_other) all[i].jit = all[i].jit_other = nullptr;
    return false;
}

void jit_adopt(Block& b) {
    b.jit_other = nullptr;  // (built again: of other words)
    // (Its timing is not worked out yet: code of any timing, which jit_code takes only for its own.)
    if (const MadeCode* m = made_code(b, false)) {
        b.jit = m->code;
        b.jit_timing = m->timing;
        b.jit_refused = m->code == nullptr;
    } else if (const MadeCode* counted = counted_entries(b)) {
        b.jit_heat = counted->heat;
    }
}

void jit_keep_heat(const Block& b) {
    // (Only many: entries of code that runs a few times at each build would fill the table.)
    if (b.n == 0 || b.jit != nullptr || b.jit_refused || b.jit_heat == 0 || b.jit_heat < g_jit_hot_entries / 8)
        return;
    remember({CodeSource(b), 0, nullptr, b.jit_heat}, counted_entries(b));
}

#else

bool jit_compile(Block&, Block*, size_t) { return false; }
void jit_adopt(Block&) {}
void jit_keep_heat(const Block&) {}

#endif

JitStats jit_stats() {
    JitStats s = s_stats;
#if VX_JIT_HOST
    s.bytes = jit_arena_bytes();
#endif
    return s;
}

}  // namespace vx_interp
