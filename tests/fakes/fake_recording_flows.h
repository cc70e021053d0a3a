#pragma once
// Recording flows that only note that they ran, for tests of the hotkey handlers.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "hotkey/hotkey.h"
#include "runtime/runtime.h"

namespace larkscrib::fakes {

class FakeRecordingFlows {
 public:
  RecordingActions actions() {
    return {flow("toggle_recording"), flow("ptt_start"), flow("ptt_stop"),
            flow("cancel_recording")};
  }

  // The flows that ran, in order, once every task spawned so far has started.
  std::vector<std::string> ran(App& app) {
    settle(app.runtime());
    std::lock_guard lock(mutex_);
    return names_;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    names_.clear();
  }

 private:
  static Task<> record(FakeRecordingFlows* log, std::string name) {
    std::lock_guard lock(log->mutex_);
    log->names_.push_back(std::move(name));
    co_return;
  }

  std::function<Task<>()> flow(std::string name) {
    return [this, name] { return record(this, name); };
  }

  // The runtime starts tasks in the order they were spawned, on one thread.
  static void settle(Runtime& runtime) {
    auto done = std::make_shared<std::promise<void>>();
    runtime.spawn([](std::shared_ptr<std::promise<void>> done) -> Task<> {
      done->set_value();
      co_return;
    }(done));
    if (done->get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the runtime did not reach the spawned flows";
    }
  }

  std::mutex mutex_;
  std::vector<std::string> names_;
};

}  // namespace larkscrib::fakes
