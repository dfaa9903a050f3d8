// The machine's view of the widescreen layer: the settings the machine reads on its own paths,
// and the one table of operations through which the GTE, the GPU core, GPU DMA, the software
// renderer's wide pass and the interpreter reach the layer. The settings live down here so the
// machine reads them as plain globals; the layer above writes them when it is configured. The
// table starts at the off table, which answers as widescreen off does (a machine without the
// layer draws 4:3 unchanged), until the layer installs its own whole (see core/machine_hooks.h).
#pragma once
#include <cstdint>

#include "core/machine_hooks.h"

extern "C" {
// ---- Settings (written by the widescreen layer from the game configuration) ----
extern int ws_mode;          // 0 off, 1 squash, 2 native wide
extern int ws_clear_reveal;  // clear the wide margins when the display is switched off
extern int ws_precise_nclip_cfg;
// Backdrop stretch switch of the software wide pass (initially 1) and its factor in percent (0 or
// less: wide width over the 4:3 width). Only the debug server changes them.
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;
// Nonzero while any interpreter site is configured or automatic detection or backdrop handling is
// on; the interpreter skips every site query while it is 0.
extern int g_ws_interp_sites_armed;
// Set by the interpreter just before the table's backdrop_value, which reads and clears it.
extern int g_ws_bd_from_interp;
// Guest address range written by the interpreter's backdrop diagnostics.
extern uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;

// One GP0 drawing command as the GPU core hands it to the widescreen layer: decoded, before the
// drawing offset. The layer notes it, answers its tag and moves, squashes or stretches it in
// place. Off, it comes back as it went: untagged, no flags, the drawing area's bounds.
struct psx_ws_prim {
    // ---- In ----
    uint32_t opcode;  // 0x02 fill, 0x20-0x7F drawing
    int dropped;      // the size limits drop it: it is only noted and tagged
    // ---- In, then transformed in place ----
    // Vertices: polygons 3 or 4, lines 2; rectangles, sprites and fills have their position in
    // xs[0], ys[0]. Only x values change.
    int xs[4], ys[4];
    // Size of a rectangle, a fill, or a sprite (1, 8 or 16 in both); only w changes.
    int w, h;
    // Horizontal drawing bounds (inclusive): the drawing area's in, widened over the native-wide
    // margins out.
    int left, right;
    // ---- Out ----
    int tagged;  // the command carries a sprite tag
    int flags;   // PSX_WS_PRIM_*
};
enum : int {
    // A mono quad covering the display: draw one flat rectangle of w x h at xs[0], ys[0], unculled.
    PSX_WS_PRIM_AS_RECT = 1,
    // A fill whose rows are cleared in the wide target too.
    PSX_WS_PRIM_WIDE_CLEAR = 2,
};
}

// The widescreen layer's operations. Off, each answers as widescreen off: no note, no native-4:3
// frame, nothing moved or widened, no site configured, and every replacement value the guest's own.
struct psx_ws_ops {
    // ---- GTE ----
    psx_op<void(int count)> note_gte_project;  // before every RTPS (1) and RTPT (3)
    psx_op<int()> present_native_43;           // this frame is shown at native 4:3
    psx_op<int()> precise_nclip_enabled;       // the squash applies now (asked while configured)
    // ---- GPU core, GPU DMA and the software renderer's wide pass ----
    // Every fill and drawing command, once: its notes, its tag and all its transforms.
    psx_op<void(psx_ws_prim* p)> prim;
    // Re-targets the wide surface after a drawing-area or display change or a snapshot load.
    psx_op<void()> nw_sync_target;
    // Walks a GPU DMA linked list ahead of the transfer (the UI pre-pass); changes no DMA state.
    psx_op<void(uint32_t addr)> prepass_linked_list;
    // 1 when the primitive being drawn is stretched as backdrop, 2 for the textured-edge stretch
    // (asked by the wide pass at most once per primitive).
    psx_op<int()> prim_in_backdrop;
    // ---- Interpreter sites: PC-keyed queries (off: not a site) and the replacement values ----
    psx_op<int(uint32_t pc)> is_cull_bias_site;
    psx_op<int(uint32_t pc)> is_cull_slti_site;
    psx_op<int(uint32_t pc)> is_cull_slti_lower_site;
    psx_op<int(uint32_t pc)> is_cull_negsub_site;
    psx_op<int(uint32_t pc)> is_cull_vxrange_site;
    psx_op<int(uint32_t pc)> is_cull_depth_site;
    psx_op<int(uint32_t pc)> is_cull_range_site;
    psx_op<int(uint32_t pc)> is_cull_plane_nx_site;
    psx_op<int(uint32_t pc)> is_cull_xclip_load_site;
    psx_op<int(uint32_t pc, uint32_t word)> is_signed_x_bound_site;
    psx_op<int(uint32_t pc)> is_backdrop_site;
    psx_op<int(uint32_t imm)> is_cull_w_imm;
    psx_op<int()> auto_cull_on;
    psx_op<int(uint32_t pc, uint32_t word, int32_t* out)> angle_site;
    psx_op<int(CPUState* ctx, uint32_t pc, uint32_t word, int32_t plain, int32_t* out)> aspect_cone_site;
    psx_op<int(uint32_t pc, uint32_t word, int32_t plain, int32_t* out)> cull_keep_site;
    psx_op<int()> x_margin;
    psx_op<uint32_t()> activation_margin;
    psx_op<int(int32_t imm)> depth_bound;
    psx_op<int(int32_t value, uint32_t imm)> cull_slti;
    psx_op<int(int32_t value, uint32_t imm)> cull_slti_lower;
    psx_op<int(uint32_t value, uint32_t imm)> cull_sltiu;
    psx_op<int(uint32_t value, uint32_t imm)> cull_vxrange;
    psx_op<int(int32_t value)> cull_bltz;
    psx_op<int(int32_t value)> player_x_bound;
    psx_op<int(int32_t value)> plane_nx;
    psx_op<int(int32_t value)> xclip_bound;
    // Automatic detection over a window of guest code words.
    psx_op<int(const uint32_t* words, int count)> func_has_screen_cull;
    psx_op<int(const uint32_t* words, int count, int index)> cull_bltz_at;
    // Backdrop edges: whether the automatic handling is live, the replacement value (reads and
    // clears g_ws_bd_from_interp), its diagnostics ring, and a stored backdrop x.
    psx_op<int()> backdrop_preload;
    psx_op<int(int32_t value, int right_edge, int margin)> backdrop_value;
    psx_op<void(uint32_t pc, int kind, int margin, int32_t source, int32_t result, int32_t s7, int32_t h, uint32_t b,
                uint32_t r20, uint32_t r16)>
        backdrop_ring_note;
    psx_op<int(int32_t x)> backdrop_x;
};

extern "C" {
extern const psx_ws_ops* g_psx_ws;  // never null
extern const psx_ws_ops psx_ws_off;
// The widescreen layer installs its table whole; null puts the off table back.
void psx_ws_install(const psx_ws_ops* ops);
}
