#pragma once
// A stand-in for the machine's shared temporary folder: a fresh folder that every user may
// write (sticky, like /tmp), named by TMPDIR while no XDG_RUNTIME_DIR is set.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fakes/scoped_env.h"
#include "fakes/temp_folder.h"

namespace larkscrib::testing {

class SharedTempFolder {
 public:
  SharedTempFolder() { ::chmod(folder_.path().c_str(), 01777); }

  const std::filesystem::path& path() const { return folder_.path(); }
  // The name of this user's private folder inside it.
  std::filesystem::path private_folder() const {
    return folder_.path() / ("larkscrib-" + std::to_string(::geteuid()));
  }

 private:
  TempFolder folder_;
  ScopedEnv tmpdir_{"TMPDIR", folder_.path().string()};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", std::nullopt};
};

}  // namespace larkscrib::testing
