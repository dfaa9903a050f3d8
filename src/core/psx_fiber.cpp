// The runtime's fiber calls (the names the scheduler uses for the Win32 fiber API), forwarded to
// the platform layer's fibers.
#include "core/psx_fiber.h"

#include "platform/fiber.h"

using vx::platform::Fiber;

extern "C" {
psx_fiber psx_fiber_convert_thread(void) { return vx::platform::fiber_convert_thread(); }
psx_fiber psx_fiber_current(void) { return vx::platform::fiber_current(); }
psx_fiber psx_fiber_create(size_t stack_bytes, void (*start)(void*), void* param) {
    return vx::platform::fiber_create(stack_bytes, start, param);
}
void psx_fiber_switch(psx_fiber f) { vx::platform::fiber_switch(static_cast<Fiber*>(f)); }
void psx_fiber_destroy(psx_fiber f) { vx::platform::fiber_destroy(static_cast<Fiber*>(f)); }
}
