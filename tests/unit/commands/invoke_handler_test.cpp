/*
 * Sends page calls through invoke_handler to check commands of the program's real catalogue
 * against a fake application. The local invoke helper turns the reply into an optional answer,
 * where an empty one means that the name was left to the shell. Commands that work on shared
 * objects find them through the app, so a test hands these over with manage before it calls. The
 * log folder is the exception: it sits in a global that one test sets.
 */
#include "commands/invoke_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_config/app_config.h"
#include "fakes/fake_app.h"
#include "fakes/fake_hotkeys.h"
#include "fakes/recording_state.h"
#include "logging/logging.h"
#include "state/app_state.h"

namespace larkscrib {
namespace {

using nlohmann::json;

struct Answer {
  bool ok;
  json value;
};

// Sends one call through the program's dispatcher; none when it was not handled.
std::optional<Answer> invoke(App& app, std::string command, shell::InvokePayload payload) {
  // The callback writes to this local variable, so the helper suits only commands that answer
  // before invoke_handler returns. A later answer would write to a variable that no longer exists.
  std::optional<Answer> answer;
  shell::InvokeResolver resolver([&](bool ok, std::string text) {
    answer = Answer{ok, json::parse(text)};
  });
  shell::Invoke call{std::move(command), std::move(payload), "settings", resolver};
  if (!invoke_handler(app, std::move(call))) {
    // A call that is not handled must stay unanswered, because the shell still has to answer it.
    EXPECT_FALSE(resolver.answered());
    return std::nullopt;
  }
  EXPECT_TRUE(answer.has_value());
  return answer;
}

TEST(InvokeHandler, EveryCatalogueNameIsDistinct) {
  std::vector<std::string_view> names;
  for (const commands::Command& command : commands::catalogue()) names.push_back(command.name);
  // Sorting puts equal names side by side, so finding no equal neighbours proves that there are no
  // duplicates.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST(InvokeHandler, UnknownAndNearNamesAreLeftToTheShell) {
  fakes::FakeApp app;
  // The near names differ from real ones by letter case, a trailing blank, hyphens, or by being
  // only the start of one, as "get_log" is of "get_log_path".
  for (const char* name :
       {"Request_Accessibility_Permission", "request_accessibility_permission ",
        "request-accessibility-permission", "get_log", "plugin:app|version", "no_such_command"}) {
    EXPECT_EQ(invoke(app, name, json::object()).has_value(), false) << name;
  }
}

TEST(InvokeHandler, AccessibilityPermissionIsGrantedWhateverThePayload) {
  fakes::FakeApp app;
  // The last payload is raw bytes without keys, so success there shows that the command reads no
  // page argument.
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
  // Built from the same configuration that the command should answer, so this checks which text
  // goes under which key and not the wording.
  const json expected{{"app_description", config.app.description},
                      {"app_name", config.app.name},
                      {"backend_url", config.backend.url},
                      {"changelog_url", config.links.changelog},
                      {"website_url", config.links.website}};
  // The first payload carries an app_name of its own, which must not replace the embedded one.
  for (shell::InvokePayload payload : {shell::InvokePayload(json{{"app_name", "other"}}),
                                       shell::InvokePayload(std::vector<unsigned char>{1})}) {
    std::optional<Answer> answer = invoke(app, "get_app_config", payload);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->value, expected);
    // Two empty names would compare equal above, so the name is also required to have text.
    EXPECT_FALSE(config.app.name.empty());
  }
}

TEST(InvokeHandler, RecordingStateAnswersItsJsonTextAsAString) {
  fakes::FakeApp app;
  auto state = std::make_shared<AppState>();
  app.manage(state);
  // The reply is JSON text inside a JSON string. The helper's parse removes only the outer layer,
  // so idle arrives here as "idle" with its quotes, and a page has to parse once more to get the
  // state.
  const std::pair<RecordingState, std::string> cases[] = {
      {RecordingState::idle(), "\"idle\""},
      {RecordingState::transcribing(), "\"transcribing\""},
      {RecordingState::error("no \"mic\" \\ here"), R"({"error":"no \"mic\" \\ here"})"},
      {RecordingState::error("\xff"), "{\"error\":\"\xef\xbf\xbd\"}"},  // stray byte as U+FFFD
  };
  for (const auto& [recording, text] : cases) {
    ASSERT_TRUE(fakes::put_recording_state(app.runtime(), *state, recording));
    std::optional<Answer> answer = invoke(app, "get_recording_state", json::object());
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->value, text);
  }
}

TEST(InvokeHandler, HotkeySuspensionIsAPlainStoreNotACount) {
  fakes::FakeApp app;
  std::shared_ptr<Hotkeys> hotkeys = fakes::make_fake_hotkeys(app, app.notifier(), {}).hotkeys;
  app.manage(hotkeys);
  // With a count, the third step would still be suspended after two suspends and one resume. Here
  // one resume is enough, and a second one does not go below zero and spoil the next suspend.
  const std::pair<const char*, bool> steps[] = {{"suspend_hotkeys", true},
                                                {"suspend_hotkeys", true},
                                                {"resume_hotkeys", false},
                                                {"resume_hotkeys", false},
                                                {"suspend_hotkeys", true}};
  for (const auto& [command, suspended] : steps) {
    std::optional<Answer> answer = invoke(app, command, json::object());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value, nullptr);
    EXPECT_EQ(hotkeys->suspended().load(), suspended) << command;
  }
}

TEST(InvokeHandler, StateCommandsFailWhenNoStateIsManaged) {
  // No Hotkeys object is managed here. The command name is still known, so the call is answered
  // with an error and not left to the shell.
  fakes::FakeApp app;
  std::optional<Answer> answer = invoke(app, "suspend_hotkeys", json::object());
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value,
            "invalid args `state` for command `suspend_hotkeys`: state not managed for field "
            "`state`");
}

TEST(InvokeHandler, LogPathIsNullUntilRecordedThenTheFolderAsText) {
  fakes::FakeApp app;
  // This has to run before the folder is set below. LOG_DIR belongs to the whole process, so the
  // check also relies on no earlier test having set it, and this test does not put it back.
  std::optional<Answer> before = invoke(app, "get_log_path", std::vector<unsigned char>{});
  ASSERT_TRUE(before.has_value());
  EXPECT_TRUE(before->ok);
  EXPECT_EQ(before->value, nullptr);

#ifdef _WIN32
  // Windows names are UTF-16: they arrive as UTF-8, not in the ANSI code page.
  const std::filesystem::path folder(u8"C:/Users/Zo\u00eb/logs");
  const std::string text = "C:/Users/Zo\xc3\xab/logs";
#else
  // Linux names are bytes: a stray one becomes U+FFFD.
  const std::filesystem::path folder("/tmp/la\xffrk/logs");
  const std::string text = "/tmp/la\xef\xbf\xbdrk/logs";
#endif
  // Only the recorded path matters to the answer; the test creates no such folder.
  ASSERT_TRUE(LOG_DIR.set(folder));
  std::optional<Answer> after = invoke(app, "get_log_path", json::object());
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->ok);
  EXPECT_EQ(after->value, text);
}

}  // namespace
}  // namespace larkscrib

namespace larkscrib {
namespace {

TEST(InvokeHandler, NotificationCommandsAnswerNullAndOnlyTheTestOneShows) {
  fakes::FakeApp app;
  std::optional<Answer> tested = invoke(app, "test_notification", json::object());
  ASSERT_TRUE(tested.has_value());
  EXPECT_TRUE(tested->ok);
  EXPECT_EQ(tested->value, nullptr);
  // Comparing the whole list proves both the wording and that exactly one notification was shown.
  EXPECT_EQ(app.notifier().shown,
            (std::vector<fakes::FakeNotifier::Shown>{
                {"LarkScrib Update Available", "Version 99.0.0 is ready to install."}}));

  std::optional<Answer> permission = invoke(app, "request_notification_permission", json::object());
  ASSERT_TRUE(permission.has_value());
  EXPECT_TRUE(permission->ok);
  EXPECT_EQ(permission->value, nullptr);
  // Still the one attempt from the test notification, so asking for permission sent nothing.
  EXPECT_EQ(app.notifier().attempts.size(), 1u);

  // Makes the notifier refuse from here on, so the next call covers the failing path of the same
  // command.
  app.notifier().refuse = "no notification service";
  tested = invoke(app, "test_notification", json::object());
  ASSERT_TRUE(tested.has_value());
  EXPECT_TRUE(tested->ok) << "a refused notification is not the command's failure";
}

}  // namespace
}  // namespace larkscrib
