// The stack-usage profile of the vblank tick: how deep the main thread's stack is when the guest
// hands it to the frontend, now, at its deepest, and every 128th frame in a ring of 512 samples.
// The debug server and the crash report read it as JSON. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct StackProfileSample {
    uint32_t frame;
    uint32_t kb;
};

extern "C" {
extern uint32_t g_stack_used_now_kb, g_stack_frame_now;
extern uint32_t g_stack_prof_seq;  // samples ever taken

// {"now":{"f":..,"kb":..},"max_kb":..,"stride":128,"count":..,"samples":[{"f":..,"kb":..},..]},
// the newest samples oldest first, stopping early when fewer than 48 bytes of the buffer remain.
// Returns the length written (0 for a null buffer or a size below 2).
int stack_profile_json(char* buf, size_t size);
}

// Tick step 5: the depth of `tick_local` (the address of a local of the tick) below the top of
// the thread's stack, for frame number `frame`. Outside the thread's stack (a guest fiber) it
// counts as 0.
void stack_profile_sample(const void* tick_local, uint32_t frame);
// Forgets the samples (start-up and tests).
void stack_profile_reset();
