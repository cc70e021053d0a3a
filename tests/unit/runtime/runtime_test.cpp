#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>

#include "fakes/block_on.h"
#include "runtime/oneshot.h"
#include "runtime/sleep.h"

namespace larkscrib {
namespace {

using namespace std::chrono_literals;
using fakes::block_on;
using fakes::wait_until;

// The steps a task got through.
struct Steps {
  std::atomic<bool> before{false};
  std::atomic<bool> after{false};
};

Task<> sleep_between(Steps& steps) {
  steps.before = true;
  co_await sleep_for(1h);
  steps.after = true;
}

TEST(TaskAbort, EndsASleepingTaskBeforeItsNextStep) {
  Runtime runtime;
  Steps steps;
  TaskHandle task = runtime.spawn(sleep_between(steps));
  ASSERT_TRUE(wait_until([&] { return steps.before.load(); }));

  task.abort();

  ASSERT_TRUE(wait_until([&] { return task.finished(); }));
  EXPECT_FALSE(steps.after);
}

TEST(TaskAbort, LeavesABlockingJobRunningAndDropsItsResult) {
  Runtime runtime;
  std::atomic<bool> release{false};
  std::atomic<bool> job_done{false};
  Steps steps;
  auto blocking = [&]() -> Task<> {
    steps.before = true;
    auto result = co_await runtime.spawn_blocking([&] {
      while (!release) std::this_thread::sleep_for(1ms);
      job_done = true;
      return 7;
    });
    steps.after = true;
    (void)result;
  };
  TaskHandle task = runtime.spawn(blocking());
  ASSERT_TRUE(wait_until([&] { return steps.before.load(); }));

  task.abort();
  ASSERT_TRUE(wait_until([&] { return task.finished(); }));
  release = true;

  // The job has handed its result to the runtime, and the runtime has dealt with it: the task
  // stays ended.
  ASSERT_TRUE(wait_until([&] { return runtime.idle(); }));
  EXPECT_TRUE(job_done);
  block_on(runtime, []() -> Task<> { co_return; }());
  EXPECT_FALSE(steps.after);
}

TEST(TaskAbort, IsHarmlessFromOtherThreadsAndAfterTheTaskEnded) {
  Runtime runtime;
  Steps steps;
  TaskHandle task = runtime.spawn(sleep_between(steps));
  std::vector<std::thread> aborters;
  for (int i = 0; i < 4; ++i) aborters.emplace_back([task] { task.abort(); });
  for (auto& thread : aborters) thread.join();
  ASSERT_TRUE(wait_until([&] { return task.finished(); }));
  task.abort();
  EXPECT_FALSE(steps.after);
}

TEST(TaskAbort, AnUnabortedTaskRunsToItsEnd) {
  Runtime runtime;
  std::atomic<bool> ended{false};
  auto short_sleep = [&]() -> Task<> {
    co_await sleep_for(1ms);
    ended = true;
  };
  TaskHandle task = runtime.spawn(short_sleep());
  ASSERT_TRUE(wait_until([&] { return task.finished(); }));
  EXPECT_TRUE(ended);
}

TEST(SpawnBlocking, YieldsTheJobsValue) {
  Runtime runtime;
  auto on_pool = [&]() -> Task<std::pair<int, bool>> {
    auto caller = std::this_thread::get_id();
    auto result = co_await runtime.spawn_blocking([&] { return 6 * 7; });
    auto job_thread = co_await runtime.spawn_blocking([] { return std::this_thread::get_id(); });
    co_return std::pair{result.value(), job_thread.value() != caller};
  };
  auto [value, elsewhere] = block_on(runtime, on_pool()).value();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(elsewhere);
}

TEST(SpawnBlocking, AThrowingJobIsAFailureThatDescribesIt) {
  struct Case {
    std::function<void()> job;
    std::string description;
  };
  const std::vector<Case> cases = {
      {[] { throw std::runtime_error("device vanished"); }, "blocking job threw: device vanished"},
      {[] { throw 5; }, "blocking job threw: unknown exception"},
  };
  Runtime runtime;
  for (const auto& c : cases) {
    auto outcome = block_on(runtime, runtime.spawn_blocking(c.job));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error(), c.description);
  }
}

TEST(SpawnBlocking, AJobDroppedUnrunIsACancelledFailure) {
  Runtime runtime;
  auto dropped = [&]() -> Task<Result<int>> {
    auto waiter = std::make_shared<detail::BlockingWaiter<int>>(co_await asio::this_coro::executor);
    {
      detail::BlockingJob job([] { return 1; }, waiter, std::make_shared<detail::PoolActivity>());
    }  // as a stopping pool drops it
    co_return co_await waiter->wait();
  };
  auto outcome = block_on(runtime, dropped());
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error(), "blocking job was cancelled");
}

// A task whose blocking job runs until the task stops it, as a network transfer does: the stop
// is requested when the task's frame unwinds.
struct StoppableJob {
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> step_after{false};

  Task<> run(Runtime& runtime) {
    struct StopOnExit {
      std::atomic<bool>& stop;
      ~StopOnExit() { stop = true; }
    } stop_on_exit{stop};
    (void)co_await runtime.spawn_blocking([this] {
      started = true;
      while (!stop) std::this_thread::sleep_for(1ms);
      ended = true;
    });
    step_after = true;
  }
};

Task<> await_job(Runtime& runtime, std::function<void()> job) {
  (void)co_await runtime.spawn_blocking(std::move(job));
}

Task<> raise(std::atomic<bool>& flag) {
  flag = true;
  co_return;
}

TEST(RuntimeShutdown, AbortsTasksEndsTheirJobsAndRefusesNewTasks) {
  Runtime runtime(1);
  Steps sleeper;
  StoppableJob transfer;
  runtime.spawn(sleep_between(sleeper));
  runtime.spawn(transfer.run(runtime));
  ASSERT_TRUE(wait_until([&] { return sleeper.before && transfer.started; }));
  // The only pool thread is busy: this job is still queued when the pool stops.
  std::atomic<bool> queued_ran{false};
  runtime.spawn(await_job(runtime, [&] { queued_ran = true; }));

  EXPECT_TRUE(runtime.shutdown(std::chrono::seconds(30)));

  EXPECT_TRUE(transfer.ended);
  EXPECT_FALSE(transfer.step_after);
  EXPECT_FALSE(sleeper.after);
  EXPECT_FALSE(queued_ran);
  std::atomic<bool> late_ran{false};
  auto late = runtime.spawn(raise(late_ran));
  EXPECT_TRUE(late.finished());
  EXPECT_FALSE(late_ran);
}

TEST(RuntimeShutdown, GivesUpOnAJobThatDoesNotEndWithinTheLimit) {
  std::atomic<bool> release{false};
  std::atomic<bool> job_started{false};
  {
    Runtime runtime;
    runtime.spawn(await_job(runtime, [&] {
      job_started = true;
      while (!release) std::this_thread::sleep_for(1ms);
    }));
    ASSERT_TRUE(wait_until([&] { return job_started.load(); }));
    EXPECT_FALSE(runtime.shutdown(std::chrono::milliseconds(100)));
    release = true;  // the destructor joins the pool once the job ends
  }
}

TEST(RuntimeIdle, WaitsForEveryTaskAndEveryJobQueuedOrRunning) {
  Runtime runtime(1);
  EXPECT_TRUE(runtime.idle());
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  std::atomic<bool> queued_ran{false};
  TaskHandle busy = runtime.spawn(await_job(runtime, [&] {
    started = true;
    while (!release) std::this_thread::sleep_for(1ms);
  }));
  EXPECT_FALSE(runtime.idle());
  ASSERT_TRUE(wait_until([&] { return started.load(); }));
  // Its job waits behind the other in the pool's queue; both tasks end at their aborts.
  TaskHandle queued = runtime.spawn(await_job(runtime, [&] { queued_ran = true; }));
  queued.abort();
  busy.abort();
  ASSERT_TRUE(wait_until([&] { return busy.finished() && queued.finished(); }));
  EXPECT_FALSE(runtime.idle()) << "one job runs, another waits for the pool";

  release = true;
  ASSERT_TRUE(wait_until([&] { return runtime.idle(); }));
  EXPECT_TRUE(queued_ran);
}

// A job that only its caller can stop (a capture loop at its flag): the caller's stop runs once
// the job's task is aborted, so the task cannot take the job's value, and before the wait.
TEST(RuntimeShutdown, StopsTheCallersJobsAfterTheAbortsAndBeforeWaiting) {
  Runtime runtime;
  std::atomic<bool> flag{false}, job_started{false}, step_after{false}, task_gone{false};
  runtime.spawn([](Runtime& runtime, std::atomic<bool>& flag, std::atomic<bool>& job_started,
                   std::atomic<bool>& step_after, std::atomic<bool>& task_gone) -> Task<> {
    struct OnExit {
      std::atomic<bool>& gone;
      ~OnExit() { gone = true; }
    } on_exit{task_gone};
    (void)co_await runtime.spawn_blocking([&] {
      job_started = true;
      while (!flag) std::this_thread::sleep_for(1ms);
    });
    step_after = true;
  }(runtime, flag, job_started, step_after, task_gone));
  ASSERT_TRUE(wait_until([&] { return job_started.load(); }));

  bool aborted_first = false;
  // A limit far beyond the test's time: without the stop, the job would hold the wait to it.
  EXPECT_TRUE(runtime.shutdown(std::chrono::hours(1), [&] {
    aborted_first = task_gone.load();
    flag = true;
  }));
  EXPECT_TRUE(aborted_first);
  EXPECT_FALSE(step_after);
}

// A receiver woken while its sender is idle would read the signal as not sent: the sent case
// shows that it waits.
TEST(Oneshot, ReceiverWakesOnSendOrOnADroppedSender) {
  Runtime runtime;
  for (bool send : {true, false}) {
    auto [sender, receiver] = make_oneshot();
    std::atomic<bool> waiting{false};
    auto wait = [&waiting](OneshotReceiver receiver) -> Task<bool> {
      waiting = true;
      co_return co_await receiver.wait();
    };
    auto promise = std::make_shared<std::promise<bool>>();
    auto woke = promise->get_future();
    runtime.spawn([](Task<bool> wait, std::shared_ptr<std::promise<bool>> promise) -> Task<> {
      promise->set_value(co_await std::move(wait));
    }(wait(std::move(receiver)), promise));
    ASSERT_TRUE(wait_until([&] { return waiting.load(); }));
    block_on(runtime, []() -> Task<> { co_return; }());  // the wait has begun
    EXPECT_EQ(woke.wait_for(0s), std::future_status::timeout) << "woke with the sender idle";

    if (send) {
      EXPECT_TRUE(std::move(sender).send());
    } else {
      OneshotSender dropped = std::move(sender);
    }

    ASSERT_EQ(woke.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(woke.get(), send);
  }
}

TEST(Oneshot, ASignalSentBeforeTheWaitIsNotLost) {
  Runtime runtime;
  auto [sender, receiver] = make_oneshot();
  std::move(sender).send();
  EXPECT_EQ(block_on(runtime, receiver.wait()), true);
}

TEST(Oneshot, SendingToAGoneReceiverReportsIt) {
  auto [sender, receiver] = make_oneshot();
  { OneshotReceiver gone = std::move(receiver); }
  EXPECT_FALSE(std::move(sender).send());
}

TEST(Oneshot, AnAbortedWaitLeavesTheSenderSafeToDrop) {
  Runtime runtime;
  auto [sender, receiver] = make_oneshot();
  Steps steps;
  auto waiting = [&](OneshotReceiver receiver) -> Task<> {
    steps.before = true;
    co_await receiver.wait();
    steps.after = true;
  };
  TaskHandle task = runtime.spawn(waiting(std::move(receiver)));
  ASSERT_TRUE(wait_until([&] { return steps.before.load(); }));
  task.abort();
  ASSERT_TRUE(wait_until([&] { return task.finished(); }));
  { OneshotSender dropped = std::move(sender); }
  // Whatever the drop handed to the runtime has run by the end of a task spawned after it.
  block_on(runtime, []() -> Task<> { co_return; }());
  EXPECT_FALSE(steps.after);
}

}  // namespace
}  // namespace larkscrib
