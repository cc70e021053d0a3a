/*
 * Creates folders with mode 0700 and files with mode 0600, for the owner alone. Appending and
 * plain creation share open_private, which accepts an existing file and corrects its mode; the
 * replacing and new-file variants insist on making the file themselves. Modes are corrected
 * through the open descriptor rather than the path, so the change lands on the very file that was
 * opened. The functions returning a FILE hand its ownership to the caller.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace larkscrib::platform {
namespace fs = std::filesystem;
namespace {

// The error number is passed in because a close() on the way here may overwrite errno.
Error system_error(std::string_view what, const fs::path& path, int error) {
  return fail(fmt::format("cannot {} {}: {}", what, path.string(), std::strerror(error)));
}

// A file descriptor for a plain file at `path`, created 0600; the mode is set explicitly
// because the umask may have narrowed or the file may predate this rule.
Result<int> open_private(const fs::path& path, int access) {
  // O_NOFOLLOW fails if the last part of the path is a symbolic link, so the mode change below
  // cannot land on the link's target.
  const int fd = ::open(path.c_str(), access | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return system_error("open", path, errno);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    const int error = S_ISREG(status.st_mode) ? errno : EINVAL;
    ::close(fd);
    return system_error("open", path, error);
  }
  // Compares the special bits too. An older file with 0644 is narrowed to 0600; one that already
  // matches is left alone.
  if ((status.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
    const int error = errno;
    ::close(fd);
    return system_error("make private", path, error);
  }
  return fd;
}

// mkdir applies the umask; a folder made here gets exactly 0700. One that someone else made
// meanwhile is not ours to change.
Result<void> make_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0) {
    if (errno == EEXIST) return {};
    return system_error("create folder", folder, errno);
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return system_error("open folder", folder, errno);
  const bool narrowed = ::fchmod(fd, 0700) == 0;
  const int error = errno;
  ::close(fd);
  if (!narrowed) return system_error("make private", folder, error);
  return {};
}

}  // namespace

Result<void> create_private_folders(const fs::path& folder) {
  std::vector<fs::path> missing;  // deepest first
  // Climbs until something exists. If /a exists and /a/b/c is wanted, missing holds /a/b/c, then
  // /a/b, and the loop below creates them in reverse. Folders already there keep their mode.
  for (fs::path at = folder.lexically_normal(); !at.empty(); at = at.parent_path()) {
    if (!at.has_filename()) at = at.parent_path();  // a trailing separator
    struct stat status {};
    if (::stat(at.c_str(), &status) == 0) {
      if (!S_ISDIR(status.st_mode)) return system_error("create folder", at, ENOTDIR);
      break;
    }
    if (errno != ENOENT) return system_error("create folder", at, errno);
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    if (auto made = make_private_folder(*at); !made) return made;
  }
  return {};
}

Result<std::FILE*> open_private_append(const fs::path& path) {
  auto fd = open_private(path, O_WRONLY | O_APPEND);
  if (!fd) return fail(fd.error());
  std::FILE* file = ::fdopen(*fd, "ab");
  if (!file) {
    const int error = errno;
    ::close(*fd);
    return system_error("open", path, error);
  }
  // Unbuffered, so a line written just before a crash is already with the kernel.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

Result<void> create_private_file(const fs::path& path) {
  // Without O_TRUNC, an existing file keeps its contents.
  auto fd = open_private(path, O_RDWR);
  if (!fd) return fail(fd.error());
  ::close(*fd);
  return {};
}

Result<std::FILE*> create_private_replacing(const fs::path& path) {
  auto system_text = [](int error) { return fail(std::generic_category().message(error)); };
  // Removing the old file first gives the new one a fresh mode, while readers that still have the
  // old one open keep its contents. If another file appears in between, O_EXCL makes the open
  // fail.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return system_text(errno);
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return system_text(errno);
  // Cleared so that a failing fdopen that sets no errno is reported as EIO rather than with a
  // stale number.
  errno = 0;
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    const int error = errno ? errno : EIO;
    ::close(fd);
    return system_text(error);
  }
  return file;
}

// False means the path was already taken and nothing was touched; true comes only after the bytes
// are synced and the file is closed.
Result<bool> write_private_new(const fs::path& path, std::string_view bytes) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return system_error("create", path, errno);
  }
  int error = 0;
  if (::fchmod(fd, 0600) != 0) error = errno;  // the umask may have taken the owner's rights
  // A write may take only part: of 10 bytes it may accept 4, and the next round offers the other
  // 6. An interrupted call is repeated.
  while (error == 0 && !bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  // A half-written file is removed, or the next attempt would find the path taken and return
  // false.
  if (error != 0) {
    ::unlink(path.c_str());
    return system_error("write", path, error);
  }
  return true;
}

}  // namespace larkscrib::platform
