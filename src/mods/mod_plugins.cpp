// The plugin and built-in resolver registries. Each map is a function-local static, created on
// first use and destroyed at exit, so that registration from another unit's load-time
// constructor never meets an uninitialised map whatever order the units are initialised in.
#include "mods/mod_plugins.h"

#include <map>

namespace VantrelixV4 {

namespace {

struct RegisteredPlugin {
    psx_mod_plugin_fn activation = nullptr;  // run once when the plan is activated
    psx_mod_plugin_fn vblank = nullptr;      // run once per guest vblank
};

// Every entry holds at least one callback: an entry is made only by a registration that succeeds.
std::map<std::string, RegisteredPlugin>& registered_plugins() {
    static std::map<std::string, RegisteredPlugin> plugins;
    return plugins;
}

std::map<std::string, ModBuiltinResolver>& builtin_resolvers() {
    static std::map<std::string, ModBuiltinResolver> resolvers;
    return resolvers;
}

bool register_slot(const std::string& plugin_id, psx_mod_plugin_fn callback,
                   psx_mod_plugin_fn RegisteredPlugin::*slot) {
    if (!valid_id(plugin_id) || !callback) return false;
    RegisteredPlugin& entry = registered_plugins()[plugin_id];
    if (entry.*slot) return false;  // the first registration wins
    entry.*slot = callback;
    return true;
}

void invoke_slot(const std::string& plugin_id, psx_mod_plugin_fn RegisteredPlugin::*slot) {
    const auto& plugins = registered_plugins();
    const auto it = plugins.find(plugin_id);
    if (it != plugins.end() && it->second.*slot) (it->second.*slot)();
}

}  // namespace

bool mod_register_activation_plugin(const std::string& plugin_id, psx_mod_plugin_fn callback) {
    return register_slot(plugin_id, callback, &RegisteredPlugin::activation);
}

bool mod_register_vblank_plugin(const std::string& plugin_id, psx_mod_plugin_fn callback) {
    return register_slot(plugin_id, callback, &RegisteredPlugin::vblank);
}

bool mod_plugin_registered(const std::string& plugin_id) {
    const auto& plugins = registered_plugins();
    const auto it = plugins.find(plugin_id);
    return it != plugins.end() && (it->second.activation || it->second.vblank);
}

void mod_invoke_activation_plugin(const std::string& plugin_id) {
    invoke_slot(plugin_id, &RegisteredPlugin::activation);
}
void mod_invoke_vblank_plugin(const std::string& plugin_id) { invoke_slot(plugin_id, &RegisteredPlugin::vblank); }

bool mod_register_builtin_resolver(const std::string& resolver_id, ModBuiltinResolver resolver) {
    if (!valid_id(resolver_id) || !resolver) return false;
    return builtin_resolvers().emplace(resolver_id, std::move(resolver)).second;
}

const ModBuiltinResolver* mod_find_builtin_resolver(const std::string& resolver_id) {
    const auto& resolvers = builtin_resolvers();
    const auto it = resolvers.find(resolver_id);
    return it == resolvers.end() ? nullptr : &it->second;
}

void mod_clear_plugins_for_tests() { registered_plugins().clear(); }
void mod_clear_builtin_resolvers_for_tests() { builtin_resolvers().clear(); }

}  // namespace VantrelixV4

extern "C" {

int psx_mod_register_activation_plugin(const char* plugin_id, psx_mod_plugin_fn callback) {
    return plugin_id && VantrelixV4::mod_register_activation_plugin(plugin_id, callback) ? 1 : 0;
}

int psx_mod_register_vblank_plugin(const char* plugin_id, psx_mod_plugin_fn callback) {
    return plugin_id && VantrelixV4::mod_register_vblank_plugin(plugin_id, callback) ? 1 : 0;
}
}
