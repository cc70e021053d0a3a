#pragma once
// A full or read-only disk under one folder, for the process that links this in: the
// executable's own definitions of the file system calls come first for every library, so
// SQLite's and the program's writes fail alike whatever the process's rights (root included).

#include <filesystem>

namespace larkscrib::testing {

class DiskFault {
 public:
  enum Calls : unsigned {
    kWrite = 1,   // write, pwrite, writev
    kSync = 2,    // fsync, fdatasync
    kCreate = 4,  // opening for writing, temporary files, folders, truncation
    kRename = 8,
    kRemove = 16,  // unlink
    kAll = 31,
  };

  // While alive, the `calls` on paths under `folder` (and on descriptors of files there) fail
  // with `error`: ENOSPC for a full disk, EROFS for a read-only one.
  DiskFault(const std::filesystem::path& folder, int error, unsigned calls);
  ~DiskFault();
  DiskFault(const DiskFault&) = delete;
  DiskFault& operator=(const DiskFault&) = delete;

  // A full disk: nothing more can be written or flushed, files can still be made and renamed.
  static DiskFault full(const std::filesystem::path& folder);
  // A read-only file system: nothing under the folder changes.
  static DiskFault read_only(const std::filesystem::path& folder);

  // How many calls failed so far, so that a test knows the fault was met.
  static int failures();
};

}  // namespace larkscrib::testing
