/*
 * Turns a settings record into JSON and back by walking one table that pairs JSON keys with
 * pointers to members. Reading starts from the default record, overwrites the fields the input
 * supplies and stops at the first fault; the type behind the member pointer picks the reader.
 * Writing walks the same table, so both directions agree on the names. Objects are matched by key
 * and arrays by position.
 */
#include "settings/app_settings.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <variant>

namespace larkscrib {
namespace {

using nlohmann::json;

// One entry per field, in declaration order: the order of the text form and the array form.
using Member =
    std::variant<std::string AppSettings::*, bool AppSettings::*, std::uint64_t AppSettings::*,
                 std::uint32_t AppSettings::*, RecordingMode AppSettings::*>;
// Ties a JSON key to its field. The variant alternative held in the member carries the field's
// type, which std::visit recovers for reading and writing.
struct FieldSpec {
  std::string_view name;
  Member member;
};

// Moving a row changes what stored arrays mean, since element 1 is read as recording_mode only
// because that row has index 1. A field without a row is neither written nor read.
const std::array<FieldSpec, 18> kFields = {{
    {"hotkey", &AppSettings::hotkey},
    {"recording_mode", &AppSettings::recording_mode},
    {"auto_silence_duration_ms", &AppSettings::auto_silence_duration_ms},
    {"auto_paste", &AppSettings::auto_paste},
    {"paste_to_original_window", &AppSettings::paste_to_original_window},
    {"cancel_hotkey", &AppSettings::cancel_hotkey},
    {"ptt_hotkey", &AppSettings::ptt_hotkey},
    {"history_enabled", &AppSettings::history_enabled},
    {"max_history_entries", &AppSettings::max_history_entries},
    {"max_recording_duration_secs", &AppSettings::max_recording_duration_secs},
    {"launch_at_login", &AppSettings::launch_at_login},
    {"language", &AppSettings::language},
    {"strict_language", &AppSettings::strict_language},
    {"custom_api_url", &AppSettings::custom_api_url},
    {"show_recording_overlay", &AppSettings::show_recording_overlay},
    {"completion_notification", &AppSettings::completion_notification},
    {"initial_prompt", &AppSettings::initial_prompt},
    {"onboarding_completed", &AppSettings::onboarding_completed},
}};

// Accepted on reading only. Writing uses the table's names, so a record read through the alias is
// written back under the target key.
constexpr std::string_view kSoundFeedbackAlias = "sound_feedback";
constexpr std::string_view kAliasTarget = "completion_notification";

// The alias is swapped for its target before the search, so "sound_feedback" and
// "completion_notification" both give index 15. An unknown key gives none.
std::optional<std::size_t> field_index(std::string_view key) {
  if (key == kSoundFeedbackAlias) key = kAliasTarget;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i].name == key) return i;
  }
  return std::nullopt;
}

// How a reader names the value it met: `integer `-1``, `floating point `2000.0``, ...
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.dump());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string:
      // The replace handler substitutes invalid UTF-8, where the default one would throw while an
      // error message is being built.
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    default:
      return "binary";
  }
}

// Returns an Error rather than a Result, so that readers of different value types can all return
// it directly.
Error invalid_type(const json& found, std::string_view expected, std::string_view field) {
  return fail(fmt::format("invalid type: {}, expected {} for field `{}`", describe(found), expected,
                          field));
}

Result<std::string> read_text(const json& value, std::string_view field) {
  if (!value.is_string()) return invalid_type(value, "a string", field);
  return value.get<std::string>();
}

Result<bool> read_bool(const json& value, std::string_view field) {
  // Numbers do not stand in for booleans: 0 and 1 are refused.
  if (!value.is_boolean()) return invalid_type(value, "a boolean", field);
  return value.get<bool>();
}

// Only a JSON integer in range; a float is refused even when its value is whole.
template <class Int>
Result<Int> read_unsigned(const json& value, std::string_view field) {
  constexpr auto max = std::numeric_limits<Int>::max();
  const auto expected = fmt::format("an integer from 0 to {}", max);
  // True for the signed and the unsigned integer kinds alike, so the sign still has to be tested
  // below.
  if (!value.is_number_integer()) return invalid_type(value, expected, field);
  // A value built from a signed C++ integer has the signed kind even when it is positive, so the
  // kind alone does not prove it negative.
  const bool negative =
      value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
  // The sign is tested first because -1 read as 64-bit unsigned is 18446744073709551615, which
  // would pass the limit of a 64-bit field. 4294967296 fails for a 32-bit field, whose limit is
  // 4294967295, and passes for a 64-bit one.
  if (negative || value.get<std::uint64_t>() > max) {
    return fail(fmt::format("invalid value: {}, expected {} for field `{}`", describe(value),
                            expected, field));
  }
  return static_cast<Int>(value.get<std::uint64_t>());
}

// "toggle" / "auto_silence", or an object whose one member names the mode and holds null.
Result<RecordingMode> read_mode(const json& value, std::string_view field) {
  constexpr std::string_view expected = "`toggle` or `auto_silence`";
  // Shared by the string and the object form, so an unknown name gives the same message in both.
  auto by_name = [&](const std::string& name) -> Result<RecordingMode> {
    if (auto mode = recording_mode_from_text(name)) return *mode;
    return fail(
        fmt::format("unknown variant `{}`, expected {} for field `{}`", name, expected, field));
  };
  if (value.is_string()) return by_name(value.get<std::string>());
  if (!value.is_object()) return invalid_type(value, expected, field);
  if (value.size() != 1) {
    return fail(fmt::format(
        "invalid value: object with {} members, expected a string or an object with one member "
        "for field `{}`",
        value.size(), field));
  }
  const auto member = value.begin();
  auto mode = by_name(member.key());
  // The name is judged before the member's value: {"toggle": null} reads as Toggle, {"toggle": 1}
  // fails on the 1, and {"other": 1} fails on the unknown name.
  if (mode && !member.value().is_null()) {
    return invalid_type(member.value(), fmt::format("null (variant `{}`)", member.key()), field);
  }
  return mode;
}

// Reads one field with the reader for its type. The record is assigned only after the read
// succeeds, so a failed field keeps its earlier value.
Result<void> read_field(const FieldSpec& spec, const json& value, AppSettings& into) {
  return std::visit(
      [&](auto member) -> Result<void> {
        using T = std::remove_reference_t<decltype(into.*member)>;
        // The lambda is called on the spot. For a given T a single branch is kept, and that branch
        // alone decides the lambda's return type.
        Result<T> read = [&] {
          if constexpr (std::is_same_v<T, std::string>) return read_text(value, spec.name);
          if constexpr (std::is_same_v<T, bool>) return read_bool(value, spec.name);
          if constexpr (std::is_same_v<T, RecordingMode>) return read_mode(value, spec.name);
          // std::is_integral also holds for bool, so it is excluded here to leave one matching
          // branch.
          if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
            return read_unsigned<T>(value, spec.name);
          }
        }();
        if (!read) return fail(read.error());
        into.*member = std::move(read).value();
        return {};
      },
      spec.member);
}

// Json is either the key-sorted or the insertion-ordered JSON type; the caller's choice decides
// the order of the output.
template <class Json>
Json field_value(const AppSettings& settings, const FieldSpec& spec) {
  return std::visit(
      [&](auto member) -> Json {
        const auto& field = settings.*member;
        // Without this branch the enum would be written as its number, which read_mode refuses.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, RecordingMode>) {
          return recording_mode_text(field);
        } else {
          return field;
        }
      },
      spec.member);
}

Result<AppSettings> read_object(const json& object) {
  AppSettings settings = AppSettings::defaults();
  // Marked by field index instead of key text, so the alias and its target clash: both mark index
  // 15, and the second one met is refused before its value is read.
  std::array<bool, kFields.size()> assigned{};
  // nlohmann::json keeps members in ascending key order, so "completion_notification" comes
  // before its alias and the clash names it.
  for (const auto& [key, value] : object.items()) {
    const auto index = field_index(key);
    if (!index) continue;
    if (assigned[*index]) return fail(fmt::format("duplicate field `{}`", kFields[*index].name));
    assigned[*index] = true;
    if (auto read = read_field(kFields[*index], value, settings); !read) return fail(read.error());
  }
  return settings;
}

Result<AppSettings> read_array(const json& array) {
  AppSettings settings = AppSettings::defaults();
  // A shorter array is accepted: ["F9"] sets the hotkey and leaves the other 17 fields at their
  // defaults.
  for (std::size_t i = 0; i < array.size() && i < kFields.size(); ++i) {
    if (auto read = read_field(kFields[i], array[i], settings); !read) return fail(read.error());
  }
  // Tested after the values, so with 19 elements a wrong type among the first 18 is reported in
  // place of the length.
  if (array.size() > kFields.size()) {
    return fail(fmt::format("invalid length {}, expected fewer elements in array (at most {})",
                            array.size(), kFields.size()));
  }
  return settings;
}

}  // namespace

std::string_view recording_mode_text(RecordingMode mode) {
  return mode == RecordingMode::AutoSilence ? "auto_silence" : "toggle";
}

// The none result is what read_mode turns into its unknown variant error.
std::optional<RecordingMode> recording_mode_from_text(std::string_view text) {
  if (text == "toggle") return RecordingMode::Toggle;
  if (text == "auto_silence") return RecordingMode::AutoSilence;
  return std::nullopt;
}

AppSettings AppSettings::defaults() { return from_defaults(load_default_settings()); }

AppSettings AppSettings::from_defaults(const DefaultSettings& d) {
  // Designated initialisers must follow the declaration order of AppSettings. A field left out
  // here would silently take its member initialiser, such as 0 or false.
  return AppSettings{
      .hotkey = d.hotkey,
      // Unlike a stored setting, an unknown mode text here quietly means toggle.
      .recording_mode =
          d.recording_mode == "auto_silence" ? RecordingMode::AutoSilence : RecordingMode::Toggle,
      .auto_silence_duration_ms = d.auto_silence_duration_ms,
      .auto_paste = d.auto_paste,
      .paste_to_original_window = d.paste_to_original_window,
      .cancel_hotkey = d.cancel_hotkey,
      .ptt_hotkey = d.ptt_hotkey,
      .history_enabled = d.history_enabled,
      .max_history_entries = d.max_history_entries,
      .max_recording_duration_secs = 120,
      .launch_at_login = false,
      .language = d.language,
      .strict_language = d.strict_language,
      .custom_api_url = d.custom_api_url,
      .show_recording_overlay = d.show_recording_overlay,
      .completion_notification = d.completion_notification,
      .initial_prompt = d.initial_prompt,
      .onboarding_completed = d.onboarding_completed,
  };
}

nlohmann::json AppSettings::serialize() const {
  json out = json::object();
  for (const auto& spec : kFields) out[std::string(spec.name)] = field_value<json>(*this, spec);
  return out;
}

Result<std::string> AppSettings::serialize_text() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& spec : kFields) {
    out[std::string(spec.name)] = field_value<nlohmann::ordered_json>(*this, spec);
  }
  try {
    // By default dump throws on invalid UTF-8, which the catch turns into a failure value.
    // serialize() only builds the JSON value and does not meet that check.
    return out.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

// Null is refused like any other scalar; it does not stand for an empty record, which would be {}
// or [].
Result<AppSettings> AppSettings::deserialize(const nlohmann::json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  return fail(
      fmt::format("invalid type: {}, expected an object or an array of settings", describe(value)));
}

}  // namespace larkscrib
