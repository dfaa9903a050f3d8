// Status accessors of the overlay capture-and-compile loop that the debug server reads: the
// capture store's entry count and JSON file, overlay autocapture's counters and gates, the compile
// job's status text and the active code provider. The capture store, autocapture and the compile
// job are not part of this build yet; overlay_pipeline_status.cpp stands in for them with a loop
// that is idle (autocapture off, no job, no captures) and a provider "gcc" whose request starts
// nothing. The declarations are those of the owners, so the owners replace the stand-in whole.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// The active code provider: its name and its operations, any of which may be absent.
struct code_provider {
    const char* name;
    int (*configured)(void);
    int (*request)(void);  // 1 when it started a compile job
    int (*busy)(void);
    void (*poll_main)(void);
};
const code_provider* code_provider_active(void);

// Number of captured entries; writes the capture store's JSON file.
uint32_t overlay_capture_count(void);
void overlay_capture_write_json(void);

void overlay_autocapture_get_status(uint32_t* enabled, uint32_t* accepted_requests, uint64_t* last_dispatch_growth);
uint64_t overlay_autocapture_last_insns_delta(void);
void overlay_autocapture_get_futility(uint32_t* factor, uint32_t* futile);
const char* overlay_autocapture_gate_name(void);
uint64_t overlay_autocapture_ms_since_sample(void);
void overlay_autocapture_get_gates(int* capture_active, int* write_state, int* job_held, int* job_attempts,
                                   int* signature_pending, int* refused_requests);

// The compile job's status as one JSON object; returns its length.
int autocompile_status_json(char* buf, size_t size);
}
