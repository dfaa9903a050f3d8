// State digests (see psx_netplay_rb.h).
//
// Device sections are written into process-wide scratch buffers that grow to the largest size
// seen and never shrink, so the per-frame digests of the self-check allocate nothing after the
// first frame.
#include "state/psx_netplay_rb.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_inline.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "platform/crc32.h"
#include "sound_input/sio.h"
#include "sound_input/spu.h"
#include "state/state_env.h"

// Hashes the machine part by part. A device part is written by its own snapshot call into a
// scratch buffer through take and hashed there, while RAM, scratchpad, VRAM and SPU RAM are hashed
// in place. Combined digests are CRCs over the part CRCs in a fixed order, so a changed order or
// integer width changes every value derived from it. The scratch buffers are shared state without
// a lock, so digests must not be taken from two threads at once.
static_assert(std::endian::native == std::endian::little, "digests hash host words as little-endian bytes");

namespace {

constexpr uint32_t k_ram_bytes = 2u << 20, k_scratchpad_bytes = 1024;

// A running CRC-32: start, feed ranges, finish.
struct Crc {
    // The register starts with all bits set and done() inverts it, so a Crc that was fed nothing
    // ends as 0.
    uint32_t reg = 0xFFFFFFFFu;
    Crc& add(const void* p, size_t n) {
        // A null pointer or an empty range leaves the register as it was, so a missing range is
        // skipped and not marked in the result.
        if (p && n) reg = crc32_update(reg, p, n);
        return *this;
    }
    // Hashes as many bytes as the type has, so widening a field from 32 to 64 bits changes the
    // digest even if its value stays the same.
    template <typename T> Crc& add_int(T v) { return add(&v, sizeof v); }
    uint32_t done() const { return ~reg; }
};

// Scratch buffers: CD-ROM, GPU, shared (SPU, MDEC, DMA, SIO fallback), SIO digest, SIO parts.
std::vector<uint8_t> s_cd_buf, s_gpu_buf, s_shared_buf, s_sio_buf, s_sio_parts_buf;

// Writes a section into `buf`; returns its size, 0 when empty or the buffer cannot grow.
uint32_t take(std::vector<uint8_t>& buf, uint32_t (*bytes)(), void (*write)(void*)) {
    const uint32_t n = bytes();
    if (!n) return 0;
    // The buffer may be longer than this section and hold older bytes behind it, so callers must
    // use the returned size and not buf.size().
    if (buf.size() < n) {
        try {
            buf.resize(n);
        } catch (...) {
            // Catching here keeps an allocation failure from leaving through the extern "C"
            // digests.
            return 0;
        }
    }
    write(buf.data());
    return n;
}

uint32_t section_crc(std::vector<uint8_t>& buf, uint32_t (*bytes)(), void (*write)(void*)) {
    const uint32_t n = take(buf, bytes, write);
    return n ? crc32_compute(buf.data(), n) : 0;
}

void write_sio(void* b) { sio_snapshot_write(static_cast<uint8_t*>(b)); }
void write_spu(void* b) { spu_snapshot_write(b); }

int spu_regs_only(void) {
    static int s = -1;
    if (s < 0) {
        const char* v = vx::state::env_text("PSX_RB_SPU_DIG_REGS_ONLY");
        // Only the exact text "1" counts. The result is kept from the first call on, so a later
        // change of the variable has no effect.
        s = v && std::strcmp(v, "1") == 0;
        if (s)
            std::fprintf(stderr,
                         "vantrelix: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n");
    }
    return s;
}

uint32_t crc_of_words(std::initializer_list<uint32_t> words) {
    Crc c;
    for (uint32_t w : words) c.add_int(w);
    return c.done();
}

}  // namespace

extern "C" {

void netplay_core_digest_parts(const CPUState* ctx, netplay_core_digest_rec* out) {
    // Cleared before the context is checked, so a null context leaves zeros and not old values.
    if (out) *out = {};
    if (!ctx || !out) return;
    // The PC is part of this digest; a caller that wants it left out must pass a copy with pc
    // cleared.
    out->cpu = Crc()
                   .add(ctx->gpr, sizeof ctx->gpr)
                   .add_int(ctx->pc)
                   .add_int(ctx->hi)
                   .add_int(ctx->lo)
                   .add(&ctx->cop0[PSX_COP0_SR], 3 * sizeof(uint32_t))
                   .add(ctx->gte_data, sizeof ctx->gte_data)
                   .add(ctx->gte_ctrl, sizeof ctx->gte_ctrl)
                   .done();
    out->clk = Crc()
                   .add_int(psx_cycle_count)
                   .add_int(i_stat)
                   .add_int(i_mask)
                   .add_int(interrupts_get_cycles_since_vblank())
                   .add(g_psx_icache_tv, sizeof g_psx_icache_tv)
                   .done();
    uint8_t tim[48];
    // Written only if the section has exactly the size of the local array, which a larger one
    // would overrun; otherwise `tim` stays 0.
    if (timers_snapshot_bytes() == sizeof tim) {
        timers_snapshot_write(tim);
        out->tim = crc32_compute(tim, sizeof tim);
    }
    const uint8_t* ram = memory_get_ram_ptr();
    out->ram = ram ? crc32_compute(ram, k_ram_bytes) : 0;
    Crc dirty;
    for (uint32_t i = 0, n = dirty_ram_get_bitmap_word_count(); i < n; ++i) dirty.add_int(dirty_ram_get_bitmap_word(i));
    out->dirty = dirty.done();
    out->core = crc_of_words({out->cpu, out->clk, out->tim, out->ram, out->dirty});
}

uint32_t netplay_core_digest(const CPUState* ctx) {
    if (!ctx) return 0;
    netplay_core_digest_rec r;
    netplay_core_digest_parts(ctx, &r);
    return r.core;
}

uint32_t netplay_master_digest(const CPUState* ctx) {
    if (!ctx) return 0;
    return crc_of_words({netplay_core_digest(ctx), netplay_cdrom_digest()});
}

uint32_t netplay_av_digest(void) {
    Crc c;
    if (const uint32_t n = take(s_gpu_buf, gpu_snapshot_bytes, gpu_snapshot_write)) c.add(s_gpu_buf.data(), n);
    if (const uint16_t* vram = gpu_get_vram()) c.add(vram, gpu_get_vram_bytes());
    return c.done();
}

uint32_t netplay_spu_regs_digest(void) { return section_crc(s_shared_buf, spu_snapshot_bytes, write_spu); }

uint32_t netplay_spu_digest(void) {
    if (!spu_snapshot_bytes()) return 0;
    Crc c;
    // Feeds the section's finished CRC as four bytes, so the shared buffer is free again before
    // the RAM is hashed in place.
    c.add_int(netplay_spu_regs_digest());
    if (!spu_regs_only()) c.add(spu_get_ram_ptr(), spu_get_ram_bytes());
    return c.done();
}

uint32_t netplay_mdec_digest(void) { return section_crc(s_shared_buf, mdec_snapshot_bytes, mdec_snapshot_write); }
uint32_t netplay_aux_digest(void) { return crc_of_words({netplay_spu_digest(), netplay_mdec_digest()}); }
uint32_t netplay_cdrom_digest(void) { return section_crc(s_cd_buf, cdrom_snapshot_bytes, cdrom_snapshot_write); }

uint32_t netplay_spad_digest(void) {
    const uint8_t* sp = memory_get_scratchpad_ptr();
    return sp ? crc32_compute(sp, k_scratchpad_bytes) : 0;
}

uint32_t netplay_dma_digest(void) { return section_crc(s_shared_buf, dma_snapshot_bytes, dma_snapshot_write); }

uint32_t netplay_sio_digest(void) {
    const uint32_t n = take(s_sio_buf, sio_snapshot_bytes, write_sio);
    if (!n) return 0;
    uint32_t e[5];
    sio_snapshot_section_ends(e);
    // The ends are running offsets. With ends 10, 20, 30, 40, 50 and a size of 50, the first 40
    // bytes are hashed; if the last end is not the size, the whole section is.
    const uint32_t len = (n == e[4] && e[3] <= n) ? e[3] : n;
    return crc32_compute(s_sio_buf.data(), len);
}

uint32_t netplay_sio_digest_parts(uint32_t out[5]) {
    if (!out) return sio_snapshot_bytes();
    for (int i = 0; i < 5; ++i) out[i] = 0;
    const uint32_t n = take(s_sio_parts_buf, sio_snapshot_bytes, write_sio);
    uint32_t e[5];
    sio_snapshot_section_ends(e);
    // Ends that fall back would make `e[i] - start` wrap round to a huge length, so the outputs
    // stay 0 unless the ends rise up to exactly the section's size.
    if (!n || n != e[4] || e[0] > e[1] || e[1] > e[2] || e[2] > e[3] || e[3] > e[4]) return n;
    uint32_t start = 0;
    for (int i = 0; i < 5; ++i) {
        out[i] = crc32_compute(s_sio_parts_buf.data() + start, e[i] - start);
        start = e[i];
    }
    return n;
}

uint32_t netplay_baseline_ext_digest(void) {
    return crc_of_words({netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(),
                         netplay_sio_digest()});
}
}
