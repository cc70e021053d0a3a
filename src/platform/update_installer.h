#pragma once
// Puts a verified update package in place of the installed program and starts the new one.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace larkscrib::platform {

class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  // Replaces the installed program's files with the package's, all at once: on failure the
  // installed program is left as it was.
  virtual Result<void> install(std::string_view package) = 0;
  // Replaces the running process with the installed program, started with the arguments this
  // process was started with. Returns only on failure.
  virtual Result<void> restart() = 0;
};

// For the running program. On Linux the package is a gzip-compressed tar of what the
// installation prefix holds, and the program must lie in the prefix's "bin" folder.
std::unique_ptr<UpdateInstaller> make_update_installer();
// The same for the program at `program`, restarted with `arguments` (argv[0] first).
std::unique_ptr<UpdateInstaller> make_update_installer(const std::string& program,
                                                       std::vector<std::string> arguments);

}  // namespace larkscrib::platform
