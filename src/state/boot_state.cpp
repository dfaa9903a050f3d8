// Machine snapshot writer, checker and loader (see boot_state.h for the format).
//
// One table, k_sections, lists the sections in the order they are written; the writer and both
// phases of the loader walk it, so the three cannot disagree on which sections exist. Sections
// owned by a module with a snapshot triple (devices, root counters, interrupts, cycle counter,
// instruction cache) go through that triple; the rest (CPU words, RAM, scratchpad, VRAM, SPU RAM,
// dirty-code bitmap) are memory blocks handled here. What this module lays out itself (the
// header, the section heads, the CPU words, the bitmap) is one walk each through the shared
// section cursor, so its writer, reader and sizes cannot disagree either.
//
// The loader's first phase builds a `Parsed` view of every section (stored payloads point into
// the caller's bytes, compressed ones are inflated into owned buffers) and checks it: lengths,
// presence of sections 1 to 15, and each module's acceptance, tried against the module and undone
// with a block the module wrote just before. Only then does the second phase apply the sections.
#include "state/boot_state.h"

#include <zlib.h>

#include <cassert>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_tables.h"
#include "core/snapshot_section.h"
#include "core/timers.h"
#include "diagnostics/crash_trace.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/mdec.h"
#include "gte/gte.h"
#include "platform/host_paths.h"
#include "sound_input/sio.h"
#include "sound_input/spu.h"
#include "state/savestate.h"

namespace {

constexpr uint32_t k_ram_bytes = 2u << 20;
constexpr uint32_t k_scratchpad_bytes = 1024;
constexpr uint32_t k_vram_w = 1024, k_vram_h = 512;
constexpr uint32_t k_vram_bytes = k_vram_w * k_vram_h * 2;
constexpr uint32_t k_vram_row_bytes = k_vram_w * 2;
constexpr size_t k_reason_piece = 96;
constexpr size_t k_sink_first_cap = 256u << 10;
constexpr size_t k_buffer_cap = 2u << 20, k_raw_buffer_cap = 5u << 20;

// ---- the parts this module lays out: one walk each through the section cursor ----

constexpr void header_walk(SectionCursor& c, boot_state_header& h) {
    c.field(h.magic), c.field(h.version), c.field(h.bios_checksum), c.field(h.entry_pc), c.field(h.codegen_hash);
    c.field(h.abi_tag), c.field(h.codegen_version), c.field(h.section_count), c.field(h.reserved);
}

// What precedes each section's payload.
struct SectionHead {
    uint32_t id;
    uint32_t flag;    // 0 stored, 1 compressed
    uint64_t length;  // of the payload as it lies in the file
};

constexpr void head_walk(SectionCursor& c, SectionHead& h) { c.field(h.id), c.field(h.flag), c.field(h.length); }

// A compressed payload opens with the section's inflated length; the zlib stream follows.
constexpr void raw_length_walk(SectionCursor& c, uint32_t& raw_len) { c.field(raw_len); }

// The CPU section: the context's registers, the GTE's included, without its host-side fields.
constexpr void cpu_walk(SectionCursor& c, CPUState& ctx) {
    c.field(ctx.gpr), c.field(ctx.pc), c.field(ctx.hi), c.field(ctx.lo);
    c.field(ctx.cop0), c.field(ctx.gte_data), c.field(ctx.gte_ctrl);
}

// The dirty-code bitmap's words.
void bitmap_walk(SectionCursor& c, std::vector<uint32_t>& words) { c.fields(words.data(), words.size()); }

// The size of a part that walk lays out for a T.
template <typename T, typename Walk> constexpr uint32_t part_bytes(Walk walk) {
    T v{};
    return section_bytes([&](SectionCursor& c) { walk(c, v); });
}
static_assert(part_bytes<boot_state_header>(header_walk) == BOOT_STATE_HEADER_BYTES);
static_assert(part_bytes<SectionHead>(head_walk) == BOOT_STATE_SECTION_HEAD_BYTES);
static_assert(part_bytes<CPUState>(cpu_walk) == BOOT_STATE_CPU_BYTES);
constexpr uint32_t k_raw_length_bytes = part_bytes<uint32_t>(raw_length_walk);

// A module that saves itself: size, write into a buffer, read back (1 accepted, 0 refused with
// the module unchanged).
struct ModuleTriple {
    uint32_t (*bytes)();
    void (*write)(void* buf);
    int (*read)(const void* buf, uint32_t size);
};

enum class Kind { Cpu, Ram, Scratchpad, Vram, SpuRam, DirtyRam, Module };

struct SectionDesc {
    uint32_t id;
    Kind kind;
    bool required;
    ModuleTriple module;  // Kind::Module only
};

const SectionDesc k_sections[] = {
    {BS_SEC_CPU, Kind::Cpu, true, {}},
    {BS_SEC_RAM, Kind::Ram, true, {}},
    {BS_SEC_SCRATCHPAD, Kind::Scratchpad, true, {}},
    {BS_SEC_INTERRUPTS, Kind::Module, true,
     {interrupts_snapshot_bytes, interrupts_snapshot_write, interrupts_snapshot_read}},
    {BS_SEC_TIMERS, Kind::Module, true, {timers_snapshot_bytes, timers_snapshot_write, timers_snapshot_read}},
    {BS_SEC_CYCLES, Kind::Module, true,
     {psx_cycles_snapshot_bytes, psx_cycles_snapshot_write, psx_cycles_snapshot_read}},
    {BS_SEC_GPU, Kind::Module, true, {gpu_snapshot_bytes, gpu_snapshot_write, gpu_snapshot_read}},
    {BS_SEC_VRAM, Kind::Vram, true, {}},
    {BS_SEC_SPU, Kind::Module, true,
     {spu_snapshot_bytes, [](void* b) { spu_snapshot_write(b); }, spu_snapshot_read}},
    {BS_SEC_SPU_RAM, Kind::SpuRam, true, {}},
    {BS_SEC_CDROM, Kind::Module, true, {cdrom_snapshot_bytes, cdrom_snapshot_write, cdrom_snapshot_read}},
    {BS_SEC_DMA, Kind::Module, true, {dma_snapshot_bytes, dma_snapshot_write, dma_snapshot_read}},
    {BS_SEC_SIO, Kind::Module, true,
     {sio_snapshot_bytes, [](void* b) { sio_snapshot_write(static_cast<uint8_t*>(b)); },
      [](const void* b, uint32_t n) { return sio_snapshot_read(static_cast<const uint8_t*>(b), n); }}},
    {BS_SEC_MDEC, Kind::Module, true, {mdec_snapshot_bytes, mdec_snapshot_write, mdec_snapshot_read}},
    {BS_SEC_ICACHE, Kind::Module, false,
     {psx_icache_snapshot_bytes, psx_icache_snapshot_write, psx_icache_snapshot_read}},
    {BS_SEC_DIRTY_RAM, Kind::DirtyRam, true, {}},
};
static_assert(sizeof k_sections / sizeof k_sections[0] == BOOT_STATE_SECTION_COUNT);

// ---- process-wide state: the VRAM mirror of raw snapshots and the game-start capture ----
uint16_t* s_vram_mirror = nullptr;  // allocated at first use, 1 MiB
int s_vram_mirror_valid = 0;
uint32_t s_last_vram_dirty_rows = 0;
int s_last_vram_incremental = 0;
char s_capture_path[512] = {};
uint32_t s_capture_checksum = 0, s_capture_entry_pc = 0;

uint16_t* vram_mirror() {
    if (!s_vram_mirror) s_vram_mirror = static_cast<uint16_t*>(std::calloc(k_vram_w * k_vram_h, 2));
    return s_vram_mirror;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// ---- writing ----

// Appends bytes to the sink; 1 when all of them were taken.
int bs_write(boot_state_sink* sink, const void* data, size_t n) {
    if (n == 0) return 1;
    if (sink->file) return sink->file->write(data, n) ? 1 : 0;
    if (n > SIZE_MAX - sink->len) return 0;
    if (sink->len + n > sink->cap) {
        size_t cap = sink->cap ? sink->cap : k_sink_first_cap / 2;
        do {
            if (cap > SIZE_MAX / 2) return 0;
            cap *= 2;
        } while (sink->len + n > cap);
        void* grown = std::realloc(sink->buf, cap);
        if (!grown) return 0;
        sink->buf = static_cast<uint8_t*>(grown);
        sink->cap = cap;
    }
    std::memcpy(sink->buf + sink->len, data, n);
    sink->len += n;
    return 1;
}

int write_head(boot_state_sink* sink, uint32_t id, uint32_t compressed, uint64_t length) {
    uint8_t head[BOOT_STATE_SECTION_HEAD_BYTES];
    SectionHead h{id, compressed, length};
    SectionCursor c = SectionCursor::writer(head, sizeof head);
    head_walk(c, h);
    return bs_write(sink, head, sizeof head);
}

int write_section(boot_state_sink* sink, uint32_t id, const void* data, size_t length) {
    if (!sink->raw && length >= BOOT_STATE_COMPRESS_MIN && length <= 0xFFFFFFFFu) {
        const uLong bound = compressBound(uLong(length));
        const uint32_t pre = k_raw_length_bytes;
        std::unique_ptr<uint8_t, decltype(&std::free)> z(static_cast<uint8_t*>(std::malloc(bound + pre)), std::free);
        uLongf zlen = bound;
        if (z && compress2(z.get() + pre, &zlen, static_cast<const Bytef*>(data), uLong(length), 1) == Z_OK) {
            uint32_t raw_len = uint32_t(length);
            SectionCursor c = SectionCursor::writer(z.get(), pre);
            raw_length_walk(c, raw_len);
            return write_head(sink, id, 1, uint64_t(zlen) + pre) && bs_write(sink, z.get(), zlen + pre);
        }
    }
    return write_head(sink, id, 0, length) && bs_write(sink, data, length);
}

int write_module_section(boot_state_sink* sink, uint32_t id, const ModuleTriple& m) {
    const uint32_t n = m.bytes();
    std::unique_ptr<uint8_t, decltype(&std::free)> buf(static_cast<uint8_t*>(std::calloc(n ? n : 1, 1)), std::free);
    if (!buf) return 0;
    if (n) m.write(buf.get());
    return write_section(sink, id, buf.get(), n);
}

int write_cpu(boot_state_sink* sink, CPUState* ctx) {
    uint8_t buf[BOOT_STATE_CPU_BYTES];
    SectionCursor c = SectionCursor::writer(buf, sizeof buf);
    cpu_walk(c, *ctx);
    return write_section(sink, BS_SEC_CPU, buf, sizeof buf);
}

int write_dirty_ram(boot_state_sink* sink) {
    std::vector<uint32_t> words(dirty_ram_get_bitmap_word_count());
    for (uint32_t i = 0; i < words.size(); ++i) words[i] = dirty_ram_get_bitmap_word(i);
    std::vector<uint8_t> buf(section_bytes([&](SectionCursor& c) { bitmap_walk(c, words); }));
    SectionCursor c = SectionCursor::writer(buf.data(), buf.size());
    bitmap_walk(c, words);
    return write_section(sink, BS_SEC_DIRTY_RAM, buf.data(), buf.size());
}

// Raw snapshots with dirty-row tracking on keep a mirror of VRAM and copy only the rows drawn
// since the previous snapshot; everything else reads the whole VRAM through the backend.
int write_vram(boot_state_sink* sink) {
    if (!sink->raw || !gpu_vram_dirty_tracking()) {
        std::vector<uint16_t> vram(k_vram_w * k_vram_h);
        gr_vram_transfer_out(0, 0, k_vram_w, k_vram_h, vram.data());
        s_last_vram_dirty_rows = k_vram_h;
        s_last_vram_incremental = 0;
        return write_section(sink, BS_SEC_VRAM, vram.data(), k_vram_bytes);
    }
    uint16_t* mirror = vram_mirror();
    if (!mirror) return 0;
    const uint16_t* cpu_vram = gpu_get_vram();
    const uint32_t n = gpu_vram_dirty_row_count();
    s_last_vram_dirty_rows = n;
    if (!cpu_vram) {
        gr_vram_transfer_out(0, 0, k_vram_w, k_vram_h, mirror);
        s_last_vram_dirty_rows = k_vram_h;
        s_last_vram_incremental = 0;
    } else if (!s_vram_mirror_valid || n > k_vram_h - 1) {
        std::memcpy(mirror, cpu_vram, k_vram_bytes);
        s_last_vram_incremental = 0;
    } else {
        const uint64_t* mask = gpu_vram_dirty_mask();
        for (uint32_t r = 0; r < k_vram_h; ++r)
            if ((mask[r / 64] >> (r % 64)) & 1)
                std::memcpy(mirror + r * k_vram_w, cpu_vram + r * k_vram_w, k_vram_row_bytes);
        s_last_vram_incremental = 1;
    }
    s_vram_mirror_valid = 1;
    if (cpu_vram && gpu_vram_dirty_verify_enabled()) {
        std::vector<uint16_t> now(k_vram_w * k_vram_h);
        gr_vram_transfer_out(0, 0, k_vram_w, k_vram_h, now.data());
        if (std::memcmp(now.data(), mirror, k_vram_bytes) != 0) {
            std::fprintf(stderr, "vantrelix: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n", n,
                         s_last_vram_incremental);
            std::memcpy(mirror, now.data(), k_vram_bytes);
            s_last_vram_dirty_rows = k_vram_h;
            s_last_vram_incremental = 0;
        }
    }
    gpu_vram_dirty_clear();
    return write_section(sink, BS_SEC_VRAM, mirror, k_vram_bytes);
}

int write_one(boot_state_sink* sink, const SectionDesc& d, CPUState* ctx) {
    switch (d.kind) {
    case Kind::Cpu: return write_cpu(sink, ctx);
    case Kind::Ram: {
        const uint8_t* ram = memory_get_ram_ptr();
        return ram && write_section(sink, d.id, ram, k_ram_bytes);
    }
    case Kind::Scratchpad: {
        const uint8_t* sp = memory_get_scratchpad_ptr();
        return sp && write_section(sink, d.id, sp, k_scratchpad_bytes);
    }
    case Kind::Vram: return write_vram(sink);
    case Kind::SpuRam: {
        const uint32_t n = spu_get_ram_bytes();
        const uint8_t* ram = spu_get_ram_ptr();
        if (!ram && n) return 0;
        return write_section(sink, d.id, ram, n);
    }
    case Kind::DirtyRam: return write_dirty_ram(sink);
    case Kind::Module: return write_module_section(sink, d.id, d.module);
    }
    return 0;
}

int save_buffer(CPUState* ctx, uint32_t checksum, uint32_t entry, uint8_t** out, size_t* out_len, int raw) {
    if (!out || !out_len) return 0;
    *out = nullptr;
    *out_len = 0;
    const size_t cap = raw ? k_raw_buffer_cap : k_buffer_cap;
    boot_state_sink sink{nullptr, static_cast<uint8_t*>(std::malloc(cap)), 0, cap, raw};
    if (!sink.buf) return 0;
    if (!boot_state_save_to(&sink, ctx, checksum, entry)) {
        std::free(sink.buf);
        return 0;
    }
    *out = sink.buf;
    *out_len = sink.len;
    return 1;
}

// ---- loading ----

struct ParsedSection {
    const uint8_t* data = nullptr;
    uint32_t len = 0;
    bool present = false;
};

struct Parsed {
    ParsedSection sec[BOOT_STATE_SECTION_COUNT + 1];  // by id
    std::vector<std::unique_ptr<uint8_t[]>> inflated;
    double inflate_ms = 0;
};

// Walks and inflates every section; 0 on any malformed section. Unknown ids are skipped.
int parse_sections(const uint8_t* data, size_t len, uint32_t count, Parsed& p) {
    size_t off = BOOT_STATE_HEADER_BYTES;
    for (uint32_t i = 0; i < count; ++i) {
        if (len - off < BOOT_STATE_SECTION_HEAD_BYTES) return 0;
        SectionHead head{};
        SectionCursor c = SectionCursor::reader(data + off, BOOT_STATE_SECTION_HEAD_BYTES);
        head_walk(c, head);
        const uint32_t id = head.id, flag = head.flag;
        const uint64_t length = head.length;
        off += BOOT_STATE_SECTION_HEAD_BYTES;
        if (length > BOOT_STATE_MAX_BYTES || length > len - off) return 0;
        const uint8_t* payload = data + off;
        off += size_t(length);
        ParsedSection s;
        if (flag == 1) {
            if (length < k_raw_length_bytes) return 0;
            uint32_t raw_len = 0;
            SectionCursor pre = SectionCursor::reader(payload, k_raw_length_bytes);
            raw_length_walk(pre, raw_len);
            if (raw_len < 1 || raw_len > BOOT_STATE_MAX_BYTES) return 0;
            const auto t0 = std::chrono::steady_clock::now();
            std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[raw_len]);
            if (!buf) return 0;
            uLongf out_len = raw_len;
            const uint8_t* stream = payload + k_raw_length_bytes;
            if (uncompress(buf.get(), &out_len, stream, uLong(length - k_raw_length_bytes)) != Z_OK || out_len != raw_len)
                return 0;
            p.inflate_ms += ms_since(t0);
            s = {buf.get(), raw_len, true};
            p.inflated.push_back(std::move(buf));
        } else if (flag == 0) {
            s = {payload, uint32_t(length), true};
        } else {
            return 0;
        }
        if (id >= 1 && id <= BOOT_STATE_SECTION_COUNT) p.sec[id] = s;
    }
    return 1;
}

// A module's own acceptance of its block, tried and then undone with a block the module wrote
// just before, so the check leaves the machine as it was.
bool module_accepts(const ModuleTriple& m, const ParsedSection& s) {
    const uint32_t n = m.bytes();
    std::vector<uint8_t> keep(n ? n : 1);
    if (n) m.write(keep.data());
    if (!m.read(s.data, s.len)) return false;
    if (!m.read(keep.data(), n)) psx_fatal_halt("savestate: a device refused its own snapshot block");
    return true;
}

bool section_ok(const SectionDesc& d, const ParsedSection& s) {
    switch (d.kind) {
    case Kind::Cpu: return s.len == BOOT_STATE_CPU_BYTES;
    case Kind::Ram: return s.len == k_ram_bytes && memory_get_ram_ptr();
    case Kind::Scratchpad: return s.len == k_scratchpad_bytes && memory_get_scratchpad_ptr();
    case Kind::Vram: return s.len == k_vram_bytes;
    case Kind::SpuRam: return s.len == spu_get_ram_bytes() && (s.len == 0 || spu_get_ram_ptr());
    case Kind::DirtyRam: return s.len % 4 == 0;
    case Kind::Module: return module_accepts(d.module, s);
    }
    return false;
}

struct ApplyTimes {
    double ram = 0, vram = 0, spuram = 0, other = 0;
};

void apply_vram(const ParsedSection& s) {
    std::vector<uint16_t> px(k_vram_w * k_vram_h);  // aligned copy: stored payloads may be unaligned
    std::memcpy(px.data(), s.data, k_vram_bytes);
    gr_vram_transfer_in(0, 0, k_vram_w, k_vram_h, px.data());
    uint16_t* mirror = gpu_vram_dirty_tracking() ? vram_mirror() : nullptr;
    if (mirror) {
        std::memcpy(mirror, px.data(), k_vram_bytes);
        s_vram_mirror_valid = 1;
        gpu_vram_dirty_clear();
    } else {
        s_vram_mirror_valid = 0;
    }
}

// Applies one checked section. Does not return when a module refuses what it accepted a moment
// ago: the machine is then partly restored and must not run on.
void apply_one(const SectionDesc& d, const ParsedSection& s, CPUState* ctx, ApplyTimes& t) {
    // Checked: its length is the one its kind needs (a module's block was accepted by the module).
    assert(d.kind == Kind::Module || section_ok(d, s));
    const auto t0 = std::chrono::steady_clock::now();
    double* bucket = &t.other;
    switch (d.kind) {
    case Kind::Cpu: {
        SectionCursor c = SectionCursor::reader(s.data, s.len);
        cpu_walk(c, *ctx);
        assert(c.complete());
        gte_canonicalize_cpu_state(ctx);
        break;
    }
    case Kind::Ram:
        std::memcpy(memory_get_ram_ptr(), s.data, k_ram_bytes);
        psx_kernel_bless_note_range(0, k_ram_bytes);
        bucket = &t.ram;
        break;
    case Kind::Scratchpad: std::memcpy(memory_get_scratchpad_ptr(), s.data, k_scratchpad_bytes); break;
    case Kind::Vram:
        apply_vram(s);
        bucket = &t.vram;
        break;
    case Kind::SpuRam:
        if (s.len) std::memcpy(spu_get_ram_ptr(), s.data, s.len);
        bucket = &t.spuram;
        break;
    case Kind::DirtyRam: {
        std::vector<uint32_t> words(s.len / sizeof(uint32_t));
        SectionCursor c = SectionCursor::reader(s.data, s.len);
        bitmap_walk(c, words);
        assert(c.complete());
        dirty_ram_set_bitmap_words(words.data(), uint32_t(words.size()));
        break;
    }
    case Kind::Module:
        if (!d.module.read(s.data, s.len)) {
            char reason[96];
            std::snprintf(reason, sizeof reason, "savestate: section %u refused while applying a checked snapshot",
                          d.id);
            psx_fatal_halt(reason);
        }
        break;
    }
    *bucket += ms_since(t0);
}

struct ReasonText {
    char* buf;
    size_t size;
    size_t len = 0;
    bool any = false;

    void add(const char* fmt, uint32_t found, uint32_t want, uint32_t want_hi = 0) {
        any = true;
        if (!buf || size == 0) return;
        char piece[k_reason_piece];
        std::snprintf(piece, sizeof piece, fmt, found, want, want_hi);
        if (len > 0 && len + 1 < size) buf[len++] = ',';
        for (const char* c = piece; *c && len + 1 < size; ++c) buf[len++] = *c;
        buf[len] = '\0';
    }
};

}  // namespace

extern "C" {

int boot_state_save_to(boot_state_sink* sink, CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc) {
    if (!sink || !ctx) return 0;
    // Every section must describe the same cycle: charge the batch and bring the devices up to it.
    // A load marks the devices synchronised at the saved count, so anything they still owed would
    // be lost.
    psx_cyc_batch_flush();
    psx_devices_mmio_sync();

    uint8_t head[BOOT_STATE_HEADER_BYTES];
    boot_state_header h{BOOT_STATE_MAGIC,   BOOT_STATE_VERSION,         bios_checksum,
                        entry_pc,           k_psx_codegen_hash,         BOOT_STATE_ABI_TAG,
                        BOOT_STATE_CODEGEN_VERSION, BOOT_STATE_SECTION_COUNT, 0};
    SectionCursor c = SectionCursor::writer(head, sizeof head);
    header_walk(c, h);
    if (!bs_write(sink, head, sizeof head)) return 0;
    for (const SectionDesc& d : k_sections)
        if (!write_one(sink, d, ctx)) return 0;
    return 1;
}

int boot_state_save(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, const char* path, char* why,
                    size_t why_size) {
    if (why && why_size) why[0] = '\0';
    if (!path || !ctx) return 0;
    vx::platform::AtomicFile file;
    boot_state_sink sink{&file, nullptr, 0, 0, 0};
    bool ok = file.open(path);
    if (ok && !boot_state_save_to(&sink, ctx, bios_checksum, entry_pc)) {
        file.abort();
        ok = false;
    }
    ok = ok && file.commit();
    if (!ok && why && why_size) {
        file.describe_failure(why, why_size);
        // Not the file: a section the machine could not hand over.
        if (!why[0]) std::snprintf(why, why_size, "a snapshot section could not be built");
    }
    return ok ? 1 : 0;
}

int boot_state_save_buffer(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out,
                           size_t* out_len) {
    return save_buffer(ctx, bios_checksum, entry_pc, out, out_len, 0);
}

int boot_state_save_buffer_raw(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out,
                               size_t* out_len) {
    return save_buffer(ctx, bios_checksum, entry_pc, out, out_len, 1);
}

int boot_state_write_section(boot_state_sink* sink, uint32_t id, const void* data, size_t length) {
    return sink ? write_section(sink, id, data, length) : 0;
}

int boot_state_parse_header(const uint8_t* data, size_t len, boot_state_header* out) {
    boot_state_header h{};
    const bool ok = data && len >= BOOT_STATE_HEADER_BYTES;
    if (ok) {
        SectionCursor c = SectionCursor::reader(data, BOOT_STATE_HEADER_BYTES);
        header_walk(c, h);
    }
    if (out) *out = h;
    return ok ? 1 : 0;
}

int boot_state_check_buffer(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc, char* reason,
                            size_t reason_size) {
    if (reason && reason_size) reason[0] = '\0';
    ReasonText r{reason, reason_size};
    auto plain = [&](const char* text) {
        if (reason && reason_size) std::snprintf(reason, reason_size, "%s", text);
        return 0;
    };
    if (!data || len < BOOT_STATE_HEADER_BYTES) return plain("missing_or_truncated");
    if (len > BOOT_STATE_MAX_BYTES) return plain("too_large");
    boot_state_header h;
    boot_state_parse_header(data, len, &h);
    if (h.magic != BOOT_STATE_MAGIC) r.add("magic=%08X(want %08X)", h.magic, BOOT_STATE_MAGIC);
    if (h.version < BOOT_STATE_VERSION || h.version > BOOT_STATE_VERSION)
        r.add("version=%u(want %u..%u)", h.version, BOOT_STATE_VERSION, BOOT_STATE_VERSION);
    if (h.bios_checksum != bios_checksum) r.add("bios=%08X(want %08X)", h.bios_checksum, bios_checksum);
    if (h.entry_pc != entry_pc) r.add("entry=%08X(want %08X)", h.entry_pc, entry_pc);
    if (h.codegen_hash != k_psx_codegen_hash) r.add("codegen_hash=%08X(want %08X)", h.codegen_hash, k_psx_codegen_hash);
    if (h.abi_tag != BOOT_STATE_ABI_TAG) r.add("abi_tag=%d(want %d)", h.abi_tag, BOOT_STATE_ABI_TAG);
    if (h.codegen_version != BOOT_STATE_CODEGEN_VERSION)
        r.add("codegen_ver=%u(want %u)", h.codegen_version, BOOT_STATE_CODEGEN_VERSION);
    return r.any ? 0 : 1;
}

int boot_state_load_buffer(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                           CPUState* ctx) {
    return boot_state_load_resumable(data, len, bios_checksum, entry_pc, ctx, nullptr, nullptr) == BOOT_STATE_LOADED;
}

namespace {

// Why the last refused load was refused. `static`, as the unnamed namespace alone does not keep a
// name inside extern "C" out of the object's exports.
static char s_last_refusal[256];

// Reports and remembers why a load is refused.
[[gnu::format(printf, 1, 2)]] int refuse_load(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_last_refusal, sizeof s_last_refusal, format, args);
    va_end(args);
    std::fprintf(stderr, "boot_state: reject — %s\n", s_last_refusal);
    return BOOT_STATE_LOAD_FAILED;
}

}  // namespace

const char* boot_state_last_refusal(void) { return s_last_refusal; }

int boot_state_load_resumable(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                              CPUState* ctx, int (*resume_ok)(uint32_t pc), uint32_t* bad_pc) {
    const auto t0 = std::chrono::steady_clock::now();
    s_last_refusal[0] = '\0';
    char reason[256];
    if (!boot_state_check_buffer(data, len, bios_checksum, entry_pc, reason, sizeof reason))
        return refuse_load("%s", reason[0] ? reason : "unknown");
    if (!ctx) return refuse_load("no CPU state to restore into");

    // Phase 1: read, inflate and check everything; nothing of the machine changes.
    Parsed p;
    boot_state_header h;
    boot_state_parse_header(data, len, &h);
    if (!parse_sections(data, len, h.section_count, p)) return refuse_load("malformed section");
    for (const SectionDesc& d : k_sections) {
        const ParsedSection& s = p.sec[d.id];
        if (!s.present) {
            if (!d.required) continue;
            return refuse_load("section %u missing", d.id);
        }
        if (!section_ok(d, s)) return refuse_load("section %u refused (%u bytes)", d.id, s.len);
    }
    if (resume_ok) {
        CPUState saved{};
        SectionCursor c = SectionCursor::reader(p.sec[BS_SEC_CPU].data, p.sec[BS_SEC_CPU].len);
        cpu_walk(c, saved);
        const uint32_t pc = saved.pc;
        if (!resume_ok(pc)) {
            if (bad_pc) *bad_pc = pc;
            return BOOT_STATE_BAD_RESUME_PC;
        }
    }

    // Phase 2: apply, in the order the sections are written.
    ApplyTimes t;
    for (const SectionDesc& d : k_sections)
        if (p.sec[d.id].present) apply_one(d, p.sec[d.id], ctx, t);
    overlay_watch_invalidate_after_ram_restore();
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 p.inflate_ms, t.ram, t.vram, t.spuram, t.other, ms_since(t0), len);
    return BOOT_STATE_LOADED;
}

int boot_state_read_whole(const char* path, size_t min, size_t max, uint8_t** out, size_t* out_len, long* size) {
    if (size) *size = -1;
    if (!out || !out_len) return 0;
    *out = nullptr;
    *out_len = 0;
    if (!path) return 0;
    const vx::platform::FileRead r = vx::platform::read_regular_file(path, max);
    if (r.status != vx::platform::ReadStatus::ok) return 0;
    if (size) *size = long(r.size);
    if (r.truncated || r.bytes.size() < min || r.bytes.size() != r.size) return 0;
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(r.bytes.empty() ? 1 : r.bytes.size()));
    if (!buf) return 0;
    if (!r.bytes.empty()) std::memcpy(buf, r.bytes.data(), r.bytes.size());
    *out = buf;
    *out_len = r.bytes.size();
    return 1;
}

int boot_state_read_file(const char* path, uint8_t** out, size_t* out_len) {
    long size = -1;
    if (boot_state_read_whole(path, BOOT_STATE_HEADER_BYTES, BOOT_STATE_MAX_BYTES, out, out_len, &size)) return 1;
    if (size < 0) std::fprintf(stderr, "boot_state: reject — missing %s\n", path ? path : "(null)");
    else if (size < long(BOOT_STATE_HEADER_BYTES) || size > long(BOOT_STATE_MAX_BYTES))
        std::fprintf(stderr, "boot_state: reject — bad size %ld for %s\n", size, path);
    return 0;
}

int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* ctx) {
    uint8_t* buf = nullptr;
    size_t len = 0;
    if (!boot_state_read_file(path, &buf, &len)) return 0;
    const int ok = boot_state_load_buffer(buf, len, bios_checksum, entry_pc, ctx);
    std::free(buf);
    return ok;
}

uint32_t boot_state_last_vram_dirty_rows(void) { return s_last_vram_dirty_rows; }
int boot_state_last_vram_incremental(void) { return s_last_vram_incremental; }

void boot_state_vram_mirror_reset(void) {
    s_vram_mirror_valid = 0;
    s_last_vram_dirty_rows = k_vram_h;
    s_last_vram_incremental = 0;
}

void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc) {
    std::snprintf(s_capture_path, sizeof s_capture_path, "%s", path ? path : "");
    s_capture_checksum = bios_checksum;
    s_capture_entry_pc = entry_pc;
    savestate_install_machine_hooks();
}

void boot_state_trigger_capture(CPUState* ctx) {
    if (!s_capture_path[0]) return;
    boot_state_save(ctx, s_capture_checksum, s_capture_entry_pc, s_capture_path);
    s_capture_path[0] = '\0';
}
}
