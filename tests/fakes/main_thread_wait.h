#pragma once
// Shows who waits on whom: the main thread, busy in an event handler, waits on the runtime while
// the work the handler started needs the main thread too.

#include <chrono>
#include <future>
#include <memory>

#include "fakes/block_on.h"
#include "fakes/fake_main_loop.h"
#include "runtime/runtime.h"
#include "runtime/sleep.h"

namespace larkscrib::fakes {

struct MainThreadWait {
  TaskHandle task;             // what the handler started
  bool reached = false;        // the condition held while the main thread waited
  bool timer_fired = false;    // another task's 10 ms timer fired meanwhile
  bool task_finished = false;  // the started task had ended by then
};

inline Task<> fire_after(std::chrono::milliseconds delay,
                         std::shared_ptr<std::promise<void>> fired) {
  co_await sleep_for(delay);
  fired->set_value();
}

// On the main loop's thread, as an event handler would: `begin()` spawns a task and returns its
// handle; then that thread waits on the runtime, first until `reached()` holds, then for a fresh
// task's 10 ms timer. Main-loop work queued meanwhile runs only afterwards. Each wait gives up
// only after 30 s: on a runtime blocked by the main thread, the two would wait on each other
// for good. Returns once the handler has ended.
template <class Begin, class Reached>
MainThreadWait wait_on_runtime_from_main(platform::MainLoop& loop, Runtime& runtime, Begin begin,
                                         Reached reached) {
  using namespace std::chrono_literals;
  std::promise<MainThreadWait> outcome;
  auto seen = outcome.get_future();
  loop.post([&] {
    MainThreadWait wait{begin()};
    wait.reached = wait_until(reached);
    auto fired = std::make_shared<std::promise<void>>();
    auto fired_in_time = fired->get_future();
    runtime.spawn(fire_after(10ms, fired));
    wait.timer_fired = fired_in_time.wait_for(30s) == std::future_status::ready;
    wait.task_finished = wait.task.finished();
    outcome.set_value(std::move(wait));
  });
  return seen.get();
}

}  // namespace larkscrib::fakes
