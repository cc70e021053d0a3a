#pragma once
// The user's settings record and its JSON forms.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app_config/default_settings.h"
#include "common/result.h"

namespace larkscrib {

enum class RecordingMode { Toggle, AutoSilence };

// "toggle" or "auto_silence".
std::string_view recording_mode_text(RecordingMode mode);
// The mode named exactly (case-sensitive) by `text`, if any.
std::optional<RecordingMode> recording_mode_from_text(std::string_view text);

// A plain value, copied whole wherever it is needed. No field constrains another and no value
// is checked beyond its type. A value-initialised record is all zeros and empty texts; the
// defaults come from `AppSettings::defaults()`.
struct AppSettings {
  std::string hotkey;
  RecordingMode recording_mode = RecordingMode::Toggle;
  std::uint64_t auto_silence_duration_ms = 0;
  bool auto_paste = false;
  bool paste_to_original_window = false;
  std::string cancel_hotkey;  // empty: none
  std::string ptt_hotkey;     // empty: none
  bool history_enabled = false;
  std::uint32_t max_history_entries = 0;
  std::uint64_t max_recording_duration_secs = 0;
  bool launch_at_login = false;
  std::string language;
  bool strict_language = false;
  std::string custom_api_url;
  bool show_recording_overlay = false;
  bool completion_notification = false;  // also read under the key "sound_feedback"
  std::string initial_prompt;
  bool onboarding_completed = false;

  // A new record from the embedded defaults (parsed on the first call of the process).
  static AppSettings defaults();
  // A new record from the given defaults: the mode is AutoSilence only for the exact text
  // "auto_silence"; max_recording_duration_secs is 120 and launch_at_login false.
  static AppSettings from_defaults(const DefaultSettings& defaults);

  // The JSON value stored in the settings file: an object with the 18 keys (kept sorted).
  nlohmann::json serialize() const;
  // Compact JSON text with the 18 members in declaration order: the reply to the pages.
  // Fails only when a text is not valid UTF-8.
  Result<std::string> serialize_text() const;

  // Reads a record from a JSON object or from an array of values in declaration order; keys or
  // elements left out take the default record's values. Types are strict; unknown keys are
  // skipped; the first fault refuses the whole value with a message naming the field.
  static Result<AppSettings> deserialize(const nlohmann::json& value);

  bool operator==(const AppSettings&) const = default;
};

}  // namespace larkscrib
