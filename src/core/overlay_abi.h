/* Overlay shard ABI 21: the binary contract between the runtime and a shard, a shared library of
 * native code compiled from guest functions that the game loads into RAM at run time.
 *
 * A shard cannot link against the runtime executable, so everything it may call comes through the
 * callback table the runtime hands to its overlay_init export; it reaches guest state only through
 * the CPU context. This one header describes both for the runtime and for every shard, and it is
 * plain C so that the compile toolchain's C compilers read the same text the runtime is built from.
 * The context layout, the slot order of the table and the export names below are the ABI: never
 * reorder or resize any of them without raising OVERLAY_ABI_VERSION.
 *
 * Exports of a shard:
 *   uint32_t overlay_abi(void)                 must return OVERLAY_ABI_VERSION
 *   uint64_t overlay_pair_id(void)             optional; equals the manifest's P value
 *   void overlay_init(const overlay_runtime_callbacks*)   called once, before any native function
 *   void overlay_flush_cycles(void)            charges the cycles the shard counted but has not
 *                                              charged yet (through the table's cycle routines)
 *   void func_XXXXXXXX(CPUState*)              one per compiled guest function, named by its KSEG0
 *                                              entry address in 8 upper-case hex digits
 * A native function follows the translated-code contract: on entry ctx->pc holds its resume
 * address (0 for the entry), on return the next guest PC to dispatch (0 for none). */
#ifndef VX_OVERLAY_ABI_H
#define VX_OVERLAY_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OVERLAY_ABI_VERSION 21u
#define OVERLAY_CALLBACK_SLOTS 43

typedef uint32_t (*psx_read_fn)(uint32_t addr);
typedef void (*psx_write_fn)(uint32_t addr, uint32_t value);

/* The guest CPU context shared by translated code, the interpreter, the exception path, savestates
 * and overlay shards (632 bytes). */
typedef struct CPUState {
    uint32_t gpr[32];        /* r0..r31 (sp = 29, ra = 31); r0 holds 0 */
    uint32_t pc;             /* entry: resume address (0 = function entry); return: next guest PC (0 = none) */
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];       /* 8 BadVaddr, 12 SR, 13 CAUSE, 14 EPC */
    uint32_t gte_data[32];   /* canonical stored form */
    uint32_t gte_ctrl[32];   /* 31 = FLAG */
    psx_read_fn read_word;
    psx_write_fn write_word;
    psx_read_fn read_half;
    psx_write_fn write_half;
    psx_read_fn read_byte;
    psx_write_fn write_byte;
    uint64_t muldiv_ready_cycle;
    uint64_t gte_ready_cycle;
    uint8_t load_stall[33];  /* entry 32 absorbs commits made when no load is pending */
    uint8_t stall_slot;
    uint8_t last_load_reg;
    uint8_t pending_load_reg; /* 32 = none */
    int32_t pending_load_latency;
} CPUState;

/* A translated or native guest function: takes the context, leaves the next guest PC in ctx->pc. */
typedef void (*psx_translated_fn)(CPUState* ctx);

/* Precise-geometry hooks (slot 42), in this order. */
typedef struct pgxp_hooks {
    void (*load)(CPUState* ctx, uint32_t word, uint32_t address, uint32_t value);
    void (*store)(CPUState* ctx, uint32_t word, uint32_t address, uint32_t value);
    void (*alu)(CPUState* ctx, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
    void (*muldiv)(CPUState* ctx, uint32_t word, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
    void (*cop2)(CPUState* ctx, uint32_t word, uint32_t value, uint32_t address);
} pgxp_hooks;

/* The runtime entry points handed to every shard: 43 pointer-sized slots, filled once before the
 * first shard loads and never changed. */
typedef struct overlay_runtime_callbacks {
    /* 0 */ void (*dispatch_call_probed)(CPUState* ctx, uint32_t target, uint32_t ret);
    /* 1 */ void (*ci)(CPUState* ctx);
    /* 2 */ void (*ci_at)(CPUState* ctx, uint32_t pc);
    /* 3 */ uint64_t (*advance_cycles)(uint32_t n);
    /* 4 */ void (*gte_execute)(CPUState* ctx, uint32_t command);
    /* 5 */ int (*syscall)(CPUState* ctx, uint32_t code);
    /* 6 */ void (*unknown_dispatch)(CPUState* ctx, uint32_t target, uint32_t site);
    /* 7 */ void* reserved7;
    /* 8 */ int (*restore_state_escape)(void);
    /* 9 */ int* call_bail;
    /* 10 */ uint64_t* bail_first;
    /* 11 */ uint64_t* bail_resolved;
    /* 12 */ int (*ws_backdrop_x)(int32_t x);
    /* 13 */ int (*ws_x_margin)(void);
    /* 14 */ void (*ws_sprite_tag)(CPUState* ctx);
    /* 15 */ int (*ws_backdrop_value)(int32_t value, int right_edge, int margin);
    /* 16 */ void (*native_bad_entry)(CPUState* ctx, uint32_t owner, uint32_t pc);
    /* 17 */ uint32_t (*cyc_load_word_slow)(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask);
    /* 18 */ uint32_t (*cyc_load_half_slow)(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask);
    /* 19 */ uint32_t (*cyc_load_byte)(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask);
    /* 20 */ uint32_t (*cyc_lwc2_read)(CPUState* ctx, uint32_t addr);
    /* 21 */ void (*icache_fetch)(CPUState* ctx, uint32_t pc);
    /* 22 */ void (*muldiv_set)(CPUState* ctx, uint32_t cycles);
    /* 23 */ void (*muldiv_stall)(CPUState* ctx);
    /* 24 */ uint32_t (*mult_latency_s)(int32_t operand);
    /* 25 */ uint32_t (*mult_latency_u)(uint32_t operand);
    /* 26 */ void (*gte_stall)(CPUState* ctx);
    /* 27 */ void (*gte_read)(CPUState* ctx, uint32_t reg);
    /* 28 */ int (*slice_block)(CPUState* ctx, uint32_t block_pc, uint32_t n, int force);
    /* 29 */ uint32_t (*gte_read_data)(CPUState* ctx, uint32_t reg);
    /* 30 */ uint32_t (*gte_read_ctrl)(CPUState* ctx, uint32_t reg);
    /* 31 */ void (*gte_write_data)(CPUState* ctx, uint32_t reg, uint32_t value);
    /* 32 */ void (*gte_write_ctrl)(CPUState* ctx, uint32_t reg, uint32_t value);
    /* 33 */ int (*rfe_mark_escape)(void);
    /* 34 */ int (*ws_player_x_bound)(int32_t value);
    /* 35 */ int (*gte_precision_store_word)(uint32_t address, uint32_t reg);
    /* 36 */ int (*ws_depth_bound)(int32_t value);
    /* 37 */ int (*ws_plane_nx)(int32_t value);
    /* 38 */ int (*ws_xclip_bound)(int32_t value);
    /* 39 */ int (*ws_cull_keep_result)(int32_t own, int32_t configured);
    /* 40 */ int (*ws_aspect_cone_result)(uint32_t pc, int32_t own, uint32_t object, int32_t x, int32_t z, int32_t y);
    /* 41 */ int (*ws_angle_widen)(int32_t angle);
    /* 42 */ const pgxp_hooks* pgxp;
} overlay_runtime_callbacks;

/* The export signatures. */
typedef uint32_t (*overlay_abi_fn)(void);
typedef uint64_t (*overlay_pair_id_fn)(void);
typedef void (*overlay_init_fn)(const overlay_runtime_callbacks* callbacks);
typedef void (*overlay_flush_cycles_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
