// Translation of captured guest functions into C (see mips_translate.h). The registers an
// instruction's cycle step clears come from the interpreter's own decoder (touched_mask), so the
// scoreboard of a shard cannot drift from the interpreter's.
#include "mips_translate.h"

#include <fmt/printf.h>

#include <cstring>
#include <set>

#include "interp/interp_core.h"

#include "platform/crc32.h"

namespace shardgen {

namespace {

// Works out which captured words belong to a guest function and writes them as C text. GuestImage
// holds guest RAM and remembers which words were captured; find_entries proposes starting
// addresses, and translate_function follows control flow from one of them into the instruction set
// of a Walk. Only when that set is complete is code emitted, because each jump becomes a goto or
// an exit depending on whether its target is in it. The emitted text uses cb, flush() and step()
// from shard_prelude, which must therefore come first in the generated source.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kRamBytes = 0x200000u;
constexpr uint32_t kKseg0 = 0x80000000u;
// The word for "jr ra": opcode 0, rs 31 and function 8. find_entries uses it to spot where a
// function ends.
constexpr uint32_t kJrRa = 0x03E00008u;
constexpr size_t kMaxInsns = 4096;
constexpr size_t kMaxRanges = 16;

// Gives every alias of a physical address one spelling, so that sets can compare them: 0x00012340
// and 0xA0012340 both become 0x80012340.
uint32_t kseg0(uint32_t a) { return (a & kPhysMask) | kKseg0; }

// Instruction fields.
struct Insn {
    uint32_t w;
    uint32_t op() const { return w >> 26; }
    uint32_t rs() const { return (w >> 21) & 31; }
    uint32_t rt() const { return (w >> 16) & 31; }
    uint32_t rd() const { return (w >> 11) & 31; }
    uint32_t sa() const { return (w >> 6) & 31; }
    uint32_t fn() const { return w & 63; }
    // Sign-extends to 32 bits, so unsigned addition also handles negative offsets: 0xFFFC becomes
    // 0xFFFFFFFC, and adding that wraps round to subtracting 4.
    uint32_t simm() const { return uint32_t(int32_t(int16_t(w & 0xFFFF))); }
    uint32_t zimm() const { return w & 0xFFFF; }
};

// Opcodes the translation names.
enum : uint32_t {
    OP_SPECIAL = 0x00, OP_REGIMM = 0x01, OP_J = 0x02, OP_JAL = 0x03, OP_BEQ = 0x04, OP_BNE = 0x05, OP_BLEZ = 0x06,
    OP_BGTZ = 0x07, OP_ADDI = 0x08, OP_ADDIU = 0x09, OP_SLTI = 0x0A, OP_SLTIU = 0x0B, OP_ANDI = 0x0C, OP_ORI = 0x0D,
    OP_XORI = 0x0E, OP_LUI = 0x0F, OP_LB = 0x20, OP_LH = 0x21, OP_LW = 0x23, OP_LBU = 0x24, OP_LHU = 0x25,
    OP_SB = 0x28, OP_SH = 0x29, OP_SW = 0x2B,
};
enum : uint32_t {
    FN_SLL = 0x00, FN_SRL = 0x02, FN_SRA = 0x03, FN_SLLV = 0x04, FN_SRLV = 0x06, FN_SRAV = 0x07, FN_JR = 0x08,
    FN_SYNC = 0x0F, FN_MFHI = 0x10, FN_MTHI = 0x11, FN_MFLO = 0x12, FN_MTLO = 0x13, FN_MULT = 0x18, FN_MULTU = 0x19,
    FN_DIV = 0x1A, FN_DIVU = 0x1B, FN_ADD = 0x20, FN_ADDU = 0x21, FN_SUB = 0x22, FN_SUBU = 0x23, FN_AND = 0x24,
    FN_OR = 0x25, FN_XOR = 0x26, FN_NOR = 0x27, FN_SLT = 0x2A, FN_SLTU = 0x2B,
};
enum : uint32_t { RT_BLTZ = 0x00, RT_BGEZ = 0x01 };

// Plain runs on to the next word; Branch, Jump and JumpReg own the delay slot after them; a single
// Outside instruction on a followed path makes translate_function give up the whole function.
enum class Cls { Plain, Branch, Jump, JumpReg, Outside };

// The class of an instruction; for one outside the subset, `why` (when given) says what it is.
Cls classify(Insn i, const char** why) {
    const char* ignored;
    // Lets the cases below write a reason without testing for null. The reason is written only for
    // Outside, and translate_function relies on its own text staying in place for the other
    // classes.
    if (!why) why = &ignored;
    switch (i.op()) {
        case OP_SPECIAL:
            switch (i.fn()) {
                case FN_SLL: case FN_SRL: case FN_SRA: case FN_SLLV: case FN_SRLV: case FN_SRAV: case FN_SYNC:
                case FN_MTHI: case FN_MTLO: case FN_ADD: case FN_ADDU: case FN_SUB: case FN_SUBU: case FN_AND:
                case FN_OR: case FN_XOR: case FN_NOR: case FN_SLT: case FN_SLTU:
                    return Cls::Plain;
                case FN_JR: return Cls::JumpReg;
                case FN_MFHI: case FN_MFLO: case FN_MULT: case FN_MULTU: case FN_DIV: case FN_DIVU:
                    // The interpreter times the multiplier against the cycle counter without its open
                    // batch of charges, which it flushes where device events fall; a shard cannot see
                    // those, so it could not wait exactly as long.
                    *why = "the multiplier, whose timing a shard cannot follow";
                    return Cls::Outside;
                default: *why = "a call, system call or break"; return Cls::Outside;
            }
        case OP_REGIMM:
            if (i.rt() == RT_BLTZ || i.rt() == RT_BGEZ) return Cls::Branch;
            *why = "a branch that links";
            return Cls::Outside;
        case OP_J: return Cls::Jump;
        case OP_JAL: *why = "a call"; return Cls::Outside;
        case OP_BEQ: case OP_BNE: case OP_BLEZ: case OP_BGTZ: return Cls::Branch;
        // Whatever is classed Plain, here or under OP_SPECIAL, needs a matching case in plain();
        // without one the shard would get only a C comment where the instruction's effect belongs.
        case OP_ADDI: case OP_ADDIU: case OP_SLTI: case OP_SLTIU: case OP_ANDI: case OP_ORI: case OP_XORI: case OP_LUI:
        case OP_LB: case OP_LH: case OP_LW: case OP_LBU: case OP_LHU: case OP_SB: case OP_SH: case OP_SW:
            return Cls::Plain;
        default: *why = "an instruction outside the translated subset"; return Cls::Outside;
    }
}

std::string reg(uint32_t n) { return fmt::sprintf("r[%u]", n); }
std::string exit_to(uint32_t pc) { return fmt::sprintf("{ flush(); c->pc = 0x%08Xu; return; }", pc); }

// The alignment test of a halfword or word access, or "" for the others.
std::string misaligned(Insn i) {
    const uint32_t op = i.op();
    // The mask is the access size less one. For a word access an address ending in 2 gives 2 & 3 =
    // 2, which is nonzero and so counts as misaligned; byte accesses need no test.
    const uint32_t mask = (op == OP_LH || op == OP_LHU || op == OP_SH) ? 1 : (op == OP_LW || op == OP_SW) ? 3 : 0;
    if (!mask) return {};
    return fmt::sprintf("((r[%u] + 0x%08Xu) & %uu)", i.rs(), i.simm(), mask);
}

// r[d] = expr, or nothing for r0.
std::string set(uint32_t d, const std::string& expr) {
    // Writes to r0 are dropped because that register is always zero. Only the assignment goes: a
    // load into r0 still makes its callback, since the call stands outside this text.
    return d ? fmt::sprintf("r[%u] = ", d) + expr + "; " : std::string();
}

// One instruction that is not a control transfer: fetch, step and effect, in the interpreter's order.
std::string plain(uint32_t pc, Insn i) {
    // Bit 0 is cleared so that step() does not reset the load_stall entry of r0 through this mask.
    const uint32_t mask = vx_interp::touched_mask(i.w) & ~1u;
    const std::string fetch = fmt::sprintf("cb->icache_fetch(c, 0x%08Xu); ", pc);
    const std::string step = fetch + fmt::sprintf("step(c, 0x%Xu); ", mask);
    const std::string rs = reg(i.rs()), rt = reg(i.rt());
    const std::string addr = fmt::sprintf("a = r[%u] + 0x%08Xu; ", i.rs(), i.simm());
    // A load emits no step(); its callback is given the destination register and the bit of the
    // base register instead. flush() comes first so that the cycles counted by earlier
    // instructions are charged before memory is accessed.
    const std::string load = fetch + addr + "flush(); ";
    const std::string load_args = fmt::sprintf("(c, a, %uu, 0x%Xu)", i.rt(), 1u << i.rs());
    // A store does take its step() before the flush, so its own cycle, when counted, is already
    // charged when the write happens.
    const std::string store = step + addr + "flush(); ";
    switch (i.op()) {
        case OP_SPECIAL:
            switch (i.fn()) {
                case FN_SLL: return step + set(i.rd(), rt + fmt::sprintf(" << %u", i.sa()));
                case FN_SRL: return step + set(i.rd(), rt + fmt::sprintf(" >> %u", i.sa()));
                case FN_SRA: return step + set(i.rd(), "(uint32_t)((int32_t)" + rt + fmt::sprintf(" >> %u)", i.sa()));
                // The guest uses only the low five bits of the count, while a C shift of 32 or
                // more is undefined, so the mask has to be in the emitted text.
                case FN_SLLV: return step + set(i.rd(), rt + " << (" + rs + " & 31u)");
                case FN_SRLV: return step + set(i.rd(), rt + " >> (" + rs + " & 31u)");
                case FN_SRAV: return step + set(i.rd(), "(uint32_t)((int32_t)" + rt + " >> (" + rs + " & 31u))");
                case FN_SYNC: return step;
                case FN_MTHI: return step + "c->hi = " + rs + "; ";
                case FN_MTLO: return step + "c->lo = " + rs + "; ";
                case FN_ADD:
                case FN_ADDU: return step + set(i.rd(), rs + " + " + rt);
                case FN_SUB:
                case FN_SUBU: return step + set(i.rd(), rs + " - " + rt);
                case FN_AND: return step + set(i.rd(), rs + " & " + rt);
                case FN_OR: return step + set(i.rd(), rs + " | " + rt);
                case FN_XOR: return step + set(i.rd(), rs + " ^ " + rt);
                case FN_NOR: return step + set(i.rd(), "~(" + rs + " | " + rt + ")");
                case FN_SLT: return step + set(i.rd(), "(uint32_t)((int32_t)" + rs + " < (int32_t)" + rt + ")");
                case FN_SLTU: return step + set(i.rd(), "(uint32_t)(" + rs + " < " + rt + ")");
            }
            break;
        case OP_ADDI:
        case OP_ADDIU: return step + set(i.rt(), rs + fmt::sprintf(" + 0x%08Xu", i.simm()));
        case OP_SLTI:
            return step + set(i.rt(), "(uint32_t)((int32_t)" + rs + fmt::sprintf(" < (int32_t)0x%08Xu)", i.simm()));
        case OP_SLTIU: return step + set(i.rt(), "(uint32_t)(" + rs + fmt::sprintf(" < 0x%08Xu)", i.simm()));
        case OP_ANDI: return step + set(i.rt(), rs + fmt::sprintf(" & 0x%Xu", i.zimm()));
        case OP_ORI: return step + set(i.rt(), rs + fmt::sprintf(" | 0x%Xu", i.zimm()));
        case OP_XORI: return step + set(i.rt(), rs + fmt::sprintf(" ^ 0x%Xu", i.zimm()));
        case OP_LUI: return step + set(i.rt(), fmt::sprintf("0x%08Xu", i.zimm() << 16));
        // The casts widen the loaded byte with its sign, so 0x80 becomes 0xFFFFFF80; LBU keeps it
        // as 0x80 by masking.
        case OP_LB: return load + "v = cb->cyc_load_byte" + load_args + "; " + set(i.rt(), "(uint32_t)(int32_t)(int8_t)v");
        case OP_LBU: return load + "v = cb->cyc_load_byte" + load_args + "; " + set(i.rt(), "v & 0xFFu");
        case OP_LH:
            return load + "v = cb->cyc_load_half_slow" + load_args + "; " + set(i.rt(), "(uint32_t)(int32_t)(int16_t)v");
        case OP_LHU: return load + "v = cb->cyc_load_half_slow" + load_args + "; " + set(i.rt(), "v & 0xFFFFu");
        case OP_LW: return load + "v = cb->cyc_load_word_slow" + load_args + "; " + set(i.rt(), "v");
        case OP_SB: return store + "c->write_byte(a, " + rt + " & 0xFFu); ";
        case OP_SH: return store + "c->write_half(a, " + rt + " & 0xFFFFu); ";
        case OP_SW: return store + "c->write_word(a, " + rt + "); ";
    }
    return "/* unreachable */ ";
}

std::string branch_condition(Insn i) {
    const std::string rs = reg(i.rs()), rt = reg(i.rt());
    switch (i.op()) {
        case OP_BEQ: return rs + " == " + rt;
        case OP_BNE: return rs + " != " + rt;
        case OP_BLEZ: return "(int32_t)" + rs + " <= 0";
        case OP_BGTZ: return "(int32_t)" + rs + " > 0";
        // What remains is OP_REGIMM, where the rt field selects the condition and names no
        // register. classify() lets only the two selectors tested here through.
        default: return i.rt() == RT_BLTZ ? "(int32_t)" + rs + " < 0" : "(int32_t)" + rs + " >= 0";
    }
}

struct Walk {
    const GuestImage& image;
    // A physical address, since followable() compares it with masked addresses. A KSEG0 value here
    // would exceed every masked address, and nothing could be followed.
    uint32_t floor;
    std::set<uint32_t> insns;  // KSEG0 addresses of the instructions the function holds

    // A target the function follows: a captured, aligned word in the overlay region.
    bool followable(uint32_t a) const {
        uint32_t w;
        return (a & 3) == 0 && (a & kPhysMask) >= floor && (a & kPhysMask) < kRamBytes && image.word(a, &w);
    }
    bool has(uint32_t a) const { return insns.count(a) != 0; }

    // Control goes from `from` to `to`: a jump inside the function (with an interrupt check on a
    // back edge, where a loop turns), or the end of the function with `to` left to dispatch.
    std::string edge(uint32_t from, uint32_t to) const {
        // Membership is final only after the walk has ended, so edge() must not be used while
        // translate_function is still adding instructions.
        if (!has(to)) return exit_to(to);
        // A branch to itself counts as a back edge as well. From 0x80010020 to 0x80010000 the
        // flush and the check are emitted before the goto; a forward jump gets the goto alone.
        const std::string check = to <= from ? fmt::sprintf("flush(); cb->ci_at(c, 0x%08Xu); ", to) : std::string();
        return check + fmt::sprintf("goto L_%08X;", to);
    }

    // A misaligned access in the delay slot leaves at the branch, before the branch does anything.
    std::string delay_precheck(uint32_t pc, Insn slot) const {
        // The slot's address can be tested this early because none of the translated control
        // transfers writes a register, so the base register holds the same value now as when the
        // slot runs.
        const std::string test = misaligned(slot);
        return test.empty() ? std::string() : "if " + test + " " + exit_to(pc) + "\n    ";
    }

    std::string control(uint32_t pc, Insn i) const {
        uint32_t slot_word = 0;
        // The result can be ignored: translate_function has already refused functions whose delay
        // slot is not captured or not Plain.
        image.word(pc + 4, &slot_word);
        const Insn slot{slot_word};
        const std::string fetch_step =
            fmt::sprintf("cb->icache_fetch(c, 0x%08Xu); step(c, 0x%Xu);\n    ", pc, vx_interp::touched_mask(i.w) & ~1u);
        const std::string slot_code = plain(pc + 4, slot) + "\n    ";
        switch (classify(i, nullptr)) {
            case Cls::Branch: {
                // The offset counts words from the delay slot. At 0x80010010 an immediate of
                // 0xFFFD is -3, or -12 bytes, so the target is 0x80010014 - 12 = 0x80010008.
                const uint32_t target = pc + 4 + (i.simm() << 2);
                // The condition is stored in cond before the slot's code because the slot may
                // overwrite a compared register, as when a loop decrements its counter there. The
                // jump itself has to wait until the slot has run.
                return delay_precheck(pc, slot) + fetch_step + "cond = " + branch_condition(i) + ";\n    " +
                       slot_code + "if (cond) { " + edge(pc, target) + " }\n    " + edge(pc, pc + 8);
            }
            case Cls::Jump: {
                // The top four bits come from the delay slot's address. At 0x80010010 the word
                // 0x08004000 has the field 0x4000, which becomes 0x10000 and gives 0x80010000.
                const uint32_t target = ((pc + 4) & 0xF0000000u) | ((i.w & 0x03FFFFFFu) << 2);
                return delay_precheck(pc, slot) + fetch_step + slot_code + edge(pc, target);
            }
            default:  // JR: the target is read before the delay slot and checked before anything runs
                // Saving the target in t protects it from a slot that changes the same register.
                // This path leaves the shard with c->pc set even when t lies inside the function.
                return "t = " + reg(i.rs()) + "; if (t & 3u) " + exit_to(pc) + "\n    " + delay_precheck(pc, slot) +
                       fetch_step + slot_code + "flush(); c->pc = t; return;";
        }
    }
};

}  // namespace

// One flag per word is needed besides the bytes, because RAM starts out zeroed and a zero word
// could not otherwise be told from one that was never captured.
GuestImage::GuestImage() : ram_(kRamBytes, 0), known_(kRamBytes / 4, false) {}

// Later windows overwrite earlier ones where they overlap, and bytes past the end of RAM are
// dropped. Only whole aligned words are marked: 10 bytes at an aligned address mark two words, and
// the last two bytes are copied without a mark.
void GuestImage::add(uint32_t load_addr, const std::vector<uint8_t>& bytes) {
    const uint32_t off = load_addr & (kRamBytes - 1);
    for (size_t i = 0; i < bytes.size() && off + i < kRamBytes; ++i) ram_[off + i] = bytes[i];
    for (size_t i = 0; i + 4 <= bytes.size() && off + i + 4 <= kRamBytes; i += 4)
        if (((off + i) & 3) == 0) known_[(off + i) / 4] = true;
}

bool GuestImage::word(uint32_t addr, uint32_t* out) const {
    const uint32_t p = addr & kPhysMask;
    if ((p & 3) || p >= kRamBytes || !known_[p / 4]) return false;
    // Takes the bytes in host order, so a little-endian host reads 08 00 E0 03 as 0x03E00008. When
    // the word is unknown, out is left untouched.
    std::memcpy(out, &ram_[p], 4);
    return true;
}

// The length is not checked here; translate_function reads only ranges made of words it has found
// to be captured.
const uint8_t* GuestImage::bytes(uint32_t addr) const { return &ram_[addr & (kRamBytes - 1)]; }

std::vector<uint32_t> find_entries(const GuestImage& image, const std::vector<uint32_t>& executed_pcs,
                                   const std::vector<uint32_t>& dispatch_pcs, uint32_t floor) {
    // Used only for followable(); its instruction set stays empty.
    const Walk walk{image, floor, {}};
    const std::set<uint32_t> executed = [&] {
        std::set<uint32_t> s;
        for (uint32_t a : executed_pcs) s.insert(kseg0(a));
        return s;
    }();
    std::set<uint32_t> entries;
    // A dispatched address is proof enough of an entry and need not appear among the executed
    // ones.
    for (uint32_t a : dispatch_pcs)
        if (walk.followable(kseg0(a))) entries.insert(kseg0(a));
    for (uint32_t a : executed) {
        uint32_t w, before;
        if (!image.word(a, &w)) continue;
        // The call itself may lie below the floor; only its target must be followable, and it must
        // also have been executed. For the return rule below, a "jr ra" at 0x80010040 has its slot
        // at 0x80010044, making 0x80010048 an entry if that word was executed.
        if ((w >> 26) == OP_JAL) {
            const uint32_t target = kseg0(((a + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2));
            if (walk.followable(target) && executed.count(target)) entries.insert(target);
        }
        // The first word after a function's return and its delay slot starts another function.
        if (walk.followable(a) && image.word(a - 8, &before) && before == kJrRa) entries.insert(a);
    }
    // The set returns the entries in ascending order, each once, even if several rules found the
    // same address.
    return {entries.begin(), entries.end()};
}

bool translate_function(const GuestImage& image, uint32_t entry, uint32_t floor, TranslatedFunction* out,
                        std::string* why) {
    entry = kseg0(entry);
    Walk walk{image, floor, {}};
    if (!walk.followable(entry)) {
        *why = "the entry is not captured code of the overlay region";
        return false;
    }
    // The order of visits does not matter, since the set sorts the addresses. An address may be
    // queued from several paths, and the test on popping it also ends loops.
    std::vector<uint32_t> work = {entry};
    while (!work.empty()) {
        const uint32_t pc = work.back();
        work.pop_back();
        if (walk.has(pc)) continue;
        uint32_t w;
        image.word(pc, &w);
        walk.insns.insert(pc);
        const char* reason = nullptr;
        const Cls cls = classify(Insn{w}, &reason);
        if (cls == Cls::Outside) {
            *why = fmt::sprintf("0x%08X holds %s (0x%08X)", pc, reason, w);
            return false;
        }
        if (cls == Cls::Plain) {
            // Running into uncaptured memory or below the floor is no failure: the path stops
            // here, and the emitted code leaves with that address in c->pc.
            if (walk.followable(pc + 4)) work.push_back(pc + 4);
        } else {
            uint32_t slot;
            // classify() replaces this text only for an Outside word, so a branch or jump found in
            // the slot is reported with it.
            const char* slot_reason = "a control transfer";
            if (!image.word(pc + 4, &slot) || classify(Insn{slot}, &slot_reason) != Cls::Plain) {
                *why = fmt::sprintf("the delay slot of 0x%08X is not captured or holds %s", pc, slot_reason);
                return false;
            }
            // The slot is entered directly and not queued. It is emitted twice, inside its branch
            // and under its own label, so that a jump landing on the slot runs it without the
            // branch.
            walk.insns.insert(pc + 4);
            const Insn i{w};
            if (cls == Cls::Branch) {
                const uint32_t target = pc + 4 + (i.simm() << 2);
                if (walk.followable(target)) work.push_back(target);
                if (walk.followable(pc + 8)) work.push_back(pc + 8);
            } else if (cls == Cls::Jump) {
                const uint32_t target = ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
                if (walk.followable(target)) work.push_back(target);
            }
        }
        if (walk.insns.size() > kMaxInsns) {
            *why = fmt::sprintf("more than %zu instructions", kMaxInsns);
            return false;
        }
    }

    TranslatedFunction f;
    f.entry = entry;
    // The set is sorted, so adjacent words merge as they come: 0x80010000, 04, 08 and 20 give one
    // range of 12 bytes and one of 4.
    for (uint32_t pc : walk.insns) {
        if (!f.range_start.empty() && f.range_start.back() + f.range_len.back() == pc) {
            f.range_len.back() += 4;
        } else {
            f.range_start.push_back(pc);
            f.range_len.push_back(4);
        }
    }
    if (f.range_start.size() > kMaxRanges) {
        *why = fmt::sprintf("%zu separate ranges (at most %zu)", f.range_start.size(), kMaxRanges);
        return false;
    }
    // The checksum covers the ranges joined in ascending order and leaves out the gaps between
    // them, so data lying between blocks of code does not affect it. A comparison has to join the
    // same ranges in the same order.
    std::vector<uint8_t> hashed;
    for (size_t r = 0; r < f.range_start.size(); ++r) {
        const uint8_t* b = image.bytes(f.range_start[r]);
        hashed.insert(hashed.end(), b, b + f.range_len[r]);
    }
    f.crc = crc32_compute(hashed.data(), hashed.size());

    std::string& code = f.code;
    code = fmt::sprintf("EXPORT void func_%08X(CPUState* c) {\n", entry);
    code += "    uint32_t* const r = c->gpr;\n    uint32_t a, v, t;\n    int cond;\n"
            "    (void)a; (void)v; (void)t; (void)cond;\n";
    // Needed because the code is laid out by address and the entry need not be lowest: a backward
    // branch can bring in instructions that come before it.
    code += fmt::sprintf("    goto L_%08X;\n", entry);
    for (uint32_t pc : walk.insns) {
        uint32_t w;
        image.word(pc, &w);
        const Insn i{w};
        code += fmt::sprintf("L_%08X: /* %08X */\n    ", pc, w);
        if (classify(i, nullptr) == Cls::Plain) {
            const std::string test = misaligned(i);
            // Leaves before the fetch and the step, so nothing of this instruction has been
            // charged or done and c->pc still points at it.
            if (!test.empty()) code += "if " + test + " " + exit_to(pc) + "\n    ";
            code += plain(pc, i);
            // If the next word is in the set, its label follows directly in the sorted output and
            // control simply falls through.
            if (!walk.has(pc + 4)) code += exit_to(pc + 4);
        } else {
            code += walk.control(pc, i);
        }
        code += "\n";
    }
    code += "}\n";
    *out = std::move(f);
    return true;
}

std::string shard_prelude() {
    // The host must call overlay_init before any translated function, since cb starts out null. In
    // step(), m &= m - 1 removes the lowest set bit, so a mask of 0x14 clears entries 2 and 4. A
    // pending_load_reg of 32 means no load is pending: the commit then writes entry 32, and p & 31
    // adds nothing to stall_slot. flush() zeroes pending before its callback, so the same cycles
    // are not charged twice if the callback leads back to overlay_flush_cycles.
    return "/* An overlay shard written by vantrelix-shardgen: native versions of captured guest functions. */\n"
           "#include <stdint.h>\n"
           "#include \"overlay/overlay_abi.h\"\n"
           "#define EXPORT __attribute__((visibility(\"default\")))\n"
           "static const overlay_runtime_callbacks* cb;\n"
           "static uint32_t pending; /* cycles counted by the steps, not yet charged */\n"
           "static inline void flush(void) {\n"
           "    const uint32_t n = pending;\n"
           "    pending = 0;\n"
           "    if (n) cb->advance_cycles(n);\n"
           "}\n"
           "/* The interpreter's cycle step: the instruction's cycle, hidden under an open load window or\n"
           " * counted; the registers it touches end their windows; the pending load is committed. */\n"
           "static inline void step(CPUState* c, uint32_t mask) {\n"
           "    uint8_t* slot = &c->load_stall[c->stall_slot];\n"
           "    if (*slot > 0) --*slot;\n"
           "    else ++pending;\n"
           "    for (uint32_t m = mask; m != 0; m &= m - 1) c->load_stall[__builtin_ctz(m)] = 0;\n"
           "    const uint32_t p = c->pending_load_reg;\n"
           "    c->load_stall[p] = (uint8_t)c->pending_load_latency;\n"
           "    c->stall_slot = (uint8_t)(c->stall_slot | (p & 31));\n"
           "    c->last_load_reg = (uint8_t)p;\n"
           "    c->pending_load_reg = 32;\n"
           "}\n"
           "EXPORT uint32_t overlay_abi(void) { return OVERLAY_ABI_VERSION; }\n"
           "EXPORT void overlay_init(const overlay_runtime_callbacks* table) { cb = table; }\n"
           "EXPORT void overlay_flush_cycles(void) { flush(); }\n";
}

}  // namespace shardgen
