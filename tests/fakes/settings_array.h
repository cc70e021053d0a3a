/*
 * Serializes the settings to a JSON object and picks its values out by key, so that position alone
 * identifies a field.
 */
#pragma once
// The array form of a settings record: its 18 values in declaration order.

#include <nlohmann/json.hpp>

#include "settings/app_settings.h"

namespace larkscrib::testing {

inline nlohmann::json settings_array(const AppSettings& settings) {
  const nlohmann::json value = settings.serialize();
  nlohmann::json array = nlohmann::json::array();
  // This list fixes the order; a default nlohmann object iterates sorted by key instead.
  for (const char* key :
       {"hotkey", "recording_mode", "auto_silence_duration_ms", "auto_paste",
        "paste_to_original_window", "cancel_hotkey", "ptt_hotkey", "history_enabled",
        "max_history_entries", "max_recording_duration_secs", "launch_at_login", "language",
        "strict_language", "custom_api_url", "show_recording_overlay", "completion_notification",
        "initial_prompt", "onboarding_completed"}) {
    // at() throws on an absent key, so later values never shift silently.
    array.push_back(value.at(key));
  }
  return array;
}

}  // namespace larkscrib::testing
