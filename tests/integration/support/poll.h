#pragma once
// Waiting for a state that announces no event of its own: a name on the bus, a file another
// process writes, a process that ended. The state is what the test waits for; the limit only
// guards against a hang, far beyond any loaded machine's time and below the suite's time-out.

#include <chrono>
#include <thread>

namespace larkscrib::testing {

inline constexpr std::chrono::seconds kHangGuard{60};

// Checks `condition` every `period` until it holds; false when it still does not after `limit`.
template <class Condition>
bool poll_until(Condition condition, std::chrono::milliseconds limit = kHangGuard,
                std::chrono::milliseconds period = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(period);
  }
  return true;
}

}  // namespace larkscrib::testing
