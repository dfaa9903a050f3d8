// The GTE (coprocessor 2): register transfers and commands on the CPU context.
// The register file's only storage is CPUState::gte_data / gte_ctrl, always in canonical form,
// so a register whose canonical form is the raw word may be read or written there directly;
// every other access goes through these entry points. They take the canonical form as given and
// keep it (a command writes only the registers it changes): whoever edits the raw words
// otherwise (a state load, a debugger) calls gte_canonicalize_cpu_state afterwards.
#pragma once
#include <cstdint>

struct CPUState;

// Data registers whose write (MTC2/LWC2) stores the word as written, and those whose write stores
// its low half zero-extended: code that writes the words directly must keep to these (every other
// data register has derived views or shadows and is written through gte_write_data).
inline constexpr uint32_t GTE_DATA_WRITTEN_PLAIN = 0x0F700055u;  // 0, 2, 4, 6, 20-22, 24-27
inline constexpr uint32_t GTE_DATA_WRITTEN_ZEXT = 0x000F00AAu;   // 1, 3, 5, 7, 16-19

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
// The function gte_execute hands a command of this function code to: called with the same
// arguments it does the same, one indirect jump sooner. For callers that know the command before
// it runs (translated code). Never null (an undefined code's halts as gte_execute does).
typedef void (*gte_command_fn)(CPUState* ctx, uint32_t command);
gte_command_fn gte_command_handler(uint32_t command);
// Canonicalises the register words (after a snapshot load or an outside edit) and invalidates the
// precision timeline.
void gte_canonicalize_cpu_state(CPUState* ctx);
}
