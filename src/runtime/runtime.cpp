#include "runtime/runtime.h"

#include <spdlog/spdlog.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <exception>
#include <functional>

namespace larkscrib {

struct TaskHandle::Control {
  explicit Control(asio::io_context::executor_type executor) : executor(executor) {}
  asio::io_context::executor_type executor;
  asio::cancellation_signal signal;  // emitted on the runtime thread only
  std::atomic<bool> finished{false};
};

namespace {

thread_local bool runtime_thread = false;

bool is_abort(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const asio::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// Marks the task finished from inside the coroutine, while its cancellation state still lives,
// so that a later abort finds it ended and leaves the signal alone.
Task<> run_task(Task<> task, std::shared_ptr<TaskHandle::Control> control,
                std::function<void()> ended) {
  std::exception_ptr error;
  try {
    co_await std::move(task);
  } catch (...) {
    error = std::current_exception();
  }
  control->finished = true;
  ended();
  if (error && !is_abort(error)) {
    std::string what = [&] {
      try {
        std::rethrow_exception(error);
      } catch (...) {
        return detail::describe_current_exception();
      }
    }();
    spdlog::error("task ended by an exception: {}", what);
  }
}

}  // namespace

namespace detail {

std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace detail

void emit_abort(const std::shared_ptr<TaskHandle::Control>& control) {
  asio::post(control->executor, [control] {
    if (!control->finished) control->signal.emit(asio::cancellation_type::all);
  });
}

void TaskHandle::abort() const { emit_abort(control_); }

bool TaskHandle::finished() const { return control_->finished; }

Runtime::Runtime(std::size_t blocking_threads)
    : work_(io_.get_executor()), pool_(blocking_threads), thread_([this] {
        runtime_thread = true;
        io_.run();
      }) {}

bool Runtime::on_runtime_thread() { return runtime_thread; }

// A task that outlives the limit is destroyed with the context; the pool's threads are always
// joined before they go.
Runtime::~Runtime() {
  shutdown(std::chrono::seconds(10));
  if (!pool_joined_) pool_.join();
}

TaskHandle Runtime::spawn(Task<> task) {
  auto control = std::make_shared<TaskHandle::Control>(io_.get_executor());
  {
    std::lock_guard lock(tasks_mutex_);
    if (closed_) {
      control->finished = true;
      return TaskHandle(control);  // `task` is dropped unstarted
    }
    tasks_.insert(control);
  }
  // Started from the runtime thread, so an abort posted after spawn always finds the task set up.
  asio::post(io_, [this, control, task = std::move(task)]() mutable {
    asio::co_spawn(io_,
                   run_task(std::move(task), control, [this, control] { task_ended(control); }),
                   asio::bind_cancellation_slot(control->signal.slot(), asio::detached));
  });
  return TaskHandle(control);
}

void Runtime::task_ended(const std::shared_ptr<TaskHandle::Control>& control) {
  std::lock_guard lock(tasks_mutex_);
  tasks_.erase(control);
  if (tasks_.empty()) tasks_ended_.notify_all();
}

bool Runtime::shutdown(std::chrono::milliseconds limit, const std::function<void()>& stop_jobs) {
  std::unique_lock lock(tasks_mutex_);
  if (closed_ && !thread_.joinable()) return pool_joined_;
  closed_ = true;
  // Jobs not yet started are dropped; running ones end when their tasks' aborts stop them.
  pool_.stop();
  for (const auto& control : tasks_) emit_abort(control);
  const bool tasks_done = tasks_ended_.wait_for(lock, limit, [this] { return tasks_.empty(); });
  lock.unlock();
  if (!tasks_done) spdlog::warn("runtime: a task did not end at its abort");

  if (stop_jobs) stop_jobs();
  pool_joined_ = join_pool(limit);
  if (!pool_joined_) spdlog::warn("runtime: a blocking job is still running");

  // The tasks left are destroyed with the context, in whatever wait they are.
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
  return tasks_done && pool_joined_;
}

bool Runtime::idle() {
  {
    std::lock_guard lock(tasks_mutex_);
    if (!tasks_.empty()) return false;
  }
  std::lock_guard lock(activity_->mutex);
  return activity_->outstanding == 0;
}

bool Runtime::join_pool(std::chrono::milliseconds limit) {
  std::unique_lock lock(activity_->mutex);
  if (!activity_->idle.wait_for(lock, limit, [this] { return activity_->running == 0; })) {
    return false;
  }
  lock.unlock();
  pool_.join();
  return true;
}

}  // namespace larkscrib
