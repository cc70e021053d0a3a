// The main-loop hand-off over a GLib context that the test thread serves as the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fakes/block_on.h"
#include "platform/linux/glib_main_loop.h"
#include "runtime/sleep.h"

namespace larkscrib::platform {
namespace {

using namespace std::chrono_literals;
using fakes::wait_until;

// A context of the test's own, so that no other source of the process runs in it.
class MainLoopTest : public ::testing::Test {
 protected:
  MainLoopTest() : context_(g_main_context_new()), loop_(context_) {}
  ~MainLoopTest() override { g_main_context_unref(context_); }

  // Serves the main loop on the test thread until `done` holds.
  template <class Pred>
  bool serve_until(Pred done) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(context_, FALSE);
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  GMainContext* context_;
  GlibMainLoop loop_;
  const std::thread::id main_ = std::this_thread::get_id();
};

// What a task saw of its main-thread work.
struct Awaited {
  std::atomic<bool> resumed{false};
  std::thread::id worked_on, resumed_on;
  int value = 0;
};

Task<> await_answer(MainLoop& loop, Awaited& seen) {
  seen.value = co_await run_on_main(loop, [&seen] {
    seen.worked_on = std::this_thread::get_id();
    return 7;
  });
  seen.resumed_on = std::this_thread::get_id();
  seen.resumed = true;
}

Task<> raise_after(std::chrono::milliseconds delay, std::atomic<bool>& flag) {
  co_await sleep_for(delay);
  flag = true;
}

TEST_F(MainLoopTest, TaskAwaitingMainThreadWorkLeavesTheRuntimeFree) {
  Runtime runtime;
  Awaited seen;
  std::atomic<bool> timer_fired{false};
  runtime.spawn(await_answer(loop_, seen));
  runtime.spawn(raise_after(10ms, timer_fired));

  // The main loop is not served: the other task's timer still fires, the request waits.
  ASSERT_TRUE(wait_until([&] { return timer_fired.load(); }));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(seen.resumed);

  ASSERT_TRUE(serve_until([&] { return seen.resumed.load(); }));
  EXPECT_EQ(seen.value, 7);
  EXPECT_EQ(seen.worked_on, main_);
  EXPECT_NE(seen.resumed_on, main_);
}

TEST_F(MainLoopTest, WorkFromOtherThreadsRunsOnTheMainThreadInCallOrder) {
  // Nothing runs the context yet: a caller must not take it over and run the work itself.
  std::vector<std::pair<int, std::thread::id>> ran;
  std::atomic<bool> called{false};
  std::thread other([&] {
    loop_.post([&] { ran.emplace_back(1, std::this_thread::get_id()); });
    int answer = loop_.call([&] {
      ran.emplace_back(2, std::this_thread::get_id());
      return 42;
    });
    EXPECT_EQ(answer, 42);
    called = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(called);
  ASSERT_TRUE(serve_until([&] { return called.load(); }));
  other.join();
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0], std::make_pair(1, main_));
  EXPECT_EQ(ran[1], std::make_pair(2, main_));
}

TEST_F(MainLoopTest, CallOnTheMainThreadRunsAtOnceWithoutALoop) {
  EXPECT_TRUE(loop_.on_main_thread());
  EXPECT_EQ(loop_.call([] { return 5; }), 5);
}

TEST_F(MainLoopTest, ClosedLoopDropsQueuedAndLaterWorkAndReleasesWaitingCallers) {
  auto witness = std::make_shared<int>(0);
  bool ran = false;
  loop_.post([witness, &ran] { ran = true; });
  std::promise<std::string> caller_saw;
  std::thread other([&] {
    try {
      loop_.call([] { return 1; });
      caller_saw.set_value("ran");
    } catch (const MainLoopClosed& e) {
      caller_saw.set_value(e.what());
    }
  });
  std::this_thread::sleep_for(50ms);
  loop_.close();
  loop_.post([witness, &ran] { ran = true; });
  EXPECT_EQ(caller_saw.get_future().get(), "the main loop has ended");
  other.join();
  g_main_context_iteration(context_, FALSE);
  EXPECT_FALSE(ran);
  EXPECT_EQ(witness.use_count(), 1);  // both items were destroyed unrun
}

Task<> catch_failure(MainLoop& loop, std::promise<std::string>& thrown) {
  try {
    co_await run_on_main(loop, []() -> int { throw std::runtime_error("no display"); });
    thrown.set_value("nothing thrown");
  } catch (const std::runtime_error& e) {
    thrown.set_value(e.what());
  }
}

Task<> work_then_step(MainLoop& loop, std::atomic<bool>& worked, std::atomic<bool>& step_after) {
  co_await run_on_main(loop, [&worked] { worked = true; });
  step_after = true;
}

TEST_F(MainLoopTest, TaskSeesTheWorksExceptionAndAnAbortEndsItsWait) {
  Runtime runtime;
  std::promise<std::string> thrown;
  auto failure = thrown.get_future();
  runtime.spawn(catch_failure(loop_, thrown));
  ASSERT_TRUE(serve_until([&] { return failure.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(failure.get(), "no display");

  std::atomic<bool> worked{false};
  std::atomic<bool> step_after{false};
  auto handle = runtime.spawn(work_then_step(loop_, worked, step_after));
  std::this_thread::sleep_for(20ms);
  handle.abort();
  ASSERT_TRUE(wait_until([&] { return handle.finished(); }));
  ASSERT_TRUE(serve_until([&] { return worked.load(); }));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(step_after);
}

}  // namespace
}  // namespace larkscrib::platform
