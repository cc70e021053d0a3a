/*
 * Builds the default settings from text compiled into the program. One flat schema lists the keys
 * with their kinds, the strict reader enforces it, and the parser copies the checked values field
 * by field. The loader keeps the result of the first call and ends the program on invalid text.
 */
#include "app_config/default_settings.h"

#include <spdlog/spdlog.h>

#include <array>

#include "app_config/record_reader.h"
#include "common/fatal.h"

namespace larkscrib {
namespace embedded {
extern const std::string_view defaults_json;
}

namespace {

using record_reader::Field;
using record_reader::Kind;

// Also the order of the array form.
constexpr std::array kDefaultFields = {
    Field{"hotkey", Kind::String},
    Field{"recording_mode", Kind::String},
    Field{"auto_silence_duration_ms", Kind::U64},
    Field{"auto_paste", Kind::Bool},
    Field{"paste_to_original_window", Kind::Bool},
    Field{"cancel_hotkey", Kind::String},
    Field{"ptt_hotkey", Kind::String},
    Field{"history_enabled", Kind::Bool},
    Field{"max_history_entries", Kind::U32},
    Field{"language", Kind::String},
    Field{"strict_language", Kind::Bool},
    Field{"custom_api_url", Kind::String},
    Field{"show_recording_overlay", Kind::Bool},
    Field{"completion_notification", Kind::Bool},
    Field{"initial_prompt", Kind::String},
    Field{"onboarding_completed", Kind::Bool},
};
// The parser below names the same keys again, so both places change together. A key listed here
// alone is required and checked but its value is dropped; one named there alone makes at() throw.
constexpr record_reader::Schema kDefaultsSchema{"DefaultSettings", kDefaultFields};

}  // namespace

Result<DefaultSettings> parse_default_settings(std::string_view text) {
  auto read = record_reader::read(text, kDefaultsSchema);
  if (!read) return fail("defaults.json is invalid: " + read.error());
  const auto& v = *read;
  // Ranges were checked by the reader, so the 32-bit read loses nothing: 4294967296 for
  // max_history_entries is refused there and does not wrap to 0 here. The content of texts is not
  // checked, so recording_mode can be any string.
  return DefaultSettings{
      .hotkey = v.at("hotkey").get<std::string>(),
      .recording_mode = v.at("recording_mode").get<std::string>(),
      .auto_silence_duration_ms = v.at("auto_silence_duration_ms").get<std::uint64_t>(),
      .auto_paste = v.at("auto_paste").get<bool>(),
      .paste_to_original_window = v.at("paste_to_original_window").get<bool>(),
      .cancel_hotkey = v.at("cancel_hotkey").get<std::string>(),
      .ptt_hotkey = v.at("ptt_hotkey").get<std::string>(),
      .history_enabled = v.at("history_enabled").get<bool>(),
      .max_history_entries = v.at("max_history_entries").get<std::uint32_t>(),
      .language = v.at("language").get<std::string>(),
      .strict_language = v.at("strict_language").get<bool>(),
      .custom_api_url = v.at("custom_api_url").get<std::string>(),
      .show_recording_overlay = v.at("show_recording_overlay").get<bool>(),
      .completion_notification = v.at("completion_notification").get<bool>(),
      .initial_prompt = v.at("initial_prompt").get<std::string>(),
      .onboarding_completed = v.at("onboarding_completed").get<bool>(),
  };
}

const DefaultSettings& load_default_settings() {
  // Concurrent first callers wait here until one of them has finished the parse.
  static const DefaultSettings defaults = [] {
    auto parsed = parse_default_settings(embedded::defaults_json);
    if (!parsed) {
      spdlog::error("{}", parsed.error());
      fatal(parsed.error());
    }
    return std::move(parsed).value();
  }();
  return defaults;
}

}  // namespace larkscrib
