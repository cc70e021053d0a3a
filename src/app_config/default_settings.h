#pragma once
// The default values of the user's settings, compiled into the program as "defaults.json".

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace larkscrib {

// Sixteen of the eighteen settings; `max_recording_duration_secs` and `launch_at_login` have
// fixed defaults in code. `recording_mode` stays plain text here.
struct DefaultSettings {
  std::string hotkey;
  std::string recording_mode;
  std::uint64_t auto_silence_duration_ms = 0;
  bool auto_paste = false;
  bool paste_to_original_window = false;
  std::string cancel_hotkey;
  std::string ptt_hotkey;
  bool history_enabled = false;
  std::uint32_t max_history_entries = 0;
  std::string language;
  bool strict_language = false;
  std::string custom_api_url;
  bool show_recording_overlay = false;
  bool completion_notification = false;
  std::string initial_prompt;
  bool onboarding_completed = false;

  bool operator==(const DefaultSettings&) const = default;
};

// Reads a defaults text strictly (every key required, none twice, exact types). The error reads
// "defaults.json is invalid: " and the fault with its line and column.
Result<DefaultSettings> parse_default_settings(std::string_view text);

// The embedded defaults, parsed on the first call from any thread; an invalid text ends the
// program. The record lives until the process ends.
const DefaultSettings& load_default_settings();

}  // namespace larkscrib
