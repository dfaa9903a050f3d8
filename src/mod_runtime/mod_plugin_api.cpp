// The plugin interface (see mod_plugin_api.h) and the running of the plan's plugins. While an
// activation or vblank callback runs, `current_plugin` names its plan entry, which is how a plugin
// finds its own package's resources without naming them.
#include "mod_runtime/mod_plugin_api.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "mod_runtime/mod_builtin_plugins.h"
#include "mod_runtime/mod_runtime.h"
#include "mod_runtime/mod_runtime_state.h"
#include "renderer_gl/ws_interp_hooks.h"

namespace {

using VantrelixV4::RuntimeMods;

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

struct FunctionEntryPlugin {
    std::string name;
    uint32_t address;
    psx_mod_function_entry_fn callback;
};

// Null until the first registration, so the interpreter's hook costs one test without any.
std::vector<FunctionEntryPlugin>* s_function_entries = nullptr;

std::vector<FunctionEntryPlugin>& function_entries() {
    static std::vector<FunctionEntryPlugin> list;
    s_function_entries = &list;
    return list;
}

// The built-in plugin units register themselves from static constructors; a static library drops
// an object nothing refers to, so this table refers to each.
[[gnu::used]] void (*const kBuiltinPluginUnits[])(void) = {
    psx_register_builtin_speed_plugins, psx_register_builtin_pgxp_plugin, psx_register_builtin_bezel_plugin};

// Runs one callback of every plugin of the committed plan, in plan order.
void run_plan_plugins(void (*invoke)(const std::string& plugin_id)) {
    RuntimeMods& s = VantrelixV4::mod_runtime_state();
    if (!s.initialized || !s.active.ok) return;
    for (const VantrelixV4::ModResolution::Plugin& p : s.active.plugins) {
        s.current_plugin = &p;
        invoke(p.id);
        s.current_plugin = nullptr;
    }
}

// Copies `text` with its NUL when it fits whole; the destination already holds "".
int copy_out(const std::string& text, char* dest, uint32_t dest_size) {
    if (text.empty() || text.size() + 1 > dest_size) return 0;
    std::memcpy(dest, text.c_str(), text.size() + 1);
    return 1;
}

void clear_dest(char* dest, uint32_t dest_size) {
    if (dest && dest_size) dest[0] = '\0';
}

bool plan_in_force(const RuntimeMods& s) { return s.initialized && s.active.ok; }

}  // namespace

extern "C" {

void mod_runtime_activate_plugins(void) { run_plan_plugins(VantrelixV4::mod_invoke_activation_plugin); }

void mod_runtime_on_vblank(void) { run_plan_plugins(VantrelixV4::mod_invoke_vblank_plugin); }

int psx_mod_game_started(void) { return fntrace_is_game_started(); }

int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* dest,
                         uint32_t dest_size) {
    clear_dest(dest, dest_size);
    if (!package_id || !feature_id || !option_id || !dest || dest_size == 0) return 0;
    const RuntimeMods& s = VantrelixV4::mod_runtime_state();
    if (!plan_in_force(s)) return 0;
    return copy_out(s.manager.feature_option_value(package_id, feature_id, option_id), dest, dest_size);
}

int psx_mod_current_resource_path(const char* kind, char* dest, uint32_t dest_size) {
    clear_dest(dest, dest_size);
    if (!kind || !*kind || !dest || dest_size == 0) return 0;
    const RuntimeMods& s = VantrelixV4::mod_runtime_state();
    if (!plan_in_force(s) || !s.current_plugin) return 0;
    for (const VantrelixV4::ModResolution::Resource& r : s.active.resources) {
        if (r.package != s.current_plugin->package || r.feature != s.current_plugin->feature || r.resource != kind)
            continue;
        const std::u8string path = r.path.u8string();
        return copy_out(std::string(path.begin(), path.end()), dest, dest_size);
    }
    return 0;
}

uint8_t psx_mod_read_byte(uint32_t address) { return uint8_t(psx_read_byte(address)); }
uint16_t psx_mod_read_half(uint32_t address) { return uint16_t(psx_read_half(address)); }
uint32_t psx_mod_read_word(uint32_t address) { return psx_read_word(address); }
void psx_mod_write_byte(uint32_t address, uint8_t value) { psx_write_byte(address, value); }
void psx_mod_write_half(uint32_t address, uint16_t value) { psx_write_half(address, value); }
void psx_mod_write_word(uint32_t address, uint32_t value) { psx_write_word(address, value); }

void psx_mod_write_code_word(uint32_t address, uint32_t value) {
    psx_write_word(address, value);
    dirty_ram_mark_executable_range(address & kPhysMask, 4);
}

uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment) {
    return psx_mod_memory_alloc(size, alignment);
}

uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment) {
    return psx_mod_gpu_dma_memory_alloc(size, alignment);
}

int psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }

int psx_mod_display_width(void) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.width;
}

int psx_mod_display_height(void) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.height;
}

int psx_mod_register_function_entry_plugin(const char* name, uint32_t address, psx_mod_function_entry_fn callback) {
    if (!name || !*name || address == 0 || !callback) return 0;
    std::vector<FunctionEntryPlugin>& list = function_entries();
    for (const FunctionEntryPlugin& e : list)
        if (e.address == address && e.name == name) return 0;
    list.push_back({name, address, callback});
    return 1;
}

void psx_mod_function_entry(uint32_t* regs, uint32_t address) {
    if (!regs || !s_function_entries) return;
    // By index, the callback copied first: a callback may register another plugin.
    for (size_t i = 0; i < s_function_entries->size(); ++i) {
        const FunctionEntryPlugin& e = (*s_function_entries)[i];
        if (e.address != address) continue;
        const psx_mod_function_entry_fn callback = e.callback;
        callback(regs, address);
    }
}

}  // extern "C"
