// GPU ports: GP0 intake (command collection, poly-lines, the CPU-to-VRAM pixel stream), the GP0
// command ring, GP1 display control, GPUSTAT and GPUREAD, and the vblank tick.
#include "gpu/gpu.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ws_hooks.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/psx_switch.h"
#include "core/vx_assert.h"
#include "diagnostics/crash_trace.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/event_ring.h"
#include "platform/host_memory.h"
#include "core/host_state.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_vram_dirty.h"
#include "interp/dirty_ram_interp.h"
#include "sound_input/sio.h"

// gpu_reset_state replaces this struct as a whole, so whatever has to outlive a reset, such as the
// reset count, the GP0 counters and the command ring, is kept outside it.
GpuRegisters g_gpu;
int32_t gpu_frame_now(void) { return int32_t(uint32_t(host_frame_count())); }
uint32_t gpu_gp0_cmd_source_addr(void) { return g_gpu.gp0_cmd_source_addr; }
const uint32_t* gpu_gp0_cmd_words(void) { return g_gpu.gp0_cmd_buf; }
// Rows of 1024 halfwords, so pixel (x, y) is at y * 1024 + x; callers wrap x with 1023 and y with
// 511 before indexing.
alignas(64) uint16_t g_gpu_vram[1024 * 512];
Gp0Counters g_gp0_counters;

namespace {

uint32_t s_reset_count = 0;

// Staging for the rectangle a CPU-to-VRAM transfer hands to the backend at commit.
uint16_t vram_write_pixels[1024 * 512];

// Ordinal of the last empty ordering-table node of the walk in progress; 0xFFFF outside walks.
uint16_t gp0_ot_rank = 0xFFFF;

// Allocated by the first gp0_ring_record, so readers must accept null. gp0_ring_head is the next
// slot to write and gp0_ring_seq the number of records ever made, which tells whether the ring has
// wrapped.
Gp0RingEntry* gp0_ring = nullptr;
uint32_t gp0_ring_head = 0;
uint64_t gp0_ring_seq = 0;

// GPUSTAT reads since the last vblank, reset or poll-hack point.
int gpustat_poll_count = 0;
int s_pollhack_vblank = -1;  // PSX_POLLHACK_VBLANK, read at the first poll-hack point

// Each field is masked to its width, so stray high bits cannot spill into a neighbour. Bits 26 and
// 28 are constant, and bit 25 is set for any non-zero DMA direction. An all-zero register set
// therefore gives 0x14000000.
constexpr uint32_t compose_status(const GpuRegisters& s) {
    return (s.texpage_x & 0xF) | (s.texpage_y & 1) << 4 | (s.semi_transparency & 3) << 5 |
           (s.texpage_colors & 3) << 7 | (s.dither_enabled & 1) << 9 | (s.draw_to_display & 1) << 10 |
           (s.set_mask_bit & 1) << 11 | (s.check_mask_bit & 1) << 12 | (s.interlace_field & 1) << 13 |
           (s.reverse_flag & 1) << 14 | (s.texture_disable & 1) << 15 | (s.hres2 & 1) << 16 |
           (s.hres1 & 3) << 17 | (s.vres & 1) << 19 | (s.video_mode & 1) << 20 | (s.display_depth & 1) << 21 |
           (s.vertical_interlace & 1) << 22 | (s.display_disabled & 1) << 23 | (s.irq1_flag & 1) << 24 |
           uint32_t(s.dma_direction != 0) << 25 | 1u << 26 | (s.vram_read_active & 1) << 27 | 1u << 28 |
           (s.dma_direction & 3) << 29 | (s.lcf & 1) << 31;
}

// The guest polls GPUSTAT far more often than any of its fields changes, and comparing the fields
// costs less than composing them. So the last word is kept beside a copy of the fields it came
// from, compared in place: whoever writes a field, the next read sees it. The fields lie in two
// runs of the register struct (the first also holds texture_window_value, which only costs a
// needless compose when it changes) plus vram_read_active.
constexpr size_t k_stat_run1 = offsetof(GpuRegisters, texpage_x);
// The + 4 takes in the run's last field itself, a 32-bit register.
constexpr size_t k_stat_run1_size = offsetof(GpuRegisters, check_mask_bit) + 4 - k_stat_run1;
constexpr size_t k_stat_run2 = offsetof(GpuRegisters, hres1);
constexpr size_t k_stat_run2_size = offsetof(GpuRegisters, interlace_field) + 4 - k_stat_run2;

// True when the four bytes at this offset lie wholly inside one of the two runs.
constexpr bool in_status_runs(size_t off) {
    return (off >= k_stat_run1 && off + 4 <= k_stat_run1 + k_stat_run1_size) ||
           (off >= k_stat_run2 && off + 4 <= k_stat_run2 + k_stat_run2_size);
}
// If a status field is moved out of the compared runs, the build fails here instead of the memo
// returning a stale word. vram_read_active is left out because status_word_of compares it by
// itself.
#define VX_STATUS_FIELD_IN_RUNS(f) static_assert(in_status_runs(offsetof(GpuRegisters, f)), #f)
VX_STATUS_FIELD_IN_RUNS(texpage_x);
VX_STATUS_FIELD_IN_RUNS(texpage_y);
VX_STATUS_FIELD_IN_RUNS(semi_transparency);
VX_STATUS_FIELD_IN_RUNS(texpage_colors);
VX_STATUS_FIELD_IN_RUNS(dither_enabled);
VX_STATUS_FIELD_IN_RUNS(draw_to_display);
VX_STATUS_FIELD_IN_RUNS(set_mask_bit);
VX_STATUS_FIELD_IN_RUNS(check_mask_bit);
VX_STATUS_FIELD_IN_RUNS(interlace_field);
VX_STATUS_FIELD_IN_RUNS(reverse_flag);
VX_STATUS_FIELD_IN_RUNS(texture_disable);
VX_STATUS_FIELD_IN_RUNS(hres2);
VX_STATUS_FIELD_IN_RUNS(hres1);
VX_STATUS_FIELD_IN_RUNS(vres);
VX_STATUS_FIELD_IN_RUNS(video_mode);
VX_STATUS_FIELD_IN_RUNS(display_depth);
VX_STATUS_FIELD_IN_RUNS(vertical_interlace);
VX_STATUS_FIELD_IN_RUNS(display_disabled);
VX_STATUS_FIELD_IN_RUNS(irq1_flag);
VX_STATUS_FIELD_IN_RUNS(dma_direction);
VX_STATUS_FIELD_IN_RUNS(lcf);
#undef VX_STATUS_FIELD_IN_RUNS

// Raw copies of the two runs and the separate field, with the word composed from them;
// status_word_of updates them together.
struct StatusMemo {
    uint8_t run1[k_stat_run1_size];
    uint8_t run2[k_stat_run2_size];
    uint32_t vram_read_active;
    uint32_t word;
};
// All fields zero, with the word they give: the pair is consistent from the start.
StatusMemo s_stat = {{}, {}, 0, compose_status(GpuRegisters{})};

// The bytes of a run equal to the memo's: the mask of equal bytes over three 16-byte pieces (the
// last overlapping the second), so that the poll compares without a branch per piece.
template <size_t kSize>
__m128i run_equal(const uint8_t* run, const uint8_t* memo) {
    // Pieces at 0, 16 and size - 16 cover at most 48 bytes. A longer run would leave a gap that is
    // not compared, so it needs a fourth piece.
    static_assert(kSize > 32 && kSize <= 48);
    const auto piece = [&](size_t at) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run + at)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(memo + at)));
    };
    return _mm_and_si128(_mm_and_si128(piece(0), piece(16)), piece(kSize - 16));
}

uint32_t status_word_of(const GpuRegisters& s) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&s);
    const __m128i same = _mm_and_si128(run_equal<k_stat_run1_size>(bytes + k_stat_run1, s_stat.run1),
                                       run_equal<k_stat_run2_size>(bytes + k_stat_run2, s_stat.run2));
    // A mask of 0xFFFF means that all sixteen lanes matched in both runs. One differing byte
    // anywhere clears its lane and forces a new compose.
    if (__builtin_expect(_mm_movemask_epi8(same) != 0xFFFF || s.vram_read_active != s_stat.vram_read_active, 0)) {
        std::memcpy(s_stat.run1, bytes + k_stat_run1, k_stat_run1_size);
        std::memcpy(s_stat.run2, bytes + k_stat_run2, k_stat_run2_size);
        s_stat.vram_read_active = s.vram_read_active;
        s_stat.word = compose_status(s);
    }
    VX_HOT_ASSERT(s_stat.word == compose_status(s));
    return s_stat.word;
}

void (*vblank_callback)(void) = nullptr;
// Presents owed to the callback. s_flushing_present is set while gpu_vblank_flush_present is
// paying them, so that a nested flush returns at once.
int s_present_pending = 0;
int s_flushing_present = 0;

char s_reason[96];

// Starting values for a running minimum and maximum, chosen so that ordinary offsets replace both.
// They mean nothing while the matching count is 0.
constexpr int32_t DOFF_MIN_START = 2147483647;
constexpr int32_t DOFF_MAX_START = -2147483647;

// The mask drops the segment bits, wraps at 2 MiB and aligns down to a word, so an arbitrary guest
// value can be used as an address: 0x80010003 reads offset 0x10000.
uint32_t ring_ram_word(const uint8_t* ram, uint32_t addr) {
    uint32_t w;
    std::memcpy(&w, ram + (addr & 0x1FFFFCu), 4);
    return w;
}

// Word-aligned and within the first part of cached program RAM; other stack words are taken for
// data.
bool stack_return_candidate(uint32_t w) { return (w & 3) == 0 && w >= 0x80010000u && w <= 0x8011FFFFu; }

// The guest stack above a VRAM copy: return addresses of the calls that led to it.
void ring_scan_callers(Gp0RingEntry& e) {
    const uint32_t sp = debug_guest_sp();
    g_gp0_last_copy_sp = sp;
    e.sp = sp;
    const uint8_t* ram = memory_get_ram_ptr();
    // A stack pointer outside main RAM, for example in the scratchpad at 0x1F800000, is recorded
    // in the entry but not scanned.
    if (!ram || (sp & 0x1F800000u)) return;
    // The scan stops at the end of guest RAM rather than running past the array.
    const uint32_t off = sp & 0x1FFFFCu;
    const uint32_t words = std::min<uint32_t>(256, (PSX_RAM_SIZE - off) / 4);
    int n = 0;
    for (uint32_t i = 0; i < words && n < 6; ++i) {
        const uint32_t w = ring_ram_word(ram, off + 4 * i);
        if (!stack_return_candidate(w)) continue;
        // A MIPS call returns past its delay slot, so the call instruction is 8 bytes before the
        // return address. Opcode 3 is jal; opcode 0 with function 9 is jalr.
        const uint32_t call = ring_ram_word(ram, w - 8);
        const uint32_t op = call >> 26;
        if (op == 3 || (op == 0 && (call & 0x3F) == 9)) e.callers[n++] = w;
    }
    if (n) return;
    // No candidate followed a call, so the weaker test alone decides and the entries are only
    // plausible return addresses.
    for (uint32_t i = 0; i < words && n < 6; ++i) {
        const uint32_t w = ring_ram_word(ram, off + 4 * i);
        if (stack_return_candidate(w)) e.callers[n++] = w;
    }
}

[[noreturn]] void halt_unknown(const char* what, uint32_t op, uint32_t word) {
    std::snprintf(s_reason, sizeof s_reason, "GPU %s unknown command 0x%02X (word 0x%08X)", what, op, word);
    psx_fatal_halt(s_reason);
}

// Poly-line vertex word, with the drawing offset.
void polyline_vertex(uint32_t word, int32_t& x, int32_t& y) {
    // The low half is x and the high half y. The offset is added on arrival, so the stored
    // previous vertex already includes it and must not be offset again.
    x = gpu_sext11(word) + g_gpu.draw_offset_x;
    y = gpu_sext11(word >> 16) + g_gpu.draw_offset_y;
}

// Extents of 1023 by 511 still draw; 1024 across or 512 down drops the segment.
bool polyline_segment_ok(int32_t x, int32_t y) {
    return std::abs(x - g_gpu.polyline_prev_x) < 1024 && std::abs(y - g_gpu.polyline_prev_y) < 512;
}

// polyline_has_prev drives the sequence: 0 waits for the first vertex, 1 holds a previous vertex,
// 2 means a shaded line's next colour has arrived and its vertex is due. A shaded line C0 V0 C1 V1
// goes 0, 1, 2, 1 and draws V0 to V1 with C0 blending to C1; C0 comes in the command word.
__attribute__((noinline)) void polyline_word(uint32_t word) {
    GpuRegisters& s = g_gpu;
    // Tested before the word is taken as colour or vertex, so the terminator works in either
    // place. Only the top digit of each half counts: 0x55555555 ends the line just as 0x50005000
    // does.
    if ((word & 0xF000F000u) == 0x50005000u) {
        s.gp0_state = GP0_IDLE;
        return;
    }
    if (s.gp0_state == GP0_SHADED_POLYLINE && s.polyline_has_prev == 1) {
        s.polyline_color = gpu_colour15(word);
        s.polyline_has_prev = 2;
        return;
    }
    int32_t x, y;
    polyline_vertex(word, x, y);
    if (s.gp0_state == GP0_MONO_POLYLINE) {
        if (s.polyline_has_prev && polyline_segment_ok(x, y))
            gr_draw_line(s.polyline_prev_x, s.polyline_prev_y, x, y, s.polyline_color);
    } else if (s.polyline_has_prev == 0) {
        s.polyline_prev_c = s.polyline_color;
    } else if (polyline_segment_ok(x, y)) {
        gr_draw_shaded_line(s.polyline_prev_x, s.polyline_prev_y, s.polyline_prev_c, x, y, s.polyline_color);
    }
    // The vertex becomes the previous one even when its segment was too long to draw, so the line
    // goes on from here.
    s.polyline_prev_x = x;
    s.polyline_prev_y = y;
    s.polyline_prev_c = s.polyline_color;
    s.polyline_has_prev = 1;
}

// Takes two pixels per word, low half first, into g_gpu_vram, wrapping at the VRAM edges. The
// backend receives the rectangle later, from gp0_commit_cpu_to_vram.
__attribute__((noinline)) void stream_word(uint32_t word) {
    GpuRegisters& s = g_gpu;
    gpu_diag_a0_word(word);
    for (int half = 0; half < 2; ++half) {
        const uint16_t pixel = uint16_t(word >> (16 * half));
        const int x = (s.vram_write_x + s.vram_write_col) & 1023;
        const int y = (s.vram_write_y + s.vram_write_row) & 511;
        // With mask checking on, a pixel whose bit 15 is set in VRAM is kept, but the position
        // below still advances, so the following pixels stay in place.
        if (!(s.check_mask_bit && (gr_vram_read(x, y) & 0x8000))) {
            g_gpu_vram[y * 1024 + x] = s.set_mask_bit ? uint16_t(pixel | 0x8000) : pixel;
            gpu_vram_dirty_mark_row(uint32_t(y));
        }
        // A 3 x 1 rectangle takes two words: the second word's low half fills the last column and
        // commits, and its high half is ignored.
        if (++s.vram_write_col >= s.vram_write_w) {
            s.vram_write_col = 0;
            if (++s.vram_write_row >= s.vram_write_h) {
                gp0_commit_cpu_to_vram();  // a second pixel in this word is dropped
                return;
            }
        }
    }
    // Counts words, not pixels, and ends the transfer when the announced number has arrived. The
    // early return above skips this because the commit has already cleared the count.
    if (s.vram_write_remaining-- == 1) gp0_commit_cpu_to_vram();
}

__attribute__((noinline)) void start_command(uint32_t word) {
    GpuRegisters& s = g_gpu;
    const uint32_t op = word >> 24;
    const int n = gp0_command_word_count(uint8_t(op));
    // Latched at the first word, so the command keeps the address it began at while later words
    // move gp0_next_source_addr.
    s.gp0_cmd_source_addr = s.gp0_next_source_addr;
    if (n == 0) halt_unknown("GP0", op, word);
    // Poly-lines have no fixed length and are drawn as their vertices arrive, without
    // gp0_execute_command. That is why they are counted and recorded here, the record holding the
    // command word alone.
    if (n < 0) {
        s.polyline_has_prev = 0;
        s.polyline_semi_trans = (word >> 25) & 1;
        s.polyline_color = s.polyline_prev_c = gpu_colour15(word);
        gr_set_semi_transparency(int(s.polyline_semi_trans), int(s.semi_transparency));
        ++g_gp0_counters.gp0_draw_count;
        ++g_gp0_counters.gp0_opcode_count[op];
        // Bit 28 of the command word selects shading, bit 25 above semi-transparency.
        s.gp0_state = (word & (1u << 28)) ? int(GP0_SHADED_POLYLINE) : int(GP0_MONO_POLYLINE);
        gp0_ring_record(&word, 1);
        return;
    }
    s.gp0_cmd_buf[0] = word;
    s.gp0_words_collected = 1;
    // The count includes the command word already stored, so collecting starts at 1.
    s.gp0_words_needed = uint32_t(n);
    if (n == 1) gp0_execute_command();
    else s.gp0_state = GP0_COLLECTING;
}

}  // namespace

extern "C" {
uint32_t g_gp0_last_copy_sp = 0;
// Drawing-offset range and sample count of the frame in progress; gpu_vblank_tick moves them to
// the _last set and starts again.
int32_t g_doff_min_this = DOFF_MIN_START, g_doff_max_this = DOFF_MAX_START, g_doff_cnt_this = 0;
int32_t g_doff_min_last = 0, g_doff_max_last = 0, g_doff_cnt_last = 0;
uint64_t g_pollhack_vblank_count = 0;
// Distinct display x origins set through GP1 05h, oldest first; ws_fb_n of the four are valid.
int32_t ws_fb_base[4] = {};
int32_t ws_fb_n = 0;

bool ws_fb_registered(int32_t x) {
    for (int i = 0; i < ws_fb_n; ++i)
        if (ws_fb_base[i] == x) return true;
    return false;
}

// Puts registers, display state and poll count back to their start values. GP1 00h passes 0 and
// keeps the picture in VRAM; gpu_init passes 1.
void gpu_reset_state(int clear_vram) {
    if (clear_vram) {
        vx::platform::zero_fill(g_gpu_vram, sizeof g_gpu_vram);  // rows never drawn stay unmapped
        gpu_vram_dirty_mark_all();
    }
    gr_init(g_gpu_vram);
    GpuRegisters& s = g_gpu;
    s = GpuRegisters{};
    s.display_disabled = 1;
    s.h_display_x1 = 0x200;
    s.h_display_x2 = 0xC00;
    s.v_display_y1 = 16;
    s.v_display_y2 = 256;
    // Marks the source as unknown until gpu_set_gp0_source supplies an address.
    s.gp0_next_source_addr = s.gp0_cmd_source_addr = 0xFFFFFFFFu;
    gpustat_poll_count = 0;
    gpu_display_reset();
    ++s_reset_count;
}

uint32_t gpu_reset_count(void) { return s_reset_count; }

void gpu_init(void) { gpu_reset_state(1); }

uint16_t* gpu_get_vram(void) { return g_gpu_vram; }

// Order: left, top, right, bottom, offset x, offset y.
void gpu_get_draw_area(int out[6]) {
    out[0] = int(g_gpu.draw_area_left);
    out[1] = int(g_gpu.draw_area_top);
    out[2] = int(g_gpu.draw_area_right);
    out[3] = int(g_gpu.draw_area_bottom);
    out[4] = g_gpu.draw_offset_x;
    out[5] = g_gpu.draw_offset_y;
}

// Words in a command including the command word, -1 for a poly-line and 0 for an unknown opcode,
// on which start_command halts. For a CPU-to-VRAM copy the 3 covers the header alone; its pixels
// go through stream_word.
int gp0_command_word_count(uint8_t op) {
    if (op <= 0x01) return 1;
    if (op == 0x02) return 3;
    if (op <= 0x1F) return 1;
    if (op < 0x80) {
        // Polygons, lines and rectangles: the variants of each group differ only in the low bits.
        static constexpr int8_t counts[24] = {
            4, 7, 5, 9, 6, 9, 8, 12,  // 0x20-0x3F: triangles and quads, by texture and shading
            3, 3, -1, -1, 4, 4, -1, -1,  // 0x40-0x5F: lines and poly-lines
            3, 4, 2, 3, 2, 3, 2, 3,  // 0x60-0x7F: rectangles and fixed-size sprites
        };
        // One entry serves four opcodes: 0x2C gives (0x2C - 0x20) >> 2 = 3, so 9 words, a textured
        // quad with its command word and four vertex and texture pairs.
        return counts[(op - 0x20) >> 2];
    }
    if (op < 0xE0) return op < 0xA0 ? 4 : 3;
    if (op < 0xF0) return 1;
    return op == 0xFF ? 1 : 0;
}

void gpu_set_gp0_source(uint32_t addr) { g_gpu.gp0_next_source_addr = addr; }

// Most words complete a command being collected; the other states' work stays out of line
// (polyline_word, stream_word, start_command), so that this common case sets up no frame for it.
void gpu_write_gp0(uint32_t word) {
    ++g_gp0_counters.gp0_write_count;
    // Saved and restored rather than cleared, so a write made from within another phase returns to
    // that phase.
    const int saved_phase = g_exec_phase;
    g_exec_phase = EXEC_PHASE_GP0;
    GpuRegisters& s = g_gpu;
    switch (s.gp0_state) {
    case GP0_CPU_TO_VRAM: stream_word(word); break;
    case GP0_COLLECTING:
        // Has no bound of its own: gp0_words_needed comes from gp0_command_word_count, whose
        // largest value is 12, and the buffer must hold that many.
        s.gp0_cmd_buf[s.gp0_words_collected++] = word;
        if (s.gp0_words_collected >= s.gp0_words_needed) {
            // Idle is set before the command runs, so a state that the command itself selects is
            // not overwritten.
            s.gp0_state = GP0_IDLE;
            gp0_execute_command();
        }
        break;
    case GP0_MONO_POLYLINE:
    case GP0_SHADED_POLYLINE: polyline_word(word); break;
    default: start_command(word); break;
    }
    g_exec_phase = saved_phase;
}

// Copies the finished rectangle out of g_gpu_vram into a contiguous block, undoing the wrap at the
// edges. Mask rules were applied in stream_word, so protected pixels go to the backend with their
// old values. Width and height must fit the 1024 x 512 staging buffer.
void gp0_commit_cpu_to_vram(void) {
    GpuRegisters& s = g_gpu;
    const int x = s.vram_write_x, y = s.vram_write_y, w = s.vram_write_w, h = s.vram_write_h;
    uint16_t* dst = vram_write_pixels;
    for (int j = 0; j < h; ++j) {
        const uint16_t* row = g_gpu_vram + ((y + j) & 511) * 1024;
        for (int i = 0; i < w; ++i) *dst++ = row[(x + i) & 1023];
    }
    gr_vram_transfer_in(x, y, w, h, vram_write_pixels);
    // In 24-bit display, remembers how far right the wide uploads reach, in halfwords. Uploads are
    // ignored while the hold set by GP1 07h is above zero.
    if ((s.display_depth & 1) && w >= 256 && s.s_d24_present_hold <= 0)
        s.s_d24_upload_x1 = std::max(s.s_d24_upload_x1, std::min(x + w, 1024));
    s.gp0_state = GP0_IDLE;
    s.vram_write_remaining = 0;
    // Called last, when the port is idle again and the backend has the pixels.
    g_psx_mods->vram_upload(x, y, w, h);
}

// Overwrites the oldest record once the ring is full. words must have at least one element, since
// the opcode is read from it whatever count says.
void gp0_ring_record(const uint32_t* words, int count) {
    if (!gp0_ring) {
        gp0_ring = static_cast<Gp0RingEntry*>(std::calloc(GP0_RING_CAPACITY, sizeof(Gp0RingEntry)));
        // Without memory the command simply goes unrecorded, and the next one tries to allocate
        // again.
        if (!gp0_ring) return;
        vx::platform::advise_huge_pages(gp0_ring, GP0_RING_CAPACITY * sizeof(Gp0RingEntry));
    }
    Gp0RingEntry& e = gp0_ring[gp0_ring_head];
    e.frame = uint32_t(host_frame_count());
    e.seq = uint32_t(gp0_ring_seq);
    e.src_addr = g_gpu.gp0_cmd_source_addr;
    e.store_pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.ra = debug_guest_ra();
    e.opcode = uint8_t(words[0] >> 24);
    // Holds the command's length up to 255, which can exceed the words stored: the copy below
    // stops at GP0_RING_MAX_WORDS.
    e.nwords = uint8_t(count < 0 ? 1 : std::min(count, 255));
    e.ot_rank = gp0_ot_rank;
    const int n = std::min<int>(e.nwords, GP0_RING_MAX_WORDS);
    // The slot may hold an older record: the words past this command's are cleared whole first.
    std::memset(e.words, 0, sizeof e.words);
    for (int i = 0; i < n; ++i) e.words[i] = words[i];
    std::memset(e.callers, 0, sizeof e.callers);
    e.sp = 0;
    // The stack scan can read hundreds of guest words, so it is kept to the VRAM-to-VRAM copy
    // opcode.
    if (e.opcode == 0x80) ring_scan_callers(e);
    ++gp0_ring_seq;
    // The mask wraps correctly only while the capacity is a power of two.
    gp0_ring_head = (gp0_ring_head + 1) & (GP0_RING_CAPACITY - 1);
    // The ring is far larger than any cache, so the next record's lines are always cold: fetched
    // now, they arrive while the guest builds its next command instead of stalling that record.
    const char* next = reinterpret_cast<const char*>(&gp0_ring[gp0_ring_head]);
    __builtin_prefetch(next, 1);
    __builtin_prefetch(next + 64, 1);
    __builtin_prefetch(next + sizeof(Gp0RingEntry) - 1, 1);
}

uint64_t gpu_gp0_ring_total(void) { return gp0_ring_seq; }
uint32_t gpu_gp0_ring_capacity(void) { return GP0_RING_CAPACITY; }
int gpu_gp0_ring_max_words(void) { return GP0_RING_MAX_WORDS; }

// Copies the frame's records oldest first and stops at max, so a full output may have left out the
// newest ones.
int gpu_gp0_ring_dump_frame(uint32_t frame, Gp0RingEntry* out, int max) {
    if (max <= 0 || !gp0_ring || gp0_ring_seq == 0) return 0;
    const bool wrapped = gp0_ring_seq >= GP0_RING_CAPACITY;
    const uint64_t total = wrapped ? uint64_t(GP0_RING_CAPACITY) : gp0_ring_seq;
    // After a wrap the next slot to overwrite holds the oldest record; before that, slot 0 does.
    uint32_t slot = wrapped ? gp0_ring_head : 0;
    int copied = 0;
    for (uint64_t i = 0; i < total && copied < max; ++i, slot = (slot + 1) & (GP0_RING_CAPACITY - 1))
        if (gp0_ring[slot].frame == frame) out[copied++] = gp0_ring[slot];
    return copied;
}

void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last) {
    // Zeroed first, so the results are defined even when nothing has been recorded. Either pointer
    // may be null.
    if (first) *first = 0;
    if (last) *last = 0;
    if (!gp0_ring || gp0_ring_seq == 0) return;
    const uint32_t oldest = gp0_ring_seq >= GP0_RING_CAPACITY ? gp0_ring_head : 0;
    // With the head at 0 the subtraction wraps, and the mask turns it into the last slot.
    const uint32_t newest = (gp0_ring_head - 1) & (GP0_RING_CAPACITY - 1);
    if (first) *first = gp0_ring[oldest].frame;
    if (last) *last = gp0_ring[newest].frame;
}

uint64_t gpu_get_gp0_count(void) { return g_gp0_counters.gp0_write_count; }
uint32_t gpu_get_opcode_count(uint8_t opcode) { return g_gp0_counters.gp0_opcode_count[opcode]; }

void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
    *nop = g_gp0_counters.gp0_nop_count;
    *fill = g_gp0_counters.gp0_fill_count;
    *draw = g_gp0_counters.gp0_draw_count;
    *env = g_gp0_counters.gp0_env_count;
    *copy = g_gp0_counters.gp0_copy_count;
}

void gpu_ws_begin_linked_list(void) { gp0_ot_rank = 0xFFFF; }
void gpu_ws_end_linked_list(void) { gp0_ot_rank = 0xFFFF; }

void gpu_set_gp0_linked_list_node(uint32_t, int word_count) {
    // Only nodes without words advance the rank. The first one takes 0xFFFF + 1, cut to 16 bits,
    // which is 0; commands recorded afterwards carry that rank until the next empty node.
    if (word_count == 0) gp0_ot_rank = uint16_t(gp0_ot_rank + 1);
}

void gpu_ws_restore_linked_list_rank(int rank) { gp0_ot_rank = uint16_t(rank); }

// ---- GP1 ----

namespace {
// The native-wide target follows the displayed frame buffer and its width.
void display_changed() {
    // The other modes have no native-wide target to move.
    if (ws_mode == 2) g_psx_ws->nw_sync_target();
}
}  // namespace

void gpu_write_gp1(uint32_t word) {
    GpuRegisters& s = g_gpu;
    // Bits 30 and 31 are ignored, so 0x45 acts as 0x05.
    const uint32_t cmd = (word >> 24) & 0x3F;
    switch (cmd) {
    case 0x00: gpu_reset_state(0); return;
    // Drops whatever GP0 was in the middle of: a partly collected command, a poly-line or a pixel
    // stream. A dropped stream is not committed to the backend.
    case 0x01:
        s.gp0_state = GP0_IDLE;
        s.gp0_words_collected = s.gp0_words_needed = 0;
        s.vram_write_remaining = 0;
        return;
    case 0x02: s.irq1_flag = 0; return;
    case 0x03:
        // Acts only on the change from shown to hidden, so it must be tested before
        // display_disabled takes its new value.
        if (ws_clear_reveal && (word & 1) && !s.display_disabled && ws_mode == 2 && ws_fb_n > 0)
            for (int i = 0; i < ws_fb_n; ++i) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
        s.display_disabled = word & 1;
        return;
    case 0x04: s.dma_direction = word & 3; return;
    case 0x05: {
        s.display_area_x = word & 0x3FF;
        s.display_area_y = (word >> 10) & 0x1FF;
        const int32_t x = int32_t(s.display_area_x);
        const bool known = ws_fb_registered(x);
        // With four origins known, the oldest makes room: {0, 320, 640, 704} plus 512 becomes
        // {320, 640, 704, 512}.
        if (!known && ws_fb_n == 4) {
            std::memmove(ws_fb_base, ws_fb_base + 1, 3 * sizeof ws_fb_base[0]);
            ws_fb_base[3] = x;
        } else if (!known) {
            ws_fb_base[ws_fb_n++] = x;
        }
        display_changed();
        return;
    }
    case 0x06:
        s.h_display_x1 = word & 0xFFF;
        s.h_display_x2 = (word >> 12) & 0xFFF;
        display_changed();
        return;
    // In 24-bit display, a changed height or an empty range forgets the upload extent and starts a
    // hold of 3, during which commits do not extend it. The first height seen has nothing to
    // compare with and starts no hold. An empty range leaves the remembered height alone.
    case 0x07: {
        const uint32_t y1 = word & 0x3FF, y2 = (word >> 10) & 0x3FF;
        const bool depth24 = s.display_depth & 1;
        if (y1 < y2) {
            if (depth24 && s.s_d24_prev_disp_h && s.s_d24_prev_disp_h != int32_t(y2 - y1)) {
                s.s_d24_upload_x1 = 0;
                s.s_d24_present_hold = 3;
            }
            s.s_d24_prev_disp_h = int32_t(y2 - y1);
        } else if (depth24 && s.s_d24_prev_disp_h) {
            s.s_d24_upload_x1 = 0;
            s.s_d24_present_hold = 3;
        }
        s.v_display_y1 = y1;
        s.v_display_y2 = y2;
        return;
    }
    case 0x08: {
        s.hres1 = word & 3;
        s.vres = (word >> 2) & 1;
        s.video_mode = (word >> 3) & 1;
        const uint32_t depth = (word >> 4) & 1;
        // The extent was measured under the old depth, so a depth change starts it afresh.
        if (depth != s.display_depth) s.s_d24_upload_x1 = 0;
        s.display_depth = depth;
        s.vertical_interlace = (word >> 5) & 1;
        // The vblank tick updates the field only while interlaced, so it has to be cleared here or
        // the old value would stay in GPUSTAT.
        if (!s.vertical_interlace) s.interlace_field = 0;
        s.hres2 = (word >> 6) & 1;
        s.reverse_flag = (word >> 7) & 1;
        display_changed();
        return;
    }
    default: break;
    }
    // Register queries: the answer waits in gpuread_latch for gpu_read_gpuread. Indices without a
    // case leave the latch as it was.
    if (cmd >= 0x10 && cmd <= 0x1F) {
        switch (word & 0xF) {
        case 2: s.gpuread_latch = s.texture_window_value; break;
        case 3: s.gpuread_latch = s.draw_area_top << 10 | s.draw_area_left; break;
        case 4: s.gpuread_latch = s.draw_area_bottom << 10 | s.draw_area_right; break;
        case 5:
            // Packs two signed offsets into 11 bits each, y above x: an x of -1 with y of 1 gives
            // 0x800 | 0x7FF = 0xFFF.
            s.gpuread_latch = ((uint32_t(s.draw_offset_y) << 11) & 0x3FF800u) | (uint32_t(s.draw_offset_x) & 0x7FFu);
            break;
        case 7: s.gpuread_latch = 2; break;
        case 8: s.gpuread_latch = 0; break;
        default: break;
        }
        return;
    }
    halt_unknown("GP1", cmd, word);
}

// ---- Read ports ----

uint32_t gpu_read_gpustat(void) {
    GpuRegisters& s = g_gpu;
    // True on the thousandth read since the count was last cleared, which gpu_vblank_tick does on
    // each vblank.
    if (++gpustat_poll_count > 999) {
        // A guest that polls GPUSTAT a thousand times between vblanks may be waiting for a field
        // change that never comes without the hack.
        gpustat_poll_count = 0;
        if (s_pollhack_vblank < 0) s_pollhack_vblank = psx_switch_begins_1("PSX_POLLHACK_VBLANK");
        if (s_pollhack_vblank) {
            ++g_pollhack_vblank_count;
            // Imitates the two signs of a vblank a guest can wait for, the toggled bit 31 and the
            // interrupt. The rest of gpu_vblank_tick, including the present callback, does not
            // run.
            s.lcf ^= 1;
            psx_irq_raise(PSX_IRQ_VBLANK, 0);
            event_ring_record_aux(EVT_DEQ, 16, 0xFFFFFFFFu);
        }
    }
    return status_word_of(s);
}

uint32_t gpu_read_gpuread(void) {
    GpuRegisters& s = g_gpu;
    // With no VRAM read in progress, the port repeats the last query answer or the last word read.
    if (!s.vram_read_active) return s.gpuread_latch;
    uint32_t word = 0;
    // Packs two pixels, low half first. When the rectangle ends on the first one, the loop stops
    // and the high half stays 0.
    for (int half = 0; half < 2 && s.vram_read_active; ++half) {
        const uint16_t p = gr_vram_read((s.vram_read_x + s.vram_read_col) & 1023, (s.vram_read_y + s.vram_read_row) & 511);
        word |= uint32_t(p) << (16 * half);
        if (++s.vram_read_col >= s.vram_read_w) {
            s.vram_read_col = 0;
            if (++s.vram_read_row >= s.vram_read_h) s.vram_read_active = 0;
        }
    }
    gpu_diag_c0_word(word, !s.vram_read_active);
    s.gpuread_latch = word;
    return word;
}

// ---- Vblank ----

void gpu_vblank_tick(void) {
    GpuRegisters& s = g_gpu;
    // The value before the toggle becomes the field, so in interlaced modes bits 13 and 31 of
    // GPUSTAT are opposite after each tick.
    const uint32_t before = s.lcf;
    s.lcf ^= 1;
    if (s.vertical_interlace) s.interlace_field = before;
    // A frame without samples keeps the previous results instead of replacing them with the
    // starting values.
    if (g_doff_cnt_this) {
        g_doff_cnt_last = g_doff_cnt_this;
        g_doff_min_last = g_doff_min_this;
        g_doff_max_last = g_doff_max_this;
    }
    g_doff_min_this = DOFF_MIN_START;
    g_doff_max_this = DOFF_MAX_START;
    g_doff_cnt_this = 0;
    gpu_split_trace_roll();
    gpustat_poll_count = 0;
    g_psx_mods->vblank();
    sio_qor_card_unstick_pump();
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    if (!vblank_callback) return;
    // Without netplay the frame is presented at once. With it, the present is only marked as owed
    // and gpu_vblank_flush_present runs it later; a present already owed is not added to, so
    // several vblanks before a flush give one.
    if (!g_psx_netplay_on) {
        vblank_callback();
    } else if (s_present_pending <= 0) {
        s_present_pending = 1;
    }
}

void gpu_set_vblank_callback(void (*fn)(void)) { vblank_callback = fn; }

void gpu_vblank_flush_present(void) {
    // Nothing is presented from inside another flush or while the guest is handling an exception;
    // the debt stays for a later call.
    if (s_flushing_present || s_present_pending <= 0 || psx_get_in_exception()) return;
    if (g_psx_netplay_on && sio_hold_present_for_card()) return;
    s_flushing_present = 1;
    while (vblank_callback && s_present_pending > 0) {
        // Taken off before the call, so a present that the callback arms again is seen by the
        // loop. The callback is re-read each time because it may unregister itself.
        --s_present_pending;
        vblank_callback();
    }
    // With nobody to call, the owed presents are dropped rather than kept for a callback
    // registered later.
    if (!vblank_callback) s_present_pending = 0;
    s_flushing_present = 0;
}

void gpu_vblank_clear_deferred_present(void) {
    s_present_pending = 0;
    s_flushing_present = 0;
}

// Clears the guard but keeps the owed present. If a callback left the flush without returning, the
// guard would stay set and later flushes would do nothing.
void gpu_vblank_release_present_flush_guard(void) { s_flushing_present = 0; }

// Makes sure at least one present is owed and returns the earlier count, from which the caller can
// tell whether one was already waiting.
int gpu_vblank_arm_deferred_present(void) {
    const int prev = s_present_pending;
    if (s_present_pending <= 0) s_present_pending = 1;
    return prev;
}

int gpu_vblank_present_pending(void) { return s_present_pending > 0 ? 1 : 0; }
}
