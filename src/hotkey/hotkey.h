#pragma once
// The program's global hotkeys: registering, testing and replacing the main, push-to-talk and
// cancel shortcuts, and the handlers that turn their key events into recording flows.

#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "hotkey/shortcut.h"
#include "platform/global_shortcuts.h"
#include "runtime/runtime.h"
#include "state/hotkey_status.h"

namespace larkscrib {

class App;
class AppState;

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

// Every registration above notes its outcome here (so does the settings command for a cancel
// shortcut that it only tries): a failure is kept for the role and shortcut and, the first time
// it is kept with this text, notified as an error with its own message; a success forgets the
// failure kept for that shortcut. Nothing happens without a managed AppState.
void note_registration(App& app, HotkeyRole role, const std::string& shortcut,
                       const Result<void>& outcome);
// Why `shortcut` does not work for the role: its failure kept since it last registered.
std::optional<std::string> hotkey_failure(App& app, HotkeyRole role, const std::string& shortcut);

// While a page captures a new shortcut: sets the suspension flag and releases the main and
// push-to-talk shortcuts in force, so that their keys reach the page (the cancel shortcut, held
// only while recording, stays). Resuming clears the flag and registers again, with the shortcuts
// then in force, the roles that the suspension released; a failure there is noted as above.
void suspend_global_hotkeys(App& app, AppState& state);
void resume_global_hotkeys(App& app, AppState& state);

// Handlers, run on the main loop's thread; each at most spawns a flow and never waits for it.
void on_toggle_hotkey(App& app, const hotkey::Shortcut& shortcut, platform::ShortcutEvent event);
void on_ptt_hotkey(App& app, const hotkey::Shortcut& shortcut, platform::ShortcutEvent event);
void on_cancel_hotkey(App& app, const hotkey::Shortcut& shortcut, platform::ShortcutEvent event);

}  // namespace larkscrib
