#pragma once
// Puts a verified update package in place of the installed program and starts the new one.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace larkscrib::platform {

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using PackageFile = std::unique_ptr<std::FILE, CloseFile>;

class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  // Whether this copy of the program is one that an update may replace; asked before anything
  // is downloaded. The error says why not: not an installation, or one that the system's
  // package manager owns and updates.
  virtual Result<void> check_installation() = 0;
  // A new file for the package on its way in, for reading and writing, that only this process
  // can reach and that is gone once closed.
  virtual Result<PackageFile> create_package_file() = 0;
  // Replaces the installed program's files with those of the package that `package` holds from
  // its current position, all at once: on failure the installed program is left as it was.
  virtual Result<void> install(std::FILE* package) = 0;
  // Replaces the running process with the installed program, started with the arguments this
  // process was started with. Returns only on failure.
  virtual Result<void> restart() = 0;
};

// For the running program. On Linux an installation is a folder of the program's own,
// PREFIX/lib/larkscrib, holding the program and its web engine; the package is a
// gzip-compressed tar of that folder's contents.
std::unique_ptr<UpdateInstaller> make_update_installer();
// The same for the program at `program`, restarted with `arguments` (argv[0] first), where the
// package manager's records of the files it owns are in `package_records` (dpkg's info folder).
std::unique_ptr<UpdateInstaller> make_update_installer(
    const std::string& program, std::vector<std::string> arguments,
    const std::filesystem::path& package_records = "/var/lib/dpkg/info");

}  // namespace larkscrib::platform
