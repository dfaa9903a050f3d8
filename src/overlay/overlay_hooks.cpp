// The overlay part's place in the machine: its table of operations (core/machine_hooks.h), the
// loader, capture and compile-job entries, installed whole.
#include "core/machine_hooks.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"

namespace {

// Adapts the overlay loader, capture and compile-job functions to one constant table of operations
// and hands that table to the machine. Loader functions stand in it directly; the local functions
// cover an event that needs two loader calls, or a report gathered from several getters. A code
// write first notes that code changed and then checks the written range, while a RAM restore has
// no single range and instead makes the candidates revalidate.
void code_write(uint32_t addr, uint32_t size) {
    overlay_loader_note_code_write();
    overlay_loader_active_write_check(addr, size);
}

void ram_restored() {
    overlay_loader_note_code_write();
    overlay_loader_resync_validation_after_restore();
}

void report(psx_overlay_report* r) {
    *r = {};
    // A null out-pointer skips a figure the report has no field for.
    overlay_loader_get_status(&r->active, &r->valid_count, &r->regions_checked, nullptr, 0, nullptr, 0, nullptr, 0,
                              nullptr, &r->last_crc, &r->last_file_found);
    overlay_loader_get_counters(&r->loads, &r->invalidations, nullptr, &r->disp_native, &r->disp_interp,
                                &r->stale_blocked, nullptr, nullptr, nullptr, nullptr, &r->revalidations);
    r->registered = overlay_loader_registered_count();
    r->load_frozen = overlay_loader_load_frozen() ? 1 : 0;
    r->autocompile_degraded = autocompile_degraded_reason();
}

// The entries are positional, so their order must follow the members of psx_overlay_ops; two
// entries of the same signature could be swapped without a compile error.
constexpr psx_overlay_ops k_overlay = {
    overlay_loader_dispatch,
    overlay_loader_call_native,
    overlay_loader_is_candidate,
    overlay_loader_has_candidates,
    overlay_fp_enabled,
    overlay_regs_snap,
    overlay_fp_log,
    code_write,
    ram_restored,
    overlay_loader_shadow_escape_fixup,
    overlay_loader_shadow_scheduler_escape_fixup,
    overlay_loader_shadow_native_thread_switch_bail,
    overlay_capture_before_dma,
    overlay_capture_on_dma,
    report,
    overlay_loader_get_inprogress,
    overlay_loader_clear_lazy_miss,
    overlay_loader_set_load_freeze,
    overlay_loader_load_frozen,
    overlay_loader_registered_count,
};

}  // namespace

extern "C" void overlay_install_machine_hooks(void) { psx_overlay_install(&k_overlay); }
