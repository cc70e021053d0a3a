#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/url_opener.h"

namespace larkscrib::fakes {

// Records every address handed to it; `refuse` makes the next ones fail as a desktop without a
// handler would.
class FakeUrlOpener final : public platform::UrlOpener {
 public:
  Result<void> open(std::string_view url) override {
    if (refuse) return fail(*refuse);
    opened.emplace_back(url);
    return {};
  }

  std::vector<std::string> opened;
  std::optional<std::string> refuse;
};

}  // namespace larkscrib::fakes
