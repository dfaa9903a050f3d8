// The SPU's block of a machine snapshot: registers, the 24 voices and the global state, 3,120
// bytes little-endian with no gaps. Savestate files carry it, so the layout is fixed. Sound RAM is
// saved as a section of its own; the CD-audio input, the event ring, the mixer statistics and the
// shadow mix are not saved.
//
// One walk through the shared section cursor drives the size, the writer and the reader, so they
// cannot disagree. The reader parses into a copy and commits only a block whose positions,
// addresses, phases and accumulators are values the SPU itself can reach: a snapshot file may
// come from anywhere, and a block position outside the 28 decoded samples would index past the
// voice's block.
#include "core/snapshot_section.h"
#include "platform/crc32.h"
#include "sound_input/spu_state.h"

namespace spu {

namespace {

constexpr void sweep(SectionCursor& c, SpuSweep& sw) { c.field(sw.level), c.field(sw.counter); }

// The block in three parts, each digested on its own.
constexpr void registers(SectionCursor& c, SpuCore& s) { c.field(s.regs); }

constexpr void voices(SectionCursor& c, SpuCore& s) {
    for (int v = 0; v < k_voices; ++v) {
        SpuVoice& vo = s.voices[v];
        c.field(vo.on), c.field(vo.cur_addr), c.field(vo.repeat_addr), c.field(vo.samples), c.field(vo.history);
        c.field(vo.block_pos), c.field(vo.pitch_counter), c.field(vo.adpcm_s1), c.field(vo.adpcm_s2),
            c.field(vo.block_flags);
        c.field(vo.env_level), c.field(vo.env_counter), c.field(vo.env_phase);
        sweep(c, s.sweep_voice_env[v][0]);
        sweep(c, s.sweep_voice_env[v][1]);
    }
}

constexpr void globals(SectionCursor& c, SpuCore& s) {
    c.field(s.transfer_addr), c.field(s.key_on_count), c.field(s.endx_latch), c.field(s.kon_latch),
        c.field(s.koff_latch);
    c.field(s.irq_flag), c.field(s.noise_lfsr), c.field(s.noise_timer);
    c.field(s.rev_cur), c.field(s.rev_phase), c.field(s.rev_in_hold_l), c.field(s.rev_in_hold_r), c.field(s.rev_out_l),
        c.field(s.rev_out_r);
    c.field(s.capture_pos);
    sweep(c, s.sweep_main_env[0]);
    sweep(c, s.sweep_main_env[1]);
}

constexpr void snapshot_walk(SectionCursor& c, SpuCore& s) {
    registers(c, s);
    voices(c, s);
    globals(c, s);
}

// Where each part ends in the block.
template <typename Part> constexpr uint32_t bytes_through(Part part) {
    SpuCore s{};
    return section_bytes([&](SectionCursor& c) { part(c, s); });
}
constexpr uint32_t k_regs_end = bytes_through(registers);
constexpr uint32_t k_voices_end = bytes_through([](SectionCursor& c, SpuCore& s) {
    registers(c, s);
    voices(c, s);
});
constexpr uint32_t k_block_bytes = bytes_through(snapshot_walk);
static_assert(k_regs_end == 512 && k_voices_end - k_regs_end == k_voices * 106 && k_block_bytes == SPU_SNAPSHOT_BYTES,
              "the stored layout");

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

uint32_t spu_snapshot_bytes(void) { return k_block_bytes; }

void* spu_snapshot_write(void* buf) {
    if (!buf) return nullptr;
    spu_catch_up();
    SectionCursor c = SectionCursor::writer(buf, k_block_bytes);
    snapshot_walk(c, core());
    return static_cast<uint8_t*>(buf) + k_block_bytes;
}

int spu_snapshot_read(const void* buf, uint32_t size) {
    if (!buf || size != k_block_bytes) return 0;
    spu_catch_up();  // held frames belong to the state being replaced
    SpuCore parsed = core();
    SectionCursor c = SectionCursor::reader(buf, size);
    snapshot_walk(c, parsed);
    if (!c.complete() || !snapshot_ok(parsed)) return 0;
    core() = parsed;
    mixer_note_state_replaced();
    return 1;
}

void spu_snapshot_part_digests(SpuPartDigests* out) {
    if (!out) return;
    static uint8_t scratch[k_block_bytes];
    spu_snapshot_write(scratch);
    auto crc = [](const uint8_t* p, uint32_t n) { return crc32_update(0xFFFFFFFFu, p, n) ^ 0xFFFFFFFFu; };
    out->regs = crc(scratch, k_regs_end);
    out->voices = crc(scratch + k_regs_end, k_voices_end - k_regs_end);
    out->globals = crc(scratch + k_voices_end, k_block_bytes - k_voices_end);
}
}
