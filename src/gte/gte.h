// The GTE (coprocessor 2): register transfers and commands on the CPU context.
// The register file's only storage is CPUState::gte_data / gte_ctrl, always in canonical form,
// so a register whose canonical form is the raw word may be read or written there directly;
// every other access goes through these entry points. They take the canonical form as given and
// keep it (a command writes only the registers it changes): whoever edits the raw words
// otherwise (a state load, a debugger) calls gte_canonicalize_cpu_state afterwards.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {
// MFC2 / SWC2. Register numbers above 31 read as 0.
uint32_t gte_read_data(CPUState* ctx, uint32_t n);
// CFC2.
uint32_t gte_read_ctrl(CPUState* ctx, uint32_t n);
// MTC2 / LWC2. Numbers above 31 are ignored.
void gte_write_data(CPUState* ctx, uint32_t n, uint32_t value);
// CTC2.
void gte_write_ctrl(CPUState* ctx, uint32_t n, uint32_t value);
// Runs one command (the low 25 bits of the COP2 word) and charges its latency. An undefined
// function code is a fatal guest state (psx_fatal_halt).
void gte_execute(CPUState* ctx, uint32_t command);
// Canonicalises the register words (after a snapshot load or an outside edit) and invalidates the
// precision timeline.
void gte_canonicalize_cpu_state(CPUState* ctx);
}
