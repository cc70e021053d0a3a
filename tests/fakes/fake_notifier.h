#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/notifier.h"

namespace larkscrib::fakes {

// Records every notification shown; `refuse` makes the next ones fail as a missing service
// would.
class FakeNotifier final : public platform::Notifier {
 public:
  struct Shown {
    std::string title, body;
    bool operator==(const Shown&) const = default;
  };

  Result<void> show(std::string_view title, std::string_view body) override {
    attempts.push_back({std::string(title), std::string(body)});
    if (refuse) return fail(*refuse);
    shown.push_back(attempts.back());
    return {};
  }

  std::vector<Shown> attempts, shown;
  std::optional<std::string> refuse;
};

}  // namespace larkscrib::fakes
