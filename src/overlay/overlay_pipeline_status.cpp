// Stand-in for the overlay capture store, autocapture and the compile job (overlay_pipeline_status.h)
// until they are part of this build: an idle loop. Every out-pointer may be null.
#include "overlay/overlay_pipeline_status.h"

#include <cstdio>
#include <initializer_list>

#include "overlay/autocompile.h"

namespace {

// Supplies fixed idle answers to the status calls the debug server makes, with null or zero
// out-arguments tolerated. Nothing here keeps state, so calls may come in any order; only the job
// status text varies, with autocompile_degraded_reason.
int no_request(void) { return 0; }

// Only the request operation is filled in; callers must test the other three pointers before
// calling them.
const code_provider k_gcc = {"gcc", nullptr, no_request, nullptr, nullptr};

}  // namespace

extern "C" {

const code_provider* code_provider_active(void) { return &k_gcc; }

uint32_t overlay_capture_count(void) { return 0; }
void overlay_capture_write_json(void) {}

void overlay_autocapture_get_status(uint32_t* enabled, uint32_t* accepted_requests, uint64_t* last_dispatch_growth) {
    if (enabled) *enabled = 0;
    if (accepted_requests) *accepted_requests = 0;
    if (last_dispatch_growth) *last_dispatch_growth = 0;
}

uint64_t overlay_autocapture_last_insns_delta(void) { return 0; }

void overlay_autocapture_get_futility(uint32_t* factor, uint32_t* futile) {
    if (factor) *factor = 1;
    if (futile) *futile = 0;
}

const char* overlay_autocapture_gate_name(void) { return "disabled"; }
uint64_t overlay_autocapture_ms_since_sample(void) { return 0; }

void overlay_autocapture_get_gates(int* capture_active, int* write_state, int* job_held, int* job_attempts,
                                   int* signature_pending, int* refused_requests) {
    for (int* p : {capture_active, write_state, job_held, job_attempts, signature_pending, refused_requests})
        if (p) *p = 0;
}

int autocompile_status_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    // Only whether a reason exists matters: its text is replaced by a fixed phrase, which needs no
    // JSON escaping.
    const char* reason = autocompile_degraded_reason();
    const int n = std::snprintf(buf, size, "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":0,\"state\":\"idle\","
                                "\"runs\":0,\"fails\":0}",
                                reason ? 1 : 0, reason ? "compile job not available" : "");
    // snprintf returns the untruncated length, so a cut text is reported as what was stored: with
    // size 16 the result is 15, the terminator excluded.
    return n < 0 ? 0 : int(size_t(n) < size ? size_t(n) : size - 1);
}

}  // extern "C"
