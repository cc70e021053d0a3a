/*
 * Binds each page command name to the function that carries it out and to the arguments it takes,
 * then hands incoming calls to dispatch with that table. The wrapper chosen for an entry decides
 * whether its function runs during the call, runs as a task, or returns finished JSON text. An
 * entry's argument list fixes both the decoding order and the order of the function's parameters.
 */
#include "commands/invoke_handler.h"

#include <vector>

#include "commands/app_commands.h"
#include "commands/history_commands.h"
#include "commands/notification_commands.h"
#include "commands/recording_commands.h"
#include "commands/settings_commands.h"
#include "hotkey/hotkey.h"
#include "state/app_state.h"
#include "update/update_checks.h"

namespace larkscrib {
namespace commands {

std::span<const Command> catalogue() {
  // This key is not read from the page; it only names the state in the failure text, as in "state
  // not managed for field `state`".
  constexpr ManagedArg<AppState> state_arg{"state"};
  // Missing, it fails with the words the pages knew when the hotkeys lived in the state.
  constexpr ManagedArg<Hotkeys> hotkeys_arg{"state"};
  constexpr Key<AppSettings> settings_arg{"settings"};
  // Built on the first call and then kept unchanged for the life of the program, so the returned
  // span and the references that running tasks hold into it stay valid. Argument order shows in
  // failures: update_settings with a bad settings object and no managed state reports the
  // settings, because decoding stops at the first failure.
  static const std::vector<Command> commands = {
      sync_command("get_recording_state", get_recording_state, state_arg),
      sync_command("suspend_hotkeys", suspend_hotkeys, hotkeys_arg),
      sync_command("resume_hotkeys", resume_hotkeys, hotkeys_arg),
      async_command("start_recording", start_recording, app_arg, state_arg),
      async_command("stop_recording", stop_recording, app_arg, state_arg),
      text_command("get_settings", get_settings, app_arg),
      sync_command("update_settings", update_settings, app_arg, settings_arg, state_arg,
                   hotkeys_arg),
      sync_command("get_hotkey_failures", get_hotkey_failures, hotkeys_arg, state_arg),
      sync_command("complete_onboarding", complete_onboarding, app_arg, settings_arg, state_arg,
                   hotkeys_arg),
      sync_command("get_api_key", get_api_key, app_arg, text_arg("providerId")),
      sync_command("set_api_key", set_api_key, app_arg, text_arg("providerId"), text_arg("key")),
      sync_command("get_history", get_history, app_arg, u64_arg("limit")),
      sync_command("search_history", search_history, app_arg, text_arg("query"), u64_arg("limit")),
      sync_command("delete_history_entry", delete_history_entry, app_arg, i64_arg("id")),
      sync_command("clear_history", clear_history, app_arg),
      sync_command("copy_history_entry", copy_history_entry, app_arg, i64_arg("id")),
      sync_command("get_app_config", get_app_config),
      sync_command("request_accessibility_permission", request_accessibility_permission),
      sync_command("get_log_path", get_log_path),
      sync_command("test_notification", test_notification, app_arg),
      sync_command("request_notification_permission", request_notification_permission, app_arg),
      async_command("check_for_update_info", check_for_update_info, app_arg),
      async_command("install_update", install_update, app_arg),
  };
  return commands;
}

}  // namespace commands

bool invoke_handler(App& app, shell::Invoke invoke) {
  return commands::dispatch(commands::catalogue(), app, std::move(invoke));
}

}  // namespace larkscrib
