/*
 * Works out the user's folders from the environment and, for the runtime folder, creates and
 * checks a fallback. Configuration and state share one lookup that touches no files. The runtime
 * folder falls back to a per-user name in the temporary folder, which is handed out only after its
 * type, owner and mode were verified.
 */
#include "platform/folders.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace larkscrib::platform {
namespace {

// An unset, empty or relative variable falls through to HOME: with HOME=/home/user, ".config"
// gives /home/user/.config.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* home_relative) {
  // The XDG base-directory rules ignore relative values.
  if (const char* value = std::getenv(variable); value && *value == '/') return value;
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / home_relative;
  }
  return std::nullopt;
}

std::filesystem::path temporary_folder() {
  if (const char* value = std::getenv("TMPDIR"); value && *value == '/') return value;
  return "/tmp";
}

// Checks the folder itself, never what a link at its name points to.
Result<void> verify_private(const std::filesystem::path& folder) {
  // Opened once and inspected through the descriptor, so the checks all see the same folder even
  // if the name is changed meanwhile.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      return fail("it is a link or a file, not a folder of its own");
    }
    return fail(fmt::format("cannot open it: {}", std::strerror(errno)));
  }
  struct stat info {};
  const int stat_result = ::fstat(fd, &info);
  ::close(fd);
  if (stat_result != 0) {
    return fail(fmt::format("cannot inspect it: {}", std::strerror(errno)));
  }
  if (info.st_uid != ::geteuid()) {
    return fail(fmt::format("it belongs to user id {}, not to this user (id {})", info.st_uid,
                            ::geteuid()));
  }
  // The mask includes the setuid, setgid and sticky bits, so 01700 is refused just like 0750.
  if ((info.st_mode & 07777) != 0700) {
    return fail(fmt::format("it has mode {:04o}, not 0700", info.st_mode & 07777));
  }
  return {};
}

}  // namespace

std::optional<std::filesystem::path> config_home() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> state_home() {
  return xdg_dir("XDG_STATE_HOME", ".local/state");
}

Result<std::filesystem::path> private_runtime_dir() {
  // An absolute value is returned as it stands; the creation and checks below apply to the
  // fallback only.
  if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && *value == '/') {
    return std::filesystem::path(value);
  }
  auto folder = temporary_folder() / fmt::format("larkscrib-{}", ::geteuid());
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken more than group and others' rights.
    ::chmod(folder.c_str(), 0700);
  } else if (errno != EEXIST) {
    return fail(fmt::format("cannot create {}: {}", folder.native(), std::strerror(errno)));
  }
  if (auto verified = verify_private(folder); !verified) {
    return fail(
        fmt::format("refusing the private folder {}: {}", folder.native(), verified.error()));
  }
  return folder;
}

}  // namespace larkscrib::platform
