// Fatal halt and the last-run report.
#pragma once

extern "C" {
// Common fatal stop: writes the last-run report once, then exits with status 1. Never returns.
[[noreturn]] void psx_fatal_halt(const char* reason);
}
