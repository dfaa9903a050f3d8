// The built-in BIOS backend: our own test BIOS. Its ROM reset code has the hand-written
// translation below; the kernel and program it copies into RAM run in the interpreter.
#include "board/psx_dispatch.h"
#include "core/cpu_state.h"
#include "core/exceptions.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_loads.h"
#include "diagnostics/debug_hooks.h"
#include "generated/test_bios_image.inc"

namespace {

enum : uint32_t { ZERO = 0, A0 = 4, A1 = 5, A2 = 6, T0 = 8, T1 = 9, T2 = 10 };
constexpr uint32_t bit(uint32_t r) { return 1u << r; }

// Translation of the reset code at 0xBFC00000 (tests/fixtures/bios/reset.S): copy the kernel and
// the program described by the ROM header into RAM, then enter the kernel with a0 = the header.
// It keeps the translated-code contract: one step or timed load per instruction, fetches at block
// starts and 16-byte lines, stores through the context's slot, a batch flush and an interrupt
// check at every block end.
void TestBIOS_func_1FC00000(CPUState* ctx) {
    uint32_t* r = ctx->gpr;
    g_psx_last_fn_entry = 0x1FC00000u;
    ++g_psx_cyc_bb_defer;

    // Copy parameters, the common tail of blocks 0xBFC00000 and 0xBFC00038: source, destination
    // and size from header offset `hdr` (the block's second line fetched at `line`), then the
    // copy loop `loop`, or `after` when the size is not positive.
    auto copy_params = [ctx, r](uint32_t hdr, uint32_t line, uint32_t loop, uint32_t after) {
        r[A0] = psx_cyc_load_word(ctx, r[T0] + hdr, A0, bit(T0));
        r[A1] = psx_cyc_load_word(ctx, r[T0] + hdr + 4, A1, bit(T0));
        psx_icache_fetch(ctx, line);
        r[A2] = psx_cyc_load_word(ctx, r[T0] + hdr + 8, A2, bit(T0));
        psx_cyc_step(ctx, bit(ZERO));
        psx_cyc_step(ctx, bit(A2));
        const bool taken = int32_t(r[A2]) <= 0;
        psx_cyc_step(ctx, bit(ZERO));
        const uint32_t next = taken ? after : loop;
        psx_cyc_batch_flush();
        psx_check_interrupts_at(ctx, next);
        return next;
    };

    // Block 0xBFC00000: header address, kernel copy parameters.
    psx_icache_fetch(ctx, 0xBFC00000u);
    psx_cyc_step(ctx, bit(T0));
    r[T0] = 0xBFC00000u;
    psx_cyc_step(ctx, bit(T0));
    r[T0] |= 0x0100u;
    uint32_t next = copy_params(8, 0xBFC00010u, 0xBFC00020u, 0xBFC00038u);

    // Blocks 0xBFC00020 / 0xBFC00050: word copy loops (kernel, then program).
    for (int pass = 0; pass < 2; ++pass) {
        const uint32_t loop = pass == 0 ? 0xBFC00020u : 0xBFC00050u;
        const uint32_t after = pass == 0 ? 0xBFC00038u : 0xBFC00068u;
        while (next == loop) {
            psx_icache_fetch(ctx, loop);
            r[T1] = psx_cyc_load_word(ctx, r[A0], T1, bit(A0));
            psx_cyc_step(ctx, bit(A0));
            r[A0] += 4;
            psx_cyc_step(ctx, bit(T1) | bit(A1));
            g_debug_last_store_pc = loop + 8;
            ctx->write_word(r[A1], r[T1]);
            psx_cyc_step(ctx, bit(A2));
            r[A2] -= 4;
            psx_icache_fetch(ctx, loop + 0x10);
            psx_cyc_step(ctx, bit(A2));
            const bool taken = int32_t(r[A2]) > 0;
            psx_cyc_step(ctx, bit(A1));
            r[A1] += 4;
            next = taken ? loop : after;
            psx_cyc_batch_flush();
            psx_check_interrupts_at(ctx, next);
        }
        if (pass == 0) {
            // Block 0xBFC00038: program copy parameters.
            psx_icache_fetch(ctx, 0xBFC00038u);
            next = copy_params(24, 0xBFC00040u, 0xBFC00050u, 0xBFC00068u);
        }
    }

    // Block 0xBFC00068: enter the kernel.
    psx_icache_fetch(ctx, 0xBFC00068u);
    r[T2] = psx_cyc_load_word(ctx, r[T0] + 20, T2, bit(T0));
    psx_cyc_step(ctx, bit(ZERO));
    psx_icache_fetch(ctx, 0xBFC00070u);
    psx_cyc_step(ctx, bit(T2));
    next = r[T2];
    psx_cyc_step(ctx, bit(A0) | bit(T0) | bit(ZERO));
    r[A0] = r[T0];
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, next);
    ctx->pc = next;
    psx_cyc_bb_defer_end();
}

const psx_dispatch_entry k_test_bios_dispatch[] = {{0x1FC00000u, TestBIOS_func_1FC00000}};

void TestBIOS_psx_dispatch(CPUState* ctx, uint32_t pc) { psx_dispatch_impl(ctx, pc, 0); }
void TestBIOS_psx_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t ret) { psx_dispatch_impl(ctx, pc, ret); }

const psx_bios_image_desc TestBIOS_psx_bios_image = {
    /*kbless_ram_lo*/ 0, /*kbless_ram_hi*/ 0, /*kbless_rom_off*/ 0,
    /*shell_entry_phys*/ 0, /*deliver_event_ret*/ 0,
    VX_TEST_BIOS_SIZE, VX_TEST_BIOS_CRC32, VX_TEST_BIOS_WORDSUM, VX_TEST_BIOS_SHA256,
    /*image_id*/ "TESTBIOS", /*bundled*/ 1,
};

// The test BIOS has no shell, no kernel copy in ROM and no guarded store sites.
const psx_bios_constants TestBIOS_psx_bios_constants = {
    k_test_bios_dispatch, 1, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0,
};

const psx_bios_backend TestBIOS_psx_bios_backend = {
    &TestBIOS_psx_bios_image, TestBIOS_psx_dispatch, TestBIOS_psx_dispatch_call, nullptr, 0,
    &TestBIOS_psx_bios_constants,
};

}  // namespace

extern "C" {
const psx_bios_backend* const k_psx_bios_registry[] = {&TestBIOS_psx_bios_backend};
const uint32_t k_psx_bios_registry_count = 1;
}
