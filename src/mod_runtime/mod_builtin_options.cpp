// Option readers shared by the built-in plugins. An option that is absent, does not fit the
// plugin's buffer or does not read as expected counts as absent, so the plugin's default holds.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mod_runtime/mod_builtin_plugins.h"
#include "mod_runtime/mod_plugin_api.h"

namespace VantrelixV4 {

bool builtin_option_true(const char* package_id, const char* feature_id, const char* option_id, uint32_t size) {
    std::vector<char> value(size);
    return psx_mod_option_value(package_id, feature_id, option_id, value.data(), size) &&
           std::strcmp(value.data(), "true") == 0;
}

uint32_t builtin_option_positive(const char* package_id, const char* feature_id, const char* option_id, uint32_t size,
                                 uint32_t fallback) {
    std::vector<char> value(size);
    if (!psx_mod_option_value(package_id, feature_id, option_id, value.data(), size) || value[0] == '\0')
        return fallback;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(value.data(), &end, 10);
    if (*end != '\0' || end == value.data()) return fallback;
    if (errno == ERANGE) return n > 0 ? UINT32_MAX : fallback;
    if (n <= 0) return fallback;
    // The frontend's setters refuse what is too large; a value beyond 32 bits must not wrap into range.
    return n > (long long)UINT32_MAX ? UINT32_MAX : uint32_t(n);
}

}  // namespace VantrelixV4
