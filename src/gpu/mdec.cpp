// The MDEC device: one record holding the command being collected, the parameter and output
// buffers, the tables and the output flags. Words arrive from register 0 or DMA channel 0; a
// command runs at once, whole, when its last parameter halfword is in (the decode arithmetic is
// gpu/mdec_core). Its output then waits in the output buffer while DMA channel 1 or register 0
// reads it, and no new input is taken until it is drained: that, and the DMA unit's pacing of 1
// cycle per input word and 14 per output word, is all the timing the device has.
//
// The snapshot section is one field list walked for writing, sizing and reading; a read checks
// every count and position against the section and the buffers before it stores anything.
#include "gpu/mdec.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "core/psx_inline.h"
#include "core/snapshot_section.h"
#include "gpu/mdec_core.h"

extern "C" {
uint32_t g_mdec_decode_count = 0;
uint64_t mdec_last_color_decode_cycle = uint64_t(-1000);  // never
}

namespace {

using vx_mdec::Path;
using vx_mdec::PixelFormat;

// Command word fields.
constexpr uint32_t k_cmd_shift = 29;
enum : uint32_t { CMD_DECODE = 1, CMD_SET_QUANT = 2, CMD_SET_IDCT = 3 };
constexpr uint32_t k_cmd_bit15 = 1u << 25;
constexpr uint32_t k_cmd_signed = 1u << 26;
constexpr uint32_t k_cmd_depth_shift = 27;
constexpr uint32_t k_cmd_words = 0xFFFFu;
constexpr uint32_t k_cmd_quant_chroma = 1u << 0;

// Control register (register 1 writes).
constexpr uint32_t k_ctrl_reset = 1u << 31;
constexpr uint32_t k_ctrl_dma_in = 1u << 30;
constexpr uint32_t k_ctrl_dma_out = 1u << 29;

// Status register (register 1 reads).
constexpr uint32_t k_stat_words_left = 0xFFFFu;
constexpr uint32_t k_stat_block_shift = 16;
constexpr uint32_t k_stat_bit15 = 1u << 23;
constexpr uint32_t k_stat_signed = 1u << 24;
constexpr uint32_t k_stat_depth_shift = 25;
constexpr uint32_t k_stat_dma_out_request = 1u << 27;
constexpr uint32_t k_stat_dma_in_request = 1u << 28;
constexpr uint32_t k_stat_busy = 1u << 29;
constexpr uint32_t k_stat_data_full = 1u << 30;
constexpr uint32_t k_stat_data_empty = 1u << 31;

constexpr uint8_t k_block_none = 4;  // status bits 16-18 between blocks (Y4)

constexpr uint32_t k_input_first_capacity = 256;     // halfwords
constexpr uint32_t k_output_first_capacity = 4096;   // bytes
constexpr uint32_t k_max_command_halfwords = 0xFFFFu * 2;  // the largest decode

// Movie detection: one frame of cycles, and half a frame of slack.
constexpr uint64_t k_frame_cycles = 338688;
constexpr uint64_t k_frame_slack_cycles = 169344;

// Snapshot section.
constexpr uint32_t k_snapshot_version = 1;
constexpr uint32_t k_snapshot_max_input = 0x400000;   // halfwords
constexpr uint32_t k_snapshot_max_output = 0x800000;  // bytes
// Written for a colour decode cycle ahead of the clock, which includes "never": any age above the
// largest real one reads back as "never", so a restore does not invent a recent decode.
constexpr uint64_t k_colour_age_never = ~0ull;
constexpr uint64_t k_colour_age_max = 1ull << 40;
constexpr uint64_t k_never_decoded = uint64_t(-1000);

struct MdecState {
    uint32_t command;             // last command word taken
    uint32_t expected_halfwords;  // parameter halfwords the current command needs
    uint32_t input_count;         // parameter halfwords received
    int16_t* input;               // parameter buffer, owned, only grows
    uint32_t input_capacity;      // in halfwords
    uint8_t* output;              // output buffer, owned, only grows
    uint32_t output_size;         // bytes produced by the last decode
    uint32_t output_pos;          // bytes already read
    uint32_t output_capacity;     // in bytes
    uint8_t luma_q[64];           // quantisation tables, by zig-zag position
    uint8_t chroma_q[64];
    int16_t idct[64];             // IDCT table, internal form
    uint8_t output_bit15, output_signed, output_depth;  // from the command word
    uint8_t current_block;        // status bits 16-18
    uint8_t busy;                 // a command is collecting parameters
    uint8_t input_full;           // always 0
    uint8_t enable_dma_in, enable_dma_out;
    uint32_t last_status;         // the last status word read
    uint32_t decode_macroblocks, decode_blocks, decode_stop_reason, decode_input_pos, decode_input_end;
    uint32_t dma_in_words;         // words of completed input DMA transfers
    uint32_t dma_out_words;        // output words read since the last decode began
    uint32_t dma_read_underflows;  // of those, read with no output pending
};

MdecState mdec;
MdecTraceEntry mdec_trace[MDEC_TRACE_SLOTS];
uint64_t mdec_trace_seq = 0;
Path s_path = Path::sse2;

bool output_pending() { return mdec.output_pos < mdec.output_size; }

// Grows an owned buffer of `elem`-byte elements to hold at least `need`: from `first` when empty,
// then by doubling. False (buffer and capacity unchanged) when the memory cannot be had.
template <typename T>
bool grow(T*& buf, uint32_t& capacity, uint64_t need, uint32_t first) {
    if (capacity >= need) return true;
    uint64_t cap = capacity ? capacity : first;
    while (cap < need) cap *= 2;
    if (cap * sizeof(T) > 0xFFFFFFFFull) return false;
    void* p = std::realloc(buf, size_t(cap) * sizeof(T));
    if (!p) return false;
    buf = static_cast<T*>(p);
    capacity = uint32_t(cap);
    return true;
}

bool output_room(uint32_t bytes) {
    return grow(mdec.output, mdec.output_capacity, uint64_t(mdec.output_size) + bytes, k_output_first_capacity);
}

PixelFormat pixel_format() { return {mdec.output_depth, mdec.output_signed, mdec.output_bit15}; }

// ---- commands ----

void execute_decode() {
    ++g_mdec_decode_count;
    MdecState& m = mdec;
    m.decode_macroblocks = m.decode_blocks = m.decode_stop_reason = m.decode_input_pos = 0;
    m.output_size = m.output_pos = 0;
    m.dma_out_words = m.dma_read_underflows = 0;
    m.decode_input_end = m.input_count;
    const uint32_t n = m.input_count;
    uint32_t p = 0;
    const PixelFormat f = pixel_format();
    if (f.depth == vx_mdec::DEPTH_4BIT || f.depth == vx_mdec::DEPTH_8BIT) {
        // Monochrome: one 8 x 8 block of 8-bit samples at a time.
        while (p < n) {
            alignas(16) int16_t blk[64];
            vx_mdec::decode_rle_block(blk, m.luma_q, m.idct, m.input, &p, n, s_path);
            ++m.decode_blocks;
            if (output_room(64)) {
                uint8_t* out = m.output + m.output_size;
                for (int i = 0; i < 64; ++i) out[i] = uint8_t(f.is_signed ? blk[i] : blk[i] + 128);
                m.output_size += 64;
            }
            ++m.decode_macroblocks;
        }
        m.decode_stop_reason = 1;
        m.decode_input_pos = p;
        return;
    }
    const uint32_t mb_bytes = f.depth == vx_mdec::DEPTH_15BIT ? 512 : 768;
    while (p < n) {
        alignas(16) int16_t blocks[6][64];  // Cr, Cb, Y1, Y2, Y3, Y4
        int b = 0;
        for (; b < 6; ++b) {
            if (b > 0 && p >= n) break;  // input ends before this block: no partial macroblock
            vx_mdec::decode_rle_block(blocks[b], b < 2 ? m.chroma_q : m.luma_q, m.idct, m.input, &p, n, s_path);
            ++m.decode_blocks;
        }
        if (b < 6) {
            m.decode_stop_reason = uint32_t(b) + 2;  // 3 when block 2 would start, .. 7 for block 6
            break;
        }
        if (output_room(mb_bytes)) {
            vx_mdec::emit_macroblock(blocks, m.output + m.output_size, f, s_path);
            m.output_size += mb_bytes;
        }
        ++m.decode_macroblocks;
    }
    if (m.decode_stop_reason == 0) m.decode_stop_reason = 1;
    m.decode_input_pos = p;
    mdec_last_color_decode_cycle = psx_cycle_count;
}

void set_quant_tables() {
    MdecState& m = mdec;
    const auto byte_at = [&](uint32_t i) { return uint8_t(uint16_t(m.input[i / 2]) >> (8 * (i & 1))); };
    for (uint32_t i = 0; i < 64; ++i) m.luma_q[i] = byte_at(i);
    if (m.command & k_cmd_quant_chroma) {
        for (uint32_t i = 0; i < 64; ++i) m.chroma_q[i] = byte_at(64 + i);
    } else {
        std::memcpy(m.chroma_q, m.luma_q, sizeof m.chroma_q);
    }
}

void set_idct_table() {
    // Stored transposed and divided by 8.
    for (uint32_t i = 0; i < 64; ++i) mdec.idct[(i % 8) * 8 + i / 8] = int16_t(mdec.input[i] >> 3);
}

void execute_command() {
    switch (mdec.command >> k_cmd_shift) {
    case CMD_DECODE: execute_decode(); break;
    case CMD_SET_QUANT: set_quant_tables(); break;
    case CMD_SET_IDCT: set_idct_table(); break;
    default: break;
    }
    mdec.expected_halfwords = mdec.input_count = 0;
    mdec.busy = 0;
}

void drop_command() {
    mdec.expected_halfwords = mdec.input_count = 0;
    mdec.busy = 0;
}

// ---- intake ----

// One parameter word while a command collects: low half, then high half while still wanted.
void take_parameter(uint32_t word) {
    MdecState& m = mdec;
    m.input[m.input_count++] = int16_t(word & 0xFFFF);
    if (m.input_count < m.expected_halfwords) m.input[m.input_count++] = int16_t(word >> 16);
}

bool collecting() { return mdec.busy && mdec.input_count < mdec.expected_halfwords; }
// Idle (the next word is a command) or collecting.
bool takes_words() { return !mdec.busy || mdec.input_count < mdec.expected_halfwords; }

void take_command(uint32_t word) {
    MdecState& m = mdec;
    m.command = word;
    m.current_block = k_block_none;
    m.busy = 1;
    m.input_full = 0;
    m.input_count = 0;
    m.output_bit15 = (word & k_cmd_bit15) ? 1 : 0;
    m.output_signed = (word & k_cmd_signed) ? 1 : 0;
    m.output_depth = uint8_t((word >> k_cmd_depth_shift) & 3);
    switch (word >> k_cmd_shift) {
    case CMD_DECODE:
        m.expected_halfwords = (word & k_cmd_words) * 2;
        if (m.expected_halfwords == 0) return drop_command();
        break;
    case CMD_SET_QUANT: m.expected_halfwords = (word & k_cmd_quant_chroma) ? 64 : 32; break;
    case CMD_SET_IDCT: m.expected_halfwords = 64; break;
    default: return drop_command();
    }
    if (!grow(m.input, m.input_capacity, m.expected_halfwords, k_input_first_capacity)) drop_command();
}

void write_data(uint32_t word) {
    if (collecting()) {
        take_parameter(word);
        if (mdec.input_count >= mdec.expected_halfwords) execute_command();
        return;
    }
    take_command(word);
}

void write_control(uint32_t value) {
    if (value & k_ctrl_reset) {
        // Tables and buffers survive a reset.
        MdecState kept = mdec;
        mdec = MdecState{};
        mdec.input = kept.input, mdec.input_capacity = kept.input_capacity;
        mdec.output = kept.output, mdec.output_capacity = kept.output_capacity;
        std::memcpy(mdec.luma_q, kept.luma_q, sizeof mdec.luma_q);
        std::memcpy(mdec.chroma_q, kept.chroma_q, sizeof mdec.chroma_q);
        std::memcpy(mdec.idct, kept.idct, sizeof mdec.idct);
        mdec.output_depth = vx_mdec::DEPTH_15BIT;
        mdec.current_block = k_block_none;
    }
    mdec.enable_dma_in = (value & k_ctrl_dma_in) ? 1 : 0;
    mdec.enable_dma_out = (value & k_ctrl_dma_out) ? 1 : 0;
}

uint32_t status_word() {
    const MdecState& m = mdec;
    const bool pending = output_pending();
    uint32_t s = collecting() ? ((m.expected_halfwords - m.input_count + 1) >> 1) - 1 : k_stat_words_left;
    s |= uint32_t(m.current_block & 7) << k_stat_block_shift;
    if (m.output_bit15) s |= k_stat_bit15;
    if (m.output_signed) s |= k_stat_signed;
    s |= uint32_t(m.output_depth & 3) << k_stat_depth_shift;
    if (pending && m.enable_dma_out) s |= k_stat_dma_out_request;
    if (!pending && m.enable_dma_in && takes_words()) s |= k_stat_dma_in_request;
    if (m.busy) s |= k_stat_busy;
    if (pending || (m.busy && m.input_count >= m.expected_halfwords)) s |= k_stat_data_full;
    if (!pending) s |= k_stat_data_empty;
    return s;
}

// ---- snapshot ----

// The section's fixed part; `age` is the colour age field.
constexpr void fixed_walk(SectionCursor& c, MdecState& m, uint32_t& version, uint64_t& age) {
    uint32_t reserved[2] = {0, 0};
    c.field(version);
    c.field(m.command), c.field(m.expected_halfwords), c.field(m.last_status);
    c.field(m.decode_macroblocks), c.field(m.decode_blocks), c.field(m.decode_stop_reason);
    c.field(m.decode_input_pos), c.field(m.decode_input_end);
    c.field(m.dma_in_words), c.field(m.dma_out_words), c.field(m.dma_read_underflows);
    c.field(m.output_pos);
    c.field(reserved);  // written 0, ignored on read
    c.field(m.output_bit15), c.field(m.output_signed), c.field(m.output_depth), c.field(m.current_block);
    c.field(m.busy), c.field(m.input_full), c.field(m.enable_dma_in), c.field(m.enable_dma_out);
    c.field(m.luma_q), c.field(m.chroma_q), c.field(m.idct);
    c.field(m.input_count), c.field(m.output_size);
    c.field(age);
}

// The rest of the section, as long as the fixed part's counts say: the queued input halfwords,
// then the output bytes. A reader's buffers must already hold them.
void payload_walk(SectionCursor& c, MdecState& m) {
    c.fields(m.input, m.input_count);
    c.fields(m.output, m.output_size);
}

// The whole section: the size and the writer walk it; a reader walks the two parts with its checks
// and the buffers' growth between them.
void snapshot_walk(SectionCursor& c, MdecState& m, uint32_t& version, uint64_t& age) {
    fixed_walk(c, m, version, age);
    payload_walk(c, m);
}

constexpr uint32_t k_snapshot_fixed_bytes = [] {
    MdecState m{};
    uint32_t version = 0;
    uint64_t age = 0;
    return section_bytes([&](SectionCursor& c) { fixed_walk(c, m, version, age); });
}();
static_assert(k_snapshot_fixed_bytes == 340, "the stored layout");

uint64_t colour_age_now() {
    const uint64_t now = psx_cycle_count;
    return mdec_last_color_decode_cycle > now ? k_colour_age_never : now - mdec_last_color_decode_cycle;
}

// The restored fields that must hold for the device to run on them safely.
bool snapshot_fields_valid(const MdecState& m, uint32_t version, uint32_t payload_bytes) {
    if (version != k_snapshot_version) return false;
    if (m.input_count > k_snapshot_max_input || m.output_size > k_snapshot_max_output) return false;
    if (m.output_size < m.output_pos) return false;
    if (uint64_t(payload_bytes) < 2ull * m.input_count + m.output_size) return false;
    // A command collecting parameters writes up to expected_halfwords into the input buffer.
    if (m.expected_halfwords > k_max_command_halfwords) return false;
    if (m.output_depth > 3 || m.current_block > 7) return false;
    for (uint8_t flag : {m.output_bit15, m.output_signed, m.busy, m.input_full, m.enable_dma_in, m.enable_dma_out})
        if (flag > 1) return false;
    return true;
}

}  // namespace

extern "C" {

void mdec_init(void) {
    std::free(mdec.input);
    std::free(mdec.output);
    mdec = MdecState{};
    mdec_debug_clear();
    mdec.output_depth = vx_mdec::DEPTH_15BIT;
    mdec.current_block = k_block_none;
    std::memset(mdec.luma_q, 1, sizeof mdec.luma_q);
    std::memset(mdec.chroma_q, 1, sizeof mdec.chroma_q);
    mdec_last_color_decode_cycle = k_never_decoded;
    vx_mdec::default_idct_table(mdec.idct);
    if (!vx_mdec::self_test()) std::abort();
    std::memset(mdec.idct, 0, sizeof mdec.idct);
}

uint32_t mdec_read(uint32_t addr) {
    if ((addr & 7) == 0) return mdec_dma_read_word();
    mdec.last_status = status_word();
    return mdec.last_status;
}

void mdec_write(uint32_t addr, uint32_t value) {
    if ((addr & 7) == 0) write_data(value);
    else write_control(value);
}

int mdec_dma_write_ready(void) { return !output_pending() && takes_words(); }
int mdec_dma_read_ready(void) { return output_pending(); }

void mdec_dma_write_word(uint32_t word) { write_data(word); }

uint32_t mdec_dma_write_words(const uint32_t* src, uint32_t count) {
    uint32_t taken = 0;
    while (taken < count && !output_pending()) {
        if (!mdec.busy) {
            write_data(src[taken++]);
            continue;
        }
        if (mdec.input_count >= mdec.expected_halfwords) break;
        const uint32_t want = (mdec.expected_halfwords - mdec.input_count + 1) >> 1;
        const uint32_t k = std::min(count - taken, want);
        for (uint32_t i = 0; i < k; ++i) take_parameter(src[taken + i]);
        taken += k;
        if (mdec.input_count >= mdec.expected_halfwords) execute_command();
    }
    return taken;
}

uint32_t mdec_dma_read_word(void) {
    MdecState& m = mdec;
    ++m.dma_out_words;
    if (!output_pending()) {
        ++m.dma_read_underflows;
        m.output_size = m.output_pos = 0;
        return 0;
    }
    const uint32_t left = m.output_size - m.output_pos, n = std::min<uint32_t>(left, 4);
    uint32_t w = 0;
    for (uint32_t i = 0; i < n; ++i) w |= uint32_t(m.output[m.output_pos + i]) << (8 * i);
    m.output_pos += n;
    if (m.output_pos >= m.output_size) m.output_size = m.output_pos = 0;
    return w;
}

uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t count) {
    uint32_t n = 0;
    while (n < count && output_pending()) dst[n++] = mdec_dma_read_word();
    return n;
}

void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t words) { mdec.dma_in_words += words; }
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}

int mdec_recently_active(int frames) {
    const uint64_t now = psx_cycle_count, last = mdec_last_color_decode_cycle;
    if (now < last) return 0;
    return now - last <= uint64_t(int64_t(frames)) * k_frame_cycles + k_frame_slack_cycles;
}

uint32_t mdec_get_decode_count(void) { return g_mdec_decode_count; }

int64_t mdec_color_age_cycles(void) {
    const uint64_t now = psx_cycle_count, last = mdec_last_color_decode_cycle;
    return now < last ? -1 : int64_t(now - last);
}

void mdec_debug_get_state(MdecDebugState* out) {
    if (!out) return;
    const MdecState& m = mdec;
    *out = {m.command,        m.expected_halfwords, m.input_count,        m.output_size,       m.output_pos,
            m.output_depth,   m.output_signed,      m.output_bit15,       m.busy,              m.input_full,
            m.enable_dma_in,  m.enable_dma_out,     m.last_status,        m.decode_macroblocks, m.decode_blocks,
            m.decode_stop_reason, m.decode_input_pos, m.decode_input_end, m.dma_in_words,      m.dma_out_words,
            m.dma_read_underflows};
}

uint64_t mdec_debug_get_event_total(void) { return mdec_trace_seq; }

uint32_t mdec_debug_copy_events(uint64_t seq_lo, uint64_t seq_hi, MdecTraceEntry* dst, uint32_t max) {
    if (!dst || max == 0) return 0;
    const uint64_t total = mdec_trace_seq;
    const uint64_t oldest = total > MDEC_TRACE_SLOTS ? total - MDEC_TRACE_SLOTS : 0;
    uint32_t n = 0;
    for (uint64_t s = std::max(seq_lo, oldest); s < std::min(seq_hi, total) && n < max; ++s)
        dst[n++] = mdec_trace[s & (MDEC_TRACE_SLOTS - 1)];
    return n;
}

void mdec_debug_clear(void) {
    if (mdec_trace_seq != 0) std::memset(mdec_trace, 0, sizeof mdec_trace);  // untouched: still zero
    mdec_trace_seq = 0;
}

void mdec_debug_set_scalar(int on) { s_path = on ? Path::scalar : Path::sse2; }

uint32_t mdec_snapshot_bytes(void) {
    uint32_t version = k_snapshot_version;
    uint64_t age = 0;
    SectionCursor c = SectionCursor::counter();
    snapshot_walk(c, mdec, version, age);
    return c.count() > 0xFFFFFFFFull ? 0 : uint32_t(c.count());
}

void mdec_snapshot_write(void* buf) {
    const uint32_t total = mdec_snapshot_bytes();
    if (!buf || total == 0) return;
    uint32_t version = k_snapshot_version;
    uint64_t age = colour_age_now();
    SectionCursor c = SectionCursor::writer(buf, total);
    snapshot_walk(c, mdec, version, age);
}

int mdec_snapshot_read(const void* buf, uint32_t size) {
    if (!buf || size < k_snapshot_fixed_bytes) return 0;
    MdecState st = mdec;  // the live record's buffers and capacities ride along unchanged
    uint32_t version = 0;
    uint64_t age = 0;
    SectionCursor c = SectionCursor::reader(buf, size);
    fixed_walk(c, st, version, age);
    if (!snapshot_fields_valid(st, version, size - k_snapshot_fixed_bytes)) return 0;
    // Room first (only capacities change when one of the two cannot be had), then the contents.
    const uint32_t input_need = std::max({st.input_count, st.expected_halfwords, 1u});
    if (!grow(mdec.input, mdec.input_capacity, input_need, k_input_first_capacity)) return 0;
    if (!grow(mdec.output, mdec.output_capacity, std::max(st.output_size, 1u), k_output_first_capacity)) return 0;
    st.input = mdec.input, st.input_capacity = mdec.input_capacity;
    st.output = mdec.output, st.output_capacity = mdec.output_capacity;
    payload_walk(c, st);
    assert(c.fitted());  // the counts were checked against the section's length
    mdec = st;
    const uint64_t now = psx_cycle_count;
    if (age > k_colour_age_max) mdec_last_color_decode_cycle = k_never_decoded;
    else mdec_last_color_decode_cycle = now >= age ? now - age : 0;
    return 1;
}

}  // extern "C"

