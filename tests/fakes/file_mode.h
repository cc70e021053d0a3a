#pragma once
// Permission bits of a file, and a umask held for a scope: for tests of files kept private.

#include <sys/stat.h>

#include <filesystem>

namespace larkscrib::testing {

// The permission bits of `path` itself (a link is not followed); -1 when it does not exist.
inline int file_mode(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return -1;
  return static_cast<int>(status.st_mode & 07777);
}

// Sets the process's umask while alive: 0 shows a mode that relies on the usual umask.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace larkscrib::testing
