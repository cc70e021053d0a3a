#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/update_installer.h"

namespace larkscrib::fakes {

// Records the packages it is given and the restarts asked of it; either may be made to fail.
class FakeUpdateInstaller final : public platform::UpdateInstaller {
 public:
  Result<void> install(std::string_view package) override {
    if (install_error) return fail(*install_error);
    installed.emplace_back(package);
    return {};
  }
  Result<void> restart() override {
    ++restarts;
    return fail(restart_error);
  }

  std::vector<std::string> installed;
  int restarts = 0;
  std::optional<std::string> install_error;
  std::string restart_error = "the fake does not restart";
};

}  // namespace larkscrib::fakes
