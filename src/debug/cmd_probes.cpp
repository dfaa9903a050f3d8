// Instruments aimed at single guest addresses: the cycle watch (the cycle count each time
// execution passes an anchor, or the cycles from an anchor to an end address), the PC probe table
// (up to 16 addresses with counters and a small sample buffer) and the one-shot dirty-RAM break.
// The observation steps run only from debug_server_dirty_break_maybe_pause, which nothing calls in
// this runtime, so the commands arm, clear and report settings with no hits.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "core/psx_switch.h"
#include "debug/debug_inspect.h"
#include "debug/debug_reply.h"
#include "debug/debug_request.h"
#include "debug/inspect_internal.h"
#include "core/host_state.h"

namespace {

constexpr uint32_t k_phys_mask = 0x1FFFFFFFu;  // guest address to physical: the segment bits dropped

// ---- cycle watch ----

constexpr uint32_t k_cyc_ring = 1024;

// One entry of the cycle watch ring. cycles means two things: in anchor mode it is the absolute
// cycle count at the pass, in region mode the cycles elapsed between anchor and end. The reply's
// region flag tells a reader which one applies.
struct CycHit {
    uint32_t hit_index;
    uint32_t pc;
    uint64_t cycles;
};

// The raw addresses are only echoed in replies; all matching uses the masked pair below, so an
// anchor given as 0x80010000 also matches execution at 0xA0010000.
uint32_t s_cyc_watch_anchor_raw = 0, s_cyc_watch_end_raw = 0;
uint32_t s_cyc_watch_anchor_phys = 0, s_cyc_watch_end_phys = 0;  // end 0: anchor mode
uint32_t s_cyc_watch_max_hits = 16;
int s_cyc_watch_armed = 0;
int s_cyc_watch_in_region = 0;
uint64_t s_cyc_watch_region_start = 0;
uint32_t s_cyc_watch_hits = 0;
// A masked address is at most 0x1FFFFFFF, so all ones can't equal one, and the first observation
// after arming is not mistaken for a repeat.
uint32_t s_cyc_watch_last_phys = ~0u;
uint64_t s_cyc_watch_last_cycle = ~uint64_t(0);
CycHit s_cyc_watch_ring[k_cyc_ring];

// Drops the results and any half-measured region, but leaves the armed flag, the addresses and the
// last-pass pair alone. Callers set those themselves.
void cyc_watch_reset_hits() {
    s_cyc_watch_in_region = 0;
    s_cyc_watch_region_start = 0;
    s_cyc_watch_hits = 0;
    std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
}

// Uses the hit count as the ring index, so it must stay below 1024 on entry. That holds because
// cmd_cyc_watch limits the maximum to the ring size and the watch disarms itself on reaching it:
// with a maximum of 16, the sixteenth record goes to index 15, the count becomes 16 and the watch
// goes off. The ring therefore doesn't wrap, and the oldest hits are kept.
void cyc_watch_record(uint32_t phys, uint64_t cycles) {
    s_cyc_watch_ring[s_cyc_watch_hits] = {s_cyc_watch_hits, phys, cycles};
    if (++s_cyc_watch_hits >= s_cyc_watch_max_hits) s_cyc_watch_armed = 0;
}

// ---- PC probes ----

constexpr int k_probe_slots = 16;
constexpr int k_probe_samples = 64;

// pc holds the masked address, so a probe requested as 0x80044580 is listed as 0x00044580.
struct ProbeSlot {
    uint32_t pc;
    uint64_t count;
    uint32_t t0_zero, t0_nonzero, last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index,
        last_frame;
};
struct ProbeSample {
    uint32_t pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
};

ProbeSlot s_pc_probe[k_probe_slots];
// Slots 0 to n-1 are in use, in the order they were added; there are no gaps because single slots
// are not removed.
int s_pc_probe_n = 0;
int s_pc_probe_armed = 0;
ProbeSample s_pc_probe_samples[k_probe_samples];
uint32_t s_pc_probe_sample_n = 0;
uint32_t s_pc_probe_sample_max = 32;

// Built-in probe lists of the game's intro, by level 1..5.
const uint32_t k_intro_1[] = {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10,
                              0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8};
const uint32_t k_intro_2[] = {0x80044580, 0x800440A0, 0x80044120, 0x80044154,
                              0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4};
const uint32_t k_intro_3[] = {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590,
                              0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8};
const uint32_t k_intro_4[] = {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580,
                              0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4};
const uint32_t k_intro_5[] = {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C,
                              0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580};
struct IntroList {
    const uint32_t* pcs;
    int n;
};
// The lengths are written by hand, since the pointers carry none. Changing a list above means
// changing its number here too, or the loop in pc_probe_add_intro reads past the array or misses
// entries.
const IntroList k_intro_lists[5] = {{k_intro_1, 9}, {k_intro_2, 8}, {k_intro_3, 8}, {k_intro_4, 9}, {k_intro_5, 8}};

// Disarms first, then zeroes the slots, which pc_probe_add relies on because it fills in only the
// address. The sample limit survives; both arming paths set it afterwards.
void pc_probe_empty() {
    s_pc_probe_armed = 0;
    s_pc_probe_n = 0;
    s_pc_probe_sample_n = 0;
    std::memset(s_pc_probe, 0, sizeof s_pc_probe);
    std::memset(s_pc_probe_samples, 0, sizeof s_pc_probe_samples);
}

// Masks to 29 bits; skips 0 and addresses already present; drops everything past 16 slots.
void pc_probe_add(uint32_t pc) {
    pc &= k_phys_mask;
    // Zero is also what strtoul returns for a token that isn't a number, so unreadable tokens in a
    // list end here without an error.
    if (pc == 0 || s_pc_probe_n >= k_probe_slots) return;
    for (int i = 0; i < s_pc_probe_n; ++i)
        if (s_pc_probe[i].pc == pc) return;
    s_pc_probe[s_pc_probe_n++].pc = pc;
}

// Level 1..5 selects that list; any other level the first.
void pc_probe_add_intro(int level) {
    const IntroList& list = k_intro_lists[level >= 1 && level <= 5 ? level - 1 : 0];
    for (int i = 0; i < list.n; ++i) pc_probe_add(list.pcs[i]);
}

// Tokens separated by commas, blanks, tabs or line feeds, each with automatic base.
void pc_probe_parse_list(const char* text) {
    // strtok_r writes terminators into the text it splits, so it works on a copy. Text beyond 511
    // characters is cut off.
    char copy[512];
    std::snprintf(copy, sizeof copy, "%s", text);
    char* save = nullptr;
    // Base 0 means hexadecimal needs its 0x prefix: a bare 80044580 is read as decimal, and a
    // leading 0 alone selects octal.
    for (char* tok = strtok_r(copy, ", \t\n", &save); tok; tok = strtok_r(nullptr, ", \t\n", &save))
        pc_probe_add(uint32_t(std::strtoul(tok, nullptr, 0)));
}

// ---- dirty-RAM break ----

int s_dirty_break_active = 0;
uint32_t s_dirty_break_lo = 0, s_dirty_break_hi = 0;  // compared with the full address as passed
// Counts across arms: neither a new range nor a clear sets it back.
uint64_t s_dirty_break_hits = 0;
uint32_t s_dirty_break_target = 0;
uint32_t s_dirty_break_ra = 0, s_dirty_break_a[4] = {}, s_dirty_break_sp = 0;
uint32_t s_dirty_break_frame = 0;

}  // namespace

namespace vx::debug {

// In region mode the anchor opens a measurement and the end address closes it: anchor at cycle
// 1000 and end at cycle 1450 record 450 under the end address. In anchor mode each distinct pass
// records the cycle count itself.
void cyc_watch_observe(uint32_t addr) {
    const uint32_t phys = addr & k_phys_mask;
    const uint64_t cycle = psx_get_cycle_count();
    // Both values must match, so a loop that returns to the same address after the count has
    // advanced is still a new pass.
    if (phys == s_cyc_watch_last_phys && cycle == s_cyc_watch_last_cycle) return;  // the same pass
    s_cyc_watch_last_phys = phys;
    s_cyc_watch_last_cycle = cycle;
    if (s_cyc_watch_end_phys != 0) {
        // Anchor passes inside an open region are ignored, so the time runs from the first one. If
        // end equals the anchor, passes alternately open and close a region.
        if (!s_cyc_watch_in_region && phys == s_cyc_watch_anchor_phys) {
            s_cyc_watch_region_start = cycle;
            s_cyc_watch_in_region = 1;
        } else if (s_cyc_watch_in_region && phys == s_cyc_watch_end_phys) {
            s_cyc_watch_in_region = 0;
            cyc_watch_record(phys, cycle - s_cyc_watch_region_start);
        }
    } else if (phys == s_cyc_watch_anchor_phys && s_cyc_watch_hits < s_cyc_watch_max_hits) {
        cyc_watch_record(phys, cycle);
    }
}

void pc_probe_arm_from_env() {
    const char* intro = psx_switch_text("PSX_ZQ_INTRO_PROBE");
    const char* list = psx_switch_text("PSX_PC_PROBE");
    // Any value starting with 0 counts as off, including 0x2.
    const bool intro_set = intro && intro[0] && intro[0] != '0';
    const bool list_set = list && list[0];
    // Returning before the table is emptied leaves existing probes as they were when neither
    // switch is set.
    if (!intro_set && !list_set) return;
    pc_probe_empty();
    s_pc_probe_sample_max = 48;
    // The built-in list goes in first and so has first claim on the 16 slots. Text that isn't a
    // number, such as yes, converts to 0 and selects the first list.
    if (intro_set) pc_probe_add_intro(int(std::strtol(intro, nullptr, 0)));
    if (list_set) pc_probe_parse_list(list);
    if (s_pc_probe_n > 0) {
        s_pc_probe_armed = 1;
        std::printf("vantrelix: pc_probe armed (%d pcs)\n", s_pc_probe_n);
        std::fflush(stdout);
    }
}

// ---- cycle watch ----

void cmd_cyc_watch(int id, const char* line) {
    uint32_t pc = 0, end = 0;
    if (!get_hex_field(line, "pc", 63, &pc)) return debug_server_send_error(id, "cyc_watch requires pc");
    // The result is ignored because end is optional; the initial 0 selects anchor mode. An end
    // such as 0x80000000 does too, as it masks to 0.
    get_hex_field(line, "end", 63, &end);
    s_cyc_watch_anchor_raw = pc;
    s_cyc_watch_anchor_phys = pc & k_phys_mask;
    s_cyc_watch_end_raw = end;
    s_cyc_watch_end_phys = end & k_phys_mask;
    // The upper bound keeps cyc_watch_record inside the ring.
    s_cyc_watch_max_hits = uint32_t(clamp_int(json_get_int(line, "n", 16), 1, int(k_cyc_ring)));
    cyc_watch_reset_hits();
    s_cyc_watch_last_phys = ~0u;
    s_cyc_watch_last_cycle = ~uint64_t(0);
    s_cyc_watch_armed = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
                          id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw,
                          s_cyc_watch_end_phys, s_cyc_watch_end_phys != 0, s_cyc_watch_max_hits);
}

void cmd_cyc_watch_dump(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
                          id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw,
                          s_cyc_watch_end_phys, s_cyc_watch_end_phys != 0, s_cyc_watch_armed, s_cyc_watch_max_hits,
                          s_cyc_watch_hits);
    // The hit count doubles as the number of filled entries, so this lists them oldest first.
    for (uint32_t i = 0; i < s_cyc_watch_hits; ++i) {
        const CycHit& h = s_cyc_watch_ring[i];
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", h.hit_index,
                              h.pc, (unsigned long long)h.cycles);
    }
    debug_server_send_line("]}");
}

void cmd_cyc_watch_clear(int id, const char*) {
    s_cyc_watch_armed = 0;
    cyc_watch_reset_hits();
    s_cyc_watch_anchor_raw = s_cyc_watch_anchor_phys = 0;
    s_cyc_watch_end_raw = s_cyc_watch_end_phys = 0;
    send_ok(id);
}

// ---- PC probes ----

void cmd_pc_probe_arm(int id, const char* line) {
    // The old table is dropped before the request is checked, so a request without usable
    // addresses answers with an error and also leaves the probes disarmed and empty.
    pc_probe_empty();
    s_pc_probe_sample_max = uint32_t(clamp_int(json_get_int(line, "n", 32), 1, k_probe_samples));
    const int intro = json_get_int(line, "zq_intro", 0);
    // A nonzero level outside 1 to 5 loads the first list, while the reply still echoes the level
    // as given.
    if (intro != 0) pc_probe_add_intro(intro);
    char pcs[512];
    if (json_get_str(line, "pcs", pcs, sizeof pcs)) pc_probe_parse_list(pcs);
    if (s_pc_probe_n == 0) return debug_server_send_error(id, "pc_probe_arm needs pcs=... and/or zq_intro=1..5");
    s_pc_probe_armed = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"zq_intro\":%d}", id,
                          s_pc_probe_n, s_pc_probe_sample_max, intro);
}

void cmd_pc_probe_dump(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,"
                          "\"slots\":[",
                          id, s_pc_probe_armed, s_pc_probe_n, s_pc_probe_sample_max, s_pc_probe_sample_n);
    for (int i = 0; i < s_pc_probe_n; ++i) {
        const ProbeSlot& s = s_pc_probe[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
                              "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\","
                              "\"last_depth\":\"0x%08X\",\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\","
                              "\"last_frame\":%u}",
                              i ? "," : "", s.pc, (unsigned long long)s.count, s.t0_zero, s.t0_nonzero, s.last_t0,
                              s.last_fp, s.last_v0, s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index,
                              s.last_frame);
    }
    debug_server_send_line("],\"samples\":[");
    for (uint32_t i = 0; i < s_pc_probe_sample_n; ++i) {
        const ProbeSample& s = s_pc_probe_samples[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\","
                              "\"mode\":\"0x%08X\",\"depth\":\"0x%08X\",\"ot_base\":\"0x%08X\",\"ot_index\":\"0x%08X\"}",
                              i ? "," : "", s.pc, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
    }
    debug_server_send_line("]}");
}

void cmd_pc_probe_clear(int id, const char*) {
    pc_probe_empty();
    send_ok(id);
}

// ---- dirty-RAM break ----

void cmd_dirty_break_range(int id, const char* line) {
    uint32_t lo = 0, hi = 0;
    if (!get_hex_field(line, "lo", 31, &lo)) return debug_server_send_error(id, "missing lo");
    if (!get_hex_field(line, "hi", 31, &hi)) return debug_server_send_error(id, "missing hi");
    // The range excludes hi, so equal bounds would cover nothing. All checks come before the first
    // assignment, so a rejected request leaves the current break in force.
    if (lo >= hi) return debug_server_send_error(id, "invalid range");
    s_dirty_break_lo = lo;
    s_dirty_break_hi = hi;
    s_dirty_break_target = s_dirty_break_ra = s_dirty_break_sp = s_dirty_break_frame = 0;
    std::memset(s_dirty_break_a, 0, sizeof s_dirty_break_a);
    s_dirty_break_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

// Only disarms; the range, the hit count and the captured registers stay readable through
// cmd_dirty_break_state.
void cmd_dirty_break_clear(int id, const char*) {
    s_dirty_break_active = 0;
    send_ok(id);
}

// The server has no pause, so "paused" is always false.
void cmd_dirty_break_state(int id, const char*) {
    // After a hit, active is false while target and the registers describe that hit, until a new
    // range zeroes them.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,"
                          "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                          "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":false}",
                          id, s_dirty_break_active ? "true" : "false", s_dirty_break_lo, s_dirty_break_hi,
                          (unsigned long long)s_dirty_break_hits, s_dirty_break_target, s_dirty_break_ra,
                          s_dirty_break_a[0], s_dirty_break_a[1], s_dirty_break_a[2], s_dirty_break_a[3],
                          s_dirty_break_sp, s_dirty_break_frame);
}

}  // namespace vx::debug

extern "C" int debug_server_dirty_break_maybe_pause(uint32_t addr, CPUState* ctx) {
    // Comes before the range test, whose early return would otherwise starve the cycle watch
    // whenever no break is armed.
    if (s_cyc_watch_armed) vx::debug::cyc_watch_observe(addr);
    // The address is compared unmasked: a range of 0x80010000 to 0x80010004 matches 0x80010000 but
    // neither 0x80010004 nor 0xA0010000.
    if (!s_dirty_break_active || addr < s_dirty_break_lo || addr >= s_dirty_break_hi) return 0;
    ++s_dirty_break_hits;
    // Makes the break one-shot, so later hits can't overwrite the captured state;
    // cmd_dirty_break_range arms it again.
    s_dirty_break_active = 0;
    s_dirty_break_target = addr;
    // Without a CPU state the registers are recorded as 0, and the hit still counts.
    s_dirty_break_ra = ctx ? ctx->gpr[PSX_REG_RA] : 0;
    for (int i = 0; i < 4; ++i) s_dirty_break_a[i] = ctx ? ctx->gpr[PSX_REG_A0 + i] : 0;
    s_dirty_break_sp = ctx ? ctx->gpr[PSX_REG_SP] : 0;
    s_dirty_break_frame = uint32_t(host_frame_count());
    return 1;
}
