#include "runtime/runtime.h"

#include <spdlog/spdlog.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <exception>

namespace larkscrib {

struct TaskHandle::Control {
  explicit Control(asio::io_context::executor_type executor) : executor(executor) {}
  asio::io_context::executor_type executor;
  asio::cancellation_signal signal;  // emitted on the runtime thread only
  std::atomic<bool> finished{false};
};

namespace {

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
Task<> run_task(Task<> task, std::shared_ptr<TaskHandle::Control> control) {
  std::exception_ptr error;
  try {
    co_await std::move(task);
  } catch (...) {
    error = std::current_exception();
  }
  control->finished = true;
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

void TaskHandle::abort() const {
  asio::post(control_->executor, [control = control_] {
    if (!control->finished) control->signal.emit(asio::cancellation_type::all);
  });
}

bool TaskHandle::finished() const { return control_->finished; }

Runtime::Runtime(std::size_t blocking_threads)
    : work_(io_.get_executor()), pool_(blocking_threads), thread_([this] { io_.run(); }) {}

Runtime::~Runtime() {
  // The pool goes first: jobs it drops report to tasks whose timers live on io_.
  pool_.stop();
  pool_.join();
  work_.reset();
  io_.stop();
  thread_.join();
}

TaskHandle Runtime::spawn(Task<> task) {
  auto control = std::make_shared<TaskHandle::Control>(io_.get_executor());
  // Started from the runtime thread, so an abort posted after spawn always finds the task set up.
  asio::post(io_, [this, control, task = std::move(task)]() mutable {
    asio::co_spawn(io_, run_task(std::move(task), control),
                   asio::bind_cancellation_slot(control->signal.slot(), asio::detached));
  });
  return TaskHandle(control);
}

}  // namespace larkscrib
