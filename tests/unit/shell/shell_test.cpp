#include "shell/shell.h"

#include <gtest/gtest.h>

#include <deque>
#include <regex>
#include <thread>

namespace larkscrib::shell {
namespace {

// A backend without a display: posted work waits in a queue until `drain`, and every script
// sent to a page is recorded.
class QueueShell : public Shell {
 public:
  struct Script {
    std::string label;
    std::string text;
  };

  void drain() {
    std::unique_lock lock(mutex_);
    while (!queue_.empty()) {
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }
  // Serves the queue until `done` holds, as an event loop would.
  template <class Pred>
  void serve_until(Pred done) {
    while (!done()) {
      drain();
      std::this_thread::yield();
    }
    drain();
  }

  void page_sends(const std::string& label, std::string_view text) {
    receive_page_message(label, text);
  }
  void user_closes(const std::string& label) { window_destroyed(label); }

  std::vector<Script> scripts;
  std::vector<std::string> hidden;
  std::optional<int> exit_code;
  std::thread::id built_on;

 protected:
  bool on_main_thread_impl() const override { return std::this_thread::get_id() == main_; }
  void post_impl(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  Result<void> build_window_impl(const WindowOptions&) override {
    built_on = std::this_thread::get_id();
    return {};
  }
  Result<void> show_window_impl(const std::string& label) override {
    std::erase(hidden, label);
    return {};
  }
  Result<void> hide_window_impl(const std::string& label) override {
    hidden.push_back(label);
    return {};
  }
  Result<void> focus_window_impl(const std::string&) override { return {}; }
  void close_window_impl(const std::string& label) override { window_destroyed(label); }
  Result<std::optional<Monitor>> primary_monitor_impl() override {
    return std::optional<Monitor>{};
  }
  void set_window_icon_impl(int, int, std::span<const std::uint8_t>) override {}
  void eval_script_impl(const std::string& label, std::string script) override {
    scripts.push_back({label, std::move(script)});
  }
  int run_impl() override { return exit_code.value_or(-1); }
  void exit_impl(int code) override { exit_code = code; }

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

// One settled page call as the page would see it, decoded from the reply script.
struct PageReply {
  std::uint64_t id;
  bool ok;
  nlohmann::json value;
};

PageReply decode_reply(const std::string& script) {
  static const std::regex shape(
      R"(^window\.__LARKSCRIB_IPC__\.reply\((\d+), (true|false), (".*")\);$)");
  std::smatch m;
  EXPECT_TRUE(std::regex_match(script, m, shape)) << script;
  if (m.empty()) return {0, false, nullptr};
  auto text = nlohmann::json::parse(m[3].str()).get<std::string>();
  return {std::stoull(m[1].str()), m[2] == "true", nlohmann::json::parse(text)};
}

std::string call(std::uint64_t id, std::string_view cmd,
                 nlohmann::json args = nlohmann::json::object()) {
  return nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

WindowOptions labelled(std::string label) {
  WindowOptions options;
  options.label = std::move(label);
  return options;
}

// A plug-in with one command, "echo", answering its arguments.
class EchoPlugin : public Plugin {
 public:
  std::string_view name() const override { return "echo"; }
  bool handle(std::string_view command, Invoke& call) override {
    if (command != "echo") return false;
    call.resolver.resolve(std::get<nlohmann::json>(call.payload));
    return true;
  }
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.add_plugin(std::make_unique<EchoPlugin>());
    shell.set_command_handler([this](Invoke c) {
      handled.push_back(c.command);
      if (c.command != "greet") return false;
      c.resolver.resolve({{"hello", c.window_label}});
      return true;
    });
    ASSERT_TRUE(shell.build_window(labelled("settings")));
  }

  PageReply only_reply() {
    shell.drain();
    EXPECT_EQ(shell.scripts.size(), 1u);
    if (shell.scripts.empty()) return {0, false, nullptr};
    return decode_reply(shell.scripts.back().text);
  }

  QueueShell shell;
  std::vector<std::string> handled;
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
  };
  shell.set_app_version("0.2.9");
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
  // "plugin:" calls never reach the program's handler.
  EXPECT_EQ(handled, (std::vector<std::string>{"greet", "Greet"}));
}

TEST_F(ShellTest, ReplyTextReachesThePageAsInertAsciiJson) {
  const std::string nasty = "\");alert(1);//\u2028</script>\xF0\x9F\x8E\x99";
  shell.set_command_handler([&](Invoke c) {
    c.resolver.reject(nasty);
    return true;
  });
  shell.page_sends("settings", call(1, "anything"));
  shell.drain();
  ASSERT_EQ(shell.scripts.size(), 1u);
  const auto& script = shell.scripts[0].text;
  EXPECT_TRUE(
      std::all_of(script.begin(), script.end(), [](unsigned char ch) { return ch < 0x80; }));
  auto reply = decode_reply(script);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, nasty);
}

TEST_F(ShellTest, MalformedMessagesAndUnknownWindowsAreIgnored) {
  for (std::string_view text : {"not json", R"({"cmd":"greet"})", R"({"id":-1,"cmd":"greet"})",
                                R"({"id":1,"cmd":5})", R"([1,2])"}) {
    shell.page_sends("settings", text);
  }
  shell.page_sends("history", call(1, "greet"));
  shell.drain();
  EXPECT_TRUE(shell.scripts.empty());
  EXPECT_TRUE(handled.empty());
}

TEST_F(ShellTest, MissingArgumentsArriveAsAnEmptyObject) {
  nlohmann::json seen;
  shell.set_command_handler([&](Invoke c) {
    seen = std::get<nlohmann::json>(c.payload);
    c.resolver.resolve(nullptr);
    return true;
  });
  shell.page_sends("settings", R"({"id":3,"cmd":"get_settings"})");
  EXPECT_EQ(seen, nlohmann::json::object());
}

TEST_F(ShellTest, AnswerFromAnotherThreadIsDeliveredOnTheMainThread) {
  std::optional<InvokeResolver> parked;
  shell.set_command_handler([&](Invoke c) {
    parked = c.resolver;
    return true;
  });
  shell.page_sends("settings", call(9, "slow"));
  std::thread worker([&] { parked->resolve(42); });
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
  parked->resolve(1);
  shell.drain();
  EXPECT_TRUE(shell.scripts.empty());
}

TEST_F(ShellTest, WindowOperationsFromAnotherThreadRunOnTheMainThread) {
  Result<void> built = fail("not yet");
  std::atomic<bool> done = false;
  std::thread worker([&] {
    built = shell.build_window(labelled("history"));
    done = true;
  });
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
  auto record = nlohmann::json::parse(nlohmann::json::parse(m[1].str()).get<std::string>());
  EXPECT_EQ(record, (nlohmann::json{{"event", "audio-level"}, {"id", event_id}, {"payload", 0.5}}));

  shell.page_sends("settings", call(2, "plugin:event|unlisten",
                                    {{"event", "audio-level"}, {"eventId", event_id}}));
  shell.drain();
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

TEST_F(ShellTest, ProgramEndsWhenTheLastExistingWindowIsDestroyed) {
  ASSERT_TRUE(shell.build_window(labelled("indicator")));
  ASSERT_TRUE(shell.hide_window("indicator"));
  shell.user_closes("settings");
  EXPECT_FALSE(shell.exit_code) << "the hidden indicator still exists";

  ASSERT_TRUE(shell.build_window(labelled("history")));
  shell.page_sends("history", call(1, "plugin:window|close", {{"label", "history"}}));
  EXPECT_FALSE(shell.exit_code);

  shell.user_closes("indicator");
  EXPECT_EQ(shell.exit_code, 0);
}

}  // namespace
}  // namespace larkscrib::shell
