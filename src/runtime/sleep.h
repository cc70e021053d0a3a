#pragma once

#include <chrono>

#include "runtime/runtime.h"

namespace larkscrib {

// Waits without holding up the runtime thread; an abort ends the task here.
Task<> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace larkscrib
