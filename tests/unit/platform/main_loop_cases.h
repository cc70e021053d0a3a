#pragma once
// Behaviour that every main-loop hand-off shares, run against each implementation. A driver
// builds its loop on the test thread, which plays the main thread, and serves the events that
// are ready without waiting:
//
//   struct Driver { MainLoop& loop(); void serve_ready(); };
//
// A driver may also tell whether work waits in the loop (`bool work_waiting()`), so that a test
// can wait for a caller's work to be queued instead of giving it time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/block_on.h"
#include "platform/main_loop.h"
#include "runtime/sleep.h"

namespace larkscrib::platform {

using namespace std::chrono_literals;

template <class Driver>
class MainLoopBehaviour : public ::testing::Test {
 protected:
  // Serves the main loop on the test thread until `done` holds.
  template <class Pred>
  bool serve_until(Pred done) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      driver_.serve_ready();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Until work waits in the loop, without serving it.
  bool wait_for_queued_work() {
    if constexpr (requires { driver_.work_waiting(); }) {
      return fakes::wait_until([&] { return driver_.work_waiting(); });
    } else {
      std::this_thread::sleep_for(50ms);
      return true;
    }
  }

  Driver driver_;
  MainLoop& loop_ = driver_.loop();
  const std::thread::id main_ = std::this_thread::get_id();
};

// What a task saw of its main-thread work.
struct Awaited {
  std::atomic<bool> worked{false};
  std::atomic<bool> resumed{false};
  std::thread::id worked_on, resumed_on;
  int value = 0;
};

inline Task<> await_answer(MainLoop& loop, Awaited& seen) {
  seen.value = co_await run_on_main(loop, [&seen] {
    seen.worked_on = std::this_thread::get_id();
    seen.worked = true;
    return 7;
  });
  seen.resumed_on = std::this_thread::get_id();
  seen.resumed = true;
}

inline Task<> raise_after(std::chrono::milliseconds delay, std::atomic<bool>& flag) {
  co_await sleep_for(delay);
  flag = true;
}

inline Task<> catch_failure(MainLoop& loop, std::promise<std::string>& thrown) {
  try {
    co_await run_on_main(loop, []() -> int { throw std::runtime_error("no display"); });
    thrown.set_value("nothing thrown");
  } catch (const std::runtime_error& e) {
    thrown.set_value(e.what());
  }
}

inline Task<> work_then_step(MainLoop& loop, std::atomic<bool>& worked,
                             std::atomic<bool>& step_after) {
  co_await run_on_main(loop, [&worked] { worked = true; });
  step_after = true;
}

TYPED_TEST_SUITE_P(MainLoopBehaviour);

TYPED_TEST_P(MainLoopBehaviour, TaskAwaitingMainThreadWorkLeavesTheRuntimeFree) {
  Runtime runtime;
  Awaited seen;
  std::atomic<bool> timer_fired{false};
  runtime.spawn(await_answer(this->loop_, seen));
  runtime.spawn(raise_after(10ms, timer_fired));

  // The main loop is not served: the other task's timer still fires, the request waits. Work
  // run on the caller's thread instead would have run before the timer task's first step.
  ASSERT_TRUE(fakes::wait_until([&] { return timer_fired.load(); }));
  EXPECT_FALSE(seen.worked);
  EXPECT_FALSE(seen.resumed);

  ASSERT_TRUE(this->serve_until([&] { return seen.resumed.load(); }));
  EXPECT_EQ(seen.value, 7);
  EXPECT_EQ(seen.worked_on, this->main_);
  EXPECT_NE(seen.resumed_on, this->main_);
}

TYPED_TEST_P(MainLoopBehaviour, WorkFromOtherThreadsRunsOnTheMainThreadInCallOrder) {
  // Nothing serves the loop yet: a caller must not take it over and run the work itself.
  std::vector<std::pair<int, std::thread::id>> ran;
  std::atomic<bool> called{false};
  std::thread other([&] {
    this->loop_.post([&] { ran.emplace_back(1, std::this_thread::get_id()); });
    int answer = this->loop_.call([&] {
      ran.emplace_back(2, std::this_thread::get_id());
      return 42;
    });
    EXPECT_EQ(answer, 42);
    called = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(called);
  ASSERT_TRUE(this->serve_until([&] { return called.load(); }));
  other.join();
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0], std::make_pair(1, this->main_));
  EXPECT_EQ(ran[1], std::make_pair(2, this->main_));
}

TYPED_TEST_P(MainLoopBehaviour, PostOnTheMainThreadWaitsForTheLoopAndKeepsItsOrder) {
  std::vector<int> ran;
  this->loop_.post([&] {
    ran.push_back(1);
    // Posted by running work: after everything queued before it.
    this->loop_.post([&] { ran.push_back(3); });
  });
  this->loop_.post([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty()) << "work ran on the caller's stack";
  ASSERT_TRUE(this->serve_until([&] { return ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector{1, 2, 3}));
}

TYPED_TEST_P(MainLoopBehaviour, CallOnTheMainThreadRunsAtOnceWithoutALoop) {
  EXPECT_TRUE(this->loop_.on_main_thread());
  EXPECT_EQ(this->loop_.call([] { return 5; }), 5);
  bool other_thread_is_main = true;
  std::thread([&] { other_thread_is_main = this->loop_.on_main_thread(); }).join();
  EXPECT_FALSE(other_thread_is_main);
}

TYPED_TEST_P(MainLoopBehaviour, ThrowingWorkDoesNotStopTheLoop) {
  bool after = false;
  this->loop_.post([] { throw std::runtime_error("broken"); });
  this->loop_.post([&] { after = true; });
  ASSERT_TRUE(this->serve_until([&] { return after; }));
}

TYPED_TEST_P(MainLoopBehaviour, ClosedLoopDropsQueuedAndLaterWorkAndReleasesWaitingCallers) {
  auto witness = std::make_shared<int>(0);
  bool ran = false;
  std::promise<std::string> caller_saw;
  std::thread other([&] {
    try {
      this->loop_.call([] { return 1; });
      caller_saw.set_value("ran");
    } catch (const MainLoopClosed& e) {
      caller_saw.set_value(e.what());
    }
  });
  ASSERT_TRUE(this->wait_for_queued_work()) << "the caller's work was not queued";
  this->loop_.post([witness, &ran] { ran = true; });
  this->loop_.close();
  this->loop_.post([witness, &ran] { ran = true; });
  EXPECT_EQ(caller_saw.get_future().get(), "the main loop has ended");
  other.join();
  this->driver_.serve_ready();
  EXPECT_FALSE(ran);
  EXPECT_EQ(witness.use_count(), 1);  // both items were destroyed unrun
}

TYPED_TEST_P(MainLoopBehaviour, TaskSeesTheWorksExceptionAndAnAbortEndsItsWait) {
  Runtime runtime;
  std::promise<std::string> thrown;
  auto failure = thrown.get_future();
  runtime.spawn(catch_failure(this->loop_, thrown));
  ASSERT_TRUE(this->serve_until([&] { return failure.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(failure.get(), "no display");

  std::atomic<bool> worked{false};
  std::atomic<bool> step_after{false};
  // Its first step, which queues the work, runs before an abort sent after the spawn.
  auto handle = runtime.spawn(work_then_step(this->loop_, worked, step_after));
  handle.abort();
  ASSERT_TRUE(fakes::wait_until([&] { return handle.finished(); }));
  ASSERT_TRUE(this->serve_until([&] { return worked.load(); }));
  // The work's value, handed to the runtime before the loop returned, has reached it.
  fakes::block_on(runtime, []() -> Task<> { co_return; }());
  EXPECT_FALSE(step_after);
}

REGISTER_TYPED_TEST_SUITE_P(MainLoopBehaviour, TaskAwaitingMainThreadWorkLeavesTheRuntimeFree,
                            WorkFromOtherThreadsRunsOnTheMainThreadInCallOrder,
                            PostOnTheMainThreadWaitsForTheLoopAndKeepsItsOrder,
                            CallOnTheMainThreadRunsAtOnceWithoutALoop,
                            ThrowingWorkDoesNotStopTheLoop,
                            ClosedLoopDropsQueuedAndLaterWorkAndReleasesWaitingCallers,
                            TaskSeesTheWorksExceptionAndAnAbortEndsItsWait);

}  // namespace larkscrib::platform
