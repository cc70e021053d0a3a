/*
 * Sends messages to the shell as a page would and checks the scripts that come back, without a
 * display. A call goes through the permission check to a plug-in or to the program's handler, and
 * its reply is posted to the queue of `QueueShell`, so a test has to drain before it reads
 * `scripts`. The fixture starts each test with an open "settings" window, an "echo" plug-in and a
 * handler that knows "greet". Later tests swap the handler, park resolvers or use a second thread
 * to check where and when answers arrive.
 */
#include "shell/shell.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "queue_shell.h"

namespace larkscrib::shell {
namespace {

using shell_testing::call;
using shell_testing::decode_reply;
using shell_testing::PageReply;
using shell_testing::QueueShell;

// The label is enough here, because `QueueShell` ignores the other options when it builds a
// window.
WindowOptions labelled(std::string label) {
  WindowOptions options;
  options.label = std::move(label);
  return options;
}

// A plug-in with one command, "echo", answering its arguments; it records every command it is
// asked for.
class EchoPlugin : public Plugin {
 public:
  explicit EchoPlugin(std::vector<std::string>& asked) : asked_(asked) {}
  std::string_view name() const override { return "echo"; }
  bool handle(std::string_view command, Invoke& call) override {
    // Recorded before the command is judged, so the list also holds commands the plug-in turns
    // down. The name arrives bare: "plugin:echo|other" is seen here as "other".
    asked_.emplace_back(command);
    if (command != "echo") return false;
    call.resolver.resolve(std::get<nlohmann::json>(call.payload));
    return true;
  }

 private:
  // Refers to the fixture's vector, which the test can still read after the shell has taken
  // ownership of the plug-in.
  std::vector<std::string>& asked_;
};

// Grants the plug-in commands these tests send to every local page, and nothing else.
PermissionAuthority test_authority() {
  Capability grant;
  // "plugin:echo|other" and "plugin:missing|echo" are granted although nothing answers them. That
  // takes them past the permission check, so they fail as "not found"; a key absent from this list
  // fails as "not allowed by ACL".
  for (auto key :
       {"plugin:echo|echo", "plugin:echo|other", "plugin:missing|echo", "plugin:app|version",
        "plugin:event|listen", "plugin:event|unlisten", "plugin:window|close"}) {
    grant.allowed_commands[key] = {CommandEntry{.windows = {"*"}}};
  }
  return PermissionAuthority({}, std::move(grant));
}

class ShellTest : public ::testing::Test {
 protected:
  // The authority, plug-in and handler are in place before the first window exists. A failed
  // ASSERT here makes gtest skip the test body.
  void SetUp() override {
    shell.set_permission_authority(&authority);
    shell.add_plugin(std::make_unique<EchoPlugin>(plugin_asked));
    shell.set_command_handler([this](Invoke c) {
      // Recorded before the name is compared, so `handled` also shows calls the handler declined,
      // such as "Greet", which differs only in case.
      handled.push_back(c.command);
      if (c.command != "greet") return false;
      c.resolver.resolve({{"hello", c.window_label}});
      return true;
    });
    ASSERT_TRUE(shell.build_window(labelled("settings")));
  }

  // Expects exactly one script since `scripts` was last cleared, so a test that asks repeatedly
  // must clear it in between. With no script it returns id 0 and a failure, which avoids calling
  // `back` on an empty vector.
  PageReply only_reply() {
    shell.drain();
    EXPECT_EQ(shell.scripts.size(), 1u);
    if (shell.scripts.empty()) return {0, false, nullptr};
    return decode_reply(shell.scripts.back().text);
  }

  const PermissionAuthority authority = test_authority();  // outlives the shell
  QueueShell shell;
  std::vector<std::string> handled;
  std::vector<std::string> plugin_asked;
};

TEST_F(ShellTest, RoutesEveryCallAndAnswersItOnce) {
  struct Case {
    std::string cmd;
    nlohmann::json args;
    bool ok;
    nlohmann::json value;
  };
  const std::vector<Case> cases = {
      {"greet", nlohmann::json::object(), true, {{"hello", "settings"}}},
      {"Greet", nlohmann::json::object(), false, "command Greet not found"},
      {"plugin:echo|echo", {{"a", 1}}, true, {{"a", 1}}},
      {"plugin:echo|other", nlohmann::json::object(), false, "command plugin:echo|other not found"},
      {"plugin:missing|echo", nlohmann::json::object(), false,
       "command plugin:missing|echo not found"},
      {"plugin:app|version", nlohmann::json::object(), true, "0.2.9"},
      {"plugin:echo|secret", nlohmann::json::object(), false,
       "Command plugin:echo|secret not allowed by ACL"},
      {"plugin:window|set_title",
       {{"title", "x"}},
       false,
       "Command plugin:window|set_title not allowed by ACL"},
  };
  shell.set_app_version("0.2.9");
  // Incremented before each call, so the eight cases use ids 41 to 48 and a reply carrying an
  // earlier call's id would be noticed.
  std::uint64_t id = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    shell.scripts.clear();
    shell.page_sends("settings", call(++id, c.cmd, c.args));
    auto reply = only_reply();
    EXPECT_EQ(reply.id, id);
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.value, c.value);
    EXPECT_EQ(shell.scripts.back().label, "settings");
  }
  // "plugin:" calls never reach the program's handler, and refused ones no plug-in.
  EXPECT_EQ(handled, (std::vector<std::string>{"greet", "Greet"}));
  EXPECT_EQ(plugin_asked, (std::vector<std::string>{"echo", "other"}));
}

TEST_F(ShellTest, WithoutAnAuthorityOnlyProgramCommandsPass) {
  // Replaces the authority from `SetUp`, so even commands it granted are now refused.
  shell.set_permission_authority(nullptr);
  shell.set_app_version("0.2.9");
  for (std::string_view cmd : {"plugin:app|version", "plugin:echo|echo", "plugin:window|close"}) {
    shell.scripts.clear();
    shell.page_sends("settings", call(1, cmd, {{"label", "settings"}}));
    auto reply = only_reply();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, fmt::format("Command {} not allowed by ACL", cmd));
  }
  EXPECT_TRUE(plugin_asked.empty());
  // The refused close came from the window's own page and still had no effect.
  EXPECT_TRUE(shell.has_window("settings"));

  shell.scripts.clear();
  shell.page_sends("settings", call(2, "greet"));
  EXPECT_TRUE(only_reply().ok);
}

TEST_F(ShellTest, ReplyTextReachesThePageAsInertAsciiJson) {
  // Each piece could break out of a script if left unescaped: the quote and bracket end the call,
  // U+2028 is a line separator, and the tag closes a script element. The last four bytes form one
  // UTF-8 character that needs a surrogate pair in ASCII JSON.
  const std::string nasty = "\");alert(1);//\u2028</script>\xF0\x9F\x8E\x99";
  shell.set_command_handler([&](Invoke c) {
    c.resolver.reject(nasty);
    return true;
  });
  shell.page_sends("settings", call(1, "anything"));
  shell.drain();
  ASSERT_EQ(shell.scripts.size(), 1u);
  const auto& script = shell.scripts[0].text;
  // The parameter is `unsigned char` because a signed `char` would make bytes from 0x80 up
  // negative, and they would pass the comparison.
  EXPECT_TRUE(
      std::all_of(script.begin(), script.end(), [](unsigned char ch) { return ch < 0x80; }));
  auto reply = decode_reply(script);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, nasty);
}

TEST_F(ShellTest, MalformedMessagesAndUnknownWindowsAreIgnored) {
  // Arguments nested deeper than any page sends would overflow the stack of whoever copies them.
  const std::string deep = R"({"id":2,"cmd":"greet","args":{"a":)" + std::string(100'000, '[') +
                           std::string(100'000, ']') + "}}";
  // The first five are not JSON, lack an id, have a negative id, have a command that is no string,
  // or are no object. The last is valid JSON with a known command, so only its depth rules it out.
  for (std::string_view text :
       {std::string_view("not json"), std::string_view(R"({"cmd":"greet"})"),
        std::string_view(R"({"id":-1,"cmd":"greet"})"), std::string_view(R"({"id":1,"cmd":5})"),
        std::string_view("[1,2]"), std::string_view(deep)}) {
    shell.page_sends("settings", text);
  }
  // A well-formed call, but no window with this label was built.
  shell.page_sends("history", call(1, "greet"));
  shell.drain();
  EXPECT_TRUE(shell.scripts.empty());
  EXPECT_TRUE(handled.empty());
}

TEST_F(ShellTest, MissingArgumentsArriveAsAnEmptyObject) {
  // Starts as null, which differs from an empty object, so the check fails if the handler never
  // runs.
  nlohmann::json seen;
  shell.set_command_handler([&](Invoke c) {
    seen = std::get<nlohmann::json>(c.payload);
    c.resolver.resolve(nullptr);
    return true;
  });
  // No drain is needed before looking at `seen`: the handler runs inside `page_sends`, and only
  // the reply waits in the queue.
  shell.page_sends("settings", R"({"id":3,"cmd":"get_settings"})");
  EXPECT_EQ(seen, nlohmann::json::object());
}

TEST_F(ShellTest, AnswerFromAnotherThreadIsDeliveredOnTheMainThread) {
  std::optional<InvokeResolver> parked;
  shell.set_command_handler([&](Invoke c) {
    // The copied resolver lets the call be answered after the handler has returned; returning true
    // only claims the command.
    parked = c.resolver;
    return true;
  });
  shell.page_sends("settings", call(9, "slow"));
  std::thread worker([&] { parked->resolve(42); });
  // Once joined, the worker has certainly answered, so an empty `scripts` means the reply is
  // waiting in the queue.
  worker.join();
  EXPECT_TRUE(shell.scripts.empty());  // not run on the worker
  auto reply = only_reply();
  EXPECT_EQ(reply.id, 9u);
  EXPECT_EQ(reply.value, 42);
}

TEST_F(ShellTest, AnswerForAClosedPageIsDropped) {
  std::optional<InvokeResolver> parked;
  shell.set_command_handler([&](Invoke c) {
    parked = c.resolver;
    return true;
  });
  shell.page_sends("settings", call(9, "slow"));
  ASSERT_TRUE(shell.build_window(labelled("indicator")));  // keeps the program alive
  ASSERT_TRUE(shell.close_window("settings"));
  ASSERT_TRUE(shell.build_window(labelled("settings")));  // a new page under the same label
  // The label exists again, but the new page never sent call 9, so the answer must follow the page
  // and not the label.
  parked->resolve(1);
  shell.drain();
  EXPECT_TRUE(shell.scripts.empty());
}

TEST_F(ShellTest, WindowOperationsFromAnotherThreadRunOnTheMainThread) {
  // Starts as a failure, so the check at the end passes only if the worker stored a success.
  Result<void> built = fail("not yet");
  std::atomic<bool> done = false;
  std::thread worker([&] {
    built = shell.build_window(labelled("history"));
    done = true;
  });
  // The worker waits for its window to be built on this thread, so joining it before serving the
  // queue would hang.
  shell.serve_until([&] { return done.load(); });
  worker.join();
  EXPECT_TRUE(built);
  EXPECT_EQ(shell.built_on, std::this_thread::get_id());
  EXPECT_TRUE(shell.has_window("history"));
}

TEST_F(ShellTest, ALabelNamesOneWindow) {
  auto again = shell.build_window(labelled("settings"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a window with the label `settings` already exists");
  for (auto op :
       {&Shell::show_window, &Shell::hide_window, &Shell::focus_window, &Shell::close_window}) {
    auto missing = (shell.*op)("history");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "window `history` not found");
  }
}

TEST_F(ShellTest, EventsReachOnlyTheSubscribedPagesUntilUnlistened) {
  ASSERT_TRUE(shell.build_window(labelled("indicator")));
  shell.page_sends("settings",
                   call(1, "plugin:event|listen",
                        {{"event", "audio-level"}, {"target", {{"kind", "Any"}}}, {"handler", 7}}));
  shell.page_sends(
      "indicator",
      call(1, "plugin:event|listen",
           {{"event", "recording-state-changed"}, {"target", {{"kind", "Any"}}}, {"handler", 3}}));
  shell.drain();
  ASSERT_EQ(shell.scripts.size(), 2u);
  // The reply to "listen" is the subscription's id; it comes back in every event record and is
  // what "unlisten" takes.
  auto event_id = decode_reply(shell.scripts[0].text).value;
  ASSERT_TRUE(event_id.is_number_unsigned());

  shell.scripts.clear();
  shell.emit("audio-level", 0.5);
  shell.drain();
  ASSERT_EQ(shell.scripts.size(), 1u);
  EXPECT_EQ(shell.scripts[0].label, "settings");
  static const std::regex shape(R"(^window\.__LARKSCRIB_IPC__\.callback\(7, (".*")\);$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(shell.scripts[0].text, m, shape)) << shell.scripts[0].text;
  // Parsed twice: the script holds a JSON string literal whose text is itself JSON.
  auto record = nlohmann::json::parse(nlohmann::json::parse(m[1].str()).get<std::string>());
  EXPECT_EQ(record, (nlohmann::json{{"event", "audio-level"}, {"id", event_id}, {"payload", 0.5}}));

  shell.page_sends("settings", call(2, "plugin:event|unlisten",
                                    {{"event", "audio-level"}, {"eventId", event_id}}));
  shell.drain();
  // Discards the reply to "unlisten", so that a script found below could only come from the event.
  shell.scripts.clear();
  shell.emit("audio-level", 0.7);
  shell.drain();
  EXPECT_TRUE(shell.scripts.empty());
}

TEST_F(ShellTest, ListenWithoutAnEventNameFails) {
  shell.page_sends("settings", call(5, "plugin:event|listen", {{"handler", 1}}));
  auto reply = only_reply();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "invalid or missing argument `event` for command plugin:event|listen");
}

TEST_F(ShellTest, ClosingEveryWindowNeverEndsTheProgramOnlyExitDoes) {
  ASSERT_TRUE(shell.build_window(labelled("history")));
  shell.page_sends("history", call(1, "plugin:window|close", {{"label", "history"}}));
  shell.user_closes("settings");
  shell.drain();
  EXPECT_TRUE(shell.window_labels().empty());
  EXPECT_FALSE(shell.exit_code);

  shell.exit(3);
  shell.exit(0);
  // `exit_impl` overwrites `exit_code` on each call, so a 3 here shows that `Shell` itself holds
  // on to the first code.
  EXPECT_EQ(shell.exit_code, 3) << "the first code asked for stays";
}

}  // namespace
}  // namespace larkscrib::shell
