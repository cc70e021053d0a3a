#include "platform/folders.h"

#include <cstdlib>

namespace larkscrib::platform {
namespace {

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* home_relative) {
  // The XDG base-directory rules ignore relative values.
  if (const char* value = std::getenv(variable); value && *value == '/') return value;
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / home_relative;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> config_home() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> state_home() {
  return xdg_dir("XDG_STATE_HOME", ".local/state");
}

}  // namespace larkscrib::platform
