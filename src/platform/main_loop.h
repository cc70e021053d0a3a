#pragma once
// The one way work reaches the main thread (the thread of the desktop's event loop: windows,
// tray, shortcuts, clipboard). Other threads queue work; runtime tasks await it.

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/runtime.h"
#include "runtime/wake_event.h"

namespace larkscrib::platform {

// Thrown by `MainLoop::call` when the loop was closed before it ran the work.
struct MainLoopClosed : std::runtime_error {
  MainLoopClosed() : std::runtime_error("the main loop has ended") {}
};

class MainLoop {
 public:
  virtual ~MainLoop() = default;

  // Queues `work` for the main thread; queued work runs in call order, never on the caller's
  // stack. Any thread. Once the loop is closed, work is destroyed without running.
  virtual void post(std::function<void()> work) = 0;

  virtual bool on_main_thread() const = 0;

  // Stops running work: what is queued and whatever is posted later is destroyed unrun. Part of
  // shutdown, once the event loop has ended.
  virtual void close() = 0;

  // Runs `work` on the main thread and blocks the caller until it has run; on the main thread it
  // runs at once. For threads that may block (the blocking pool, the main thread itself); never
  // from the runtime thread (a task uses `run_on_main`). Throws MainLoopClosed when the loop
  // ends first.
  template <class F>
  std::invoke_result_t<F&> call(F work);
};

namespace detail {

// Carries the value of main-thread work back to the awaiting task's executor.
template <class T>
class MainLoopWaiter : public std::enable_shared_from_this<MainLoopWaiter<T>> {
 public:
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  explicit MainLoopWaiter(const asio::any_io_executor& executor) : event_(executor) {}

  // On the main thread.
  template <class F>
  void run(F& work) {
    std::variant<std::monostate, Stored, std::exception_ptr> outcome;
    try {
      if constexpr (std::is_void_v<T>) {
        work();
        outcome.template emplace<1>();
      } else {
        outcome.template emplace<1>(work());
      }
    } catch (...) {
      outcome.template emplace<2>(std::current_exception());
    }
    asio::post(event_.executor(),
               [self = this->shared_from_this(), outcome = std::move(outcome)]() mutable {
                 self->outcome_ = std::move(outcome);
                 self->event_.set();
               });
  }

  Task<T> wait() {
    co_await event_.wait();
    // Taken out, so that the main thread, which may drop the waiter last, finds nothing of it
    // (the exception's count is kept by the uninstrumented runtime library).
    auto outcome = std::exchange(outcome_, {});
    if (auto* error = std::get_if<2>(&outcome)) std::rethrow_exception(*error);
    if constexpr (!std::is_void_v<T>) co_return std::move(std::get<1>(outcome));
  }

 private:
  WakeEvent event_;
  std::variant<std::monostate, Stored, std::exception_ptr> outcome_;  // the task's thread only
};

}  // namespace detail

template <class F>
std::invoke_result_t<F&> MainLoop::call(F work) {
  using T = std::invoke_result_t<F&>;
  if (on_main_thread()) return work();
  // Dropped unrun, the task breaks its promise: the caller learns that the loop has ended.
  std::packaged_task<T()> task(std::move(work));
  auto done = task.get_future();
  post([task = std::make_shared<std::packaged_task<T()>>(std::move(task))] { (*task)(); });
  try {
    return done.get();
  } catch (const std::future_error&) {
    throw MainLoopClosed();
  }
}

namespace detail {

template <class T>
Task<T> await_waiter(std::shared_ptr<MainLoopWaiter<T>> waiter) {
  co_return co_await waiter->wait();
}

}  // namespace detail

// `run_on_main` in two halves: `work` is queued on the main thread at once, in call order with
// other posts, and the returned task, awaited later on `executor`, yields its value. For a task
// that must place work ahead of what it posts next without waiting for it first.
template <class F>
Task<std::invoke_result_t<F&>> queue_on_main(MainLoop& loop, const asio::any_io_executor& executor,
                                             F work) {
  using T = std::invoke_result_t<F&>;
  auto waiter = std::make_shared<detail::MainLoopWaiter<T>>(executor);
  loop.post([waiter, work = std::move(work)]() mutable { waiter->run(work); });
  return detail::await_waiter(std::move(waiter));
}

// Runs `work` on the main thread and resumes the awaiting task with its value (or its exception)
// on the task's own thread: the runtime thread goes on with other tasks meanwhile. An aborted task
// ends at this wait; the work still runs and its value is dropped. Work dropped by a closed loop
// never resumes the task, which shutdown aborts.
template <class F>
Task<std::invoke_result_t<F&>> run_on_main(MainLoop& loop, F work) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  Task<std::invoke_result_t<F&>> queued = queue_on_main(loop, executor, std::move(work));
  co_return co_await std::move(queued);
}

}  // namespace larkscrib::platform
