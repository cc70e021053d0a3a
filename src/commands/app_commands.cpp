#include "commands/app_commands.h"

#include <nlohmann/json.hpp>

#include "logging/logging.h"

namespace larkscrib::commands {
namespace {

std::string lossy_utf8(const std::string& bytes) {
  using nlohmann::json;
  return json::parse(json(bytes).dump(-1, ' ', false, json::error_handler_t::replace))
      .get<std::string>();
}

}  // namespace

std::optional<std::string> get_log_path() {
  std::optional<std::filesystem::path> folder = LOG_DIR.get();
  if (!folder) return std::nullopt;
  return lossy_utf8(folder->string());
}

bool request_accessibility_permission() { return true; }

}  // namespace larkscrib::commands
