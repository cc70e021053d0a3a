#pragma once
// The ERROR lines of the built program's output that a test may hold against it: all but the
// update check's. That check runs on its own timer some seconds after set-up, whenever a loaded
// machine gets there, and nothing serves the updater's address in these tests.

#include <sstream>
#include <string>
#include <vector>

namespace larkscrib::testing {

inline std::vector<std::string> errors_besides_the_update_check(const std::string& output) {
  std::vector<std::string> errors;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("ERROR") != std::string::npos &&
        line.find("update check failed") == std::string::npos) {
      errors.push_back(line);
    }
  }
  return errors;
}

}  // namespace larkscrib::testing
