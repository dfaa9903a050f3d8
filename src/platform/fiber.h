// Host fibers: cooperative execution contexts on one OS thread, each with its own stack, switched
// explicitly. Stands in for the Win32 fiber calls (convert thread, create, switch, delete, current).
#pragma once
#include <cstddef>

namespace vx::platform {

struct Fiber;
using FiberStart = void (*)(void* param);

// Turns the calling thread into a fiber; when it already is one, returns the current fiber.
Fiber* fiber_convert_thread();
// The running fiber, or null before the thread was converted.
Fiber* fiber_current();
// A fiber with its own stack (rounded up to pages, plus a guard page below it) that starts in
// start(param) at its first switch. Null on failure. A start routine must never return.
Fiber* fiber_create(size_t stack_bytes, FiberStart start, void* param);
// Switches to the fiber; returns when something switches back to the caller.
void fiber_switch(Fiber* to);
// Frees a fiber that is not running; null is ignored.
void fiber_destroy(Fiber* f);

}  // namespace vx::platform
