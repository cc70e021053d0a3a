// replace_file (common/files.h) with POSIX calls.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"

namespace larkscrib {
namespace fs = std::filesystem;

namespace {

// A single write may take only part of the data, so the loop drops what was taken and goes on with
// the rest; an interrupted call is simply repeated.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

Result<void> replace_file(const fs::path& path, std::string_view text) {
  // The temporary file shares the target's folder because a rename cannot cross file systems.
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temp.data());  // created with mode 0600
  if (fd < 0) return fail(errno_text("create a temporary file for", path));
  bool written = write_all(fd, text) && ::fsync(fd) == 0;
  std::string error = written ? "" : errno_text("write", path);
  if (::close(fd) != 0 && written) error = errno_text("write", path);
  // The rename waits until writing, syncing and closing have all succeeded, so until then the
  // target keeps its old text, and a failure removes only the temporary file.
  if (error.empty() && ::rename(temp.c_str(), path.c_str()) != 0) {
    error = errno_text("replace", path);
  }
  if (!error.empty()) {
    ::unlink(temp.c_str());
    return fail(error);
  }
  // Makes the rename itself durable.
  if (int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace larkscrib
