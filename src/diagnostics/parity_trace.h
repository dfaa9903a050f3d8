// Parity trace: an opt-in recorder of guest thread switching for chasing differences between
// runs. Every dispatch and thread-related system call appends a record with the current thread
// control block, words of one watched TCB and up to six watched guest words with their last
// writers. It can freeze itself when a chosen target is reached. A second ring keeps reads of
// the watched words. Record n lives in slot n mod 131,072; the rings are allocated when the
// trace is first armed.
#pragma once
#include <cstdint>

enum parity_kind : uint32_t {
    PARITY_DISPATCH = 0, PARITY_CHANGETHREAD = 1, PARITY_RFE = 2, PARITY_YIELD = 3, PARITY_SAVE = 4,
    PARITY_RESTORE = 5, PARITY_TRIGGER = 6,
};

struct parity_rec {
    uint64_t seq;
    uint32_t frame;    // low half of the frame counter
    uint32_t kind;     // parity_kind; PARITY_TRIGGER when this record tripped the trigger
    uint64_t cycle;
    uint32_t cur_tcb;  // guest word at the address held in guest word 0x108 (0 when that is 0)
    uint32_t pc, ra, sp;
    uint32_t epc;      // watched TCB + EPC offset (0 without a watched TCB)
    uint32_t state;    // watched TCB + state offset
    uint32_t target;
    uint32_t w[6];     // watched words now (0 beyond the count or for address 0)
    uint32_t wwpc[6];  // last write to each watched word: writer PC, cycle, frame, current TCB
    uint64_t wwcy[6];
    uint32_t wwf[6];
    uint32_t wwt[6];
};

struct CPUState;

// Reads one guest word for the trace, through the CPU context.
typedef uint32_t (*parity_reader_fn)(CPUState* ctx, uint32_t addr);

extern "C" {
// Watched TCB (0: any thread), trigger target (0: none), EPC and state offsets into the TCB,
// and up to six watched words (count clamped to 0..6). Clears the last-write records and the
// read counter.
void parity_trace_config(uint32_t watched_tcb, uint32_t trigger, uint32_t epc_off, uint32_t state_off,
                         const uint32_t* watch, int count);
// Arms (non-zero) or disarms. Returns 1 when armed as asked, 0 when the rings cannot be allocated.
int parity_trace_arm(int flag);
void parity_trace_reset(void);
int parity_trace_is_armed(void);
int parity_trace_is_frozen(void);
uint64_t parity_trace_total(void);
uint64_t parity_trace_reads_total(void);
const char* parity_kind_str(uint32_t kind);

void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, parity_reader_fn read,
                         CPUState* ctx);
// A store of `size` bytes (0 counts as 1) at `addr` by the instruction at `pc`. The bus calls it
// only while g_parity_trace_armed is set.
extern int g_parity_trace_armed;
void parity_trace_note_write(uint32_t addr, uint32_t size, uint32_t pc);
void parity_trace_note_read(uint32_t addr, uint32_t pc, uint32_t value);

// Copy the newest min(cap, total, 131,072) records, oldest first; return how many.
int parity_trace_get(parity_rec* out, int cap);
int parity_trace_reads_get(parity_rec* out, int cap);
}
