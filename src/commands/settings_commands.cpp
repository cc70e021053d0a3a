/*
 * Carries out the settings, onboarding and API-key commands over the app's stores, the shared
 * state and the hotkey registrations. An update takes the shared state's settings as its baseline
 * and acts only on hotkeys and the launch entry that differ from it. The hotkey steps run before
 * the new settings are kept, so a refused shortcut leaves both state and store on the old ones.
 * Onboarding works the other way round: it keeps and saves first, then tries the shortcuts.
 * Failures travel as texts in Result, some with a prefix telling which shortcut was refused.
 */
#include "commands/settings_commands.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/app.h"
#include "hotkey/hotkey.h"
#include "secrets/secrets.h"
#include "settings/launch_at_login.h"
#include "settings/settings_store.h"
#include "state/app_state.h"

namespace larkscrib {

// The unnamed tag carries the target type, because C++ can't choose an overload by return type.
// The function sits in larkscrib, outside commands, since that is the namespace argument-dependent
// lookup searches for AppSettings.
Result<AppSettings> decode_json(const nlohmann::json& value, std::type_identity<AppSettings>) {
  return AppSettings::deserialize(value);
}

namespace commands {
namespace {

// Success passes through without a text; a failure gets the prefix put directly before it, so the
// prefix must bring its own colon and space.
Result<void> prefixed(std::string_view prefix, Result<void> outcome) {
  if (!outcome) return fail(fmt::format("{}{}", prefix, outcome.error()));
  return {};
}

constexpr std::string_view kCancelUnavailable = "Cancel hotkey is unavailable: ";
constexpr std::string_view kPttUnavailable = "Error: PTT hotkey is unavailable: ";

// The cancel shortcut is held only while a recording runs, so outside one a new text is only
// tried; during one the registration is swapped at once.
Result<void> apply_cancel_hotkey(Hotkeys& hotkeys, const AppState& state,
                                 const std::string& old_text, const std::string& new_text) {
  if (!new_text.empty()) {
    Result<void> probed = probe_shortcut(hotkeys, new_text);
    // The outcome is noted before the early return, so a refused text is on record as well as an
    // accepted one.
    note_registration(hotkeys, HotkeyRole::Cancel, new_text, probed);
    if (!probed) return prefixed(kCancelUnavailable, std::move(probed));
  }
  if (!state.recording_state().is(RecordingState::Kind::Recording)) return {};
  // The old shortcut is released first, and an empty new text then ends here with no cancel
  // shortcut held.
  unregister_shortcut(hotkeys, old_text);
  if (new_text.empty()) return {};
  return prefixed(kCancelUnavailable, register_cancel_hotkey(hotkeys, new_text));
}

Result<void> check_ptt_clashes(const AppSettings& settings) {
  // An empty text means no push-to-talk. Without this exit, an empty push-to-talk and an empty
  // cancel text would compare equal and be refused as a clash.
  if (settings.ptt_hotkey.empty()) return {};
  if (settings.ptt_hotkey == settings.hotkey) {
    return fail(fmt::format("{}same as recording hotkey", kPttUnavailable));
  }
  if (settings.ptt_hotkey == settings.cancel_hotkey) {
    return fail(fmt::format("{}same as cancel hotkey", kPttUnavailable));
  }
  return {};
}

}  // namespace

Result<std::string> get_settings(App& app) {
  auto settings = load_settings(app.stores());
  if (!settings) return fail(settings.error());
  return settings->serialize_text();
}

Result<void> update_settings(App& app, AppSettings settings, AppState& state, Hotkeys& hotkeys) {
  // A copy of the settings in force, needed below both to detect changes and to name the old
  // shortcut to be replaced.
  const AppSettings old = state.settings();
  if (settings.hotkey != old.hotkey) {
    auto changed = change_hotkey(hotkeys, old.hotkey, settings.hotkey);
    if (!changed) return prefixed("Global hotkey is unavailable: ", std::move(changed));
  }
  if (settings.cancel_hotkey != old.cancel_hotkey) {
    auto applied = apply_cancel_hotkey(hotkeys, state, old.cancel_hotkey, settings.cancel_hotkey);
    if (!applied) return applied;
  }
  if (auto clash = check_ptt_clashes(settings); !clash) return clash;
  if (settings.ptt_hotkey != old.ptt_hotkey) {
    auto changed = change_ptt_hotkey(hotkeys, old.ptt_hotkey, settings.ptt_hotkey);
    if (!changed) return prefixed(kPttUnavailable, std::move(changed));
  }
  // A failure of the entry is not the page's concern; start-up aligns it again.
  if (settings.launch_at_login != old.launch_at_login) {
    (void)(settings.launch_at_login ? enable_autostart(app.autostart())
                                    : disable_autostart(app.autostart()));
  }
  // The state is set before the save, so when the save fails the running program already uses the
  // new settings and the caller gets the store's error.
  state.set_settings(settings);
  return save_settings(app.stores(), settings);
}

// A failed save returns before any shortcut is registered. The cancel shortcut is not registered
// here, as it is held only during a recording.
Result<void> complete_onboarding(App& app, AppSettings settings, AppState& state,
                                 Hotkeys& hotkeys) {
  settings.onboarding_completed = true;
  state.set_settings(settings);
  if (auto saved = save_settings(app.stores(), settings); !saved) return saved;
  if (auto done = register_hotkey(hotkeys, settings.hotkey); !done) {
    spdlog::error("onboarding hotkey registration failed: {}", done.error());
  }
  if (!settings.ptt_hotkey.empty()) {
    if (auto done = register_ptt_hotkey(hotkeys, settings.ptt_hotkey); !done) {
      spdlog::error("onboarding PTT hotkey registration failed: {}", done.error());
    }
  }
  return {};
}

nlohmann::json get_hotkey_failures(Hotkeys& hotkeys, AppState& state) {
  const AppSettings settings = state.settings();
  // Starts as an explicit object so that no failures gives {} and not null.
  nlohmann::json failures = nlohmann::json::object();
  const std::pair<const char*, std::optional<std::string>> kept[] = {
      {"hotkey", hotkey_failure(hotkeys, HotkeyRole::Main, settings.hotkey)},
      {"cancel_hotkey", hotkey_failure(hotkeys, HotkeyRole::Cancel, settings.cancel_hotkey)},
      {"ptt_hotkey", hotkey_failure(hotkeys, HotkeyRole::PushToTalk, settings.ptt_hotkey)},
  };
  for (const auto& [key, failure] : kept) {
    if (failure) failures[key] = *failure;
  }
  return failures;
}

Result<std::optional<std::string>> get_api_key(App& app, const std::string& provider_id) {
  return load_api_key({app.stores(), app.data_protection()}, provider_id);
}

Result<void> set_api_key(App& app, const std::string& provider_id, const std::string& key) {
  return store_api_key({app.stores(), app.data_protection()}, provider_id, key);
}

}  // namespace commands
}  // namespace larkscrib
