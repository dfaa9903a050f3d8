// The registries of code linked into the program that mod packages may name: native plugins
// (an activation callback run once when the plan is activated, a vblank callback run every guest
// vblank) and built-in resolvers (which produce a package's writes in place of its patches).
// Nothing is ever loaded from a package: a manifest can only name an id registered here, and the
// resolver accepts a plugin or a "builtin:<id>" resolver only when its id is registered.
//
// Registration follows the id rule (valid_id) and the first registration of an id wins; a refusal
// changes nothing and prints nothing. Each registry is created on first use, so load-time
// constructors of other units may register whatever order they run in. There is no lock:
// registrations and invocations happen during start-up or on the main thread.
#pragma once
#include <string>

#include "mods/mod_resolution.h"

extern "C" {
// Activation and vblank callbacks of a plugin: no arguments, no result.
typedef void (*psx_mod_plugin_fn)(void);

// 1 when registered; 0 for a null or invalid id, a null callback, or an id whose callback of
// that kind is already registered (the first stays).
int psx_mod_register_activation_plugin(const char* plugin_id, psx_mod_plugin_fn callback);
int psx_mod_register_vblank_plugin(const char* plugin_id, psx_mod_plugin_fn callback);
}

namespace VantrelixV4 {

// As the C entry points; the activation and vblank slots of an id are independent.
bool mod_register_activation_plugin(const std::string& plugin_id, psx_mod_plugin_fn callback);
bool mod_register_vblank_plugin(const std::string& plugin_id, psx_mod_plugin_fn callback);
// Whether the id has an activation or a vblank callback.
bool mod_plugin_registered(const std::string& plugin_id);
// Call the id's callback of that kind; nothing happens when there is none.
void mod_invoke_activation_plugin(const std::string& plugin_id);
void mod_invoke_vblank_plugin(const std::string& plugin_id);

// Registers a built-in resolver, named by manifests as "builtin:<id>". False for an invalid id,
// an empty callable or an id already registered.
bool mod_register_builtin_resolver(const std::string& resolver_id, ModBuiltinResolver resolver);
// The resolver registered under the id, or null.
const ModBuiltinResolver* mod_find_builtin_resolver(const std::string& resolver_id);

void mod_clear_plugins_for_tests();
void mod_clear_builtin_resolvers_for_tests();

}  // namespace VantrelixV4
