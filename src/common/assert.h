#pragma once
// LARKSCRIB_ASSERT(condition, text): a check of the program's own invariants, made in Debug and
// sanitizer builds (a failure ends the program with `text`, as `fatal` does) and compiled out of
// Release builds, condition and all: keep it cheap and free of side effects.

#include "common/fatal.h"

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LARKSCRIB_ASSERTS_ACTIVE 1
#define LARKSCRIB_ASSERT(condition, text) \
  ((condition) ? static_cast<void>(0) : ::larkscrib::fatal(text))
#else
#define LARKSCRIB_ASSERTS_ACTIVE 0
#define LARKSCRIB_ASSERT(condition, text) static_cast<void>(0)
#endif
