#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/update_installer.h"

namespace larkscrib::fakes {

// Records the packages it is given and the restarts asked of it; either may be made to fail,
// and the installation may be one that cannot be replaced.
class FakeUpdateInstaller final : public platform::UpdateInstaller {
 public:
  Result<void> check_installation() override {
    ++installation_checks;
    if (installation_error) return fail(*installation_error);
    return {};
  }
  Result<platform::PackageFile> create_package_file() override {
    std::FILE* file = std::tmpfile();
    if (!file) return fail("no temporary file");
    return platform::PackageFile(file);
  }
  Result<void> install(std::FILE* package) override {
    if (install_error) return fail(*install_error);
    std::string bytes;
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, package)) > 0;)
      bytes.append(block, n);
    installed.push_back(std::move(bytes));
    return {};
  }
  Result<void> restart() override {
    ++restarts;
    return fail(restart_error);
  }

  std::vector<std::string> installed;
  int restarts = 0;
  int installation_checks = 0;
  std::optional<std::string> installation_error;
  std::optional<std::string> install_error;
  std::string restart_error = "the fake does not restart";
};

}  // namespace larkscrib::fakes
