// Host fibers for guest threads in fiber mode (stand-in for the Win32 fiber calls).
#pragma once
#include <cstddef>

extern "C" {
typedef void* psx_fiber;
// Converts the calling thread into a fiber, or returns the current fiber when it already is one.
psx_fiber psx_fiber_convert_thread(void);
psx_fiber psx_fiber_current(void);
psx_fiber psx_fiber_create(size_t stack_bytes, void (*start)(void*), void* param);
void psx_fiber_switch(psx_fiber f);
void psx_fiber_destroy(psx_fiber f);
}
