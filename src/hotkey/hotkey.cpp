#include "hotkey/hotkey.h"

#include <fmt/format.h>

#include "app/app.h"
#include "notifications/notifications.h"
#include "state/app_state.h"

namespace larkscrib {
namespace {

using hotkey::Shortcut;
using platform::ShortcutEvent;

using Handler = void (*)(App&, const Shortcut&, ShortcutEvent);

constexpr std::string_view kErrorTitle = "LarkScrib — Error";

// The three registrations differ only in their texts, their handler and their role.
struct Family {
  std::string_view invalid;  // shortcut text, parser error
  std::string_view refused;  // system error
  Handler handler;
  HotkeyRole role;
};

constexpr Family kMain{"Invalid shortcut '{}': {}", "Failed to register shortcut: {}",
                       on_toggle_hotkey, HotkeyRole::Main};
constexpr Family kPushToTalk{"Invalid PTT shortcut '{}': {}", "Failed to register PTT shortcut: {}",
                             on_ptt_hotkey, HotkeyRole::PushToTalk};
constexpr Family kCancel{"Invalid cancel shortcut '{}': {}",
                         "Failed to register cancel shortcut: {}", on_cancel_hotkey,
                         HotkeyRole::Cancel};

Result<void> grab_as(App& app, const std::string& text, const Family& family) {
  const auto shortcut = hotkey::parse_shortcut(text);
  if (!shortcut) return fail(fmt::format(fmt::runtime(family.invalid), text, shortcut.error()));
  auto handler = [&app, run = family.handler](const Shortcut& pressed, ShortcutEvent event) {
    run(app, pressed, event);
  };
  if (auto registered = app.global_shortcuts().register_shortcut(*shortcut, std::move(handler));
      !registered) {
    return fail(fmt::format(fmt::runtime(family.refused), registered.error()));
  }
  return {};
}

Result<void> register_as(App& app, const std::string& text, const Family& family) {
  Result<void> outcome = grab_as(app, text, family);
  note_registration(app, family.role, text, outcome);
  return outcome;
}

// The shortcut in force for a role that a capture releases.
std::string in_force(const AppSettings& settings, HotkeyRole role) {
  return role == HotkeyRole::Main ? settings.hotkey : settings.ptt_hotkey;
}

void spawn(App& app, const std::function<Task<>(App&)> RecordingActions::*flow) {
  const auto& start = app.state<RecordingActions>().*flow;
  app.runtime().spawn(start(app));  // detached: the handle is dropped, the task goes on
}

}  // namespace

Result<void> register_hotkey(App& app, const std::string& shortcut) {
  return register_as(app, shortcut, kMain);
}

Result<void> register_ptt_hotkey(App& app, const std::string& shortcut) {
  return register_as(app, shortcut, kPushToTalk);
}

Result<void> register_cancel_hotkey(App& app, const std::string& shortcut) {
  return register_as(app, shortcut, kCancel);
}

void unregister_shortcut(App& app, const std::string& shortcut) {
  if (const auto parsed = hotkey::parse_shortcut(shortcut)) {
    (void)app.global_shortcuts().unregister_shortcut(*parsed);
  }
}

Result<void> probe_shortcut(App& app, const std::string& shortcut) {
  const auto parsed = hotkey::parse_shortcut(shortcut);
  if (!parsed) return fail(fmt::format("Invalid shortcut '{}': {}", shortcut, parsed.error()));
  auto& shortcuts = app.global_shortcuts();
  if (auto registered = shortcuts.register_shortcut(*parsed, [](auto&, auto) {}); !registered) {
    return fail(fmt::format("Failed to register shortcut: {}", registered.error()));
  }
  if (auto released = shortcuts.unregister_shortcut(*parsed); !released) {
    return fail(fmt::format("Failed to unregister shortcut: {}", released.error()));
  }
  return {};
}

Result<void> change_hotkey(App& app, const std::string& old_shortcut,
                           const std::string& new_shortcut) {
  if (!old_shortcut.empty()) unregister_shortcut(app, old_shortcut);
  auto registered = register_hotkey(app, new_shortcut);
  if (!registered && !old_shortcut.empty()) (void)register_hotkey(app, old_shortcut);
  return registered;
}

Result<void> change_ptt_hotkey(App& app, const std::string& old_shortcut,
                               const std::string& new_shortcut) {
  if (!old_shortcut.empty()) unregister_shortcut(app, old_shortcut);
  if (new_shortcut.empty()) return {};
  auto registered = register_ptt_hotkey(app, new_shortcut);
  if (!registered && !old_shortcut.empty()) (void)register_ptt_hotkey(app, old_shortcut);
  return registered;
}

void note_registration(App& app, HotkeyRole role, const std::string& shortcut,
                       const Result<void>& outcome) {
  AppState* state = app.try_state<AppState>();
  if (state == nullptr) return;
  HotkeyStatus& status = *state->hotkey_status();
  if (outcome) {
    status.registered(role, shortcut);
  } else if (status.failed(role, shortcut, outcome.error())) {
    notify(app.notifier(), kErrorTitle, outcome.error());
  }
}

std::optional<std::string> hotkey_failure(App& app, HotkeyRole role, const std::string& shortcut) {
  AppState* state = app.try_state<AppState>();
  if (state == nullptr || shortcut.empty()) return std::nullopt;
  return state->hotkey_status()->failure(role, shortcut);
}

void suspend_global_hotkeys(App& app, AppState& state) {
  state.hotkeys_suspended()->store(true);
  const AppSettings settings = state.settings();
  for (HotkeyRole role : {HotkeyRole::Main, HotkeyRole::PushToTalk}) {
    const auto shortcut = hotkey::parse_shortcut(in_force(settings, role));
    if (!shortcut || !app.global_shortcuts().is_registered(*shortcut)) continue;
    if (app.global_shortcuts().unregister_shortcut(*shortcut))
      state.hotkey_status()->released(role);
  }
}

void resume_global_hotkeys(App& app, AppState& state) {
  state.hotkeys_suspended()->store(false);
  const AppSettings settings = state.settings();
  for (HotkeyRole role : state.hotkey_status()->take_released()) {
    // A settings change during the capture may have registered the new shortcut already.
    const std::string text = in_force(settings, role);
    if (text.empty()) continue;
    if (const auto shortcut = hotkey::parse_shortcut(text);
        shortcut && app.global_shortcuts().is_registered(*shortcut)) {
      continue;
    }
    (void)register_as(app, text, role == HotkeyRole::Main ? kMain : kPushToTalk);
  }
}

void on_toggle_hotkey(App& app, const Shortcut&, ShortcutEvent event) {
  if (event == ShortcutEvent::Released) return;
  if (app.state<AppState>().hotkeys_suspended()->load()) return;
  spawn(app, &RecordingActions::toggle_recording);
}

void on_ptt_hotkey(App& app, const Shortcut&, ShortcutEvent event) {
  auto& state = app.state<AppState>();
  if (state.hotkeys_suspended()->load()) return;
  // The exchange pairs presses with releases: key repeat and a release without a press (or
  // after a cancel cleared the flag) start nothing.
  if (event == ShortcutEvent::Pressed) {
    if (!state.ptt_active()->exchange(true)) spawn(app, &RecordingActions::ptt_start);
  } else {
    if (state.ptt_active()->exchange(false)) spawn(app, &RecordingActions::ptt_stop);
  }
}

void on_cancel_hotkey(App& app, const Shortcut&, ShortcutEvent event) {
  if (event == ShortcutEvent::Pressed) spawn(app, &RecordingActions::cancel_recording);
}

}  // namespace larkscrib
