#pragma once
// The shell over a backend without a display, for tests of what pages see of it.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace larkscrib::shell::shell_testing {

// A main loop that the test serves by hand: posted work waits until `drain`.
class QueueLoop : public platform::MainLoop {
 public:
  void post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  void close() override {}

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

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

// A backend without a display: every script sent to a page is recorded.
class QueueShell : public Shell {
 public:
  struct Script {
    std::string label;
    std::string text;
  };

  void drain() { loop_.drain(); }
  platform::MainLoop& main_loop() override { return loop_; }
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
  QueueLoop loop_;
};

// One settled page call as the page would see it, decoded from the reply script.
struct PageReply {
  std::uint64_t id;
  bool ok;
  nlohmann::json value;
};

inline PageReply decode_reply(const std::string& script) {
  static const std::regex shape(
      R"(^window\.__LARKSCRIB_IPC__\.reply\((\d+), (true|false), (".*")\);$)");
  std::smatch m;
  EXPECT_TRUE(std::regex_match(script, m, shape)) << script;
  if (m.empty()) return {0, false, nullptr};
  auto text = nlohmann::json::parse(m[3].str()).get<std::string>();
  return {std::stoull(m[1].str()), m[2] == "true", nlohmann::json::parse(text)};
}

inline std::string call(std::uint64_t id, std::string_view cmd,
                        nlohmann::json args = nlohmann::json::object()) {
  return nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

}  // namespace larkscrib::shell::shell_testing
