#pragma once
// Test helpers that wait on the runtime from the test's own thread.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "runtime/runtime.h"

namespace larkscrib::fakes {

// Runs the task on the runtime and returns its value; fails the test (and returns nullopt) when
// it does not end within the limit.
template <class T>
std::optional<T> block_on(Runtime& runtime, Task<T> task,
                          std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  runtime.spawn([](Task<T> task, std::shared_ptr<std::promise<T>> promise) -> Task<> {
    promise->set_value(co_await std::move(task));
  }(std::move(task), promise));
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "task did not end in time";
    return std::nullopt;
  }
  return future.get();
}

// The same for a task without value: true when it ended in time.
inline bool block_on(Runtime& runtime, Task<> task,
                     std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto with_value = [](Task<> task) -> Task<bool> {
    co_await std::move(task);
    co_return true;
  };
  return block_on(runtime, with_value(std::move(task)), limit).has_value();
}

// Waits until the condition holds; fails the test when it does not within the limit.
template <class Condition>
bool wait_until(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "condition not reached in time";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace larkscrib::fakes
