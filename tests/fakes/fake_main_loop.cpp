/*
 * Posted work passes through one queue to the loop's own thread, which runs each item with the
 * lock released.
 */
#include "fakes/fake_main_loop.h"

namespace larkscrib::fakes {

// thread_ is the last member, so serve() finds the others already built.
FakeMainLoop::FakeMainLoop() : thread_([this] { serve(); }) {}

FakeMainLoop::~FakeMainLoop() {
  close();
  thread_.join();
}

void FakeMainLoop::post(std::function<void()> work) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    return;
  }
  queue_.push_back(std::move(work));
  wake_.notify_one();
}

void FakeMainLoop::close() {
  // Declared before the lock, so dropped work is destroyed after unlocking.
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(mutex_);
  closed_ = true;
  dropped.swap(queue_);
  wake_.notify_all();
  // Work in flight may still reach the runtime; whoever closes the loop outlives it.
  if (!on_main_thread()) wake_.wait(lock, [this] { return !busy_; });
}

int FakeMainLoop::ran() const {
  std::lock_guard lock(mutex_);
  return ran_;
}

void FakeMainLoop::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    if (closed_) return;
    auto work = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    work();
    // Destroys the captures unlocked and while still busy, so close() waits for them too.
    work = nullptr;
    lock.lock();
    busy_ = false;
    ++ran_;
    wake_.notify_all();
  }
}

}  // namespace larkscrib::fakes
