// PGXP shadows: flat arrays indexed by address or register number. A shadow is current while its
// generation equals s_gen, so invalidating everything is one increment; memory is cleared only
// when the 32-bit generation wraps.
#include "gte/pgxp.h"

#include <cstdlib>
#include <cstring>

#include "gte/gte_ext.h"

extern "C" {
// Equals s_enabled while no suppression is open and 0 otherwise; the instruction hooks test it
// before touching any shadow.
int g_pgxp_active = 0;
}

namespace {

constexpr uint32_t k_ram_entries = 0x80000;  // 2 MiB of RAM, one entry per word
constexpr int k_hi = 32, k_lo = 33;

// Allocated the first time PGXP is enabled and kept when it is disabled. While it is null, mem()
// reports RAM addresses as unshadowed.
pgxp_value* s_ram = nullptr;
pgxp_value s_scratch[256];
pgxp_value s_gpr[34];  // r0..r31, HI, LO
// Entries 12 to 14 hold the screen coordinate queue, oldest first, and entry 15 repeats the
// newest.
pgxp_value s_gte[32];

int s_enabled = 0;
int s_cpu_mode = 0;
float s_tolerance = 0.5f;
uint32_t s_suppress = 0;
// Set when an invalidation is requested during suppression; the outermost pgxp_suppress_end
// carries it out.
int s_deferred_invalidate = 0;
// Starts at 1 because zero-filled entries have generation 0 and must count as stale.
uint32_t s_gen = 1;
pgxp_stats s_stats{};

inline bool current(const pgxp_value& e) { return e.generation == s_gen; }
// The entry becomes current but has no valid half: it records the integer value and offers no
// precise coordinate.
inline void blank(pgxp_value& e, uint32_t v) { e = {0, 0, 0, 0, v, s_gen}; }

// Drops the halves (and depth) that no longer describe v, then records v.
inline void refresh(pgxp_value& e, uint32_t v) {
    // X describes the low 16 bits and Y the high 16. If the word was 0x00100020 and v is
    // 0x00100021, X and the depth are dropped while Y survives.
    if ((e.flags & PGXP_X_VALID) && ((e.word ^ v) & 0xFFFF)) e.flags &= ~(PGXP_X_VALID | PGXP_Z_VALID);
    if ((e.flags & PGXP_Y_VALID) && ((e.word ^ v) & 0xFFFF0000u)) e.flags &= ~(PGXP_Y_VALID | PGXP_Z_VALID);
    e.word = v;
}

// Refresh the source with the value it passes on and copy it to the destination.
inline void move(pgxp_value& dst, pgxp_value& src, uint32_t v) {
    // The source is refreshed first so that halves overwritten behind its back are not copied, and
    // the source itself stops claiming them too.
    refresh(src, v);
    dst = src;
}

pgxp_value* mem(uint32_t a) {
    // The test ignores the three segment bits and accepts the first 8 MiB, which the index mask
    // folds onto 2 MiB. 0x80200004 and 0x00000004 therefore share entry 1.
    if ((a & 0x1F800000u) == 0) return s_ram ? &s_ram[(a >> 2) & (k_ram_entries - 1)] : nullptr;
    // The 1 KiB scratchpad has 256 word entries, reached through whichever segment the address
    // uses.
    if ((a & 0x1FFFFC00u) == 0x1F800000u) return &s_scratch[(a >> 2) & 0xFF];
    return nullptr;
}

void advance_generation() {
    // After a wrap, very old entries could match a reused generation and look current, so all four
    // tables are cleared and counting restarts at 1, keeping 0 as the stale mark.
    if (++s_gen == 0) {
        if (s_ram) std::memset(s_ram, 0, k_ram_entries * sizeof(pgxp_value));
        std::memset(s_scratch, 0, sizeof s_scratch);
        std::memset(s_gpr, 0, sizeof s_gpr);
        std::memset(s_gte, 0, sizeof s_gte);
        s_gen = 1;
    }
}

// Matching halves of a general register r holding v, in 16.16.
int32_t half_x(int r, uint32_t v) {
    const pgxp_value& e = s_gpr[r];
    // The precise half is used only if the register still holds the same 16 bits; otherwise the
    // integer half stands in, so 0x00050003 gives 3.0.
    if (r != 0 && current(e) && (e.flags & PGXP_X_VALID) && !((e.word ^ v) & 0xFFFF)) return e.x;
    return int32_t((v & 0xFFFF) << 16);
}
int32_t half_y(int r, uint32_t v) {
    const pgxp_value& e = s_gpr[r];
    if (r != 0 && current(e) && (e.flags & PGXP_Y_VALID) && !((e.word ^ v) & 0xFFFF0000u)) return e.y;
    return int32_t(v & 0xFFFF0000u);
}
bool usable(int r, uint32_t v) {
    // At least one half must still match. If neither does, arithmetic on this operand would add
    // nothing beyond the integer value.
    if (r == 0) return false;
    const pgxp_value& e = s_gpr[r];
    if (!current(e)) return false;
    return ((e.flags & PGXP_X_VALID) && !((e.word ^ v) & 0xFFFF)) ||
           ((e.flags & PGXP_Y_VALID) && !((e.word ^ v) & 0xFFFF0000u));
}

// A move of the value v from src to dst: Refresh and Copy when src carries a current shadow, else
// dst only records the value. A null src has no shadow (r0, an address nothing shadows).
inline void move_or_blank(pgxp_value& dst, pgxp_value* src, uint32_t v) {
    if (src && current(*src)) move(dst, *src, v);
    else blank(dst, v);
}

// General register r as a source (r0 has no shadow).
inline pgxp_value* gpr(int r) { return r != 0 ? &s_gpr[r] : nullptr; }

// Copies the matching halves of source register r (value v) into e (the ORI/OR move rules).
void take_y(pgxp_value& e, const pgxp_value& src, uint32_t v) {
    // Only the half being copied has to match, so a change in the other half of the source does
    // not matter here.
    if (current(src) && (src.flags & PGXP_Y_VALID) && !((src.word ^ v) & 0xFFFF0000u)) {
        e.y = src.y;
        e.flags |= PGXP_Y_VALID;
    }
}
void take_x(pgxp_value& e, const pgxp_value& src, uint32_t v) {
    if (current(src) && (src.flags & PGXP_X_VALID) && !((src.word ^ v) & 0xFFFF)) {
        e.x = src.x;
        e.flags |= PGXP_X_VALID;
    }
}

void alu_special(uint32_t word, uint32_t result, uint32_t a, uint32_t b) {
    const int rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
    const uint32_t fn = word & 0x3F;
    if (fn == 0x11 || fn == 0x13) {  // MTHI, MTLO
        const int dst = fn == 0x11 ? k_hi : k_lo;
        // Outside CPU mode the null source makes HI or LO a plain record of the value, without
        // precision.
        move_or_blank(s_gpr[dst], s_cpu_mode ? gpr(rs) : nullptr, a);
        return;
    }
    // Writes to r0 are discarded, so it never gets a shadow.
    if (rd == 0) return;
    pgxp_value& d = s_gpr[rd];
    switch (fn) {
        case 0x20: case 0x21: case 0x25:  // ADD, ADDU, OR
            // Adding or ORing r0 is a register move, which is followed even outside CPU mode and
            // keeps the depth as well.
            if (rt == 0) {
                move_or_blank(d, gpr(rs), result);
                return;
            }
            if (rs == 0) {
                move_or_blank(d, gpr(rt), result);
                return;
            }
            if (!s_cpu_mode) break;
            if (fn == 0x25) {
                if (a & b) break;
                // The sources are copied by value because rd may be the same register as rs or rt,
                // and blank(d) would destroy them before they are read.
                const pgxp_value lo_src = s_gpr[(a & 0xFFFF) ? rs : rt];
                const uint32_t lo_v = (a & 0xFFFF) ? a : b;
                const pgxp_value hi_src = s_gpr[a > 0xFFFF ? rs : rt];
                const uint32_t hi_v = a > 0xFFFF ? a : b;
                blank(d, result);
                take_x(d, lo_src, lo_v);
                // A low half of zero is exact, and blank() has already left x at 0, so it can be
                // marked valid without a source. The same holds for the high half below.
                if (!(d.flags & PGXP_X_VALID) && !(result & 0xFFFF)) d.flags |= PGXP_X_VALID;
                take_y(d, hi_src, hi_v);
                if (!(d.flags & PGXP_Y_VALID) && result <= 0xFFFF) d.flags |= PGXP_Y_VALID;
                return;
            }
            // The halves can be added separately only if the low one does not carry into the high
            // one. 0x00100020 + 0x00030004 qualifies; 0x0000FFFF + 1 does not.
            if (result != a + b || (a & 0xFFFF) + (b & 0xFFFF) > 0xFFFF) break;
            // One precise operand is enough, since half_x and half_y supply integer halves for the
            // other.
            if (!usable(rs, a) && !usable(rt, b)) break;
            {
                const int32_t x = half_x(rs, a) + half_x(rt, b), y = half_y(rs, a) + half_y(rt, b);
                d = {x, y, 0, PGXP_X_VALID | PGXP_Y_VALID, result, s_gen};
            }
            return;
        case 0x22: case 0x23:  // SUB, SUBU
            // A borrow from the high half would break the separate subtraction, just as a carry
            // does for addition.
            if (!s_cpu_mode || result != a - b || (a & 0xFFFF) < (b & 0xFFFF)) break;
            if (!usable(rs, a) && !usable(rt, b)) break;
            {
                const int32_t x = half_x(rs, a) - half_x(rt, b), y = half_y(rs, a) - half_y(rt, b);
                d = {x, y, 0, PGXP_X_VALID | PGXP_Y_VALID, result, s_gen};
            }
            return;
        case 0x00: case 0x04:  // SLL, SLLV: a = rt value, b = shift amount or rs value
        case 0x02: case 0x03: case 0x06: case 0x07: {  // SRL, SRA, SRLV, SRAV
            const uint32_t amount = fn < 0x04 ? (word >> 6) & 31 : b & 31;
            // Only a shift by exactly 16 moves one whole half into the other's place; other
            // amounts mix bits and leave a blank shadow.
            if (!s_cpu_mode || amount != 16) break;
            if (rt == 0 || !current(s_gpr[rt])) break;
            // Stale halves are dropped before the copy, which is needed because rd may equal rt
            // and blank(d) would then erase the source.
            refresh(s_gpr[rt], a);
            const pgxp_value src = s_gpr[rt];
            blank(d, result);
            if (fn == 0x00 || fn == 0x04) {
                if (src.flags & PGXP_X_VALID) {
                    // Shifting 0x00200010 left gives 0x00100000, so the old X becomes the new Y
                    // with its fraction intact.
                    d.y = src.x;
                    d.flags |= PGXP_Y_VALID;
                }
                d.flags |= PGXP_X_VALID;  // the low half is exactly 0
            } else {
                if (src.flags & PGXP_Y_VALID) {
                    d.x = src.y;
                    d.flags |= PGXP_X_VALID;
                }
                // After a right shift the high half holds only zero or sign bits, which the
                // integer result gives exactly.
                d.y = int32_t(result & 0xFFFF0000u);
                d.flags |= PGXP_Y_VALID;
            }
            return;
        }
        case 0x10: case 0x12: {  // MFHI, MFLO
            const int src = fn == 0x10 ? k_hi : k_lo;
            move_or_blank(d, s_cpu_mode ? &s_gpr[src] : nullptr, result);
            return;
        }
        default: break;
    }
    blank(d, result);
}

}  // namespace

extern "C" {

void pgxp_set_enabled(int on) {
    if (on) {
        // Enabling needs the RAM table. If the allocation fails, the function returns with PGXP
        // still off, and a later call can try again.
        if (!s_ram) {
            s_ram = static_cast<pgxp_value*>(std::calloc(k_ram_entries, sizeof(pgxp_value)));
            if (!s_ram) return;
        } else if (s_enabled) {
            return;
        }
    } else if (!s_enabled) {
        return;
    }
    s_enabled = on ? 1 : 0;
    // Shadows from before the switch must not be trusted, because the hooks did not follow any
    // writes while PGXP was off. During suppression the invalidation waits and the gate stays
    // closed.
    if (s_suppress) {
        s_deferred_invalidate = 1;
        g_pgxp_active = 0;
    } else {
        advance_generation();
        g_pgxp_active = s_enabled;
    }
}

int pgxp_enabled(void) { return s_enabled; }
int pgxp_set_cpu_mode(int on) { return s_cpu_mode = on ? 1 : 0; }
int pgxp_cpu_mode(void) { return s_cpu_mode; }
void pgxp_set_tolerance(float tolerance) { s_tolerance = tolerance; }
float pgxp_tolerance(void) { return s_tolerance; }

int pgxp_suppress_begin(void) {
    // Suppressions nest by depth. Shadows are kept meanwhile and are still current afterwards,
    // unless an invalidation was requested in between.
    ++s_suppress;
    g_pgxp_active = 0;
    return 0;
}

void pgxp_suppress_end(void) {
    // An unmatched end is ignored, since decrementing 0 would wrap the depth and keep the gate
    // closed.
    if (s_suppress == 0) return;
    if (--s_suppress == 0) {
        // The postponed invalidation runs before the gate reopens, so no hook sees the old shadows
        // as current. Several requests collapse into one.
        if (s_deferred_invalidate) {
            s_deferred_invalidate = 0;
            advance_generation();
        }
        g_pgxp_active = s_enabled;
    }
}

void pgxp_invalidate_all(void) {
    // Advancing at once would also discard the state the suppression is preserving for later.
    if (s_suppress) s_deferred_invalidate = 1;
    else advance_generation();
}

void pgxp_get_stats(pgxp_stats* out) {
    if (out) *out = s_stats;
}

// ---- Instruction hooks ----

void psx_pgxp_load(CPUState*, uint32_t word, uint32_t address, uint32_t value) {
    if (!g_pgxp_active) return;
    const int rt = (word >> 16) & 31;
    if (rt == 0) return;
    pgxp_value* m = mem(address);
    switch (word >> 26) {
        case 0x23:  // LW
            move_or_blank(s_gpr[rt], m, value);
            break;
        case 0x21: case 0x25: {  // LH, LHU: the sign or zero extension is exact
            pgxp_value& d = s_gpr[rt];
            // The extension bits are 0 or 0xFFFF, so Y is exactly 0 or -1.0. X stays invalid
            // unless the memory shadow below supplies it.
            d = {0, int32_t(value & 0xFFFF0000u), 0, PGXP_Y_VALID, value, s_gen};
            if (m && current(*m)) {
                const uint32_t half = value & 0xFFFF;
                // The halfword always lands in the register's low half, so its precise value goes
                // to X, taken from the X of memory at the lower address and from Y at the upper
                // one.
                if (!(address & 2) && (m->flags & PGXP_X_VALID) && (m->word & 0xFFFF) == half) {
                    d.x = m->x;
                    d.flags = PGXP_X_VALID | PGXP_Y_VALID;
                } else if ((address & 2) && (m->flags & PGXP_Y_VALID) && (m->word >> 16) == half) {
                    d.x = m->y;
                    d.flags = PGXP_X_VALID | PGXP_Y_VALID;
                }
            }
            break;
        }
        // Byte and unaligned loads do not carry a whole coordinate, so just the value is recorded.
        default: blank(s_gpr[rt], value); break;
    }
}

void psx_pgxp_store(CPUState*, uint32_t word, uint32_t address, uint32_t value) {
    if (!g_pgxp_active) return;
    pgxp_value* m = mem(address);
    if (!m) return;
    const int rt = (word >> 16) & 31;
    switch (word >> 26) {
        case 0x2B:  // SW
            // A source without a current shadow still overwrites the memory shadow, so the
            // previous coordinate cannot outlive the stored word.
            move_or_blank(*m, gpr(rt), value);
            break;
        case 0x29: {  // SH
            const uint32_t half = value & 0xFFFF;
            const bool high = address & 2;
            const uint16_t half_bit = high ? PGXP_Y_VALID : PGXP_X_VALID;
            // A current shadow keeps its other half, so a vertex written with two SH instructions
            // builds up both coordinates. Otherwise the entry starts anew with neither half valid.
            if (current(*m)) {
                m->word = high ? (m->word & 0xFFFF) | (half << 16) : (m->word & 0xFFFF0000u) | half;
                m->flags &= ~(half_bit | PGXP_Z_VALID);
            } else {
                *m = {0, 0, 0, 0, high ? half << 16 : half, s_gen};
            }
            // The depth belonged to the old coordinate pair and does not survive replacing one
            // half of it.
            m->z = 0;
            const pgxp_value& r = s_gpr[rt];
            if (rt != 0 && current(r) && (r.flags & PGXP_X_VALID) && (r.word & 0xFFFF) == half) {
                (high ? m->y : m->x) = r.x;
                m->flags |= half_bit;
            }
            break;
        }
        case 0x28:  // SB
            // The recorded word is patched so that later comparisons see the real memory contents,
            // and the half containing the byte loses its precision. A stale entry needs no update.
            if (current(*m)) {
                const int shift = int(address & 3) * 8;
                m->word = (m->word & ~(0xFFu << shift)) | ((value & 0xFF) << shift);
                m->flags &= ~(((address & 2) ? PGXP_Y_VALID : PGXP_X_VALID) | PGXP_Z_VALID);
                m->z = 0;
            }
            break;
        case 0x2A: case 0x2E:  // SWL, SWR
            // Generation 0 makes the entry stale, which avoids working out which bytes the partial
            // store changed.
            m->generation = 0;
            break;
        default: break;
    }
}

void psx_pgxp_cop2(CPUState*, uint32_t word, uint32_t value, uint32_t address) {
    if (!g_pgxp_active) return;
    const int rt = (word >> 16) & 31, rd = (word >> 11) & 31;
    switch (word >> 26) {
        case 0x32: {  // LWC2
            pgxp_value* m = mem(address);
            // A blank shadow also replaces the register's old one when the memory word has no
            // current shadow.
            move_or_blank(s_gte[rt], m, value);
            break;
        }
        case 0x3A: {  // SWC2
            pgxp_value* m = mem(address);
            if (!m) break;
            move_or_blank(*m, &s_gte[rt], value);
            break;
        }
        case 0x12:
            switch ((word >> 21) & 31) {
                case 0:  // MFC2
                    if (rt == 0) break;
                    move_or_blank(s_gpr[rt], &s_gte[rd], value);
                    break;
                case 2:  // CFC2
                    // Control registers have no shadows, so only the value is recorded.
                    if (rt != 0) blank(s_gpr[rt], value);
                    break;
                case 4:  // MTC2
                    move_or_blank(s_gte[rd], gpr(rt), value);
                    break;
                default: break;
            }
            break;
        default: break;
    }
}

void psx_pgxp_alu(CPUState*, uint32_t word, uint32_t result, uint32_t a, uint32_t b) {
    if (!g_pgxp_active) return;
    const uint32_t op = word >> 26;
    // Opcode 0 holds the register-to-register instructions, whose destination is rd; the ones
    // below write rt.
    if (op == 0) {
        alu_special(word, result, a, b);
        return;
    }
    const int rs = (word >> 21) & 31, rt = (word >> 16) & 31;
    if (rt == 0) return;
    pgxp_value& d = s_gpr[rt];
    switch (op) {
        case 0x0F:  // LUI: the low half is exactly 0
            d = {0, int32_t(result & 0xFFFF0000u), 0, PGXP_X_VALID | PGXP_Y_VALID, result, s_gen};
            return;
        case 0x0D: {  // ORI
            const uint32_t imm = word & 0xFFFF;
            // Copied because rt may equal rs, and blank(d) would otherwise wipe the source before
            // take_x and take_y read it.
            const pgxp_value src = s_gpr[rs];
            if (imm == 0) {
                blank(d, result);
                if (rs != 0) {
                    take_y(d, src, a);
                    take_x(d, src, a);
                }
                return;
            }
            // With a low half of zero the immediate simply becomes X. For a = 0x00120000 and an
            // immediate of 0x34, x is 52.0 and Y comes from the source.
            if (!s_cpu_mode || (a & 0xFFFF)) break;
            blank(d, result);
            d.x = int32_t(imm << 16);
            d.flags = PGXP_X_VALID;
            if (rs != 0) take_y(d, src, a);
            return;
        }
        case 0x08: case 0x09: {  // ADDI, ADDIU
            const int32_t k = int16_t(word & 0xFFFF);
            if (k == 0) {
                move_or_blank(d, gpr(rs), result);
                return;
            }
            // The sum must stay within the low half. With a low half of 5, adding -3 gives 2 and
            // is followed; adding -6 gives -1, a borrow from Y, and is not.
            const int32_t low = int32_t(a & 0xFFFF) + k;
            if (!s_cpu_mode || rs == 0 || result != a + uint32_t(k) || low < 0 || low > 0xFFFF) break;
            if (!usable(rs, a)) break;
            // Only X moves, by k whole units, so its fraction is preserved. The unsigned addition
            // lets negative k wrap as intended.
            const int32_t x = int32_t(uint32_t(half_x(rs, a)) + (uint32_t(k) << 16)), y = half_y(rs, a);
            d = {x, y, 0, PGXP_X_VALID | PGXP_Y_VALID, result, s_gen};
            return;
        }
        default: break;
    }
    blank(d, result);
}

void psx_pgxp_muldiv(CPUState*, uint32_t, uint32_t hi, uint32_t lo, uint32_t, uint32_t) {
    if (!g_pgxp_active) return;
    // Products and quotients are not followed, but the entries must be replaced so that old HI and
    // LO shadows do not linger.
    blank(s_gpr[k_hi], hi);
    blank(s_gpr[k_lo], lo);
}

// ---- GTE and GPU side ----

void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t sz, uint32_t sxy) {
    if (!g_pgxp_active) return;
    ++s_stats.produced;
    // The queue shifts from the oldest end, so each entry is copied before it is overwritten;
    // entry 15 is then set to the new value.
    s_gte[12] = s_gte[13];
    s_gte[13] = s_gte[14];
    // A depth of 0 counts as unknown, so the flags are 3 (X and Y) instead of 7 (X, Y and Z).
    s_gte[14] = {x, y, int16_t(sz), uint16_t(sz ? 7 : 3), sxy, s_gen};
    s_gte[15] = s_gte[14];
}

void pgxp_gte_reg_written(uint32_t n, uint32_t value) {
    // This checks the suppression depth and not the gate, so it also records while PGXP is
    // disabled. Those entries turn stale when enabling advances the generation.
    if (s_suppress || n > 31) return;
    blank(s_gte[n], value);
}

void pgxp_store_gte_reg(uint32_t address, uint32_t n) {
    if (!g_pgxp_active) return;
    pgxp_value* m = mem(address);
    if (!m || !current(s_gte[n & 31])) return;
    *m = s_gte[n & 31];
    ++s_stats.swc2_stores;
}

int pgxp_get_gte_sxy_checked(uint32_t i, uint32_t sxy, int check, int32_t* x, int32_t* y) {
    if (i > 3) return 0;
    const pgxp_value& e = s_gte[12 + i];
    // Both halves must be valid. On failure the outputs are left untouched.
    if (!current(e) || (e.flags & 3) != 3) return 0;
    if (check && e.word != sxy) return 0;
    if (x) *x = e.x;
    if (y) *y = e.y;
    return 1;
}

int pgxp_get_gte_sxy(uint32_t i, int32_t* x, int32_t* y) { return pgxp_get_gte_sxy_checked(i, 0, 0, x, y); }

int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, int32_t* z) {
    // Tests s_enabled instead of the gate, so lookups still work while the hooks are suppressed.
    if (!s_enabled) return 0;
    const pgxp_value* m = mem(address);
    if (!m || !current(*m) || m->word != word || (m->flags & 3) != 3) return 0;
    const bool zv = m->flags & PGXP_Z_VALID;
    if (x) *x = m->x;
    if (y) *y = m->y;
    if (z) *z = zv ? m->z : 0;
    // The result says whether a usable depth exists, not whether x and y were written: a matching
    // entry without depth fills them, sets z to 0 and returns 0.
    return zv && m->z != 0;
}

int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t vx, int32_t vy, int32_t* x, int32_t* y,
                            int32_t* z) {
    ++s_stats.lookups;
    int kind = 0;
    int32_t cx = 0, cy = 0, cz = 0;
    // An address of 0xFFFFFFFF means the caller does not know where the vertex came from, so only
    // the lookup by word is tried.
    const pgxp_value* m = (s_enabled && address != 0xFFFFFFFFu) ? mem(address) : nullptr;
    if (m && current(*m) && (m->flags & 3)) {
        if (m->word == word && (m->flags & 3) == 3) {
            kind = 2;
            cx = m->x;
            cy = m->y;
            cz = (m->flags & PGXP_Z_VALID) ? m->z : 0;
        } else {
            // Counts entries recorded for a different word as well as those with just one valid
            // half.
            ++s_stats.value_mismatch;
        }
    }
    // The fallback provides no depth, so cz stays 0. It runs only if memory gave no match; a
    // memory match rejected below goes straight to the native position.
    if (kind == 0 && gte_geometry_correction_lookup(word, &cx, &cy)) kind = 1;

    bool accept = kind != 0;
    // The whole part must equal the native coordinate. The shift rounds down, so 16.5 belongs to
    // 16 and -0.5 to -1.
    if (accept && ((cx >> 16) != vx || (cy >> 16) != vy)) {
        ++s_stats.trunc_reject;
        accept = false;
    }
    if (accept && s_tolerance >= 0.0f) {
        // After the check above the difference lies between 0 and 1, so no absolute value is
        // needed. The 64-bit subtraction cannot overflow.
        const float fx = float(int64_t(cx) - int64_t(vx) * 65536) / 65536.0f;
        const float fy = float(int64_t(cy) - int64_t(vy) * 65536) / 65536.0f;
        // With a tolerance of 0.5, an offset of 0.5 passes and 0.75 is rejected. A negative
        // tolerance skips this check altogether.
        if (fx > s_tolerance || fy > s_tolerance) {
            ++s_stats.tolerance_reject;
            accept = false;
        }
    }
    if (!accept) {
        ++s_stats.native;
        // The native position is returned in 16.16 with no depth, so the caller gets usable
        // coordinates even when the result is 0.
        if (x) *x = int32_t(uint32_t(vx) << 16);
        if (y) *y = int32_t(uint32_t(vy) << 16);
        if (z) *z = 0;
        return 0;
    }
    ++(kind == 2 ? s_stats.dataflow_hit : s_stats.fallback_hit);
    if (cz != 0) ++s_stats.w_valid;
    if (x) *x = cx;
    if (y) *y = cy;
    if (z) *z = cz;
    return kind;
}

// ---- Test hooks ----

uint32_t pgxp_test_generation(void) { return s_gen; }
// Setting 0xFFFFFFFF lets a test reach the wrap with a single invalidation.
void pgxp_test_set_generation(uint32_t g) { s_gen = g; }
uint32_t pgxp_test_suppress_depth(void) { return s_suppress; }
int pgxp_test_active(void) { return g_pgxp_active; }

void pgxp_test_seed_gte_sxy(uint32_t i, uint32_t word, int32_t x, int32_t y, int32_t z, int current) {
    if (i > 3) return;
    // Passing current as 0 stores generation 0, which gives a filled but stale entry.
    s_gte[12 + i] = {x, y, int16_t(z), uint16_t(z ? 7 : 3), word, current ? s_gen : 0};
}

void pgxp_test_get_gte_sxy(uint32_t i, uint32_t* word, int32_t* x, int32_t* y, int32_t* z, int* valid) {
    if (i > 3) return;
    const pgxp_value& e = s_gte[12 + i];
    if (word) *word = e.word;
    if (x) *x = e.x;
    if (y) *y = e.y;
    if (z) *z = e.z;
    // One valid half is enough here, whereas pgxp_get_gte_sxy_checked requires both.
    if (valid) *valid = current(e) && (e.flags & 3) != 0;
}

}  // extern "C"
