// The plug-in commands that pages send, through the shell's dispatch and the program's grant.
#include <gtest/gtest.h>

#include "fakes/fake_url_opener.h"
#include "queue_shell.h"
#include "shell/context.h"
#include "shell/notification_plugin.h"
#include "shell/opener_plugins.h"

namespace larkscrib::shell {
namespace {

using shell_testing::call;
using shell_testing::decode_reply;
using shell_testing::PageReply;
using shell_testing::QueueShell;

// Gives each test a shell with the program's grant, the two opener plug-ins, the notification
// plug-in and one open window. Addresses that would be opened end up in the fakes, and commands
// that reach the program end up in `program_commands`.
class PagePluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.set_permission_authority(&authority);
    shell.set_app_version("0.2.9");
    // Two separate fakes let a test tell which plug-in opened an address. The raw pointers are
    // taken before ownership moves into the plug-ins.
    auto shell_opener = std::make_unique<fakes::FakeUrlOpener>();
    auto url_opener = std::make_unique<fakes::FakeUrlOpener>();
    shell_opened = shell_opener.get();
    opener_opened = url_opener.get();
    shell.add_plugin(std::make_unique<ShellOpenPlugin>(std::move(shell_opener)));
    shell.add_plugin(std::make_unique<OpenerPlugin>(std::move(url_opener)));
    ASSERT_TRUE(shell.setup_plugins());
    // Set up with the shell it needs no display for its page commands.
    shell.add_plugin(std::make_unique<NotificationPlugin>());
    // Stands in for the program and answers null to whatever arrives, so the recorded names show
    // which calls got past the plug-ins.
    shell.set_command_handler([this](Invoke c) {
      program_commands.push_back(c.command);
      c.resolver.resolve(nullptr);
      return true;
    });
    // Pages are told apart by the label of their window; ask() sends as "settings", so that window
    // has to exist.
    WindowOptions settings;
    settings.label = "settings";
    ASSERT_TRUE(shell.build_window(settings));
  }

  // Sends one command under a fresh id, runs the queued work and decodes the single reply script.
  // gtest's ASSERT macros need a function that returns void, so a missing reply is noted with
  // EXPECT and returned as a failed PageReply.
  PageReply ask(std::string_view cmd, nlohmann::json args = nlohmann::json::object()) {
    shell.scripts.clear();
    shell.page_sends("settings", call(++id, cmd, std::move(args)));
    shell.drain();
    EXPECT_EQ(shell.scripts.size(), 1u) << cmd;
    if (shell.scripts.empty()) return {0, false, nullptr};
    return decode_reply(shell.scripts.back().text);
  }

  // Must stay above `shell`: members are destroyed in reverse order, and the shell holds a pointer
  // to this one.
  const PermissionAuthority authority{permission_catalogue(), app_capability()};
  QueueShell shell;
  // Both pointers look into plug-ins that the shell owns and are valid as long as it keeps them.
  fakes::FakeUrlOpener* shell_opened = nullptr;
  fakes::FakeUrlOpener* opener_opened = nullptr;
  std::vector<std::string> program_commands;
  std::uint64_t id = 0;
};

TEST_F(PagePluginsTest, CommandsThePagesSendAnswer) {
  struct Case {
    std::string cmd;
    nlohmann::json args;
    nlohmann::json value;
  };
  // The two openers name their argument differently, `path` for shell and `url` for opener, and
  // both answer null once the address is handed on.
  const std::vector<Case> cases = {
      {"plugin:app|version", nlohmann::json::object(), "0.2.9"},
      {"plugin:notification|is_permission_granted", nlohmann::json::object(), true},
      {"plugin:notification|request_permission", nlohmann::json::object(), "granted"},
      {"plugin:shell|open", {{"path", "https://larkscrib.app"}}, nullptr},
      {"plugin:opener|open_url", {{"url", "mailto:help@larkscrib.app"}}, nullptr},
  };
  for (const auto& c : cases) {
    auto reply = ask(c.cmd, c.args);
    EXPECT_TRUE(reply.ok) << c.cmd << ": " << reply.value;
    EXPECT_EQ(reply.value, c.value) << c.cmd;
  }
  // Each address reached the fake of its own plug-in, once, and not the other one.
  EXPECT_EQ(shell_opened->opened, (std::vector<std::string>{"https://larkscrib.app"}));
  EXPECT_EQ(opener_opened->opened, (std::vector<std::string>{"mailto:help@larkscrib.app"}));
}

TEST_F(PagePluginsTest, RefusedCommandsOpenNothing) {
  struct Case {
    std::string cmd;
    nlohmann::json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"plugin:shell|execute",
       {{"program", "sh"}, {"args", {"-c", "true"}}},
       "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:opener|open_path",
       {{"path", "/etc/passwd"}},
       "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:global-shortcut|register",
       {{"shortcuts", {"Ctrl+Q"}}},
       "Command plugin:global-shortcut|register not allowed by ACL"},
      {"plugin:window|set_title",
       {{"title", "x"}},
       "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:opener|open_url",
       {{"url", "file:///etc/passwd"}},
       "the address file:///etc/passwd is outside the opener's scope"},
      {"plugin:opener|open_url",
       {{"url", "HTTPS://larkscrib.app"}},
       "the address HTTPS://larkscrib.app is outside the opener's scope"},
      {"plugin:opener|open_url",
       {{"url", 5}},
       "invalid or missing argument `url` for command plugin:opener|open_url"},
      {"plugin:shell|open",
       {{"path", "file:///etc/passwd"}},
       "the address file:///etc/passwd may not be opened"},
      {"plugin:shell|open", nlohmann::json::object(),
       "invalid or missing argument `path` for command plugin:shell|open"},
      // Granted, but this shell has no such command.
      {"plugin:opener|reveal_item_in_dir",
       {{"path", "/tmp"}},
       "command plugin:opener|reveal_item_in_dir not found"},
  };
  for (const auto& c : cases) {
    auto reply = ask(c.cmd, c.args);
    EXPECT_FALSE(reply.ok) << c.cmd;
    EXPECT_EQ(reply.value, c.error) << c.cmd;
  }
  EXPECT_TRUE(shell_opened->opened.empty());
  EXPECT_TRUE(opener_opened->opened.empty());
  // A refused plug-in command must not fall through to the program's handler either.
  EXPECT_TRUE(program_commands.empty());
}

TEST_F(PagePluginsTest, AFailedOpenReachesThePage) {
  // The address is granted and within scope, so the call gets as far as the fake, whose text must
  // reach the page unchanged.
  opener_opened->refuse = "failed to open https://larkscrib.app: no handler";
  auto reply = ask("plugin:opener|open_url", {{"url", "https://larkscrib.app"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "failed to open https://larkscrib.app: no handler");
}

TEST_F(PagePluginsTest, ProgramCommandsAreNeverChecked) {
  // Not in the grant, and the grant does not check the program's commands.
  for (std::string_view cmd : {"get_settings", "install_update", "plugin_like|x"}) {
    EXPECT_TRUE(ask(cmd).ok) << cmd;
  }
  EXPECT_EQ(program_commands,
            (std::vector<std::string>{"get_settings", "install_update", "plugin_like|x"}));
}

TEST_F(PagePluginsTest, PagesCloseTheirWindowAndFollowEvents) {
  // The reply's value identifies this listener, and the page has to send it back as `eventId` to
  // stop listening.
  auto listened = ask("plugin:event|listen",
                      {{"event", "audio-level"}, {"target", {{"kind", "Any"}}}, {"handler", 4}});
  ASSERT_TRUE(listened.ok);
  EXPECT_TRUE(
      ask("plugin:event|unlisten", {{"event", "audio-level"}, {"eventId", listened.value}}).ok);
  EXPECT_FALSE(ask("plugin:event|emit", {{"event", "audio-level"}}).ok);  // granted, not served

  WindowOptions indicator;
  indicator.label = "indicator";  // keeps the program alive
  ASSERT_TRUE(shell.build_window(indicator));
  // Sent without ask(), which expects one reply script, because this command closes the very
  // window that would receive it.
  shell.page_sends("settings", call(99, "plugin:window|close", {{"label", "settings"}}));
  shell.drain();
  EXPECT_FALSE(shell.has_window("settings"));
}

TEST(ShellOpenRule, AdmitsWebMailAndTelephoneAddressesOnly) {
  struct Case {
    std::string_view address;
    bool opens;
  };
  for (const auto& c : std::vector<Case>{
           {"https://larkscrib.app", true},
           {"http://localhost:8080/", true},
           {"mailto:help@larkscrib.app", true},
           {"tel:0123", true},
           {"https://a/", true},
           {"https://ab\n", true},  // "a" and "b" satisfy the rule before the line break
           {"https://a\n", false},
           {"https://a", false},  // one more character must follow the word character
           {"https://", false},
           {"https:///etc/passwd", false},
           {"tel:+4930123", false},
           {"HTTPS://larkscrib.app", false},
           {"file:///etc/passwd", false},
           {"javascript:alert(1)", false},
           {" https://larkscrib.app", false},
           {"", false},
       }) {
    EXPECT_EQ(shell_may_open(c.address), c.opens) << c.address;
  }
}

}  // namespace
}  // namespace larkscrib::shell
