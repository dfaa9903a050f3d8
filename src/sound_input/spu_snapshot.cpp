// The SPU's block of a machine snapshot: registers, the 24 voices and the global state, 3,120
// bytes little-endian with no gaps. Savestate files carry it, so the layout is fixed. Sound RAM is
// saved as a section of its own; the CD-audio input, the event ring, the mixer statistics and the
// shadow mix are not saved.
//
// One field list drives the writer and the reader, so they cannot disagree. The reader parses into
// a copy and commits only a block whose positions, addresses, phases and accumulators are values
// the SPU itself can reach: a snapshot file may come from anywhere, and a block position outside
// the 28 decoded samples would index past the voice's block.
#include <cassert>
#include <type_traits>

#include "disc/crc32.h"
#include "sound_input/spu_state.h"

namespace spu {

namespace {

constexpr uint32_t k_regs_end = 512;      // registers occupy bytes 0..511
constexpr uint32_t k_voices_end = 3056;   // 24 voice records of 106 bytes
static_assert(k_voices_end - k_regs_end == k_voices * 106);

// Writes (w), reads (r) or only counts (neither) the block's fields in order; never passes the
// block's end.
struct Cursor {
    uint8_t* w;
    const uint8_t* r;
    uint32_t pos;

    template <class T> void f(T& v) {
        static_assert(std::is_integral_v<T>);
        using U = std::make_unsigned_t<T>;
        assert(pos + sizeof(T) <= SPU_SNAPSHOT_BYTES);
        if (pos + sizeof(T) > SPU_SNAPSHOT_BYTES) return;
        if (w) {
            const U u = U(v);
            for (unsigned i = 0; i < sizeof(T); ++i) w[pos + i] = uint8_t(uint64_t(u) >> (8 * i));
        } else if (r) {
            uint64_t u = 0;
            for (unsigned i = 0; i < sizeof(T); ++i) u |= uint64_t(r[pos + i]) << (8 * i);
            v = T(U(u));
        }
        pos += sizeof(T);
    }
    template <class T, size_t N> void f(T (&a)[N]) {
        for (T& x : a) f(x);
    }
    void sweep(SpuSweep& sw) { f(sw.level), f(sw.counter); }
};

void snapshot_walk(Cursor& c, SpuCore& s) {
    c.f(s.regs);
    for (int v = 0; v < k_voices; ++v) {
        SpuVoice& vo = s.voices[v];
        c.f(vo.on), c.f(vo.cur_addr), c.f(vo.repeat_addr), c.f(vo.samples), c.f(vo.history);
        c.f(vo.block_pos), c.f(vo.pitch_counter), c.f(vo.adpcm_s1), c.f(vo.adpcm_s2), c.f(vo.block_flags);
        c.f(vo.env_level), c.f(vo.env_counter), c.f(vo.env_phase);
        c.sweep(s.sweep_voice_env[v][0]);
        c.sweep(s.sweep_voice_env[v][1]);
    }
    c.f(s.transfer_addr), c.f(s.key_on_count), c.f(s.endx_latch), c.f(s.kon_latch), c.f(s.koff_latch);
    c.f(s.irq_flag), c.f(s.noise_lfsr), c.f(s.noise_timer);
    c.f(s.rev_cur), c.f(s.rev_phase), c.f(s.rev_in_hold_l), c.f(s.rev_in_hold_r), c.f(s.rev_out_l), c.f(s.rev_out_r);
    c.f(s.capture_pos);
    c.sweep(s.sweep_main_env[0]);
    c.sweep(s.sweep_main_env[1]);
}

bool in_range(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// Step accumulators hold less than one step between frames.
bool accumulator_ok(int32_t counter) { return in_range(counter, 0, 0x7FFF); }

bool voice_ok(const SpuVoice& vo) {
    return in_range(vo.on, 0, 1) && in_range(vo.cur_addr, 0, k_ram_mask) && in_range(vo.repeat_addr, 0, k_ram_mask) &&
           in_range(vo.block_pos, 0, k_block_samples) &&
           // Whole steps are left over only when the pitch loop stops at a block end: less than one
           // step plus one frame's pitch.
           in_range(vo.pitch_counter, 0, 0x3FFF) && in_range(vo.env_level, 0, k_env_max) &&
           accumulator_ok(vo.env_counter) && vo.env_phase <= ENV_RELEASE;
}

bool snapshot_ok(const SpuCore& s) {
    for (int v = 0; v < k_voices; ++v) {
        if (!voice_ok(s.voices[v])) return false;
        if (!accumulator_ok(s.sweep_voice_env[v][0].counter) || !accumulator_ok(s.sweep_voice_env[v][1].counter))
            return false;
    }
    return accumulator_ok(s.sweep_main_env[0].counter) && accumulator_ok(s.sweep_main_env[1].counter) &&
           s.transfer_addr <= k_ram_mask && s.endx_latch <= k_voice_mask && s.irq_flag <= 1 &&
           in_range(s.noise_timer, 0, 0x1FFFF) && s.rev_cur <= 0x7FFFE && !(s.rev_cur & 1) && s.rev_phase <= 1 &&
           in_range(s.rev_out_l, -32768, 32767) && in_range(s.rev_out_r, -32768, 32767) &&
           s.capture_pos <= k_capture_mask && !(s.capture_pos & 1);
}

}  // namespace

}  // namespace spu

using namespace spu;

extern "C" {

uint32_t spu_snapshot_bytes(void) { return SPU_SNAPSHOT_BYTES; }

void* spu_snapshot_write(void* buf) {
    if (!buf) return nullptr;
    Cursor c{static_cast<uint8_t*>(buf), nullptr, 0};
    snapshot_walk(c, core());
    assert(c.pos == SPU_SNAPSHOT_BYTES);
    return static_cast<uint8_t*>(buf) + c.pos;
}

int spu_snapshot_read(const void* buf, uint32_t size) {
    if (!buf || size != SPU_SNAPSHOT_BYTES) return 0;
    SpuCore parsed = core();
    Cursor c{nullptr, static_cast<const uint8_t*>(buf), 0};
    snapshot_walk(c, parsed);
    if (!snapshot_ok(parsed)) return 0;
    core() = parsed;
    return 1;
}

void spu_snapshot_part_digests(SpuPartDigests* out) {
    if (!out) return;
    static uint8_t scratch[SPU_SNAPSHOT_BYTES];
    spu_snapshot_write(scratch);
    auto crc = [](const uint8_t* p, uint32_t n) { return crc32_update(0xFFFFFFFFu, p, n) ^ 0xFFFFFFFFu; };
    out->regs = crc(scratch, k_regs_end);
    out->voices = crc(scratch + k_regs_end, k_voices_end - k_regs_end);
    out->globals = crc(scratch + k_voices_end, SPU_SNAPSHOT_BYTES - k_voices_end);
}
}
