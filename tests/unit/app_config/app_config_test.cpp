/*
 * Checks the reading of the app configuration: the shared record that load_app_config hands out,
 * and the texts that parse_app_config takes or refuses. Accepted texts are compared with one
 * expected record, so differences in form, key order or extra keys must leave no trace in the
 * result. Refused texts are judged by their message, including the line and column it names. Each
 * parse result is tested with ok() before its record or its error is read.
 */
#include "app_config/app_config.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace larkscrib {
namespace {

// Adding or removing a line here shifts the line number that
// RefusesAnythingButWhiteSpaceAfterTheRecord expects.
constexpr const char* kValid = R"({
  "app": {
    "name": "LarkScrib",
    "description": "Dictation."
  },
  "links": {
    "website": "https://example.org",
    "changelog": "https://example.org/changelog"
  },
  "backend": {
    "url": "https://api.example.org"
  }
})";

// The values are given by position, in the order app, links, backend. The array form in the cases
// below uses the same order, so swapping two text members of a record would put values in the
// wrong place without a compile error.
const AppConfig kExpected{{"LarkScrib", "Dictation."},
                          {"https://example.org", "https://example.org/changelog"},
                          {"https://api.example.org"}};

TEST(AppConfig, TheEmbeddedConfigurationNamesTheProductAndTheBuildsBackend) {
  const AppConfig& config = load_app_config();
  EXPECT_EQ(config.app.name, "LarkScrib");
  EXPECT_EQ(config.app.description,
            "Cross-platform voice-to-text for developers. Press a hotkey, speak, get "
            "transcription pasted into your active window.");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(config.links.website.rfind("https://", 0), 0u);
  EXPECT_EQ(config.links.changelog, config.links.website + "/changelog");
  EXPECT_EQ(config.backend.url, LARKSCRIB_TEST_BACKEND_URL);
}

// Compares addresses, not contents: equal copies would fail. Each thread writes its own element of
// a vector that is not resized meanwhile, and the joins come before the first read, so no lock is
// needed.
TEST(AppConfig, EveryThreadGetsTheSameRecord) {
  std::vector<const AppConfig*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &load_app_config(); });
  for (auto& thread : threads) thread.join();
  for (const AppConfig* config : seen) EXPECT_EQ(config, &load_app_config());
}

// Unknown keys are skipped with their whole value. The "url": 5 inside "docs" must therefore not
// be taken for a field of the wrong type.
TEST(AppConfig, AcceptsObjectsArraysUnknownKeysAndTrailingWhiteSpace) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"object form", kValid},
      {"trailing white space", std::string(kValid) + " \t\r\n  \n"},
      {"array form",
       R"([["LarkScrib", "Dictation."],
           ["https://example.org", "https://example.org/changelog"],
           ["https://api.example.org"]])"},
      {"mixed forms, other key order",
       R"({"backend": ["https://api.example.org"],
           "links": {"changelog": "https://example.org/changelog", "website": "https://example.org"},
           "app": ["LarkScrib", "Dictation."]})"},
      {"unknown keys with any values",
       R"({"app": {"name": "LarkScrib", "icon": null, "description": "Dictation."},
           "links": {"website": "https://example.org", "changelog": "https://example.org/changelog",
                     "docs": {"url": 5, "more": [1, {"url": true}, []]}},
           "extra": [[{}]],
           "backend": {"url": "https://api.example.org", "region": "eu"}})"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    auto parsed = parse_app_config(text);
    // An assertion rather than an expectation, because the next line dereferences the record.
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, kExpected);
  }
}

TEST(AppConfig, TakesAnAddressAsWrittenWithoutCheckingIt) {
  auto parsed = parse_app_config(
      R"({"app": ["a", "b"], "links": ["c", "d"], "backend": {"url": "not a url/"}})");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->backend.url, "not a url/");
}

TEST(AppConfig, RefusesATextThatBreaksARuleNamingLineAndColumn) {
  struct Case {
    const char* name;
    std::string text;
    // Only the part after the common "app.config.json is invalid: " prefix, which the loop adds.
    std::string error;
  };
  // The column is that of the last character read when the rule broke. A missing field shows up at
  // the closing brace, column 24 in the first case; a duplicate at the closing quote of the second
  // key; a wrong type at the end of the value, so `42` gives column 2.
  const std::vector<Case> cases = {
      {"missing key",
       "{\"app\": {\"name\": \"a\", \"description\": \"b\"},\n"
       " \"links\": {\"website\": \"c\", \"changelog\": \"d\"},\n"
       " \"backend\": {\"uri\": \"e\"}}",
       "missing field `url` at line 3, column 24"},
      {"missing record", R"({"app": ["a", "b"], "links": ["c", "d"]})",
       "missing field `backend` at line 1, column 40"},
      {"duplicate key",
       "{\"app\": {\"name\": \"a\",\n"
       "         \"name\": \"b\", \"description\": \"c\"}}",
       "duplicate field `name` at line 2, column 15"},
      {"number where text is expected",
       "{\n  \"app\": {\n    \"name\": 5,\n    \"description\": \"b\"}}",
       "invalid type: integer `5`, expected a string for field `name` at line 3, column 13"},
      {"null where text is expected", R"({"app": {"name": null}})",
       "invalid type: null, expected a string for field `name` at line 1, column 21"},
      {"text where a record is expected", R"({"app": "LarkScrib"})",
       "invalid type: string \"LarkScrib\", expected an object or array (AppInfo) for field "
       "`app` at line 1, column 19"},
      {"short array", R"({"app": ["a"]})",
       "invalid length 1, expected 2 values (AppInfo) at line 1, column 13"},
      {"long array", R"({"app": ["a", "b", "c"]})",
       "invalid length: more than 2 values, expected 2 values (AppInfo) at line 1, column 22"},
      {"not an object", "42",
       "invalid type: integer `42`, expected an object or array (AppConfig) at line 1, column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_app_config(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), "app.config.json is invalid: " + c.error);
  }
}

TEST(AppConfig, RefusesAnythingButWhiteSpaceAfterTheRecord) {
  // The form feed is here because JSON's white space is just space, tab, line feed and carriage
  // return.
  for (const std::string tail : {"x", "}", "{}", "// note", ",", "\f"}) {
    SCOPED_TRACE(tail);
    auto parsed = parse_app_config(std::string(kValid) + "\n" + tail);
    ASSERT_FALSE(parsed.ok());
    // The reader's own syntax message, which carries the place of the fault.
    EXPECT_EQ(
        parsed.error().rfind("app.config.json is invalid: parse error at line 14, column ", 0), 0u)
        << parsed.error();
  }
  for (const std::string broken : {"", "{", R"({"app": {"name": "a",}})"}) {
    auto parsed = parse_app_config(broken);
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().find("line 1, column"), std::string::npos) << parsed.error();
  }
}

}  // namespace
}  // namespace larkscrib
