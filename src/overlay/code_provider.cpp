// The code provider table. There is one provider, the compile job ("gcc", named after the
// toolchain it expects); the table is what the frontend tick, autocapture and the debug server
// hold, so a test can put a fake in its place without touching any of them.
#include "overlay/code_provider.h"

#include "overlay/autocompile.h"
#include "overlay/overlay_backend.h"

namespace {

const code_provider s_gcc = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                             autocompile_poll_main};
const code_provider* s_active = &s_gcc;

}  // namespace

extern "C" {

void code_provider_init(const char* wanted_backend, int gcc_toolchain) {
    overlay_backend_resolve(wanted_backend, gcc_toolchain);
    s_active = &s_gcc;
}

const code_provider* code_provider_active(void) { return s_active; }

void code_provider_set_active(const code_provider* p) { s_active = p ? p : &s_gcc; }
}
