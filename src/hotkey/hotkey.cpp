/*
 * Registers global shortcuts from their settings text and turns their key events into detached
 * recording tasks. The main, push-to-talk and cancel registrations share one path: parse, register
 * with the desktop, then note the outcome, which also decides whether the user is notified. The
 * handlers and the calling code share the flags and the status object in Hotkeys. A capture calls
 * suspend first and resume afterwards, and the status object carries the released roles from one
 * to the other.
 */
#include "hotkey/hotkey.h"

#include <fmt/format.h>

#include "notifications/notifications.h"

namespace larkscrib {
namespace {

using hotkey::Shortcut;
using platform::ShortcutEvent;

using Handler = void (*)(Hotkeys&, const Shortcut&, ShortcutEvent);

constexpr std::string_view kErrorTitle = "LarkScrib — Error";

// The three registrations differ only in their texts, their handler and their role.
struct Family {
  // These texts reach fmt through fmt::runtime, so a placeholder without an argument throws at run
  // time instead of failing the build: two are filled here, one in `refused`.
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

// Leaves noting the outcome to register_as, so that parser and system errors are handled in one
// place.
Result<void> grab_as(Hotkeys& hotkeys, const std::string& text, const Family& family) {
  const auto shortcut = hotkey::parse_shortcut(text);
  if (!shortcut) return fail(fmt::format(fmt::runtime(family.invalid), text, shortcut.error()));
  // The handler outlives this call, so it refers to the long-lived Hotkeys and copies the function
  // pointer out of `family`.
  auto handler = [&hotkeys, run = family.handler](const Shortcut& pressed, ShortcutEvent event) {
    run(hotkeys, pressed, event);
  };
  if (auto registered = hotkeys.shortcuts().register_shortcut(*shortcut, std::move(handler));
      !registered) {
    return fail(fmt::format(fmt::runtime(family.refused), registered.error()));
  }
  return {};
}

Result<void> register_as(Hotkeys& hotkeys, const std::string& text, const Family& family) {
  Result<void> outcome = grab_as(hotkeys, text, family);
  note_registration(hotkeys, family.role, text, outcome);
  return outcome;
}

// The shortcut in force for a role that a capture releases.
std::string in_force(const AppSettings& settings, HotkeyRole role) {
  // Cancel would land in the push-to-talk branch, so only Main and PushToTalk may be passed.
  return role == HotkeyRole::Main ? settings.hotkey : settings.ptt_hotkey;
}

void spawn(Hotkeys& hotkeys, const std::function<Task<>()> RecordingActions::*flow) {
  const HotkeyServices& services = hotkeys.services();
  services.runtime.spawn((services.actions.*flow)());  // detached: the handle is dropped
}

}  // namespace

Result<void> register_hotkey(Hotkeys& hotkeys, const std::string& shortcut) {
  return register_as(hotkeys, shortcut, kMain);
}

Result<void> register_ptt_hotkey(Hotkeys& hotkeys, const std::string& shortcut) {
  return register_as(hotkeys, shortcut, kPushToTalk);
}

Result<void> register_cancel_hotkey(Hotkeys& hotkeys, const std::string& shortcut) {
  return register_as(hotkeys, shortcut, kCancel);
}

void unregister_shortcut(Hotkeys& hotkeys, const std::string& shortcut) {
  if (const auto parsed = hotkey::parse_shortcut(shortcut)) {
    (void)hotkeys.shortcuts().unregister_shortcut(*parsed);
  }
}

// Goes straight to the desktop's shortcuts without note_registration, so a probe neither notifies
// the user nor changes the failures kept.
Result<void> probe_shortcut(Hotkeys& hotkeys, const std::string& shortcut) {
  const auto parsed = hotkey::parse_shortcut(shortcut);
  if (!parsed) return fail(fmt::format("Invalid shortcut '{}': {}", shortcut, parsed.error()));
  auto& shortcuts = hotkeys.shortcuts();
  if (auto registered = shortcuts.register_shortcut(*parsed, [](auto&, auto) {}); !registered) {
    return fail(fmt::format("Failed to register shortcut: {}", registered.error()));
  }
  // A failed release fails the probe too, since the handler that does nothing may then still hold
  // the shortcut.
  if (auto released = shortcuts.unregister_shortcut(*parsed); !released) {
    return fail(fmt::format("Failed to unregister shortcut: {}", released.error()));
  }
  return {};
}

Result<void> change_hotkey(Hotkeys& hotkeys, const std::string& old_shortcut,
                           const std::string& new_shortcut) {
  // The old shortcut goes first because both texts may name the same keys: "Ctrl+A" and
  // "Control+A" parse to equal shortcuts.
  if (!old_shortcut.empty()) unregister_shortcut(hotkeys, old_shortcut);
  auto registered = register_hotkey(hotkeys, new_shortcut);
  // The result of going back is dropped here, but register_hotkey has already noted it.
  if (!registered && !old_shortcut.empty()) (void)register_hotkey(hotkeys, old_shortcut);
  return registered;
}

Result<void> change_ptt_hotkey(Hotkeys& hotkeys, const std::string& old_shortcut,
                               const std::string& new_shortcut) {
  if (!old_shortcut.empty()) unregister_shortcut(hotkeys, old_shortcut);
  // Turning push-to-talk off succeeds here; further down, an empty text would be a parser error
  // and bring the old shortcut back.
  if (new_shortcut.empty()) return {};
  auto registered = register_ptt_hotkey(hotkeys, new_shortcut);
  if (!registered && !old_shortcut.empty()) (void)register_ptt_hotkey(hotkeys, old_shortcut);
  return registered;
}

void note_registration(Hotkeys& hotkeys, HotkeyRole role, const std::string& shortcut,
                       const Result<void>& outcome) {
  HotkeyStatus& status = hotkeys.status();
  if (outcome) {
    status.registered(role, shortcut);
  } else if (status.failed(role, shortcut, outcome.error())) {
    notify(hotkeys.services().notifier, kErrorTitle, outcome.error());
  }
}

std::optional<std::string> hotkey_failure(Hotkeys& hotkeys, HotkeyRole role,
                                          const std::string& shortcut) {
  // No shortcut is set, so there is nothing to report.
  if (shortcut.empty()) return std::nullopt;
  return hotkeys.status().failure(role, shortcut);
}

void suspend_global_hotkeys(Hotkeys& hotkeys) {
  // Set before the loop, so that key events arriving while the shortcuts are being released are
  // already ignored.
  hotkeys.suspended().store(true);
  const AppSettings settings = hotkeys.services().settings();
  for (HotkeyRole role : {HotkeyRole::Main, HotkeyRole::PushToTalk}) {
    const auto shortcut = hotkey::parse_shortcut(in_force(settings, role));
    if (!shortcut || !hotkeys.shortcuts().is_registered(*shortcut)) continue;
    // Only a successful release is recorded, so resuming does not register a shortcut that was
    // never let go.
    if (hotkeys.shortcuts().unregister_shortcut(*shortcut)) hotkeys.status().released(role);
  }
}

void resume_global_hotkeys(Hotkeys& hotkeys) {
  // A shortcut that could not be released works again through this flag alone.
  hotkeys.suspended().store(false);
  const AppSettings settings = hotkeys.services().settings();
  // Taking the roles also clears them, so a second resume registers nothing.
  for (HotkeyRole role : hotkeys.status().take_released()) {
    // A settings change during the capture may have registered the new shortcut already.
    const std::string text = in_force(settings, role);
    // Push-to-talk may have been turned off during the capture; registering an empty text would
    // notify the user of an error.
    if (text.empty()) continue;
    if (const auto shortcut = hotkey::parse_shortcut(text);
        shortcut && hotkeys.shortcuts().is_registered(*shortcut)) {
      continue;
    }
    (void)register_as(hotkeys, text, role == HotkeyRole::Main ? kMain : kPushToTalk);
  }
}

void on_toggle_hotkey(Hotkeys& hotkeys, const Shortcut&, ShortcutEvent event) {
  if (event == ShortcutEvent::Released) return;
  if (hotkeys.suspended().load()) return;
  spawn(hotkeys, &RecordingActions::toggle_recording);
}

void on_ptt_hotkey(Hotkeys& hotkeys, const Shortcut&, ShortcutEvent event) {
  if (hotkeys.suspended().load()) return;
  // The exchange pairs presses with releases: key repeat and a release without a press (or
  // after a cancel cleared the flag) start nothing.
  if (event == ShortcutEvent::Pressed) {
    // For Pressed, Pressed, Released the exchanges return false, true, true: one start, then one
    // stop.
    if (!hotkeys.ptt_held().exchange(true)) spawn(hotkeys, &RecordingActions::ptt_start);
  } else {
    if (hotkeys.ptt_held().exchange(false)) spawn(hotkeys, &RecordingActions::ptt_stop);
  }
}

// Does not look at the suspension flag, so a recording can still be cancelled during a capture.
void on_cancel_hotkey(Hotkeys& hotkeys, const Shortcut&, ShortcutEvent event) {
  if (event == ShortcutEvent::Pressed) spawn(hotkeys, &RecordingActions::cancel_recording);
}

}  // namespace larkscrib
