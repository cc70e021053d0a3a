#include "runtime/wake_event.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace larkscrib {
namespace {
using Clock = asio::steady_timer::clock_type;
}

asio::awaitable<void> throw_if_aborted() {
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw asio::system_error(asio::error::operation_aborted);
  }
}

// The timer never expires on its own: setting the event moves its expiry to the distant past,
// which wakes a pending wait and lets a later wait pass at once.
WakeEvent::WakeEvent(const asio::any_io_executor& executor)
    : executor_(executor), timer_(executor, Clock::time_point::max()) {}

void WakeEvent::set() { timer_.expires_at(Clock::time_point::min()); }

asio::awaitable<void> WakeEvent::wait() {
  while (timer_.expiry() != Clock::time_point::min()) {
    co_await timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    co_await throw_if_aborted();
  }
}

}  // namespace larkscrib
