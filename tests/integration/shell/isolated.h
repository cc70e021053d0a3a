#pragma once
// Runs a scenario in a child process of its own, so that each one gets a fresh GTK and web
// engine and may end the way the program ends (the event loop's exit code).

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

namespace larkscrib::testing {

// Hands the parent one observation of the child.
using Report = std::function<void(const nlohmann::json&)>;

struct Outcome {
  int exit_code = -1;  // -1 when the child was killed or did not exit normally
  bool timed_out = false;
  std::vector<nlohmann::json> reports;
};

Outcome run_isolated(const std::function<int(const Report&)>& scenario,
                     std::chrono::seconds timeout = std::chrono::seconds(60));

}  // namespace larkscrib::testing
