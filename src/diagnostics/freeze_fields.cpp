// The gathered values as the heartbeat and the dumps print them: one table of key, form and
// value, so that the two documents, which list overlapping keys in different orders, cannot
// disagree on how a key is written.
#include <cassert>
#include <cstring>

#include "diagnostics/freeze_internal.h"
#include "diagnostics/report_text.h"

namespace vx::debug::freeze {

namespace {

// Turns a list of key names into lines of a JSON object. put_value_lines looks each name up in
// kFields, runs the entry's getter on the gathered values and prints the result as the entry's
// Form says. The caller's list alone decides which keys appear and in what order, so table entries
// may be moved freely. Getters share one return type, int64_t, which leaves the form to restore
// signedness and width at printing.
enum class Form { dec, sdec, hex32, hex16 };

struct Field {
    const char* key;
    Form form;
    // A plain function pointer, so a getter cannot capture anything and must work from `v` alone.
    int64_t (*get)(const freeze_values& v);
};

// The expression is pasted into a lambda whose parameter is named `v`, so entries must use that
// name. A uint64_t above the int64_t range turns negative here, and the dec form's cast back to
// uint64_t restores it.
#define VX_FIELD(key, form, expr) {key, Form::form, [](const freeze_values& v) -> int64_t { return int64_t(expr); }}
// Values that can be negative need sdec: -1 under dec would print as 18446744073709551615. Several
// entries may read one value, as the t1_mode ones do: a mode of 0x0158 gives a t1_clock_src of 1
// and a t1_irq_on_target of 1.
const Field kFields[] = {
    VX_FIELD("wall_clock_epoch", sdec, v.s.wall),
    VX_FIELD("frame_count", dec, v.s.frame),
    VX_FIELD("psx_cycle_count", dec, v.s.cyc),
    VX_FIELD("current_func", hex32, v.s.cur_fn),
    VX_FIELD("last_store_pc", hex32, v.s.store_pc),
    VX_FIELD("total_checks", dec, v.total_checks),
    VX_FIELD("dispatch_count", dec, v.dispatch_count),
    VX_FIELD("in_exception", sdec, v.in_exception),
    VX_FIELD("post_exception_cooldown", sdec, v.post_exception_cooldown),
    VX_FIELD("exception_entries", dec, v.exception_entries),
    VX_FIELD("exception_reentry_blocks", dec, v.s.exc_re),
    VX_FIELD("sio_irq_pending", sdec, v.sio_irq_pending),
    VX_FIELD("sio_irq_countdown", sdec, v.sio_irq_countdown),
    VX_FIELD("sio_stat", hex16, v.s.sio_stat),
    VX_FIELD("sio_ctrl", hex16, v.s.sio_ctrl),
    VX_FIELD("sio_card_active", sdec, v.sio_card_active),
    VX_FIELD("i_stat", hex32, v.s.i_stat),
    VX_FIELD("i_mask", hex32, v.i_mask),
    VX_FIELD("mc_max_state", sdec, v.s.mc_max),
    VX_FIELD("tx_writes", sdec, v.tx_writes),
    VX_FIELD("dirty_ram_blocks", dec, v.dirty_ram_blocks),
    VX_FIELD("dirty_ram_insns", dec, v.s.dirty_insns),
    VX_FIELD("dirty_pump_max_gap_insns", dec, v.dirty_pump_max_gap_insns),
    VX_FIELD("dirty_pump_count", dec, v.dirty_pump_count),
    VX_FIELD("t1_count", dec, v.s.t1_count),
    VX_FIELD("t1_target", dec, v.t1_target),
    VX_FIELD("t1_mode", hex16, v.t1_mode & 0xFFFF),
    VX_FIELD("t1_clock_src", dec, (v.t1_mode >> 8) & 3),
    VX_FIELD("t1_irq_on_target", dec, (v.t1_mode >> 4) & 1),
    VX_FIELD("t1_irq_fired", dec, v.s.t1_irq_fired),
    VX_FIELD("bail_top_site_ra", hex32, v.bail_top_site_ra),
    VX_FIELD("bail_top_wild_pc", hex32, v.bail_top_wild_pc),
    VX_FIELD("bail_top_site_sp", hex32, v.bail_top_site_sp),
    VX_FIELD("bail_top_guest_sp", hex32, v.bail_top_guest_sp),
    VX_FIELD("bail_top_count", dec, v.bail_top_count),
    VX_FIELD("bail_unique_keys", dec, v.bail_unique_keys),
    VX_FIELD("bail_first_site_ra", hex32, v.bail_first_site_ra),
    VX_FIELD("bail_first_wild_pc", hex32, v.bail_first_wild_pc),
    VX_FIELD("bail_first_frame", dec, v.bail_first_frame),
    VX_FIELD("bail_first_in_exc", dec, v.bail_first_in_exc),
    VX_FIELD("ra_tw_latched", dec, v.ra_tw_latched),
    VX_FIELD("ra_tw_site", dec, v.ra_tw_site),
    VX_FIELD("ra_tw_pc", hex32, v.ra_tw_pc),
    VX_FIELD("ra_tw_prev_ra", hex32, v.ra_tw_prev_ra),
    VX_FIELD("ra_tw_frame", dec, v.ra_tw_frame),
    VX_FIELD("ra_tw_in_exc", dec, v.ra_tw_in_exc),
    VX_FIELD("ra_tw_sp", hex32, v.ra_tw_sp),
    VX_FIELD("vblank_raise_count", dec, v.vblank_raise_count),
    VX_FIELD("vblank_deliver_count", dec, v.vblank_deliver_count),
    VX_FIELD("vblank_ack_count", dec, v.vblank_ack_count),
    VX_FIELD("irq_deliver_count", dec, v.irq_deliver_count),
    VX_FIELD("tcp_send_stall_ms", dec, v.s.tcp_ms),
    VX_FIELD("tcp_clients_dropped", dec, v.tcp_clients_dropped),
    VX_FIELD("bail_first", dec, v.bail_first),
    VX_FIELD("bail_resolved", dec, v.bail_resolved),
    VX_FIELD("bail_flattened", dec, v.bail_flattened),
    VX_FIELD("bail_anomaly", dec, v.bail_anomaly),
    VX_FIELD("present_slow_count", dec, v.present_slow_count),
    VX_FIELD("present_vsync_disabled", sdec, v.present_vsync_disabled),
};
#undef VX_FIELD

// The match is exact and the first entry wins, so a second entry with the same key would never be
// reached.
const Field* find(const char* key) {
    for (const Field& f : kFields)
        if (std::strcmp(f.key, key) == 0) return &f;
    return nullptr;
}

}  // namespace

// Every line ends in a comma, the last included, so the caller must write another member
// afterwards; both document headers do. Text that does not fit is not reported here: callers check
// the FixedText, or pass it to a DumpStream, which does.
void put_value_lines(FixedText& t, const freeze_values& v, const char* const* keys, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const Field* f = find(keys[i]);
        assert(f && "every key a document lists is in the table");
        // With assertions compiled out, an unknown key is left out entirely, and the remaining
        // lines still form valid JSON.
        if (!f) continue;
        const int64_t x = f->get(v);
        t.put("  \"").put(f->key).put("\": ");
        // JSON has no hexadecimal numbers, so the hex forms are written as quoted strings and the
        // decimal ones bare. The casts cut the value to the printed width: hex16 keeps only the
        // low 16 bits.
        switch (f->form) {
        case Form::dec: t.dec(uint64_t(x)); break;
        case Form::sdec: t.sdec(x); break;
        case Form::hex32: t.ch('"').hex32(uint32_t(x)).ch('"'); break;
        case Form::hex16: t.ch('"').hex16(uint16_t(x)).ch('"'); break;
        }
        t.put(",\n");
    }
}

}  // namespace vx::debug::freeze
