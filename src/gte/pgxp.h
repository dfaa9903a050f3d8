// PGXP precise geometry: sub-pixel shadows of guest values, born in the GTE's perspective
// transformation and carried through registers and memory so that the GPU can draw a vertex at
// its precise position while the word it reads still carries a valid shadow.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {

// One shadow entry (20 bytes).
struct pgxp_value {
    int32_t x;            // precise low half, 16.16 (screen X for an SXY word)
    int32_t y;            // precise high half, 16.16 (screen Y)
    int16_t z;            // depth (SZ3)
    uint16_t flags;       // PGXP_X_VALID | PGXP_Y_VALID | PGXP_Z_VALID
    uint32_t word;        // the guest value this entry describes
    uint32_t generation;  // current while equal to the shadow generation
};
static_assert(sizeof(pgxp_value) == 20);

enum : uint16_t { PGXP_X_VALID = 1, PGXP_Y_VALID = 2, PGXP_Z_VALID = 4 };

// Counters reported by the debug server under these names.
struct pgxp_stats {
    uint64_t lookups, dataflow_hit, fallback_hit, native, value_mismatch, trunc_reject,
        tolerance_reject, w_valid, produced, swc2_stores;
};

// Enabled and not suppressed; every instruction hook tests it first.
extern int g_pgxp_active;

// ---- Settings and state ----
void pgxp_set_enabled(int on);
int pgxp_enabled(void);
int pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode(void);
void pgxp_set_tolerance(float tolerance);
float pgxp_tolerance(void);
int pgxp_suppress_begin(void);
void pgxp_suppress_end(void);
void pgxp_invalidate_all(void);
void pgxp_get_stats(pgxp_stats* out);

// ---- Instruction hooks (interpreter and overlay code) ----
void psx_pgxp_load(CPUState* ctx, uint32_t word, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState* ctx, uint32_t word, uint32_t address, uint32_t value);
void psx_pgxp_cop2(CPUState* ctx, uint32_t word, uint32_t value, uint32_t address);
void psx_pgxp_alu(CPUState* ctx, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_muldiv(CPUState* ctx, uint32_t word, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);

// ---- GTE and GPU side ----
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t sz, uint32_t sxy);
void pgxp_gte_reg_written(uint32_t n, uint32_t value);
void pgxp_store_gte_reg(uint32_t address, uint32_t n);
int pgxp_get_gte_sxy(uint32_t i, int32_t* x, int32_t* y);
int pgxp_get_gte_sxy_checked(uint32_t i, uint32_t sxy, int check, int32_t* x, int32_t* y);
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, int32_t* z);
// 2 from the memory shadow, 1 from the geometry-correction table, 0 native. Always fills the
// outputs (native: vx << 16, vy << 16, 0). Address 0xFFFFFFFF: the vertex has no source.
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t vx, int32_t vy, int32_t* x,
                            int32_t* y, int32_t* z);

// ---- Test hooks ----
uint32_t pgxp_test_generation(void);
void pgxp_test_set_generation(uint32_t g);
uint32_t pgxp_test_suppress_depth(void);
int pgxp_test_active(void);
void pgxp_test_seed_gte_sxy(uint32_t i, uint32_t word, int32_t x, int32_t y, int32_t z, int current);
void pgxp_test_get_gte_sxy(uint32_t i, uint32_t* word, int32_t* x, int32_t* y, int32_t* z, int* valid);
}
