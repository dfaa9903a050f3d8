// The mod runtime's place in the machine: its table of operations (core/machine_hooks.h), installed
// whole at start-up. Each entry does nothing until its own feature is armed (the plan committed,
// the disc patches enabled, a plugin registered, a game option waiting, a translation loaded), so
// the table can be installed before any of them.
#include "core/machine_hooks.h"
#include "mod_runtime/game_options.h"
#include "mod_runtime/mod_disc_patch.h"
#include "mod_runtime/mod_plugin_api.h"
#include "mod_runtime/mod_runtime.h"
#include "mod_runtime/text_xlate.h"

namespace {

void plan_dispatch(CPUState*, uint32_t pc) { mod_runtime_on_dispatch(pc); }

constexpr psx_mod_ops k_mods = {
    plan_dispatch,          text_xlate_on_dispatch,        mod_runtime_on_vblank, text_xlate_vram_upload,
    psx_mod_function_entry, mod_runtime_patch_disc_sector, game_options_ram_store,
};

}  // namespace

extern "C" void mod_runtime_install_machine_hooks(void) { psx_mod_install(&k_mods); }
