#include "commands/invoke_handler.h"

#include <vector>

#include "commands/app_commands.h"

namespace larkscrib {
namespace commands {

std::span<const Command> catalogue() {
  static const std::vector<Command> commands = {
      sync_command("request_accessibility_permission", request_accessibility_permission),
      sync_command("get_log_path", get_log_path),
  };
  return commands;
}

}  // namespace commands

bool invoke_handler(App& app, shell::Invoke invoke) {
  return commands::dispatch(commands::catalogue(), app, std::move(invoke));
}

}  // namespace larkscrib
