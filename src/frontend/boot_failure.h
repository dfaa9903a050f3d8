// The shipped BIOS's boot failure, seen from the host. When the shipped BIOS cannot boot (no disc
// and no program, a disc it cannot read or start) it draws a "BOOT FAILED" screen and stops there
// for good. A window shows that screen to the user; a headless run has nobody to see it, so it
// ends instead with the failure's text and a non-zero status rather than running on (or ending
// with status 0 at its frame limit) as if the game had started.
#pragma once
#include <cstdint>
#include <string>

// The text of a boot failure reported in the two guest RAM words the shipped BIOS uses
// (`boot_word`: its kernel's boot status, `mailbox_word`: word 0 of the RAM mailbox), e.g.
// "NO SYSTEM.CNF (code 03)"; empty when the words do not report a failure.
std::string boot_failure_text(uint32_t boot_word, uint32_t mailbox_word);

// Start-up of a headless run arms the watch; without it boot_failure_tick does nothing (a host
// that drives the machine itself decides on its own what a failed boot means).
void boot_failure_watch();

// Once per vblank of a headless run: while the watch is armed and the boot has not settled, reads
// the two words from guest RAM; on a reported failure prints "vantrelix: the BIOS could not boot:
// <text>", runs the runtime shutdown and ends the process with status 1 (does not return then).
// The watch ends for a BIOS other than the shipped one, and once the BIOS has started a program.
void boot_failure_tick();
