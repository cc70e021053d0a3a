#include "platform/hand_off_queue.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace larkscrib::platform {

void HandOffQueue::post(std::function<void()> work) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    return;  // `work` is destroyed here, outside the lock
  }
  queue_.push_back(std::move(work));
  if (!awake_) awake_ = waker_.wake();
}

bool HandOffQueue::run_one() {
  std::function<void()> work;
  bool awake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || queue_.empty()) {
      go_idle();
      return false;
    }
    work = std::move(queue_.front());
    queue_.pop_front();
    // Asked even when nothing is left: the loop rests only once a wake finds the queue empty, so
    // a post while this item runs needs no wake of its own. After a failed wake, the next post
    // wakes the loop.
    if (!waker_.wake()) go_idle();
    awake = awake_;
  }
  // An exception must not unwind through the event loop's dispatch. Nothing of the queue is
  // touched after the item, which may end the loop and its queue.
  try {
    work();
  } catch (const std::exception& e) {
    spdlog::error("main-loop work failed: {}", e.what());
  } catch (...) {
    spdlog::error("main-loop work failed: unknown exception");
  }
  return awake;
}

void HandOffQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
    go_idle();
  }
  // Destroyed outside the lock: dropping work may post more (which is dropped in turn).
}

void HandOffQueue::go_idle() {
  if (!awake_) return;
  awake_ = false;
  waker_.rest();
}

}  // namespace larkscrib::platform
