#pragma once
// Durations for the timing lines written at DEBUG.

#include <chrono>

namespace larkscrib {

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace larkscrib
