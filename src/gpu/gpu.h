// GPU core: the GP0 and GP1 ports, GPUSTAT and GPUREAD, the 1024 x 512 VRAM array, the display
// description for presenters and the vblank tick. It never draws itself: every drawing and VRAM
// operation goes through the current renderer backend (gpu/gpu_render.h).
#pragma once
#include <cstdint>

#include "gpu/gpu_render.h"
#include "platform/file_target.h"

// Sign-extends an 11-bit vertex coordinate.
inline int32_t gpu_sext11(uint32_t v) { return int32_t(v << 21) >> 21; }

extern "C" {

// ---- Ports (the memory bus and DMA channel 2) ----
// The guest address the next GP0 word comes from (the port, or the RAM word DMA read).
void gpu_set_gp0_source(uint32_t addr);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpuread(void);
uint32_t gpu_read_gpustat(void);

// Power-on state; clear_vram also zeroes VRAM. The backend is (re)initialised with the VRAM array.
void gpu_reset_state(int clear_vram);
// gpu_reset_state(1); called once at start-up after the backend is chosen.
void gpu_init(void);

// ---- GP0 intake ----
enum Gp0State : int {
    GP0_IDLE = 0,
    GP0_COLLECTING = 1,
    GP0_CPU_TO_VRAM = 2,
    GP0_MONO_POLYLINE = 3,
    GP0_SHADED_POLYLINE = 4,
};
// Words of a command by opcode: -1 a poly-line, 0 an opcode that halts.
int gp0_command_word_count(uint8_t opcode);
void gp0_execute_command(void);
// The command being executed: the guest address of its first word in a linked list (0xFFFFFFFF
// when it did not come from one) and its words.
uint32_t gpu_gp0_cmd_source_addr(void);
const uint32_t* gpu_gp0_cmd_words(void);
void gp0_commit_cpu_to_vram(void);
// Workers for the command in the command buffer: quads and textured rectangles.
void gp0_exec_mono_quad(void);
void gp0_exec_textured_quad(void);
void gp0_exec_shaded_quad(void);
void gp0_exec_shaded_textured_quad(void);
void gp0_exec_textured_rect(void);
// Sub-pixel and perspective data for the next triangle; i0-i2 index its vertex words in the
// command buffer, xs/ys are its final screen coordinates.
void prepare_precise_triangle(int i0, int i1, int i2, const int xs[3], const int ys[3]);
void prepare_texture_triangle(int i0, int i1, int i2);

// ---- GP0 command ring (diagnostics), allocated at the first command ----
struct Gp0RingEntry {
    uint32_t frame;
    uint32_t seq;
    uint32_t src_addr;
    uint32_t store_pc;
    uint32_t func;
    uint32_t ra;
    uint8_t opcode;
    uint8_t nwords;
    uint16_t ot_rank;
    uint32_t words[12];
    uint32_t callers[6];  // VRAM copies only: return addresses found on the guest stack
    uint32_t sp;
};
static_assert(sizeof(Gp0RingEntry) == 104);
enum : uint32_t { GP0_RING_CAPACITY = 0x100000, GP0_RING_MAX_WORDS = 12 };

void gp0_ring_record(const uint32_t* words, int count);
uint64_t gpu_gp0_ring_total(void);
uint32_t gpu_gp0_ring_capacity(void);
int gpu_gp0_ring_max_words(void);
int gpu_gp0_ring_dump_frame(uint32_t frame, Gp0RingEntry* out, int max);
void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last);
extern uint32_t g_gp0_last_copy_sp;

uint64_t gpu_get_gp0_count(void);
uint32_t gpu_get_opcode_count(uint8_t opcode);
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);

// Linked-list walk hooks (DMA channel 2): commands of a walk carry the ordinal of the last empty
// ordering-table node.
void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
void gpu_set_gp0_linked_list_node(uint32_t node_addr, int word_count);
void gpu_ws_restore_linked_list_rank(int rank);

// ---- State accessors ----
// left, top, right, bottom of the drawing area, then the drawing offset x and y.
void gpu_get_draw_area(int out[6]);
// The CPU-side VRAM (1024 x 512 pixels, row after row); gpu_get_vram_ptr is the same array.
uint16_t* gpu_get_vram(void);
uint16_t* gpu_get_vram_ptr(void);
uint32_t gpu_get_vram_bytes(void);
// One pixel through the current backend (so the OpenGL renderer's VRAM when it is current);
// 0 outside VRAM.
uint16_t gpu_vram_peek(uint32_t x, uint32_t y);
// Display timing registers; each pointer may be null.
void gpu_get_crtc_debug(int* x1, int* x2, int* y1, int* y2, int* hres1, int* hres2);

// ---- Snapshot section (machine snapshot, GPU section) ----
// The whole register state, an interrupted command and running transfers included; VRAM is
// saved separately.
uint32_t gpu_snapshot_bytes(void);  // 288
void gpu_snapshot_write(void* buf);  // buf holds gpu_snapshot_bytes() bytes; null writes nothing
// 1 when restored. 0 when refused: a wrong size, or a count, position or state the GPU cannot
// reach (the state is then left exactly as it was).
int gpu_snapshot_read(const void* buf, uint32_t size);
// The same section for a co-simulation tool, and a one-line text form of it (field name and
// hexadecimal value pairs, the 24-bit streaming fields left out), cut cleanly at `size`.
uint32_t gpu_cosim_snapshot_bytes(void);
void gpu_cosim_snapshot_write(void* buf);
void gpu_cosim_dump(char* buf, int size);

// ---- Diagnostic captures (debug server). Pointers given to the getters may be null. ----
// CPU-to-VRAM history: the first 128 transfers with their first data words and who sent them.
int gpu_get_a0_count(void);
// Each returns 0 when i is outside the history, else fills and returns 1.
int gpu_get_a0_history(int i, int* x, int* y, int* w, int* h, int* data0, int* data1, int* count);
int gpu_get_a0_extra(int i, int* func, int* sp, int* ra, int* s1, uint32_t stack[10]);
int gpu_get_a0_src(int i, int* s2, int* a0, int* a1, int* frame);
// VRAM-to-CPU history: the first 32 transfers with the first words GPUREAD returned.
int gpu_get_c0_count(void);
int gpu_get_c0_history(int i, int* x, int* y, int* w, int* h, int* func, int* sp, int* s1, int* data0,
                       int* data1, int* count);
// Shaded quads (GP0 0x38-0x3B) that survive culling, final coordinates and colours, while armed.
struct GpuShadedQuadCapture {
    int32_t x[4], y[4];
    int32_t colour24[4];
};
enum : int { GPU_SHADED_QUAD_CAPTURE_MAX = 32 };
void gpu_arm_shaded_quad_capture(void);  // arms and empties the capture
// Disarms, points out at the entries and returns how many there are.
int gpu_get_shaded_quad_capture(const GpuShadedQuadCapture** out);
// Widescreen census of draw commands: switch, records ever made, and a CSV dump of the records
// whose frame lies in [first_frame, last_frame]. The dump returns the records written, 0 when no
// census exists, 0xFFFFFFFF when the file cannot be written.
int gpu_ws_census_set(int on);
uint64_t gpu_ws_census_seq(void);
uint32_t gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, vx::platform::FileTarget target);

// ---- GP0 execution: texture correction and the precise-NCLIP gate ----
void gpu_texture_correction_set(int on);
int gpu_texture_correction_enabled(void);
// Re-derives whether PGXP tracking is needed; called when geometry correction changes.
void gpu_pgxp_rederive_enable(void);
int gpu_texture_correction_hits(void);
void gpu_texture_correction_stats(uint64_t* prepared, uint64_t* perspective, uint64_t* off,
                                  uint64_t* no_source, uint64_t* no_depth);
// Whether the GTE's NCLIP should use precise coordinates this frame.
int gpu_ws_precise_nclip_enabled(void);
// 1 when the four vertices are the four distinct corners of their bounding box.
int ws_axis_aligned_quad(const int xs[4], const int ys[4]);

// ---- The widescreen layer's per-frame movie test, forgotten at a GPU reset ----
extern int32_t s_ws_fmv_frame_cache;  // -1 when not computed
extern int32_t s_ws_fmv_cached;
// Wide frame-buffer registry: display x positions set through GP1 0x05, oldest first.
extern int32_t ws_fb_base[4];
extern int32_t ws_fb_n;
// True when x is one of the registered display positions.
bool ws_fb_registered(int32_t x);
// Per-frame drawing-offset y statistics (GP0 0xE5), rolled over at each vblank.
extern int32_t g_doff_min_this, g_doff_max_this, g_doff_cnt_this;
extern int32_t g_doff_min_last, g_doff_max_last, g_doff_cnt_last;
extern uint64_t g_pollhack_vblank_count;

// ---- Display description (presenters, widescreen layer, thumbnails) ----
struct GpuDisplayInfo {
    int32_t display_x;        // VRAM column of the display's left edge
    int32_t display_y;        // VRAM row of its top edge
    int32_t width;            // displayed width
    int32_t height;           // VRAM rows shown (0 when nothing is shown)
    int32_t frame_height;     // output frame height (24-bit: full-height frame around the picture)
    int32_t frame_y;          // output row where the picture starts (24-bit)
    int32_t source_y_skip;    // rows at the top of the display area above the visible range (24-bit)
    int32_t screen_offset_y;  // picture centre's offset from the standard centre, in lines
    int32_t depth24;
    int32_t disabled;
};
int gpu_get_display_info(GpuDisplayInfo* out);
// Displayed width from the display mode and horizontal range; `unclamped` (may be null) receives
// it before the 640-pixel limit.
int gpu_display_width(int* unclamped);
// Current frame number (low 32 bits of the frontend's frame counter), for activity stamps.
int32_t gpu_frame_now(void);
int gpu_display_is_depth24(void);
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y);
// Screen kinds 0-3 (raw, crt, composite, trinitron); any other value means raw.
void gpu_set_screen_kind(int kind);
void gpu_depth24_present_row(const GpuDisplayInfo* info, int row, uint32_t* out, int n);
int gpu_depth24_rgb_limit(int x, int n);
void gpu_depth24_upload_span_reset(void);
int gpu_depth24_present_hold_tick(void);
void gpu_depth24_on_savestate_loaded(void);
void split_trace_note_draw_area(void);
int gpu_last_frame_vertical_split_screen(void);
void gpu_vertical_split_debug(int* active, int* left_age, int* right_age);

// ---- Vblank ----
// Vblank event: toggles the field, rolls the per-frame state, raises IRQ 0 and runs the
// frontend's per-frame callback.
void gpu_vblank_tick(void);
void gpu_set_vblank_callback(void (*fn)(void));
void gpu_vblank_flush_present(void);
void gpu_vblank_clear_deferred_present(void);
void gpu_vblank_release_present_flush_guard(void);
int gpu_vblank_arm_deferred_present(void);
int gpu_vblank_present_pending(void);
}
