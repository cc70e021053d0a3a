/*
 * Checks the default settings: the embedded JSON file, the record loaded from it, and the forms
 * parse_default_settings accepts or refuses. The shipped values are written down twice, as raw
 * JSON members in file order and as a record. Most texts are built from the member list, with one
 * value replaced or members added, and the parsed result is compared with the record or the
 * message with its expected start. A changed default therefore has to be changed in the file, in
 * both tables and in the array form.
 */
#include "app_config/default_settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace larkscrib {
namespace embedded {
// Declared here so that the test can read the raw text, whose key order the loaded record no
// longer shows. Without extern this would define a separate, empty constant.
extern const std::string_view defaults_json;
}
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;  // key, raw JSON value

// The order matters twice: it is compared with the file's own key order, and a case below replaces
// the member at index 13, completion_notification.
const Members kShipped = {
    {"hotkey", R"("Ctrl+Shift+Space")"},
    {"recording_mode", R"("toggle")"},
    {"auto_silence_duration_ms", "2000"},
    {"auto_paste", "false"},
    {"cancel_hotkey", R"("Escape")"},
    {"ptt_hotkey", R"("")"},
    {"history_enabled", "false"},
    {"max_history_entries", "1000"},
    {"language", R"("en")"},
    {"strict_language", "true"},
    {"paste_to_original_window", "false"},
    {"custom_api_url", R"("")"},
    {"show_recording_overlay", "true"},
    {"completion_notification", "true"},
    {"initial_prompt", R"("")"},
    {"onboarding_completed", "false"},
};

// Designated initialisers must follow the declaration order, so this list also shows the order of
// the array form. It differs from the file's: paste_to_original_window comes fifth here but
// eleventh in kShipped.
const DefaultSettings kShippedRecord{
    .hotkey = "Ctrl+Shift+Space",
    .recording_mode = "toggle",
    .auto_silence_duration_ms = 2000,
    .auto_paste = false,
    .paste_to_original_window = false,
    .cancel_hotkey = "Escape",
    .ptt_hotkey = "",
    .history_enabled = false,
    .max_history_entries = 1000,
    .language = "en",
    .strict_language = true,
    .custom_api_url = "",
    .show_recording_overlay = true,
    .completion_notification = true,
    .initial_prompt = "",
    .onboarding_completed = false,
};

std::string object_text(const Members& members) {
  std::string text = "{";
  for (const auto& [key, raw] : members) {
    // A size of 1 means that only the opening brace is there, so the first member gets no comma.
    if (text.size() > 1) text += ", ";
    text += "\"" + key + "\": " + raw;
  }
  return text + "}";
}

// Starts from kShipped on each call, so calls cannot be chained to change two values. The raw
// value carries its own quotes: "false" gives a JSON boolean, R"("false")" a JSON string. A key
// that is not in the list changes nothing.
Members replaced(std::string key, std::string raw) {
  Members members = kShipped;
  for (auto& member : members) {
    if (member.first == key) member.second = raw;
  }
  return members;
}

TEST(DefaultSettings, TheEmbeddedFileHoldsTheShippedValuesInItsKeyOrder) {
  EXPECT_EQ(load_default_settings(), kShippedRecord);
  // Both calls must return the same object, not equal copies.
  EXPECT_EQ(&load_default_settings(), &load_default_settings());

  // ordered_json keeps the keys as they stand in the file; plain json would sort them and hide a
  // changed order.
  const auto file = nlohmann::ordered_json::parse(embedded::defaults_json);
  std::vector<std::string> keys;
  for (const auto& [key, value] : file.items()) keys.push_back(key);
  std::vector<std::string> expected;
  for (const auto& [key, raw] : kShipped) expected.push_back(key);
  EXPECT_EQ(keys, expected);
}

TEST(DefaultSettings, ReadsEveryAcceptedForm) {
  Members with_extras = kShipped;
  with_extras.insert(with_extras.begin() + 3, {"max_recording_duration_secs", "5"});
  with_extras.push_back({"launch_at_login", "true"});
  // Skipped like the other extras: completion_notification must stay true although this says
  // false.
  with_extras.push_back({"sound_feedback", "false"});
  with_extras.push_back({"theme", R"({"dark": [null]})"});

  DefaultSettings limits = kShippedRecord;
  // The largest values of 64 and 32 bits, 2^64 - 1 and 2^32 - 1. One more is refused in the next
  // test.
  limits.auto_silence_duration_ms = 18446744073709551615ull;
  limits.max_history_entries = 4294967295u;
  Members at_limits = replaced("auto_silence_duration_ms", "18446744073709551615");
  // The second limit is patched into the list that already holds the first, since replaced would
  // start again from the shipped values.
  at_limits = [&] {
    for (auto& member : at_limits) {
      if (member.first == "max_history_entries") member.second = "4294967295";
    }
    return at_limits;
  }();

  const std::string array_form =
      R"(["Ctrl+Shift+Space", "toggle", 2000, false, false, "Escape", "", false, 1000, "en",)"
      R"( true, "", true, true, "", false])";

  const std::vector<std::tuple<const char*, std::string, DefaultSettings>> cases = {
      {"file order", object_text(kShipped), kShippedRecord},
      {"keys of no default skipped", object_text(with_extras), kShippedRecord},
      {"largest integers", object_text(at_limits), limits},
      {"array in record order", array_form, kShippedRecord},
  };
  for (const auto& [name, text, expected] : cases) {
    SCOPED_TRACE(name);
    auto parsed = parse_default_settings(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, expected);
  }
}

TEST(DefaultSettings, RefusesTextsThatBreakARule) {
  Members alias_only = kShipped;
  // Takes the place of completion_notification, so the required key is really absent.
  alias_only[13] = {"sound_feedback", "true"};
  Members twice = kShipped;
  twice.push_back({"language", R"("de")"});

  // 4294967296 still reads as an integer and is refused for its value, while 18446744073709551616
  // no longer fits 64 bits, is read as floating point and is refused for its type.
  const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
      {"alias is no other name here", object_text(alias_only),
       "missing field `completion_notification`"},
      {"duplicate key", object_text(twice), "duplicate field `language`"},
      {"u32 overflow", object_text(replaced("max_history_entries", "4294967296")),
       "invalid value: integer `4294967296`, expected an integer from 0 to 4294967295 for field "
       "`max_history_entries`"},
      {"negative", object_text(replaced("max_history_entries", "-1")),
       "invalid value: integer `-1`, expected an integer from 0 to 4294967295 for field "
       "`max_history_entries`"},
      {"whole float", object_text(replaced("auto_silence_duration_ms", "2000.0")),
       "invalid type: floating point `2000.0`, expected an integer from 0 to "
       "18446744073709551615 for field `auto_silence_duration_ms`"},
      {"u64 overflow", object_text(replaced("auto_silence_duration_ms", "18446744073709551616")),
       "invalid type: floating point `18446744073709551616`, expected an integer from 0 to "
       "18446744073709551615 for field `auto_silence_duration_ms`"},
      {"null", object_text(replaced("ptt_hotkey", "null")),
       "invalid type: null, expected a string for field `ptt_hotkey`"},
      {"text for a boolean", object_text(replaced("auto_paste", R"("false")")),
       "invalid type: string \"false\", expected a boolean for field `auto_paste`"},
      {"number for a boolean", object_text(replaced("auto_paste", "0")),
       "invalid type: integer `0`, expected a boolean for field `auto_paste`"},
      {"short array", R"(["Ctrl+Shift+Space", "toggle"])",
       "invalid length 2, expected 16 values (DefaultSettings)"},
      {"trailing garbage", object_text(kShipped) + " x", "parse error"},
  };
  for (const auto& [name, text, error] : cases) {
    SCOPED_TRACE(name);
    auto parsed = parse_default_settings(text);
    ASSERT_FALSE(parsed.ok());
    // Compares only the start of the message, so the cases need not give a column; the next line
    // checks that a place is named.
    EXPECT_EQ(parsed.error().rfind("defaults.json is invalid: " + error, 0), 0u) << parsed.error();
    EXPECT_NE(parsed.error().find("line 1, column "), std::string::npos) << parsed.error();
  }
}

// Column 98 is the closing quote of "extra", the seventeenth value: the place reported is the
// surplus value, not the bracket after it.
TEST(DefaultSettings, RefusesAnArrayOfSeventeenValues) {
  auto parsed = parse_default_settings(
      R"(["a", "toggle", 1, false, false, "b", "", false, 2, "en", true, "", true, true, "",)"
      R"( false, "extra"])");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(),
            "defaults.json is invalid: invalid length: more than 16 values, expected 16 values "
            "(DefaultSettings) at line 1, column 98");
}

}  // namespace
}  // namespace larkscrib
