#pragma once
// The program's global hotkeys: registering, testing and replacing the main, push-to-talk and
// cancel shortcuts, and the handlers that turn their key events into recording flows.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "hotkey/hotkey_status.h"
#include "hotkey/shortcut.h"
#include "platform/global_shortcuts.h"
#include "platform/notifier.h"
#include "runtime/runtime.h"
#include "settings/app_settings.h"

namespace larkscrib {

// The recording flows that the hotkeys start; a handler spawns the flow's task on the runtime
// and lets it run detached.
struct RecordingActions {
  std::function<Task<>()> toggle_recording;
  std::function<Task<>()> ptt_start;
  std::function<Task<>()> ptt_stop;
  std::function<Task<>()> cancel_recording;
};

// What the hotkeys use, built once by the start-up.
struct HotkeyServices {
  // The desktop's shortcuts; their handlers run on the main thread.
  std::unique_ptr<platform::GlobalShortcuts> shortcuts;
  // Where a failed registration is told.
  platform::Notifier& notifier;
  // Where the flows' tasks run.
  Runtime& runtime;
  RecordingActions actions;
  // The settings in force, which a capture's suspension and resumption follow.
  std::function<AppSettings()> settings;
};

// The services and what only the hotkeys keep. The registered handlers point at it, so it is
// built in place once and never copied or moved; any thread may use it.
class Hotkeys {
 public:
  explicit Hotkeys(HotkeyServices services) : services_(std::move(services)) {}
  Hotkeys(const Hotkeys&) = delete;
  Hotkeys& operator=(const Hotkeys&) = delete;

  const HotkeyServices& services() const { return services_; }
  platform::GlobalShortcuts& shortcuts() { return *services_.shortcuts; }
  HotkeyStatus& status() { return status_; }
  // True while a page captures a new shortcut: the main and push-to-talk hotkeys are ignored.
  std::atomic<bool>& suspended() { return suspended_; }
  // True while the push-to-talk key is held; a cancel clears it.
  std::atomic<bool>& ptt_held() { return ptt_held_; }

 private:
  HotkeyServices services_;
  HotkeyStatus status_;
  std::atomic<bool> suspended_{false};
  std::atomic<bool> ptt_held_{false};
};

// Each fails with "Invalid ... shortcut '{text}': {parser error}" or "Failed to register ...
// shortcut: {system error}"; they log nothing.
Result<void> register_hotkey(Hotkeys& hotkeys, const std::string& shortcut);
Result<void> register_ptt_hotkey(Hotkeys& hotkeys, const std::string& shortcut);
Result<void> register_cancel_hotkey(Hotkeys& hotkeys, const std::string& shortcut);

// Releases the shortcut; a text that does not parse and a failed release are ignored.
void unregister_shortcut(Hotkeys& hotkeys, const std::string& shortcut);

// Whether the shortcut could be registered now: registers it with a handler that does nothing
// and releases it at once.
Result<void> probe_shortcut(Hotkeys& hotkeys, const std::string& shortcut);

// Replace the registered shortcut; when the new one fails, the old one is registered again and
// the new one's failure is returned. An empty push-to-talk text means none.
Result<void> change_hotkey(Hotkeys& hotkeys, const std::string& old_shortcut,
                           const std::string& new_shortcut);
Result<void> change_ptt_hotkey(Hotkeys& hotkeys, const std::string& old_shortcut,
                               const std::string& new_shortcut);

// Every registration above notes its outcome here (so does the settings command for a cancel
// shortcut that it only tries): a failure is kept for the role and shortcut and, the first time
// it is kept with this text, notified as an error with its own message; a success forgets the
// failure kept for that shortcut.
void note_registration(Hotkeys& hotkeys, HotkeyRole role, const std::string& shortcut,
                       const Result<void>& outcome);
// Why `shortcut` does not work for the role: its failure kept since it last registered.
std::optional<std::string> hotkey_failure(Hotkeys& hotkeys, HotkeyRole role,
                                          const std::string& shortcut);

// While a page captures a new shortcut: sets the suspension flag and releases the main and
// push-to-talk shortcuts in force, so that their keys reach the page (the cancel shortcut, held
// only while recording, stays). Resuming clears the flag and registers again, with the shortcuts
// then in force, the roles that the suspension released; a failure there is noted as above.
void suspend_global_hotkeys(Hotkeys& hotkeys);
void resume_global_hotkeys(Hotkeys& hotkeys);

// Handlers, run on the main loop's thread; each at most spawns a flow and never waits for it.
void on_toggle_hotkey(Hotkeys& hotkeys, const hotkey::Shortcut& shortcut,
                      platform::ShortcutEvent event);
void on_ptt_hotkey(Hotkeys& hotkeys, const hotkey::Shortcut& shortcut,
                   platform::ShortcutEvent event);
void on_cancel_hotkey(Hotkeys& hotkeys, const hotkey::Shortcut& shortcut,
                      platform::ShortcutEvent event);

}  // namespace larkscrib
