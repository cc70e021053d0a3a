#include "commands/invoke_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_config/app_config.h"
#include "fakes/fake_app.h"
#include "logging/logging.h"

namespace larkscrib {
namespace {

using nlohmann::json;

struct Answer {
  bool ok;
  json value;
};

// Sends one call through the program's dispatcher; none when it was not handled.
std::optional<Answer> invoke(App& app, std::string command, shell::InvokePayload payload) {
  std::optional<Answer> answer;
  shell::InvokeResolver resolver([&](bool ok, std::string text) {
    answer = Answer{ok, json::parse(text)};
  });
  shell::Invoke call{std::move(command), std::move(payload), "settings", resolver};
  if (!invoke_handler(app, std::move(call))) {
    EXPECT_FALSE(resolver.answered());
    return std::nullopt;
  }
  EXPECT_TRUE(answer.has_value());
  return answer;
}

TEST(InvokeHandler, EveryCatalogueNameIsDistinct) {
  std::vector<std::string_view> names;
  for (const commands::Command& command : commands::catalogue()) names.push_back(command.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST(InvokeHandler, UnknownAndNearNamesAreLeftToTheShell) {
  fakes::FakeApp app;
  for (const char* name :
       {"Request_Accessibility_Permission", "request_accessibility_permission ",
        "request-accessibility-permission", "get_log", "plugin:app|version", "no_such_command"}) {
    EXPECT_EQ(invoke(app, name, json::object()).has_value(), false) << name;
  }
}

TEST(InvokeHandler, AccessibilityPermissionIsGrantedWhateverThePayload) {
  fakes::FakeApp app;
  for (shell::InvokePayload payload :
       {shell::InvokePayload(json::object()), shell::InvokePayload(json{{"x", nullptr}}),
        shell::InvokePayload(std::vector<unsigned char>{0xff})}) {
    std::optional<Answer> answer = invoke(app, "request_accessibility_permission", payload);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->value, true);
  }
}

TEST(InvokeHandler, AppConfigAnswersTheFiveEmbeddedTextsWhateverThePayload) {
  fakes::FakeApp app;
  const AppConfig& config = load_app_config();
  const json expected{{"app_description", config.app.description},
                      {"app_name", config.app.name},
                      {"backend_url", config.backend.url},
                      {"changelog_url", config.links.changelog},
                      {"website_url", config.links.website}};
  for (shell::InvokePayload payload : {shell::InvokePayload(json{{"app_name", "other"}}),
                                       shell::InvokePayload(std::vector<unsigned char>{1})}) {
    std::optional<Answer> answer = invoke(app, "get_app_config", payload);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->value, expected);
    EXPECT_FALSE(config.app.name.empty());
  }
}

TEST(InvokeHandler, LogPathIsNullUntilRecordedThenTheFolderAsText) {
  fakes::FakeApp app;
  std::optional<Answer> before = invoke(app, "get_log_path", std::vector<unsigned char>{});
  ASSERT_TRUE(before.has_value());
  EXPECT_TRUE(before->ok);
  EXPECT_EQ(before->value, nullptr);

  ASSERT_TRUE(LOG_DIR.set(std::filesystem::path("/tmp/la\xffrk/logs")));
  std::optional<Answer> after = invoke(app, "get_log_path", json::object());
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->ok);
  EXPECT_EQ(after->value, "/tmp/la\xef\xbf\xbdrk/logs");  // U+FFFD for the stray byte
}

}  // namespace
}  // namespace larkscrib
