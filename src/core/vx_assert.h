// The project's asserts. assert() is on in every build (the build files never define NDEBUG), so
// the tests check every invariant it states. VX_HOT_ASSERT is for an invariant on a path so hot
// that checking it costs measurable speed (once per interpreted block, say): it is checked only
// where VX_HOT_ASSERTS is defined (Debug builds) and otherwise compiles to nothing, its condition
// not evaluated.
#pragma once
#include <cassert>

#if defined(VX_HOT_ASSERTS)
#define VX_HOT_ASSERT(cond) assert(cond)
#else
#define VX_HOT_ASSERT(cond) ((void)0)
#endif
