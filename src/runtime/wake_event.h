#pragma once
// A one-time wake-up for a task, set from its own executor.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

namespace larkscrib {

// Throws asio's operation_aborted when the current task has been aborted, so that the step after
// a wait never runs once an abort has arrived.
asio::awaitable<void> throw_if_aborted();

class WakeEvent {
 public:
  explicit WakeEvent(const asio::any_io_executor& executor);

  // Both only on the executor's thread.
  void set();
  asio::awaitable<void> wait();

  const asio::any_io_executor& executor() const { return executor_; }

 private:
  asio::any_io_executor executor_;
  asio::steady_timer timer_;
};

}  // namespace larkscrib
