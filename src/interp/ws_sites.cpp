// Widescreen site analysis of interpreted code: the interpreter finds screen-edge cull tests and
// backdrop edge computations by matching the guest code around the executing PC, caching each
// decision per PC until the code changes.
#include <cstring>

#include "core/dirty_ram.h"
#include "interp/interp_core.h"

using namespace vx_interp;

namespace {

// An entry counts only while its PC, the code generation and the instruction word all still match,
// so stale decisions need no explicit clearing. A result of 0 is cached too, which spares ordinary
// code a repeated analysis.
struct SiteCacheEntry {
    uint32_t pc;
    uint32_t gen;
    uint32_t word;
    int8_t result;
    int16_t margin;
};
// Must stay a power of two, because lookup masks with CACHE_SIZE - 1. PCs 32 KB apart share a
// slot: 0x80010000 and 0x80018000 both map to slot 0, and the later store replaces the earlier
// one.
constexpr uint32_t CACHE_SIZE = 8192;
SiteCacheEntry s_bltz_cache[CACHE_SIZE];
SiteCacheEntry s_slti_cache[CACHE_SIZE];
SiteCacheEntry s_backdrop_cache[CACHE_SIZE];

// A code window of radius R around physical RAM offset P.
struct Window {
    // The largest window is 128 words before the PC plus 129 from it onwards (radius 516), 257 in
    // all.
    uint32_t words[260];
    int count = 0;
    uint32_t start = 0;  // RAM offset of words[0]
    int index = 0;       // the PC's word index
};

// The radius applies only forwards; the window reaches back a fixed 512 bytes, or to the start of
// RAM. For p = 0x1000 the window starts at 0xE00 and index is 128; for p = 0x100 it starts at 0
// and index is 64.
void build_window(Window& win, uint32_t p, uint32_t radius) {
    p &= 0x1FFFFCu;
    win.start = p > 512 ? p - 512 : 0;
    const uint32_t end = p + radius < PSX_RAM_SIZE ? p + radius : PSX_RAM_SIZE;
    win.count = 0;
    for (uint32_t a = win.start; a < end && win.count < 260; a += 4) win.words[win.count++] = ram_word(g_psx_ram, a);
    win.index = p > 512 ? 128 : int(p / 4);
}

// The cache entry for pc, or null when it must be recomputed (then `slot` is where it goes).
SiteCacheEntry* lookup(SiteCacheEntry* cache, uint32_t pc, SiteCacheEntry*& slot) {
    slot = &cache[(pc >> 2) & (CACHE_SIZE - 1)];
    // The generation covers changes elsewhere in the window, the word a change of the instruction
    // itself.
    if (slot->pc == pc && slot->gen == g_dirty_ram_code_gen && slot->word == ram_word(g_psx_ram, pc)) return slot;
    return nullptr;
}

void store(SiteCacheEntry* slot, uint32_t pc, int result, int margin) {
    *slot = {pc, g_dirty_ram_code_gen, ram_word(g_psx_ram, pc), int8_t(result), int16_t(margin)};
}

constexpr uint32_t op_of(uint32_t w) { return w >> 26; }
constexpr uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
constexpr uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
constexpr uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
constexpr bool is_special(uint32_t w, uint32_t f) { return op_of(w) == 0 && (w & 63) == f; }

// An instruction that produces a backdrop edge; kind is 1 or 2, and margin is the size of the
// immediate that separates the two edges.
struct Candidate {
    uint32_t addr;
    int kind;
    int margin;
};

}  // namespace

namespace vx_interp {

// The whole window must first look like a function with a screen cull; only then is the
// instruction at the PC itself tested.
int bltz_auto_cull(uint32_t pc) {
    SiteCacheEntry* slot;
    if (SiteCacheEntry* e = lookup(s_bltz_cache, pc, slot)) return e->result;
    Window win;
    build_window(win, pc & 0x1FFFFFFFu, 512);
    int result = 0;
    if (g_psx_ws->func_has_screen_cull(win.words, win.count))
        result = g_psx_ws->cull_bltz_at(win.words, win.count, win.index) != 0;
    store(slot, pc, result, 0);
    return result;
}

// On true the instruction has been carried out here, with its destination register already
// written; on false no guest register was touched.
bool backdrop_precheck(CPUState* ctx, uint32_t pc, uint32_t w) {
    if (!g_psx_ws->backdrop_preload()) return false;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    SiteCacheEntry* slot;
    SiteCacheEntry* e = lookup(s_backdrop_cache, pc, slot);
    if (!e) {
        Window win;
        build_window(win, phys, 516);
        int margin = 0;
        const int kind = psx_ws_backdrop_kind_at(win.count, win.start, phys, &margin);
        store(slot, pc, kind, margin);
        e = slot;
    }
    if (e->result == 0) return false;
    uint32_t* r = ctx->gpr;
    const bool immediate = op_of(w) == 8 || op_of(w) == 9;
    const uint32_t rt = rt_of(w);
    // The value the instruction would have produced: rs plus the sign-extended immediate for
    // ADDI/ADDIU, otherwise the nonzero operand of a register copy, which may sit in either field.
    const int32_t source =
        int32_t(immediate ? r[rs_of(w)] + uint32_t(int32_t(int16_t(w))) : (rt ? r[rt] : r[rs_of(w)]));
    g_ws_bd_from_interp = 1;
    const int32_t result = g_psx_ws->backdrop_value(source, e->result == 2, e->margin);
    r[immediate ? rt : rd_of(w)] = uint32_t(result);
    // The destination may have been register 0, which must read as zero.
    r[0] = 0;

    const int32_t s7 = int16_t(r[23]);
    const int32_t h = int32_t(ctx->read_word(0x1F800174u)) >> 16;
    const uint32_t baddr = r[16] + 3;
    // Picks one byte out of its aligned word: if r[16] is 0x80100000, baddr ends in 3 and the word
    // is shifted right by 24.
    const uint32_t b = (ctx->read_word(baddr & ~3u) >> (8 * (baddr & 3))) & 0xFF;
    g_psx_ws->backdrop_ring_note(pc, e->result, e->margin, source, result, s7, h, b, r[20], r[16]);
    // Outside 1 to 256 the table is not read and the range globals keep their earlier values. With
    // r[20] = 0x80100000 and s7 = 2, the word at 0x80100008 is read; if it holds 0x200, the range
    // ends at 0x80100600.
    if (s7 >= 1 && s7 <= 256) {
        const uint32_t v = ctx->read_word(r[20] + 4u * uint32_t(s7));
        g_ws_backdrop_lo = r[20];
        g_ws_backdrop_hi = r[20] + v + 0x400;
    }
    return true;
}

// The tests run in order and the first match decides, so moving one changes the outcome at a PC
// that several accept. With no match the ordinary comparison result, plain, is returned.
uint32_t ws_slti(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t rsv, uint32_t plain, bool is_unsigned) {
    const uint32_t zimm = w & 0xFFFF;
    const int32_t simm = int16_t(w);
    int32_t out;
    if (!is_unsigned) {
        if (g_psx_ws->aspect_cone_site(ctx, pc, w, int32_t(plain), &out) ||
            g_psx_ws->cull_keep_site(pc, w, int32_t(plain), &out))
            return uint32_t(out);
        if (g_psx_ws->is_cull_depth_site(pc)) return int32_t(rsv) < g_psx_ws->depth_bound(simm);
        if (g_psx_ws->is_cull_slti_lower_site(pc)) return g_psx_ws->cull_slti_lower(int32_t(rsv), zimm) != 0;
        if (g_psx_ws->is_cull_slti_site(pc)) return g_psx_ws->cull_slti(int32_t(rsv), zimm) != 0;
        // ws_cull_site comes last because a cache miss there makes it build and analyse a whole
        // window.
        if (g_psx_ws->auto_cull_on() && g_psx_ws->is_cull_w_imm(zimm) && ws_cull_site(pc))
            return g_psx_ws->cull_slti(int32_t(rsv), zimm) != 0;
        return plain;
    }
    if (g_psx_ws->cull_keep_site(pc, w, int32_t(plain), &out)) return uint32_t(out);
    if (g_psx_ws->is_cull_depth_site(pc)) return rsv < uint32_t(g_psx_ws->depth_bound(simm));
    if (g_psx_ws->is_cull_vxrange_site(pc)) return g_psx_ws->cull_vxrange(rsv, zimm) != 0;
    // The bound grows by the margin twice: an immediate of 384 with a margin of 50 compares
    // against 484.
    if (g_psx_ws->is_cull_range_site(pc)) return rsv < uint32_t(simm) + 2 * g_psx_ws->activation_margin();
    if (g_psx_ws->auto_cull_on() && g_psx_ws->is_cull_w_imm(zimm) && ws_cull_site(pc))
        return g_psx_ws->cull_sltiu(rsv, zimm) != 0;
    return plain;
}

uint32_t ws_slt(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t plain, bool is_unsigned) {
    int32_t out = int32_t(plain);
    if (!is_unsigned && g_psx_ws->aspect_cone_site(ctx, pc, w, int32_t(plain), &out)) return uint32_t(out);
    // Drops whatever the declined aspect test may have left in out before the next test gets it.
    out = int32_t(plain);
    if (g_psx_ws->cull_keep_site(pc, w, int32_t(plain), &out)) return uint32_t(out);
    return plain;
}

}  // namespace vx_interp

extern "C" {

// Unlike bltz_auto_cull this judges the surrounding code as a whole, so the caller must check the
// compare's own immediate.
int ws_cull_site(uint32_t pc) {
    SiteCacheEntry* slot;
    if (SiteCacheEntry* e = lookup(s_slti_cache, pc, slot)) return e->result;
    Window win;
    build_window(win, pc & 0x1FFFFFFFu, 512);
    const int result = g_psx_ws->func_has_screen_cull(win.words, win.count) != 0;
    store(slot, pc, result, 0);
    return result;
}

// Looks for a halfword at offset 374 being divided by 80: a multiply by 0x66666667, then the high
// word shifted right by 5. For 400 the high word is 160 and the quotient 5. The copy of that
// quotient and the immediate added to it are the two edges.
int psx_ws_backdrop_kind_at(int count, uint32_t window_start, uint32_t phys_pc, int* margin) {
    Candidate cands[32];
    int ncand = 0;
    auto word_at = [&](int j) { return ram_word(g_psx_ram, window_start + 4u * uint32_t(j)); };
    // The first finding for an address stands; past 32 candidates further ones are dropped.
    auto add = [&](uint32_t addr, int kind, int m) {
        for (int i = 0; i < ncand; ++i)
            if (cands[i].addr == addr) return;
        if (ncand < 32) cands[ncand++] = {addr, kind, m};
    };
    for (int j = 0; j < count; ++j) {
        const uint32_t mult = word_at(j);
        // A MULT of a register by itself cannot have both the constant and the loaded value as
        // operands.
        if ((mult & 0xFC00003Fu) != 0x18 || rs_of(mult) == rt_of(mult)) continue;
        const uint32_t pairs[2][2] = {{rs_of(mult), rt_of(mult)}, {rt_of(mult), rs_of(mult)}};
        for (const auto& pair : pairs) {
            const uint32_t hreg = pair[0], oreg = pair[1];
            bool lui = false, ori = false, load = false;
            // LUI, ORI and the load (LH or LHU) are looked for independently, in any order, within
            // the 32 instructions before the MULT.
            for (int k = j - 1; k >= 0 && k >= j - 32; --k) {
                const uint32_t w = word_at(k);
                if (op_of(w) == 0xF && rt_of(w) == hreg && (w & 0xFFFF) == 0x6666) lui = true;
                if (op_of(w) == 0xD && rs_of(w) == hreg && rt_of(w) == hreg && (w & 0xFFFF) == 0x6667) ori = true;
                if ((op_of(w) == 0x21 || op_of(w) == 0x25) && rt_of(w) == oreg && (w & 0xFFFF) == 374) load = true;
            }
            if (!lui || !ori || !load) continue;
            // After the MULT: MFHI t; ...; SRA v, t, 5 starts the edge scan.
            uint32_t t = 0xFFFFFFFFu;
            int sra_at = -1;
            uint32_t v = 0;
            for (int k = j + 1; k < count && k <= j + 16; ++k) {
                const uint32_t w = word_at(k);
                if (is_special(w, 0x10)) t = rd_of(w);
                // A branch, jump, JR or JALR ends the search. Until an MFHI is seen, t matches no
                // register, so an earlier SRA is not taken.
                if ((op_of(w) >= 1 && op_of(w) <= 7) || is_special(w, 8) || is_special(w, 9)) break;
                if (is_special(w, 3) && rt_of(w) == t && ((w >> 6) & 31) == 5) {
                    sra_at = k;
                    v = rd_of(w);
                    break;
                }
            }
            if (sra_at < 0) continue;
            bool moved = false, added = false;
            uint32_t e_addr = 0, f = 0xFFFFFFFFu, d_addr = 0;
            int32_t imm = 0;
            // v follows the quotient through ADDU and SUBU into new registers, while f remembers
            // where the first plain copy went, so the immediate may be added to either.
            for (int k = sra_at + 1; k < count && k <= sra_at + 8 && !(moved && added); ++k) {
                const uint32_t w = word_at(k);
                const uint32_t addr = window_start + 4u * uint32_t(k);
                const bool addu = is_special(w, 0x21), orr = is_special(w, 0x25), subu = is_special(w, 0x23);
                if ((addu || orr) && ((rs_of(w) == 0) != (rt_of(w) == 0)) && (rs_of(w) == v || rt_of(w) == v)) {
                    if (!moved) {
                        moved = true;
                        e_addr = addr;
                        f = rd_of(w);
                    }
                } else if (addu && rs_of(w) && rt_of(w) && (rs_of(w) == v || rt_of(w) == v)) {
                    v = rd_of(w);
                } else if (subu && (rs_of(w) == v || rt_of(w) == v)) {
                    v = rd_of(w);
                } else if (!added && (op_of(w) == 8 || op_of(w) == 9) && (rs_of(w) == v || (moved && rs_of(w) == f))) {
                    added = true;
                    imm = int16_t(w);
                    d_addr = addr;
                }
            }
            // A nonzero imm also proves that the add was found, so d_addr is valid here.
            if (imm != 0 && moved) {
                const int mag = imm < 0 ? -imm : imm;
                // The sign of the immediate assigns the kinds: with -2 the copy gets kind 2 and
                // the add kind 1, with +2 the reverse, and the margin is 2 both times.
                add(e_addr, imm < 1 ? 2 : 1, mag);
                add(d_addr, imm < 1 ? 1 : 2, mag);
                break;
            }
        }
    }
    for (int i = 0; i < ncand; ++i) {
        if (cands[i].addr == phys_pc) {
            // margin may be null, and is written only on a match, so callers that read it must set
            // it beforehand.
            if (margin) *margin = cands[i].margin;
            return cands[i].kind;
        }
    }
    return 0;
}
}
