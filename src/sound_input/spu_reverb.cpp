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
// Checks: IRQ 9 checks can still fire (enabled and not yet raised); a step is instantiated both
// ways, so that the thirty-odd accesses of a step without checks carry no test.
template <bool Checks>
struct Area {
    const SpuCore& s;
    uint8_t* ram;
    int32_t base, size;  // the area is [base, base + size), size > 0
    int32_t pos;         // the position, relative to base
};

// Folds a position that left the area back into it: mostly by one wrap, else by a division.
int32_t wrap_into(int32_t r, int32_t size) {
    if (r >= size) r -= size;
    else if (r < 0) r += size;
    if (r < 0 || r >= size) {
        r %= size;
        if (r < 0) r += size;
    }
    return r;
}

// Byte address of buffer register `off` plus a byte offset, wrapped into the work area.
template <bool Checks>
uint32_t rev_addr(const Area<Checks>& a, uint32_t off, int32_t byte_offset) {
    int32_t r = a.pos + int32_t(reg(a.s, off)) * 8 + byte_offset;
    if (uint32_t(r) >= uint32_t(a.size)) r = wrap_into(r, a.size);  // below 0 compares as large
    return uint32_t(a.base + r) & 0x7FFFE;
}

template <bool Checks>
int32_t rev_read(const Area<Checks>& a, uint32_t off, int32_t byte_offset) {
    const uint32_t at = rev_addr(a, off, byte_offset);
    if constexpr (Checks) irq_check(at, 2);
    return read16_at(a.ram, at);
}

template <bool Checks>
void rev_write(const Area<Checks>& a, uint32_t off, int32_t value) {
    const uint32_t at = rev_addr(a, off, 0);
    if constexpr (Checks) irq_check(at, 2);
    write16_at(a.ram, at, clamp16(value));
}

// One reflection line: t = [m - 2]; [m] = t + ((in + [d] x vWALL - t) x vIIR).
template <bool Checks>
void reflect(const Area<Checks>& a, uint32_t m, uint32_t d, int32_t in, bool write) {
    const SpuCore& s = a.s;
    const int32_t t = rev_read(a, m, -2);
    const int32_t wall = mul15(rev_read(a, d, 0), vreg(s, R_VWALL));
    if (write) rev_write(a, m, t + mul15(in + wall - t, vreg(s, R_VIIR)));
}

template <bool Checks>
int32_t comb(const Area<Checks>& a, const uint32_t (&m)[4]) {
    static constexpr uint32_t v[4] = {R_VCOMB1, R_VCOMB2, R_VCOMB3, R_VCOMB4};
    int32_t sum = 0;
    for (int i = 0; i < 4; ++i) sum += mul15(rev_read(a, m[i], 0), vreg(a.s, v[i]));
    return sum;
}

template <bool Checks>
int32_t all_pass(const Area<Checks>& a, uint32_t m, uint32_t d, uint32_t vol, int32_t x, bool write) {
    const SpuCore& s = a.s;
    const int32_t back = -int32_t(reg(s, d)) * 8;
    x -= mul15(rev_read(a, m, back), vreg(s, vol));
    if (write) rev_write(a, m, x);
    return rev_read(a, m, back) + mul15(clamp16(x), vreg(s, vol));
}

// The step's buffer work; returns the left and right outputs before the output volumes.
template <bool Checks>
void step_area(const Area<Checks>& a, int32_t in_l, int32_t in_r, bool w, int32_t& out_l, int32_t& out_r) {
    const SpuCore& s = a.s;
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
    out_l = l;
    out_r = r;
}

}  // namespace

// Made once per two output frames, each of some thirty buffer accesses: flattened, so that they
// are not calls.
[[gnu::flatten]] void reverb_step(SpuCore& s, int32_t in_l, int32_t in_r, bool write_enable, bool irq_checks) {
    if (reverb_idle(s, write_enable, irq_checks)) return reverb_idle_step(s);
    const int32_t area_base = int32_t(reg(s, R_REV_BASE)) * 8;
    const int32_t size = int32_t(k_ram_bytes) - area_base, pos = int32_t(s.rev_cur) - area_base;
    int32_t l, r;
    if (irq_checks && irq_armed(s))
        step_area(Area<true>{s, ram(), area_base, size, pos}, in_l, in_r, write_enable, l, r);
    else
        step_area(Area<false>{s, ram(), area_base, size, pos}, in_l, in_r, write_enable, l, r);
    s.rev_out_l = mul15(clamp16(l), vreg(s, R_REV_VOL_L));
    s.rev_out_r = mul15(clamp16(r), vreg(s, R_REV_VOL_R));
    reverb_advance(s);
}

}  // namespace spu
