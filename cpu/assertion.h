// KAVO_ASSERT: the invariants the comments state, checked where assertions are on (the Debug, sanitizer and fuzzing builds) and absent from Release.
#pragma once

#include <cassert>

#define KAVO_ASSERT(condition) assert(condition)
