// The built-in speed plugins: "psx.cd-speed" chooses the CD read speed (a speed factor, or instant
// reads with a budget of sectors per frame) and "psx.fast-loading" the load acceleration, each
// from the options of its own package.
#include "mod_runtime/mod_builtin_plugins.h"
#include "mod_runtime/mod_host_settings.h"
#include "mods/mod_plugins.h"

namespace {

constexpr const char* kCdPackage = "psx.enhancement.cd-speed";
constexpr const char* kCdFeature = "cd-speed";
constexpr const char* kLoadPackage = "psx.enhancement.fast-loading";
constexpr const char* kLoadFeature = "fast-loading";
constexpr uint32_t kFlagBytes = 16;    // buffer for a boolean option
constexpr uint32_t kNumberBytes = 32;  // buffer for a number option
constexpr uint32_t kDefaultInstantBudget = 32;
constexpr uint32_t kDefaultMultiplier = 4;

}  // namespace

extern "C" {

void builtin_cd_speed_activate(void) {
    using VantrelixV4::builtin_option_positive;
    if (VantrelixV4::builtin_option_true(kCdPackage, kCdFeature, "instant", kFlagBytes)) {
        g_psx_mod_settings->set_disc_speed(
            0, builtin_option_positive(kCdPackage, kCdFeature, "instant_budget", kNumberBytes, kDefaultInstantBudget));
        return;
    }
    g_psx_mod_settings->set_disc_speed(
        builtin_option_positive(kCdPackage, kCdFeature, "multiplier", kNumberBytes, kDefaultMultiplier), 0);
}

void builtin_fast_loading_activate(void) {
    if (VantrelixV4::builtin_option_true(kLoadPackage, kLoadFeature, "uncapped", kFlagBytes)) {
        g_psx_mod_settings->set_load_acceleration(0, 0);
        return;
    }
    g_psx_mod_settings->set_load_acceleration(
        VantrelixV4::builtin_option_positive(kLoadPackage, kLoadFeature, "multiplier", kNumberBytes, kDefaultMultiplier),
        0);
}

__attribute__((constructor)) void psx_register_builtin_speed_plugins(void) {
    psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate);
    psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate);
}
}
