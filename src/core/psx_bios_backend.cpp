// The registry of translated BIOS backends and the active one. A backend bundles the translated
// code's dispatch entry points with the description of the BIOS image it was translated from;
// everything that depends on the BIOS asks the active backend rather than assuming one image.
#include "core/psx_bios_backend.h"

#include <cstring>

#include "core/bios_hle.h"

namespace {
const psx_bios_constants s_no_constants{};
// The registry psx_bios_registry_set(null) restores: empty until the board attaches one.
const psx_bios_backend* const* s_built_in = nullptr;
uint32_t s_built_in_count = 0;
}  // namespace

extern "C" {
const psx_bios_backend* const* psx_bios_registry = nullptr;
uint32_t psx_bios_registry_count = 0;
const psx_bios_backend* psx_bios_active = nullptr;
psx_bios_image_desc psx_bios_image{};
const psx_bios_kernel_body* psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
int32_t g_psx_dispatch_depth = 0;

void psx_bios_registry_attach(const psx_bios_backend* const* entries, uint32_t count) {
    s_built_in = entries;
    s_built_in_count = entries ? count : 0;
    psx_bios_registry_set(nullptr, 0);
}

void psx_bios_registry_set(const psx_bios_backend* const* entries, uint32_t count) {
    if (entries) {
        psx_bios_registry = entries;
        psx_bios_registry_count = count;
    } else {
        psx_bios_registry = s_built_in;
        psx_bios_registry_count = s_built_in_count;
    }
}

void psx_dispatch(CPUState* ctx, uint32_t pc) {
    if (psx_bios_active && psx_bios_active->dispatch) psx_bios_active->dispatch(ctx, pc);
}

void psx_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t ret) {
    if (psx_bios_active && psx_bios_active->dispatch_call) psx_bios_active->dispatch_call(ctx, pc, ret);
}

const psx_bios_backend* psx_bios_find(const char* name) {
    if (!name) return nullptr;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const psx_bios_backend* b = psx_bios_registry[i];
        if (b && b->image && b->image->image_id && std::strcmp(b->image->image_id, name) == 0) return b;
    }
    return nullptr;
}

const psx_bios_backend* psx_bios_bundled(void) {
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const psx_bios_backend* b = psx_bios_registry[i];
        if (b && b->image && b->image->bundled) return b;
    }
    return nullptr;
}

int psx_bios_has_selectable(void) {
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const psx_bios_backend* b = psx_bios_registry[i];
        if (b && b->image && !b->image->bundled) return 1;
    }
    return 0;
}

int psx_bios_activate(const psx_bios_backend* backend) {
    if (!backend || !backend->image) return 0;
    psx_bios_active = backend;
    psx_bios_image = *backend->image;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    psx_bios_hle_configure(0, 0);
    return 1;
}

const psx_bios_constants* psx_bios_constants_active(void) {
    return psx_bios_active && psx_bios_active->constants ? psx_bios_active->constants : &s_no_constants;
}
}
