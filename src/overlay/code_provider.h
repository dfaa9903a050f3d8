// The code provider: the one table through which the rest of the runtime reaches whatever turns
// captured overlay code into native shards: the compile job of autocompile.h, the only provider.
#pragma once

extern "C" {

// A provider: a name and four operations, each of which may be absent. configured: 1 when a compile
// command is set; request: 1 when a job was started; busy: 1 while a job runs or waits to be
// collected; poll_main: the per-frame work on the emulation thread.
struct code_provider {
    const char* name;
    int (*configured)(void);
    int (*request)(void);
    int (*busy)(void);
    void (*poll_main)(void);
};

// Resolves the backend (overlay_backend_resolve), remembers it as the active one and selects the
// built-in provider ("gcc", the compile job).
void code_provider_init(const char* wanted_backend, int gcc_toolchain);
// The active provider; the built-in one from the start, also before code_provider_init.
const code_provider* code_provider_active(void);
// Makes `p` the active provider (tests put a fake in its place); null restores the built-in one.
void code_provider_set_active(const code_provider* p);
}
