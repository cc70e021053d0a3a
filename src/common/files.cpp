/*
 * Builds failure texts from errno, naming the attempted action and the path.
 */
#include "common/files.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace larkscrib {

// Call it before anything else can overwrite errno.
std::string errno_text(std::string_view what, const std::filesystem::path& path) {
  return fmt::format("Failed to {} {}: {}", what, path.string(), std::strerror(errno));
}

}  // namespace larkscrib
