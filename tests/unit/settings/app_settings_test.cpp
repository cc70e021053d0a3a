/*
 * Checks how a settings record is built from defaults, written as JSON and read back. Two
 * hand-written records serve as references: one with the shipped values, one with every field
 * moved away from them. Writing has two forms, a JSON value and a text, and both must read back to
 * the same record. Reading accepts an object or an array laid over the defaults, and refuses a
 * wrong value with an exact message. The last tests cover from_defaults, which treats a mode text
 * more leniently than deserialize does.
 */
#include "settings/app_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes/settings_array.h"

namespace larkscrib {
namespace {

using nlohmann::json;

// The defaults as the product ships them, written out independently of defaults.json.
AppSettings shipped_defaults() {
  // All eighteen fields are assigned by hand, so a changed shipped default fails
  // DefaultsComeFromTheEmbeddedFile until this list is changed as well.
  AppSettings s;
  s.hotkey = "Ctrl+Shift+Space";
  s.recording_mode = RecordingMode::Toggle;
  s.auto_silence_duration_ms = 2000;
  s.auto_paste = false;
  s.paste_to_original_window = false;
  s.cancel_hotkey = "Escape";
  s.ptt_hotkey = "";
  s.history_enabled = false;
  s.max_history_entries = 1000;
  s.max_recording_duration_secs = 120;
  s.launch_at_login = false;
  s.language = "en";
  s.strict_language = true;
  s.custom_api_url = "";
  s.show_recording_overlay = true;
  s.completion_notification = true;
  s.initial_prompt = "";
  s.onboarding_completed = false;
  return s;
}

// Every field away from its default, with texts that need escaping and numbers at their limits.
AppSettings unusual_settings() {
  AppSettings s;
  s.hotkey = "Alt+F9";
  s.recording_mode = RecordingMode::AutoSilence;
  // This is 2^64 - 1. A detour through a double, which holds only 53 significant bits, or through
  // a signed integer would not bring the same number back.
  s.auto_silence_duration_ms = 18446744073709551615ull;
  s.auto_paste = true;
  s.paste_to_original_window = true;
  s.cancel_hotkey = "";
  s.ptt_hotkey = "Ctrl+\"Quote\"\\";
  s.history_enabled = true;
  // 2^32 - 1, the largest value the reader accepts for this field; one more is refused in
  // RefusesValuesOfTheWrongShape.
  s.max_history_entries = 4294967295u;
  s.max_recording_duration_secs = 0;
  s.launch_at_login = true;
  s.language = "de";
  s.strict_language = false;
  s.custom_api_url = "not a url";
  s.show_recording_overlay = false;
  s.completion_notification = false;
  // The newline and the tab are control characters that JSON text must escape, while the accented
  // letters are multi-byte UTF-8 that has to come back unchanged.
  s.initial_prompt = "Begriffe: Gerät, naïve\n\ttab";
  s.onboarding_completed = true;
  return s;
}

// Applies a change to a fresh copy of the shipped defaults, so a table row names only the fields
// that differ. Because the parameter is a std::function over AppSettings&, the rows can pass short
// generic lambdas.
AppSettings with(std::function<void(AppSettings&)> change) {
  AppSettings s = shipped_defaults();
  change(s);
  return s;
}

// Compares with the hand-written record instead of reading the defaults a second time, so a
// mistaken edit of the embedded file cannot agree with itself.
TEST(AppSettings, DefaultsComeFromTheEmbeddedFile) {
  EXPECT_EQ(AppSettings::defaults(), shipped_defaults());
}

// The two forms have different orders. A nlohmann::json object keeps its members sorted by key, so
// serialize() yields them alphabetically, while serialize_text() must write them in the order in
// which the array form is read, beginning with hotkey and recording_mode.
TEST(AppSettings, SerializedFormsHoldTheEighteenKeysInTheirOrder) {
  const std::vector<std::string> sorted = {"auto_paste",
                                           "auto_silence_duration_ms",
                                           "cancel_hotkey",
                                           "completion_notification",
                                           "custom_api_url",
                                           "history_enabled",
                                           "hotkey",
                                           "initial_prompt",
                                           "language",
                                           "launch_at_login",
                                           "max_history_entries",
                                           "max_recording_duration_secs",
                                           "onboarding_completed",
                                           "paste_to_original_window",
                                           "ptt_hotkey",
                                           "recording_mode",
                                           "show_recording_overlay",
                                           "strict_language"};
  std::vector<std::string> keys;
  const json value = shipped_defaults().serialize();
  for (const auto& [key, member] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, sorted);

  auto text = shipped_defaults().serialize_text();
  ASSERT_TRUE(text.ok()) << text.error();
  // The raw pieces join into one literal without spaces or line breaks, so the comparison fixes
  // the order of the keys and the compact layout at once.
  EXPECT_EQ(
      *text,
      R"({"hotkey":"Ctrl+Shift+Space","recording_mode":"toggle",)"
      R"("auto_silence_duration_ms":2000,"auto_paste":false,"paste_to_original_window":false,)"
      R"("cancel_hotkey":"Escape","ptt_hotkey":"","history_enabled":false,)"
      R"("max_history_entries":1000,"max_recording_duration_secs":120,)"
      R"("launch_at_login":false,"language":"en","strict_language":true,)"
      R"("custom_api_url":"","show_recording_overlay":true,"completion_notification":true,)"
      R"("initial_prompt":"","onboarding_completed":false})");
}

TEST(AppSettings, BothFormsReadBackToTheSameRecord) {
  // AppSettings{} adds a record as the type itself initializes it, without a call to defaults().
  for (const AppSettings& original : {shipped_defaults(), unusual_settings(), AppSettings{}}) {
    const json value = original.serialize();
    auto from_value = AppSettings::deserialize(value);
    ASSERT_TRUE(from_value.ok()) << from_value.error();
    EXPECT_EQ(*from_value, original);

    auto text = original.serialize_text();
    ASSERT_TRUE(text.ok()) << text.error();
    auto from_text = AppSettings::deserialize(json::parse(*text));
    ASSERT_TRUE(from_text.ok()) << from_text.error();
    EXPECT_EQ(*from_text, original);

    // The reader takes sound_feedback as another name for completion_notification, but the writer
    // must not emit it: a record holding both names is refused as a duplicate field.
    EXPECT_FALSE(value.contains("sound_feedback"));
    EXPECT_EQ(text->find("sound_feedback"), std::string::npos);
  }
  // The mode is written as a plain string, although reading also accepts an object with a single
  // member.
  EXPECT_EQ(unusual_settings().serialize()["recording_mode"], "auto_silence");
}

TEST(AppSettings, TextFormRefusesATextThatIsNotUtf8) {
  AppSettings s = shipped_defaults();
  // In UTF-8 the byte E9 opens a three-byte sequence, and here the text ends right after it. The
  // failure must come back as an error result, not as an exception.
  s.initial_prompt = "caf\xe9";
  auto text = s.serialize_text();
  ASSERT_FALSE(text.ok());
  EXPECT_NE(text.error().find("UTF-8"), std::string::npos) << text.error();
}

// One row of the reading test. Since expected is a whole record, a row also proves that the fields
// its input leaves out keep their defaults.
struct ReadCase {
  const char* name;
  const char* input;
  AppSettings expected;
};

TEST(AppSettings, ReadsObjectsAndArraysOverTheDefaults) {
  // Objects are matched by key and arrays by position, and whatever is absent stays at its
  // default: ["Ctrl+Alt+R"] sets the hotkey alone. The values of unknown keys are not checked, so
  // a null or a nested array there does no harm, whereas a null hotkey is an error.
  const std::vector<ReadCase> cases = {
      {"empty object", "{}", shipped_defaults()},
      {"empty array", "[]", shipped_defaults()},
      {"alias alone", R"({"sound_feedback": false})",
       with([](auto& s) { s.completion_notification = false; })},
      {"unknown keys skipped", R"({"theme": "dark", "sound": null, "hotkey": "F9", "x": [1, {}]})",
       with([](auto& s) { s.hotkey = "F9"; })},
      {"largest u32", R"({"max_history_entries": 4294967295})",
       with([](auto& s) { s.max_history_entries = 4294967295u; })},
      {"largest u64", R"({"max_recording_duration_secs": 18446744073709551615})",
       with([](auto& s) { s.max_recording_duration_secs = 18446744073709551615ull; })},
      {"mode as text", R"({"recording_mode": "auto_silence"})",
       with([](auto& s) { s.recording_mode = RecordingMode::AutoSilence; })},
      {"mode as object", R"({"recording_mode": {"auto_silence": null}})",
       with([](auto& s) { s.recording_mode = RecordingMode::AutoSilence; })},
      {"empty hotkey", R"({"hotkey": ""})", with([](auto& s) { s.hotkey = ""; })},
      {"one element", R"(["Ctrl+Alt+R"])", with([](auto& s) { s.hotkey = "Ctrl+Alt+R"; })},
      {"two elements", R"(["F2", {"auto_silence": null}])", with([](auto& s) {
         // The second position accepts the object form of the mode too, just as the recording_mode
         // key does.
         s.hotkey = "F2";
         s.recording_mode = RecordingMode::AutoSilence;
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = AppSettings::deserialize(json::parse(c.input));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
}

TEST(AppSettings, ReadsAFullArrayInDeclarationOrder) {
  // This record differs from the defaults in every field, so a position that is skipped and left
  // at its default makes the comparison fail.
  const AppSettings expected = unusual_settings();
  json array = testing::settings_array(expected);
  auto read = AppSettings::deserialize(array);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, expected);

  // A nineteenth element is refused, unlike an unknown key in an object, because a position past
  // the last field has no name by which to skip it.
  array.push_back(true);
  auto too_long = AppSettings::deserialize(array);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "invalid length 19, expected fewer elements in array (at most 18)");
}

TEST(AppSettings, RefusesValuesOfTheWrongShape) {
  struct Case {
    const char* input;
    const char* error;
  };
  // Numbers are judged by their JSON type before their range. 1000.0 and 2e3 are whole, yet they
  // parse as floating point and count as a wrong type; 4294967296 is an integer one past the
  // limit, so it counts as a wrong value. The two names of completion_notification clash even when
  // their values agree.
  const std::vector<Case> cases = {
      {"null", "invalid type: null, expected an object or an array of settings"},
      {"true", "invalid type: boolean `true`, expected an object or an array of settings"},
      {"7", "invalid type: integer `7`, expected an object or an array of settings"},
      {R"("{}")", R"(invalid type: string "{}", expected an object or an array of settings)"},

      {R"({"completion_notification": true, "sound_feedback": true})",
       "duplicate field `completion_notification`"},
      {R"({"sound_feedback": false, "completion_notification": false})",
       "duplicate field `completion_notification`"},

      {R"({"max_history_entries": 4294967296})",
       "invalid value: integer `4294967296`, expected an integer from 0 to 4294967295 for field "
       "`max_history_entries`"},
      {R"({"max_history_entries": 1000.0})",
       "invalid type: floating point `1000.0`, expected an integer from 0 to 4294967295 for "
       "field `max_history_entries`"},
      {R"({"auto_silence_duration_ms": -1})",
       "invalid value: integer `-1`, expected an integer from 0 to 18446744073709551615 for "
       "field `auto_silence_duration_ms`"},
      {R"({"auto_silence_duration_ms": 2e3})",
       "invalid type: floating point `2000.0`, expected an integer from 0 to "
       "18446744073709551615 for field `auto_silence_duration_ms`"},
      {R"({"max_recording_duration_secs": "120"})",
       "invalid type: string \"120\", expected an integer from 0 to 18446744073709551615 for "
       "field `max_recording_duration_secs`"},

      {R"({"hotkey": null})", "invalid type: null, expected a string for field `hotkey`"},
      {R"({"language": ["en"]})", "invalid type: array, expected a string for field `language`"},
      {R"({"auto_paste": "true"})",
       "invalid type: string \"true\", expected a boolean for field `auto_paste`"},
      {R"({"launch_at_login": 1})",
       "invalid type: integer `1`, expected a boolean for field `launch_at_login`"},

      {R"({"recording_mode": "Toggle"})",
       "unknown variant `Toggle`, expected `toggle` or `auto_silence` for field `recording_mode`"},
      {R"({"recording_mode": {"push_to_talk": null}})",
       "unknown variant `push_to_talk`, expected `toggle` or `auto_silence` for field "
       "`recording_mode`"},
      {R"({"recording_mode": {"toggle": 1}})",
       "invalid type: integer `1`, expected null (variant `toggle`) for field `recording_mode`"},
      {R"({"recording_mode": {}})",
       "invalid value: object with 0 members, expected a string or an object with one member "
       "for field `recording_mode`"},
      {R"({"recording_mode": {"toggle": null, "auto_silence": null}})",
       "invalid value: object with 2 members, expected a string or an object with one member "
       "for field `recording_mode`"},
      {R"({"recording_mode": null})",
       "invalid type: null, expected `toggle` or `auto_silence` for field `recording_mode`"},

      // The array form names the field its position stands for.
      {R"(["F9", "fast"])",
       "unknown variant `fast`, expected `toggle` or `auto_silence` for field `recording_mode`"},
      {R"(["F9", "toggle", 2000.5])",
       "invalid type: floating point `2000.5`, expected an integer from 0 to "
       "18446744073709551615 for field `auto_silence_duration_ms`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // json::parse throws on malformed text, so each input has to be valid JSON; the refusal under
    // test comes from deserialize alone.
    auto read = AppSettings::deserialize(json::parse(c.input));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), c.error);
  }
}

// from_defaults compares the mode text exactly, and the other texts listed here quietly become
// Toggle. deserialize differs: there an unknown mode is an error.
TEST(AppSettings, DefaultModeIsAutoSilenceOnlyForTheExactText) {
  const DefaultSettings base = load_default_settings();
  // The row with the embedded zero passes its length, 12 letters plus the zero byte. Without the
  // 13 the string would end at the zero and equal the exact text.
  const std::vector<std::pair<std::string, RecordingMode>> cases = {
      {"auto_silence", RecordingMode::AutoSilence},
      {"toggle", RecordingMode::Toggle},
      {"Auto_Silence", RecordingMode::Toggle},
      {"AUTO_SILENCE", RecordingMode::Toggle},
      {"auto-silence", RecordingMode::Toggle},
      {"auto_silence ", RecordingMode::Toggle},
      {" auto_silence", RecordingMode::Toggle},
      {std::string("auto_silence\0", 13), RecordingMode::Toggle},
      {"", RecordingMode::Toggle},
      {"push_to_talk", RecordingMode::Toggle},
  };
  for (const auto& [text, mode] : cases) {
    // The brackets make a leading or trailing space visible in a failure message.
    SCOPED_TRACE("mode text: [" + text + "]");
    DefaultSettings defaults = base;
    defaults.recording_mode = text;
    EXPECT_EQ(AppSettings::from_defaults(defaults).recording_mode, mode);
  }
}

TEST(AppSettings, FixedDefaultsIgnoreTheDefaultsRecord) {
  DefaultSettings defaults = load_default_settings();
  defaults.hotkey = "F1";
  defaults.max_history_entries = 7;
  // The hotkey and the history limit follow the changed record, while the recording limit and
  // launch at login are still expected at 120 and false.
  const AppSettings s = AppSettings::from_defaults(defaults);
  EXPECT_EQ(s.hotkey, "F1");
  EXPECT_EQ(s.max_history_entries, 7u);
  EXPECT_EQ(s.max_recording_duration_secs, 120u);
  EXPECT_FALSE(s.launch_at_login);
}

}  // namespace
}  // namespace larkscrib
