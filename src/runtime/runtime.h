#pragma once
// The asynchronous runtime: tasks are C++20 coroutines over asio that run on the runtime's own
// thread and interleave at their waits; blocking work goes to a separate pool of threads.

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>

#include "common/result.h"
#include "runtime/wake_event.h"

namespace larkscrib {

template <class T = void>
using Task = asio::awaitable<T>;

// Refers to a spawned task. Dropping the handle releases it: the task goes on.
class TaskHandle {
 public:
  // Ends the task at the wait it is in, so none of its remaining steps run. Safe from any
  // thread; does nothing once the task has ended.
  void abort() const;
  bool finished() const;

  struct Control;

 private:
  friend class Runtime;
  explicit TaskHandle(std::shared_ptr<Control> control) : control_(std::move(control)) {}
  std::shared_ptr<Control> control_;
};

namespace detail {

// Counts the blocking jobs that are running, so that shutdown can wait for them with a limit,
// and those not yet finished or dropped.
struct PoolActivity {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
  int outstanding = 0;  // queued or running
};

}  // namespace detail

class Runtime {
 public:
  explicit Runtime(std::size_t blocking_threads = 8);
  ~Runtime();  // shuts down, waiting as long as the last job runs
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts the task on the runtime thread. Callable from any thread. After shutdown the task is
  // dropped unstarted and the handle reads finished.
  TaskHandle spawn(Task<> task);

  // Ends the runtime for good: refuses new tasks, drops the blocking jobs not yet started,
  // aborts every running task (each ends at the wait it is in, and blocking jobs that it stops,
  // such as a transfer, end with it), runs `stop_jobs` for the jobs that only the caller can stop
  // (a capture loop ends at its flag), then joins the pool and the runtime thread. Waits at most
  // `limit` for tasks and for jobs each; false when something was still running then (its thread is
  // left alone: the caller ends the process). Not from the runtime or a pool thread.
  bool shutdown(std::chrono::milliseconds limit, const std::function<void()>& stop_jobs = {});

  // Whether nothing is left to happen here: every task has ended and every blocking job has run
  // or been dropped. The end of a detached task shows only here.
  bool idle();

  // Runs `job` on the blocking pool and yields its value, or a failure that describes why the
  // job did not complete (it threw, or the pool shut down before it ran). When the awaiting
  // task is aborted the job runs on and its value is dropped.
  template <class F>
  Task<Result<std::invoke_result_t<F&>>> spawn_blocking(F job);

  asio::io_context::executor_type executor() { return io_.get_executor(); }

  // Whether the caller runs on a runtime's thread, as every task step does. Cheap: for checks
  // of which thread owns what.
  static bool on_runtime_thread();

 private:
  void task_ended(const std::shared_ptr<TaskHandle::Control>& control);
  bool join_pool(std::chrono::milliseconds limit);

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::shared_ptr<detail::PoolActivity> activity_ = std::make_shared<detail::PoolActivity>();
  asio::thread_pool pool_;
  std::thread thread_;

  std::mutex tasks_mutex_;
  std::condition_variable tasks_ended_;
  std::set<std::shared_ptr<TaskHandle::Control>> tasks_;  // started and not yet ended
  bool closed_ = false;
  bool pool_joined_ = false;
};

namespace detail {

// Text of the exception in flight, for failures reported as values.
std::string describe_current_exception();

template <class T>
class BlockingWaiter : public std::enable_shared_from_this<BlockingWaiter<T>> {
 public:
  explicit BlockingWaiter(const asio::any_io_executor& executor) : event_(executor) {}

  // From the pool thread: hands the outcome to the awaiting task's thread.
  void deliver(Result<T> outcome) {
    asio::post(event_.executor(),
               [self = this->shared_from_this(), outcome = std::move(outcome)]() mutable {
                 self->outcome_.emplace(std::move(outcome));
                 self->event_.set();
               });
  }

  Task<Result<T>> wait() {
    co_await event_.wait();
    co_return std::move(*outcome_);
  }

 private:
  WakeEvent event_;
  std::optional<Result<T>> outcome_;  // touched on the awaiting task's thread only
};

// The pool's work item. One that is destroyed without having run reports a cancelled job.
template <class F, class T>
class BlockingJob {
 public:
  BlockingJob(F job, std::shared_ptr<BlockingWaiter<T>> waiter,
              std::shared_ptr<PoolActivity> activity)
      : job_(std::move(job)), waiter_(std::move(waiter)), activity_(std::move(activity)) {
    std::lock_guard lock(activity_->mutex);
    ++activity_->outstanding;
  }
  BlockingJob(BlockingJob&& other) noexcept
      : job_(std::move(other.job_)),
        waiter_(std::move(other.waiter_)),
        activity_(std::move(other.activity_)) {}
  BlockingJob& operator=(BlockingJob&&) = delete;
  ~BlockingJob() {
    if (!waiter_) return;  // it ran, or it was moved
    waiter_->deliver(fail("blocking job was cancelled"));
    std::lock_guard lock(activity_->mutex);
    --activity_->outstanding;
  }

  void operator()() {
    auto waiter = std::move(waiter_);
    {
      std::lock_guard lock(activity_->mutex);
      ++activity_->running;
    }
    auto outcome = run();
    waiter->deliver(std::move(outcome));
    std::lock_guard lock(activity_->mutex);
    --activity_->outstanding;
    if (--activity_->running == 0) activity_->idle.notify_all();
  }

 private:
  Result<T> run() {
    try {
      if constexpr (std::is_void_v<T>) {
        job_();
        return {};
      } else {
        return job_();
      }
    } catch (...) {
      return fail("blocking job threw: " + describe_current_exception());
    }
  }

  F job_;
  std::shared_ptr<BlockingWaiter<T>> waiter_;
  std::shared_ptr<PoolActivity> activity_;
};

}  // namespace detail

template <class F>
Task<Result<std::invoke_result_t<F&>>> Runtime::spawn_blocking(F job) {
  using T = std::invoke_result_t<F&>;
  auto waiter = std::make_shared<detail::BlockingWaiter<T>>(co_await asio::this_coro::executor);
  asio::post(pool_, detail::BlockingJob<F, T>(std::move(job), waiter, activity_));
  co_return co_await waiter->wait();
}

}  // namespace larkscrib
