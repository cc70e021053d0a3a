#pragma once
// The settings, onboarding and provider-key commands.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>

#include "common/result.h"
#include "settings/app_settings.h"

namespace larkscrib {
class App;
class AppState;
class Hotkeys;

// The `settings` argument: a JSON object or an array of the 18 values in field order, read by
// the settings record's own rules. Found by argument-dependent lookup from the dispatcher.
Result<AppSettings> decode_json(const nlohmann::json& value, std::type_identity<AppSettings>);

}  // namespace larkscrib

namespace larkscrib::commands {

// The stored settings (the defaults when none are stored) as compact JSON text with the fields
// in declaration order; the store's error otherwise.
Result<std::string> get_settings(App& app);

// Applies the page's settings against those held in the shared state: changed hotkeys are
// registered anew, push-to-talk clashes refused, a changed launch-at-login setting followed;
// then the shared state and the store take the new settings. A failing step stops the command
// and leaves what earlier steps did in force.
Result<void> update_settings(App& app, AppSettings settings, AppState& state, Hotkeys& hotkeys);

// Marks onboarding completed, keeps and saves the settings, then registers the hotkeys (their
// failures are only logged).
Result<void> complete_onboarding(App& app, AppSettings settings, AppState& state, Hotkeys& hotkeys);

// Why shortcuts in force do not work: under the settings key of each shortcut whose last
// registration failed ("hotkey", "cancel_hotkey", "ptt_hotkey"), that failure's text; the other
// keys are left out.
nlohmann::json get_hotkey_failures(Hotkeys& hotkeys, AppState& state);

Result<std::optional<std::string>> get_api_key(App& app, const std::string& provider_id);
Result<void> set_api_key(App& app, const std::string& provider_id, const std::string& key);

}  // namespace larkscrib::commands
