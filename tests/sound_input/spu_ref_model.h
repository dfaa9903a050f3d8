// An independent reference model of the SPU for the golden-audio tests, written from the hardware
// rules (ADPCM, Gaussian interpolation, ADSR and sweep law, noise, capture, half-rate reverb,
// output volume) without calling the code under test. It is deliberately written in another
// shape: samples and history in one 31-entry window, 64-bit arithmetic with explicit clamps, the
// reverb as a list of taps, and no shared headers beyond the interpolation table.
#pragma once
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sound_input/spu_gauss.h"

namespace ref {

inline int64_t clamp16(int64_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }
inline int64_t sat(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The interpolation table from the shared data file when it is present, else the table built into
// the runtime (whose contents the table test checks against the file).
inline const std::vector<int64_t>& gauss() {
    // Built once, on first use. Blank lines and lines starting with # are skipped, and a file that
    // is absent or does not give exactly 512 entries is replaced as a whole by the built-in table,
    // so lookups up to index 511 stay in range.
    static const std::vector<int64_t> table = [] {
        std::vector<int64_t> t;
        std::ifstream in(std::string(VX_SHARED_DIR) + "/data/spu_gauss_table.txt");
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') t.push_back(std::stoll(line));
        if (t.size() != 512) t.assign(k_spu_gauss, k_spu_gauss + 512);
        return t;
    }();
    return table;
}

// One application of the envelope law; returns true when the level moved.
inline bool law(int rate, bool down, bool expo, bool release_field, int64_t cmp, int64_t& level, int64_t& acc) {
    // Upward steps run from 7 down to 4 and downward ones from -8 up to -5 within each group of
    // four rates. Below rate 44 the step is scaled up and applied on every call: rate 0 upward
    // moves 7 * 2048 = 14336. From rate 48 the step stays small and the counter needs several
    // calls to carry: two at rate 48, where inc is 16384.
    int64_t step = down ? -8 + (rate % 4) : 7 - (rate % 4);
    int64_t inc;
    const int sh = rate / 4;
    if (rate < 44) {
        step *= int64_t(1) << (11 - sh);
        inc = 32768;
    } else if (rate < 48) {
        inc = 32768;
    } else {
        inc = 32768 >> (sh - 11);
    }
    // Above the knee an exponential rise runs at a quarter of the speed. Rates 40 to 43 have steps
    // such as 14 that do not divide by 4, so step and increment are both halved: 7 on every second
    // call. From rate 44 only the increment shrinks, as the step is already at its smallest scale.
    if (expo && !down && cmp >= 0x6000) {
        if (rate < 40) step /= 4;  // steps here are positive: division is the shift
        else if (rate < 44) step /= 2, inc = 16384;
        else if (rate < 48) inc = 8192;
        else inc /= 4;
    }
    const int never = release_field ? 124 : 127;
    // Shifting and quartering can bring the increment to 0, which would freeze the level. All but
    // the field's slowest setting keep at least 1: that is 127 for 7-bit rates and 124 for the
    // release field, whose 5 bits times 4 end there.
    if (rate >= 48 && inc == 0 && rate != never) inc = 1;
    // The shift rounds towards minus infinity, so any level above 0 still drops by at least 1 and
    // an exponential fall does reach 0.
    if (expo && down) step = (level * step) >> 15;
    acc += inc;
    if (acc < 32768) return false;
    // The counter restarts from 0 on a carry; an excess over 32768 is not kept.
    acc = 0;
    level = sat(level + step, 0, 32767);
    return true;
}

// pos indexes the current sample, so win[pos] to win[pos + 3] are the four interpolation inputs
// and 27 is the last usable value. 28 means that a block must be decoded first. frac counts 4096
// to a sample; p1 and p2 are the last two decoded samples, which feed the ADPCM prediction.
struct Voice {
    bool on = false;
    uint32_t addr = 0, loop = 0;
    int64_t win[31] = {};  // [0..2] the previous block's last three samples, [3..30] this block
    int pos = 0, flags = 0;
    int64_t frac = 0, p1 = 0, p2 = 0;
    int64_t env = 0, env_acc = 0;
    int phase = 0;  // 0 attack, 1 decay, 2 sustain, 3 release
};

struct Sweep {
    int64_t level = 0, acc = 0;
};

// The CD-audio input: fills a frame and returns true, or false when it has run dry.
using CdSource = std::function<bool(int64_t& l, int64_t& r)>;

class Spu {
public:
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x80000, 0);
    uint16_t r[256] = {};
    Voice v[24];
    Sweep vs[24][2], ms[2];
    uint32_t xfer = 0, endx = 0;
    bool irq = false;
    int irq_count = 0;
    uint32_t lfsr = 0;
    int64_t ntimer = 0;
    // rcur is the reverb's moving byte address and cap the byte offset shared by the four capture
    // buffers. rphase tells which half of a two-frame reverb step comes next, with hold keeping
    // the first frame's input and rout the latest output.
    uint32_t rcur = 0, cap = 0;
    int rphase = 0;
    int64_t hold[2] = {}, rout[2] = {};
    CdSource cd;  // null: silence
    int64_t cd_underflow = 0;  // frames CD audio was on and the input had run dry after a push

    uint16_t R(uint32_t off) const { return r[off / 2]; }
    int64_t S(uint32_t off) const { return int16_t(r[off / 2]); }

    void write(uint32_t off, uint16_t val) {
        // The register is stored before its effects run, because touch() reads the IRQ enable bit
        // and IRQ address back from r.
        r[off / 2] = val;
        if (off < 0x180 && (off % 16 == 0 || off % 16 == 2)) {
            Sweep& s = vs[off / 16][off % 16 == 2];
            // A fixed volume also becomes the sweep's level, so a later switch to sweep mode
            // starts from the last fixed volume. Writing a sweep setting keeps the level and only
            // restarts the counter.
            if (!(val & 0x8000)) s.level = int16_t(uint16_t(val * 2));
            s.acc = 0;
        } else if (off < 0x180 && off % 16 == 14) {
            // Evaluated left to right, this wraps the address into the 512 KiB of RAM and rounds
            // it down to a 16-byte block: 0x0201 gives 0x1008, then 0x1000.
            v[off / 16].loop = uint32_t(val) * 8 % 0x80000 / 16 * 16;
        } else if (off == 0x180 || off == 0x182) {
            Sweep& s = ms[off == 0x182];
            if (!(val & 0x8000)) s.level = int16_t(uint16_t(val * 2));
            s.acc = 0;
        } else if (off == 0x188 || off == 0x18A) {
            const uint32_t mask = off == 0x188 ? val : uint32_t(val) << 16;
            for (int i = 0; i < 24; ++i)
                if (mask >> i & 1) {
                    // Key on clears the whole voice: envelope 0 in attack, no sample history, and
                    // flags 0 so that the first decode does not follow an end flag left from
                    // earlier playing. Position 28 makes that decode happen in the next frame.
                    v[i] = Voice{};
                    v[i].on = true;
                    v[i].pos = 28;
                    v[i].addr = uint32_t(R(i * 16 + 6)) * 8 % 0x80000 / 16 * 16;
                    v[i].loop = uint32_t(R(i * 16 + 14)) * 8 % 0x80000 / 16 * 16;
                    endx &= ~(1u << i);
                }
        } else if (off == 0x18C || off == 0x18E) {
            const uint32_t mask = off == 0x18C ? val : uint32_t(val) << 16;
            for (int i = 0; i < 24; ++i)
                if ((mask >> i & 1) && v[i].on) v[i].phase = 3, v[i].env_acc = 0;
        } else if (off == 0x1A2) {
            rcur = uint32_t(val) * 8;
        } else if (off == 0x1A6) {
            xfer = uint32_t(val) * 8 % 0x80000 / 8 * 8;
            touch(xfer, 2);
        } else if (off == 0x1A8) {
            touch(xfer, 2);
            if (xfer + 1 < 0x80000) ram[xfer] = uint8_t(val), ram[xfer + 1] = uint8_t(val >> 8);
            xfer = (xfer + 2) % 0x80000;
        } else if (off == 0x1AA) {
            // Enabling the IRQ checks the current transfer address at once. Clearing the bit
            // acknowledges it; until then touch() ignores further hits, so irq_count goes up once
            // per raise.
            if (val & 0x40) touch(xfer, 2);
            else irq = false;
        } else if (off == 0x1A4) {
            touch(xfer, 2);
        }
    }

    // IRQ 9 on an access to the IRQ address's 8-byte unit.
    void touch(uint32_t a, uint32_t n) {
        if (!(R(0x1AA) & 0x40) || irq) return;
        a %= 0x80000;
        // Every 8-byte unit the access overlaps is compared: a 16-byte block at 0x2000 covers
        // units 0x400 and 0x401, so an IRQ address of 0x2008 hits it.
        for (uint32_t u = a / 8; u <= (a + n - 1) / 8; ++u)
            if (u == R(0x1A4)) {
                irq = true;
                ++irq_count;
                return;
            }
    }

    int64_t rd16(uint32_t a) const { return int16_t(ram[a] | ram[a + 1] << 8); }
    void wr16(uint32_t a, int64_t x) {
        ram[a] = uint8_t(x);
        ram[a + 1] = uint8_t(uint64_t(x) >> 8);
    }

    void sweep(Sweep& s, uint16_t reg) {
        // In the negative phase the law works on the magnitude and the sign is put back
        // afterwards. A level of the wrong sign is clamped to 0 even when the law does not move
        // it, and -32768 becomes -32767.
        const bool neg = reg & 0x1000;
        const int64_t mag = neg ? -s.level : s.level;
        int64_t lv = sat(mag, 0, 32767);
        law(reg & 0x7F, reg & 0x2000, reg & 0x4000, false, mag, lv, s.acc);
        s.level = neg ? -lv : lv;
    }
    // Doubling within 16 bits turns the 15-bit fixed volume into a signed one: 0x3FFF gives 32766
    // and 0x4000 gives -32768.
    int64_t vol(uint16_t reg, const Sweep& s) const { return (reg & 0x8000) ? s.level : int16_t(uint16_t(reg * 2)); }

    void adsr(int i) {
        Voice& x = v[i];
        const uint64_t a = R(i * 16 + 8) | uint64_t(R(i * 16 + 10)) << 16;
        if (x.phase == 0 && x.env == 32767) x.phase = 1;
        if (x.phase == 0) {
            law(a >> 8 & 127, false, a >> 15 & 1, false, x.env, x.env, x.env_acc);
        } else if (x.phase == 1) {
            const bool moved = law((a >> 4 & 15) * 4, true, true, false, x.env, x.env, x.env_acc);
            // Decay ends only on a step that takes the level below the sustain threshold: field
            // value 8 gives 9 * 2048 = 18432. Sustain then begins with the next frame.
            if (moved && x.env < int64_t((a & 15) + 1) * 2048) x.phase = 2;
        } else if (x.phase == 2) {
            law(a >> 22 & 127, a >> 30 & 1, a >> 31 & 1, false, x.env, x.env, x.env_acc);
        } else {
            law((a >> 16 & 31) * 4, true, a >> 21 & 1, true, x.env, x.env, x.env_acc);
            if (x.env == 0) x.on = false;
        }
    }

    void decode(int i) {
        static const int64_t k0[5] = {0, 60, 115, 98, 122}, k1[5] = {0, 0, -52, -55, -60};
        Voice& x = v[i];
        // The previous block's end flag acts here, once its 28 samples are used up. Without the
        // repeat flag the envelope drops to 0, yet the block at the repeat address is still
        // fetched, so it can raise the IRQ, and adsr() switches the voice off later in the same
        // frame.
        if (x.flags & 1) {
            x.addr = x.loop % 0x80000;
            if (!(x.flags & 2)) x.phase = 3, x.env_acc = 0, x.env = 0;
        }
        uint32_t a = x.addr % 0x80000;
        if (a > 0x80000 - 16) a = 0;
        touch(a, 16);
        const int hdr = ram[a], fl = ram[a + 1];
        const int shift = (hdr & 15) > 12 ? 12 : hdr & 15;
        const int64_t c0 = hdr < 0x50 ? k0[hdr >> 4] : 0, c1 = hdr < 0x50 ? k1[hdr >> 4] : 0;
        for (int k = 0; k < 3; ++k) x.win[k] = x.win[28 + k];
        for (int k = 0; k < 28; ++k) {
            // The low nibble of each byte comes first, and 8 to 15 stand for -8 to -1.
            int64_t d = (ram[a + 2 + k / 2] >> (k % 2 * 4)) & 15;
            if (d >= 8) d -= 16;
            // With nibble 7, shift 4, filter 1 and p1 = 1000 this is 1792 + ((60000 + 32) >> 6) =
            // 1792 + 938 = 2730. The clamped result is what later predictions use.
            const int64_t s = clamp16(((d * 4096) >> shift) + ((x.p1 * c0 + x.p2 * c1 + 32) >> 6));
            x.win[3 + k] = s;
            x.p2 = x.p1;
            x.p1 = s;
        }
        // The loop start flag replaces the repeat address and is mirrored into the register, from
        // which a later key on loads it.
        if (fl & 4) {
            x.loop = a;
            r[(i * 16 + 14) / 2] = uint16_t(a / 8);
        }
        x.flags = fl;
        x.pos = 0;
        x.addr = (a + 16) % 0x80000;
        if (fl & 1) endx |= 1u << i;
    }

    // One voice's frame; returns its output after the envelope.
    int64_t voice(int i, uint32_t non, int64_t& dl, int64_t& dr, int64_t& rl, int64_t& rr, bool to_rev) {
        Voice& x = v[i];
        int64_t t = 0;
        if (x.on) {
            // Blocks are fetched for noise voices too, so their flags, repeat address and IRQ
            // accesses go on as usual.
            if (x.pos > 27) decode(i);
            int64_t smp;
            if (non >> i & 1) {
                smp = int16_t(lfsr);
            } else {
                const std::vector<int64_t>& g = gauss();
                const int ph = int(x.frac >> 4 & 255);
                const int64_t* w = &x.win[x.pos];  // w[0..3] = S(p-3)..S(p)
                smp = (g[255 - ph] * w[0] + g[511 - ph] * w[1] + g[256 + ph] * w[2] + g[ph] * w[3]) >> 15;
            }
            t = clamp16((smp * x.env) >> 15);
            adsr(i);
            x.frac += R(i * 16 + 4) & 0x3FFF;
            while (x.frac >= 4096) {
                x.frac -= 4096;
                // The next block is decoded only in the next frame, so stepping stops at its edge
                // and any whole samples left over wait in frac. From pos 26 with frac 0x3000, pos
                // becomes 28 and 0x1000 remains.
                if (++x.pos > 27) break;
            }
        }
        if (t) {
            const int64_t l = (t * vol(R(i * 16), vs[i][0])) >> 15, rgt = (t * vol(R(i * 16 + 2), vs[i][1])) >> 15;
            dl += l, dr += rgt;
            if (to_rev) rl += l, rr += rgt;
        }
        return t;
    }

    // Reverb buffer address of register `off` plus `o` bytes.
    uint32_t raddr(uint32_t off, int64_t o) {
        // The offset wraps inside the work area, which runs from base to the end of RAM. The
        // highest base is 0x7FFF8, so size is at least 8 and the remainder is defined. Reads and
        // writes both come through here, so both can raise the IRQ.
        const int64_t base = int64_t(R(0x1A2)) * 8, size = 0x80000 - base;
        int64_t k = (int64_t(rcur) - base + int64_t(R(off)) * 8 + o) % size;
        if (k < 0) k += size;
        const uint32_t a = uint32_t(base + k) & 0x7FFFE;
        touch(a, 2);
        return a;
    }
    int64_t rr(uint32_t off, int64_t o = 0) { return rd16(raddr(off, o)); }
    void rw(uint32_t off, int64_t x) { wr16(raddr(off, 0), clamp16(x)); }
    int64_t m15(int64_t a, uint32_t vreg) { return (a * S(vreg)) >> 15; }

    void reverb(int64_t il, int64_t ir, bool we) {
        const int64_t lin = m15(il, 0x1FC), rin = m15(ir, 0x1FE);
        const uint32_t same_diff[4][2] = {{0x1D4, 0x1E0}, {0x1D6, 0x1E2}, {0x1E4, 0x1F2}, {0x1E6, 0x1F0}};
        for (int k = 0; k < 4; ++k) {
            // The cursor moves on 2 bytes per step, so 2 bytes before the target lies what the
            // previous step wrote there. Mixing it back in makes each reflection a low-pass
            // filter. The last two rows of the table take their wall input crossed over.
            const int64_t t = rr(same_diff[k][0], -2);
            const int64_t wall = m15(rr(same_diff[k][1]), 0x1CE);
            const int64_t in = k % 2 ? rin : lin;
            if (we) rw(same_diff[k][0], t + int32_t(m15(int32_t(in + wall - t), 0x1C4)));
        }
        int64_t L = 0, Rr = 0;
        const uint32_t lc[4] = {0x1D8, 0x1DC, 0x1E8, 0x1EC}, rc[4] = {0x1DA, 0x1DE, 0x1EA, 0x1EE};
        const uint32_t vc[4] = {0x1C6, 0x1C8, 0x1CA, 0x1CC};
        for (int k = 0; k < 4; ++k) L += m15(rr(lc[k]), vc[k]);
        for (int k = 0; k < 4; ++k) Rr += m15(rr(rc[k]), vc[k]);
        auto apf = [&](int64_t x, uint32_t m, uint32_t d, uint32_t vv) {
            const int64_t back = -int64_t(R(d)) * 8;
            // The delayed sample is read again after the write, since with a distance of 0 it is
            // the value just written.
            x -= m15(rr(m, back), vv);
            if (we) rw(m, x);
            return rr(m, back) + m15(clamp16(x), vv);
        };
        L = apf(L, 0x1F4, 0x1C0, 0x1D0);
        Rr = apf(Rr, 0x1F6, 0x1C0, 0x1D0);
        L = apf(L, 0x1F8, 0x1C2, 0x1D2);
        Rr = apf(Rr, 0x1FA, 0x1C2, 0x1D2);
        rout[0] = m15(clamp16(L), 0x184);
        rout[1] = m15(clamp16(Rr), 0x186);
        const uint32_t base = uint32_t(R(0x1A2)) * 8;
        rcur = (rcur + 2) & 0x7FFFE;
        if (rcur < base) rcur = base;
    }

    // Renders `count` frames; the call-level register samples are taken at entry, as the mixer does.
    void render(int16_t* out, int count) {
        const uint16_t cnt = R(0x1AA);
        const int64_t cdl_vol = S(0x1B0), cdr_vol = S(0x1B2);
        const uint32_t eon = R(0x198) | uint32_t(R(0x19A)) << 16;
        bool any = false;
        // Fixed for the whole call: voice sweeps keep stepping after the last voice stops, but a
        // call that starts with no voice on steps none of them.
        for (const Voice& x : v) any = any || x.on;
        for (int f = 0; f < count; ++f) {
            int64_t mv[2];
            for (int c = 0; c < 2; ++c) {
                const uint16_t reg = R(0x180 + 2 * c);
                // Main volume is read before its sweep steps, while the voice sweeps below step
                // before their voices are mixed.
                mv[c] = vol(reg, ms[c]);
                if ((reg & 0x8000) && (cnt & 0x8000)) sweep(ms[c], reg);
            }
            // With the SPU off the frame ends here: CD input, capture, noise and reverb all stand
            // still.
            if (!(cnt & 0x8000)) {
                out[2 * f] = out[2 * f + 1] = 0;
                continue;
            }
            int64_t dl = 0, dr = 0, rl = 0, rrr = 0, t1 = 0, t3 = 0;
            if (any) {
                for (int i = 0; i < 24; ++i)
                    for (int c = 0; c < 2; ++c)
                        if (R(i * 16 + 2 * c) & 0x8000) sweep(vs[i][c], R(i * 16 + 2 * c));
                const uint32_t non = R(0x194) | uint32_t(R(0x196)) << 16;
                for (int i = 0; i < 24; ++i) {
                    const int64_t t = voice(i, non, dl, dr, rl, rrr, eon >> i & 1);
                    if (i == 1) t1 = t;
                    if (i == 3) t3 = t;
                }
            }
            int64_t cl = 0, cr = 0;
            // A CD frame is consumed even while CD audio is off in SPUCNT; only the underflow
            // count depends on that bit.
            if (cd && !cd(cl, cr) && (cnt & 1)) ++cd_underflow;
            if (cnt & 1) {
                dl += (cl * cdl_vol) >> 15, dr += (cr * cdr_vol) >> 15;
                if (cnt & 4) rl += (cl * cdl_vol) >> 15, rrr += (cr * cdr_vol) >> 15;
            }
            const int64_t capture[4] = {cl, cr, t1, t3};
            for (int k = 0; k < 4; ++k) {
                // The buffers lie at 0, 0x400, 0x800 and 0xC00 and wrap together after 512 frames.
                // They are written after the voices have run, so a voice that fetches from one
                // sees only earlier frames.
                const uint32_t a = (0x400u * k + cap) % 0x80000;
                touch(a, 2);
                wr16(a, capture[k]);
            }
            cap = (cap + 2) % 0x400;
            // At shift 0 and step 4 the noise moves once in 0x20000 / 4 = 32768 frames. At shift
            // 15 the reload is only 4, less than the larger steps, hence the second reload. The
            // inverted feedback bit lets the register leave 0.
            ntimer -= ((cnt >> 8) & 3) + 4;
            if (ntimer < 0) {
                const uint32_t bit = 1 ^ (((lfsr >> 15) ^ (lfsr >> 12) ^ (lfsr >> 11) ^ (lfsr >> 10)) & 1);
                lfsr = ((lfsr << 1) | bit) & 0xFFFF;
                const int64_t add = 0x20000 >> ((cnt >> 10) & 15);
                ntimer += add;
                if (ntimer < 0) ntimer += add;
            }
            int64_t ro[2];
            // The reverb runs once for two frames, on the average of their inputs. The running
            // frame outputs the mean of the old and new results and the next one the new result:
            // going from 100 to 200 gives 150, then 200.
            if (rphase == 0) {
                hold[0] = rl, hold[1] = rrr, rphase = 1;
                ro[0] = rout[0], ro[1] = rout[1];
            } else {
                const int64_t prev[2] = {rout[0], rout[1]};
                reverb(clamp16((hold[0] + rl) >> 1), clamp16((hold[1] + rrr) >> 1), cnt & 0x80);
                ro[0] = (prev[0] + rout[0]) >> 1, ro[1] = (prev[1] + rout[1]) >> 1;
                rphase = 0;
            }
            // The sum is clamped before the main volume and again after it, as -32768 times -32768
            // would give 32768.
            out[2 * f] = int16_t(clamp16((clamp16(dl + ro[0]) * mv[0]) >> 15));
            out[2 * f + 1] = int16_t(clamp16((clamp16(dr + ro[1]) * mv[1]) >> 15));
        }
    }
};

}  // namespace ref
