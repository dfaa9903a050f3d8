// The built-in BIOS backend: our own test BIOS, whose guest code runs in the interpreter once
// its reset code has copied it into RAM.
#include "core/psx_bios_backend.h"
#include "core/psx_dispatch.h"
#include "generated/test_bios_image.inc"

namespace {

void TestBIOS_psx_dispatch(CPUState* ctx, uint32_t pc) { psx_dispatch_impl(ctx, pc, 0); }
void TestBIOS_psx_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t ret) { psx_dispatch_impl(ctx, pc, ret); }

const psx_bios_image_desc TestBIOS_psx_bios_image = {
    /*kbless_ram_lo*/ 0, /*kbless_ram_hi*/ 0, /*kbless_rom_off*/ 0,
    /*shell_entry_phys*/ 0, /*deliver_event_ret*/ 0,
    VX_TEST_BIOS_SIZE, VX_TEST_BIOS_CRC32, VX_TEST_BIOS_WORDSUM, VX_TEST_BIOS_SHA256,
    /*image_id*/ "TESTBIOS", /*bundled*/ 1,
};

const psx_bios_constants TestBIOS_psx_bios_constants = {};

const psx_bios_backend TestBIOS_psx_bios_backend = {
    &TestBIOS_psx_bios_image, TestBIOS_psx_dispatch, TestBIOS_psx_dispatch_call, nullptr, 0,
    &TestBIOS_psx_bios_constants,
};

}  // namespace

extern "C" {
const psx_bios_backend* const k_psx_bios_registry[] = {&TestBIOS_psx_bios_backend};
const uint32_t k_psx_bios_registry_count = 1;
}
