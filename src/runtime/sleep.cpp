/*
 * Suspends the calling task on a timer and takes the wait's error as a value, so an abort surfaces
 * from the check after it.
 */
#include "runtime/sleep.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace larkscrib {

Task<> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  co_await throw_if_aborted();
}

}  // namespace larkscrib
