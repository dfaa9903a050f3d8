// SPU reverb: delay lines inside sound RAM, from the work-area base (mBASE x 8) to the end of RAM,
// addressed relative to a position that moves by one sample per step. The mixer runs one step per
// two output frames. Every buffer access makes the 2-byte IRQ 9 check, and a step with writes
// disabled still makes all of its reads, so a disabled reverb keeps playing what the area holds.
//
// Arithmetic: each product of a sample and a volume register is shifted right by 15 on its own;
// products are formed in 64 bits (a sum of three samples times a coefficient passes 31 bits) and
// sums are 32-bit; buffer writes clamp to 16 bits.
#include "sound_input/spu_state.h"

namespace spu {

namespace {

int32_t vreg(const SpuCore& s, uint32_t off) { return int16_t(reg(s, off)); }

int32_t mul15(int32_t sample, int32_t volume) { return int32_t((int64_t(sample) * volume) >> 15); }

// The work area as one step sees it: registers and position do not change within a step.
struct Area {
    const SpuCore& s;
    uint8_t* ram;
    int32_t base, size;  // the area is [base, base + size)
    int32_t pos;         // the position, relative to base
    bool irq_checks;     // IRQ 9 checks can still fire (enabled and not yet raised)
};

// Byte address of buffer register `off` plus a byte offset, wrapped into the work area.
uint32_t rev_addr(const Area& a, uint32_t off, int32_t byte_offset) {
    // Mostly within one wrap of the area: a division only when not.
    int32_t r = a.pos + int32_t(reg(a.s, off)) * 8 + byte_offset;
    if (r >= a.size) r -= a.size;
    else if (r < 0) r += a.size;
    if (r < 0 || r >= a.size) {
        r %= a.size;
        if (r < 0) r += a.size;
    }
    return uint32_t(a.base + r) & 0x7FFFE;
}

int32_t rev_read(const Area& a, uint32_t off, int32_t byte_offset) {
    const uint32_t at = rev_addr(a, off, byte_offset);
    if (a.irq_checks) irq_check(at, 2);
    return read16_at(a.ram, at);
}

void rev_write(const Area& a, uint32_t off, int32_t value) {
    const uint32_t at = rev_addr(a, off, 0);
    if (a.irq_checks) irq_check(at, 2);
    write16_at(a.ram, at, clamp16(value));
}

// One reflection line: t = [m - 2]; [m] = t + ((in + [d] x vWALL - t) x vIIR).
void reflect(const Area& a, uint32_t m, uint32_t d, int32_t in, bool write) {
    const SpuCore& s = a.s;
    const int32_t t = rev_read(a, m, -2);
    const int32_t wall = mul15(rev_read(a, d, 0), vreg(s, R_VWALL));
    if (write) rev_write(a, m, t + mul15(in + wall - t, vreg(s, R_VIIR)));
}

int32_t comb(const Area& a, const uint32_t (&m)[4]) {
    static constexpr uint32_t v[4] = {R_VCOMB1, R_VCOMB2, R_VCOMB3, R_VCOMB4};
    int32_t sum = 0;
    for (int i = 0; i < 4; ++i) sum += mul15(rev_read(a, m[i], 0), vreg(a.s, v[i]));
    return sum;
}

int32_t all_pass(const Area& a, uint32_t m, uint32_t d, uint32_t vol, int32_t x, bool write) {
    const SpuCore& s = a.s;
    const int32_t back = -int32_t(reg(s, d)) * 8;
    x -= mul15(rev_read(a, m, back), vreg(s, vol));
    if (write) rev_write(a, m, x);
    return rev_read(a, m, back) + mul15(clamp16(x), vreg(s, vol));
}

}  // namespace

// Made once per two output frames, each of some thirty buffer accesses: flattened, so that they
// are not calls.
[[gnu::flatten]] void reverb_step(SpuCore& s, int32_t in_l, int32_t in_r, bool write_enable) {
    const bool w = write_enable;
    const int32_t area_base = int32_t(reg(s, R_REV_BASE)) * 8;
    const Area a{s, ram(), area_base, int32_t(k_ram_bytes) - area_base, int32_t(s.rev_cur) - area_base,
                 (reg(s, R_SPUCNT) & k_cnt_irq) && !s.irq_flag};
    const int32_t lin = mul15(in_l, vreg(s, R_VLIN));
    const int32_t rin = mul15(in_r, vreg(s, R_VRIN));
    reflect(a, R_MLSAME, R_DLSAME, lin, w);
    reflect(a, R_MRSAME, R_DRSAME, rin, w);
    reflect(a, R_MLDIFF, R_DRDIFF, lin, w);
    reflect(a, R_MRDIFF, R_DLDIFF, rin, w);

    int32_t l = comb(a, {R_MLCOMB1, R_MLCOMB2, R_MLCOMB3, R_MLCOMB4});
    int32_t r = comb(a, {R_MRCOMB1, R_MRCOMB2, R_MRCOMB3, R_MRCOMB4});
    l = all_pass(a, R_MLAPF1, R_DAPF1, R_VAPF1, l, w);
    r = all_pass(a, R_MRAPF1, R_DAPF1, R_VAPF1, r, w);
    l = all_pass(a, R_MLAPF2, R_DAPF2, R_VAPF2, l, w);
    r = all_pass(a, R_MRAPF2, R_DAPF2, R_VAPF2, r, w);

    s.rev_out_l = mul15(clamp16(l), vreg(s, R_REV_VOL_L));
    s.rev_out_r = mul15(clamp16(r), vreg(s, R_REV_VOL_R));

    s.rev_cur = (s.rev_cur + 2) & 0x7FFFE;
    if (s.rev_cur < uint32_t(area_base)) s.rev_cur = uint32_t(area_base);
}

}  // namespace spu
