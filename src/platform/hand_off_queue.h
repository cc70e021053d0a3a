#pragma once
// The queue behind each main-loop hand-off: any thread posts, the main thread runs one item per
// wake of its event loop, so the loop's own events interleave with the work.

#include <deque>
#include <functional>
#include <mutex>

namespace larkscrib::platform {

class HandOffQueue {
 public:
  // How the queue reaches its event loop. Both calls are made under the queue's lock, so that a
  // post never slips between the loop going idle and its next wake.
  class Waker {
   public:
    virtual ~Waker() = default;
    // Asks the loop for one more call of `run_one`; false when it cannot.
    virtual bool wake() = 0;
    // Nothing is left to run: the loop may stop calling.
    virtual void rest() = 0;
  };

  explicit HandOffQueue(Waker& waker) : waker_(waker) {}
  HandOffQueue(const HandOffQueue&) = delete;
  HandOffQueue& operator=(const HandOffQueue&) = delete;

  // Any thread. Once closed, `work` is destroyed unrun.
  void post(std::function<void()> work);

  // On the main thread, once per wake: runs the oldest item, having asked for the next wake. False
  // when nothing was left to run and the loop rests.
  bool run_one();

  // Destroys what is queued and whatever is posted later.
  void close();

 private:
  void go_idle();  // under the lock

  Waker& waker_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool awake_ = false;  // a wake was asked for and has not found the queue empty since
  bool closed_ = false;
};

}  // namespace larkscrib::platform
