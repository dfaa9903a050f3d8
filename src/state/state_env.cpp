// Environment switch reads for the state modules (see state_env.h).
#include "state/state_env.h"

#include <cstdlib>

#include "core/psx_switch.h"

namespace vx::state {

const char* env_text(const char* name) { return psx_switch_text(name); }

bool env_on(const char* name) { return psx_switch_on_nonempty(name, 0) != 0; }

uint32_t env_u32(const char* name, uint32_t fallback) {
    const char* v = env_text(name);
    if (!v || !v[0]) return fallback;
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    // Text without a leading number leaves end at v, which gives the fallback, as does a value
    // above 32 bits where unsigned long is wider. Trailing text is ignored: "12ab" gives 12.
    if (end == v || n > 0xFFFFFFFFul) return fallback;
    return uint32_t(n);
}

}  // namespace vx::state
