// The shipped BIOS's boot failure (see boot_failure.h). The shipped BIOS records how its boot
// went in a word of its kernel's variables in low RAM, and on failure also marks word 0 of the
// RAM mailbox; both must agree before a run is ended, so a program that happens to write one of
// those words is never mistaken for a failed boot. The words are read only until the boot settles
// (a program started), after which RAM belongs to the program.
#include "frontend/boot_failure.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "diagnostics/crash_trace.h"
#include "frontend/shutdown.h"

namespace {

// The shipped BIOS image whose boot words are read here.
constexpr const char* kShippedBiosId = "TESTBIOS";
// Its kernel's boot status word (kernel variable 8 at 0x200) and the RAM mailbox's word 0.
constexpr uint32_t kBootWordPhys = 0x220u;
constexpr uint32_t kMailboxPhys = 0x1F0000u;
// Boot status: a program from ROM or from the disc started; or the failure flag and a code.
constexpr uint32_t kBootRom = 1u;
constexpr uint32_t kBootDisc = 2u;
constexpr uint32_t kBootFailed = 0x100u;
constexpr uint32_t kBootCodeMask = 0xFFu;
// Mailbox word 0 on failure: the mark in the upper half, the code in the low byte.
constexpr uint32_t kFailedMark = 0xB0070000u;
// The failure texts the shipped BIOS draws on its screen, indexed by code.
const char* const kFailureTexts[] = {
    "",
    "NO DISC",
    "NO ISO 9660 VOLUME",
    "NO SYSTEM.CNF",
    "NO BOOT LINE IN SYSTEM.CNF",
    "BOOT FILE NOT FOUND",
    "BOOT FILE IS NO PS-X EXE",
    "DISC READ ERROR",
};

bool s_watching = false;  // armed by start-up; off again once the boot finished one way or the other

uint32_t ram_word(uint32_t phys) {
    uint32_t w;
    std::memcpy(&w, g_psx_ram + phys, sizeof w);
    return w;
}

}  // namespace

std::string boot_failure_text(uint32_t boot_word, uint32_t mailbox_word) {
    if ((boot_word & ~kBootCodeMask) != kBootFailed) return {};
    const uint32_t code = boot_word & kBootCodeMask;
    if (code == 0 || mailbox_word != (kFailedMark | code)) return {};
    const char* what = code < std::size(kFailureTexts) ? kFailureTexts[code] : "UNKNOWN FAILURE";
    return fmt::format("{} (code {:02X})", what, code);
}

void boot_failure_watch() { s_watching = true; }

void boot_failure_tick() {
    if (!s_watching) return;
    if (!psx_bios_image.image_id || std::strcmp(psx_bios_image.image_id, kShippedBiosId) != 0) {
        s_watching = false;
        return;
    }
    const uint32_t boot = ram_word(kBootWordPhys);
    if (boot == kBootRom || boot == kBootDisc) {
        s_watching = false;
        return;
    }
    const std::string text = boot_failure_text(boot, ram_word(kMailboxPhys));
    if (text.empty()) return;
    s_watching = false;
    std::fprintf(stderr, "vantrelix: the BIOS could not boot: %s\n", text.c_str());
    std::fflush(stderr);
    psx_crash_trace_set_exit_origin("boot_failure");
    shutdown_runtime();
    std::exit(1);
}
