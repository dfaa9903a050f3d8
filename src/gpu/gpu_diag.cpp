// GPU diagnostics: small capture records that explain where VRAM transfers and shaded quads came
// from, and read-only getters for the debug server. Recording costs a few instructions per
// transfer word and one test per shaded quad while that capture is not armed.
#include <algorithm>
#include <iterator>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "diagnostics/debug_hooks.h"
#include "core/host_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"

namespace {

struct A0HistoryEntry {
    uint16_t x, y, w, h;
    uint32_t data[4];  // first data words
    uint32_t count;    // data words received
    uint32_t func;
    uint32_t sp, ra, s1, s2, a0, a1;
    uint32_t frame;
    uint32_t stack[10];  // guest words from sp upward
};

struct C0HistoryEntry {
    uint16_t x, y, w, h;
    uint32_t func;
    uint32_t sp, s1;
    uint32_t data[4];  // first words GPUREAD returned
    uint32_t count;
};

constexpr int A0_HISTORY_MAX = 128;
constexpr int C0_HISTORY_MAX = 32;

A0HistoryEntry a0_history[A0_HISTORY_MAX];
int a0_history_count = 0;
// Entry receiving data words; once the history is full it keeps naming the last entry, so later
// transfers still add to its word count.
int a0_capture_slot = -1;

C0HistoryEntry c0_history_fwd[C0_HISTORY_MAX];
int c0_history_count_fwd = 0;
int c0_capture_slot_fwd = -1;  // -1 between transfers

int sq_cap_armed = 0;
int sq_cap_count = 0;
GpuShadedQuadCapture sq_cap_buf[GPU_SHADED_QUAD_CAPTURE_MAX];

// Word counting shared by both histories: the first four words are kept.
void note_word(uint32_t* data, uint32_t& count, uint32_t word) {
    if (count < 4) data[count] = word;
    ++count;
}

// Opens the next entry of a history for a transfer and points the capture slot at it; null once
// the history is full (the slot is then left as it is).
template <typename Entry, int N>
Entry* open_entry(Entry (&history)[N], int& count, int& slot, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    if (count >= N) return nullptr;
    slot = count++;
    Entry& e = history[slot];
    e = Entry{};
    e.x = x, e.y = y, e.w = w, e.h = h;
    e.func = g_debug_current_func_addr;
    return &e;
}

template <typename T> void put(T* dst, uint32_t v) {
    if (dst) *dst = T(v);
}

}  // namespace

void gpu_diag_a0_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    A0HistoryEntry* entry = open_entry(a0_history, a0_history_count, a0_capture_slot, x, y, w, h);
    if (!entry) return;
    A0HistoryEntry& e = *entry;
    e.frame = uint32_t(host_frame_count());
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) return;
    e.sp = cpu->gpr[PSX_REG_SP];
    e.ra = cpu->gpr[PSX_REG_RA];
    e.s1 = cpu->gpr[17];
    e.s2 = cpu->gpr[18];
    e.a0 = cpu->gpr[PSX_REG_A0];
    e.a1 = cpu->gpr[PSX_REG_A1];
    // Stop at the end of the 2 MiB RAM mirror the stack pointer lies in.
    const uint32_t words = std::min<uint32_t>(10, (PSX_RAM_SIZE - (e.sp & (PSX_RAM_SIZE - 1))) / 4);
    for (uint32_t k = 0; k < words; ++k) e.stack[k] = psx_read_word(e.sp + 4 * k);
}

void gpu_diag_a0_word(uint32_t word) {
    if (a0_capture_slot < 0) return;
    A0HistoryEntry& e = a0_history[a0_capture_slot];
    note_word(e.data, e.count, word);
}

void gpu_diag_c0_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    C0HistoryEntry* e = open_entry(c0_history_fwd, c0_history_count_fwd, c0_capture_slot_fwd, x, y, w, h);
    if (!e) return;
    if (const CPUState* cpu = debug_cpu_ptr) {
        e->sp = cpu->gpr[PSX_REG_SP];
        e->s1 = cpu->gpr[17];
    }
}

void gpu_diag_c0_word(uint32_t word, bool transfer_ended) {
    if (c0_capture_slot_fwd < 0) return;
    C0HistoryEntry& e = c0_history_fwd[c0_capture_slot_fwd];
    note_word(e.data, e.count, word);
    if (transfer_ended) c0_capture_slot_fwd = -1;
}

void gpu_diag_shaded_quad(const int xs[4], const int ys[4], const uint32_t colours[4]) {
    if (!sq_cap_armed || sq_cap_count >= GPU_SHADED_QUAD_CAPTURE_MAX) return;
    GpuShadedQuadCapture& e = sq_cap_buf[sq_cap_count++];
    for (int k = 0; k < 4; ++k) {
        e.x[k] = xs[k];
        e.y[k] = ys[k];
        e.colour24[k] = int32_t(colours[k] & 0xFFFFFF);
    }
}

extern "C" {

int gpu_get_a0_count(void) { return a0_history_count; }

int gpu_get_a0_history(int i, int* x, int* y, int* w, int* h, int* data0, int* data1, int* count) {
    if (i < 0 || i >= a0_history_count) return 0;
    const A0HistoryEntry& e = a0_history[i];
    put(x, e.x), put(y, e.y), put(w, e.w), put(h, e.h);
    put(data0, e.data[0]), put(data1, e.data[1]), put(count, e.count);
    return 1;
}

int gpu_get_a0_extra(int i, int* func, int* sp, int* ra, int* s1, uint32_t stack[10]) {
    if (i < 0 || i >= a0_history_count) return 0;
    const A0HistoryEntry& e = a0_history[i];
    put(func, e.func), put(sp, e.sp), put(ra, e.ra), put(s1, e.s1);
    if (stack) std::copy(std::begin(e.stack), std::end(e.stack), stack);
    return 1;
}

int gpu_get_a0_src(int i, int* s2, int* a0, int* a1, int* frame) {
    if (i < 0 || i >= a0_history_count) return 0;
    const A0HistoryEntry& e = a0_history[i];
    put(s2, e.s2), put(a0, e.a0), put(a1, e.a1), put(frame, e.frame);
    return 1;
}

int gpu_get_c0_count(void) { return c0_history_count_fwd; }

int gpu_get_c0_history(int i, int* x, int* y, int* w, int* h, int* func, int* sp, int* s1, int* data0,
                       int* data1, int* count) {
    if (i < 0 || i >= c0_history_count_fwd) return 0;
    const C0HistoryEntry& e = c0_history_fwd[i];
    put(x, e.x), put(y, e.y), put(w, e.w), put(h, e.h);
    put(func, e.func), put(sp, e.sp), put(s1, e.s1);
    put(data0, e.data[0]), put(data1, e.data[1]), put(count, e.count);
    return 1;
}

void gpu_arm_shaded_quad_capture(void) {
    sq_cap_armed = 1;
    sq_cap_count = 0;
}

int gpu_get_shaded_quad_capture(const GpuShadedQuadCapture** out) {
    sq_cap_armed = 0;
    if (out) *out = sq_cap_buf;
    return sq_cap_count;
}

void gpu_get_crtc_debug(int* x1, int* x2, int* y1, int* y2, int* hres1, int* hres2) {
    const GpuRegisters& s = g_gpu;
    put(x1, s.h_display_x1), put(x2, s.h_display_x2), put(y1, s.v_display_y1), put(y2, s.v_display_y2);
    put(hres1, s.hres1), put(hres2, s.hres2);
}

uint16_t gpu_vram_peek(uint32_t x, uint32_t y) {
    if (x >= 1024 || y >= 512) return 0;
    return gr_vram_read(int(x), int(y));
}

uint16_t* gpu_get_vram_ptr(void) { return gpu_get_vram(); }
uint32_t gpu_get_vram_bytes(void) { return sizeof g_gpu_vram; }
}
