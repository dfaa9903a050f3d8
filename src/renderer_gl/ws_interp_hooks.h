// What the widescreen layer answers the interpreter: PC-keyed site queries, margins and the
// replacement values of widened cull tests and backdrop edges, and the automatic detection over a
// window of guest code words. PCs are compared in their physical form; a PC that is not a
// configured site answers 0.
#pragma once
#include <cstdint>

#include "core/ws_hooks.h"

struct CPUState;

extern "C" {
// The armed switch, the backdrop flag and range the interpreter shares with this layer are in
// core/ws_hooks.h.

int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_cull_slti_site(uint32_t pc);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
int psx_ws_is_cull_negsub_site(uint32_t pc);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
int psx_ws_is_cull_depth_site(uint32_t pc);
int psx_ws_is_cull_range_site(uint32_t pc);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word);
int psx_ws_is_backdrop_site(uint32_t pc);
int psx_ws_is_cull_w_imm(uint32_t imm);
int psx_ws_auto_cull_on(void);
int psx_ws_angle_site(uint32_t pc, uint32_t word, int32_t* out);
int psx_ws_aspect_cone_site(CPUState* ctx, uint32_t pc, uint32_t word, int32_t plain, int32_t* out);
int psx_ws_cull_keep_site(uint32_t pc, uint32_t word, int32_t plain, int32_t* out);

int psx_ws_x_margin(void);
uint32_t psx_ws_activation_margin(void);
int psx_ws_depth_bound(int32_t imm);
int psx_ws_cull_slti(int32_t value, uint32_t imm);
int psx_ws_cull_slti_lower(int32_t value, uint32_t imm);
int psx_ws_cull_sltiu(uint32_t value, uint32_t imm);
int psx_ws_cull_vxrange(uint32_t value, uint32_t imm);
int psx_ws_cull_bltz(int32_t value);
int psx_ws_player_x_bound(int32_t value);
int psx_ws_plane_nx(int32_t value);
int psx_ws_xclip_bound(int32_t value);

int psx_ws_func_has_screen_cull(const uint32_t* words, int count);
int psx_ws_cull_bltz_at(const uint32_t* words, int count, int index);

int psx_ws_backdrop_preload(void);
int psx_ws_backdrop_value(int32_t value, int right_edge, int margin);
void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int margin, int32_t source, int32_t result, int32_t s7,
                               int32_t h, uint32_t b, uint32_t r20, uint32_t r16);
int psx_ws_backdrop_x(int32_t x);

// Routines compiled overlay code calls through the runtime callback table.
// Tags the sprite packet addressed by register a0 (nothing while widescreen is off).
void psx_ws_sprite_tag(CPUState* ctx);
// The result of a cull test: the guest's own while there is no margin, else the configured one.
int psx_ws_cull_keep_result(int32_t own, int32_t configured);
// 1 to cull, 0 to keep an object at a configured aspect-cone site (the guest's own result when
// none is configured).
int psx_ws_aspect_cone_result(uint32_t pc, int32_t own, uint32_t object, int32_t x, int32_t z, int32_t y);
// An angle (4,096 per turn) widened by the margin; unchanged without one.
int psx_ws_angle_widen(int32_t angle);
}
