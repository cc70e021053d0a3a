#pragma once
// The program's global hotkeys: registering, testing and replacing the main, push-to-talk and
// cancel shortcuts, and the handlers that turn their key events into recording flows.

#include <functional>
#include <string>

#include "common/result.h"
#include "hotkey/shortcut.h"
#include "platform/global_shortcuts.h"
#include "runtime/runtime.h"

namespace larkscrib {

class App;

// The recording flows that the hotkeys start. Managed in the App once at setup; a handler
// spawns the flow's task on the runtime and lets it run detached.
struct RecordingActions {
  std::function<Task<>(App&)> toggle_recording;
  std::function<Task<>(App&)> ptt_start;
  std::function<Task<>(App&)> ptt_stop;
  std::function<Task<>(App&)> cancel_recording;
};

// Each fails with "Invalid ... shortcut '{text}': {parser error}" or "Failed to register ...
// shortcut: {system error}"; they log nothing.
Result<void> register_hotkey(App& app, const std::string& shortcut);
Result<void> register_ptt_hotkey(App& app, const std::string& shortcut);
Result<void> register_cancel_hotkey(App& app, const std::string& shortcut);

// Releases the shortcut; a text that does not parse and a failed release are ignored.
void unregister_shortcut(App& app, const std::string& shortcut);

// Whether the shortcut could be registered now: registers it with a handler that does nothing
// and releases it at once.
Result<void> probe_shortcut(App& app, const std::string& shortcut);

// Replace the registered shortcut; when the new one fails, the old one is registered again and
// the new one's failure is returned. An empty push-to-talk text means none.
Result<void> change_hotkey(App& app, const std::string& old_shortcut,
                           const std::string& new_shortcut);
Result<void> change_ptt_hotkey(App& app, const std::string& old_shortcut,
                               const std::string& new_shortcut);

// Handlers, run on the main loop's thread; each at most spawns a flow and never waits for it.
void on_toggle_hotkey(App& app, const hotkey::Shortcut& shortcut, platform::ShortcutEvent event);
void on_ptt_hotkey(App& app, const hotkey::Shortcut& shortcut, platform::ShortcutEvent event);
void on_cancel_hotkey(App& app, const hotkey::Shortcut& shortcut, platform::ShortcutEvent event);

}  // namespace larkscrib
