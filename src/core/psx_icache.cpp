// The instruction-cache timing model: the tags of the 4 KiB direct-mapped cache and the cost of a
// miss (a line refill from the fetched word to the end of the line, or an uncached fetch). Only
// timing is modelled, so the cache holds tags and no bytes; the shadow check records and replays
// the tags around a replayed run.
#include "core/psx_icache.h"

#include <cstring>

#include "core/cpu_state.h"
#include "core/exec_state.h"
#include "core/psx_cycles.h"
#include "core/psx_switch.h"
#include "core/snapshot_section.h"

extern "C" {
uint32_t g_psx_icache_tv[PSX_ICACHE_WORDS];
int g_psx_icache_active = -1;
uint32_t g_psx_icache_fills = 0;
}

namespace {

// A tag no fetch address equals: fetch addresses are word-aligned.
constexpr uint32_t k_invalid_tag = 1;
constexpr uint32_t k_not_loaded_bit = 2;
constexpr uint32_t k_uncached_fetch_cycles = 4;
constexpr uint32_t k_line_refill_cycles = 7;  // a refill from word 0 to the end of the line

enum ShadowState { SHADOW_IDLE = 0, SHADOW_RECORDED = 1, SHADOW_REPLAYING = 2 };
int s_icache_shadow_state = SHADOW_IDLE;
uint32_t s_icache_shadow_entry[PSX_ICACHE_WORDS];
uint32_t s_icache_shadow_live[PSX_ICACHE_WORDS];
int s_enabled_query = -1;

int read_switch() { return psx_switch_on("PSX_ICACHE", 1); }

void fetch(CPUState* ctx, uint32_t a) {
    if (g_ls_replay_active && s_icache_shadow_state != SHADOW_REPLAYING) return;
    if (g_psx_icache_active < 0) g_psx_icache_active = read_switch();
    if (!g_psx_icache_active) return;
    uint32_t* line = &g_psx_icache_tv[(a >> 2) & 0x3FCu];
    const uint32_t w = (a >> 2) & 3;
    if (line[w] == a) return;
    // A miss closes the load scoreboard's open window.
    ctx->load_stall[ctx->stall_slot] = 0;
    ctx->stall_slot = 0;
    if (a > 0x9FFFFFFFu) {  // KSEG1 (and KSEG2): uncached, the tags stay as they are
        psx_advance_cycles(k_uncached_fetch_cycles);
        return;
    }
    // The refill starts at the fetched word and runs to the end of the line.
    const uint32_t base = a & ~0xFu;
    ++g_psx_icache_fills;
    for (uint32_t i = 0; i < 4; ++i) line[i] = (base + 4 * i) | (i < w ? k_not_loaded_bit : 0);
    psx_advance_cycles(k_line_refill_cycles - w);
}

// A fill loads the fetched word and every later word of its line, so a word in the cache is always
// followed by the next one. The interpreter relies on that (it looks at a line's tag at the first
// word it runs there); a restored line that breaks it, which no run of fetches can leave, is
// dropped.
void drop_impossible_lines() {
    for (uint32_t i = 0; i < PSX_ICACHE_WORDS; i += 4) {
        uint32_t* line = &g_psx_icache_tv[i];
        for (uint32_t w = 0; w < 3; ++w) {
            const uint32_t tag = line[w];
            const bool loaded = (tag & 3) == 0 && ((tag >> 2) & 0x3FFu) == i + w;
            if (loaded && line[w + 1] != tag + 4) {
                for (uint32_t k = 0; k < 4; ++k) line[k] = k_invalid_tag;
                break;
            }
        }
    }
}

// The whole snapshot section is the tag array.
void snapshot_walk(SectionCursor& c) { c.field(g_psx_icache_tv); }

}  // namespace

extern "C" {

void psx_icache_fetch(CPUState* ctx, uint32_t a) { fetch(ctx, a); }
void psx_icache_fetch_miss(CPUState* ctx, uint32_t a) { fetch(ctx, a); }
void psx_icache_fetch_fn(CPUState* ctx, uint32_t a) { fetch(ctx, a); }

void psx_icache_reset(void) {
    g_psx_icache_active = read_switch();
    ++g_psx_icache_fills;
    for (uint32_t& t : g_psx_icache_tv) t = k_invalid_tag;
}

int psx_icache_enabled(void) {
    if (s_enabled_query < 0) s_enabled_query = read_switch();
    return s_enabled_query;
}

int psx_icache_shadow_record_begin(void) {
    if (s_icache_shadow_state != SHADOW_IDLE) return 0;
    std::memcpy(s_icache_shadow_entry, g_psx_icache_tv, sizeof g_psx_icache_tv);
    s_icache_shadow_state = SHADOW_RECORDED;
    return 1;
}

int psx_icache_shadow_replay_begin(void) {
    if (s_icache_shadow_state != SHADOW_RECORDED) return 0;
    std::memcpy(s_icache_shadow_live, g_psx_icache_tv, sizeof g_psx_icache_tv);
    std::memcpy(g_psx_icache_tv, s_icache_shadow_entry, sizeof g_psx_icache_tv);
    ++g_psx_icache_fills;
    s_icache_shadow_state = SHADOW_REPLAYING;
    return 1;
}

void psx_icache_shadow_replay_end(void) {
    if (s_icache_shadow_state != SHADOW_REPLAYING) return;
    std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    ++g_psx_icache_fills;
    s_icache_shadow_state = SHADOW_IDLE;
}

void psx_icache_shadow_abort(void) {
    if (s_icache_shadow_state == SHADOW_REPLAYING) {
        std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
        ++g_psx_icache_fills;
    }
    s_icache_shadow_state = SHADOW_IDLE;
}

uint32_t psx_icache_snapshot_bytes(void) { return section_bytes(snapshot_walk); }

void psx_icache_snapshot_write(void* buf) {
    if (!buf) return;
    SectionCursor c = SectionCursor::writer(buf, psx_icache_snapshot_bytes());
    snapshot_walk(c);
}

int psx_icache_snapshot_read(const void* buf, uint32_t size) {
    if (!buf || size != psx_icache_snapshot_bytes()) return 0;
    SectionCursor c = SectionCursor::reader(buf, size);
    snapshot_walk(c);
    drop_impossible_lines();
    ++g_psx_icache_fills;
    return 1;
}
}
