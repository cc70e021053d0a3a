#pragma once
// A main loop without a desktop: a thread of its own plays the main thread and runs posted work
// in order. Tests can hold it busy to show who waits on it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/main_loop.h"

namespace larkscrib::fakes {

class FakeMainLoop final : public platform::MainLoop {
 public:
  FakeMainLoop();
  ~FakeMainLoop() override;  // drops what is still queued

  void post(std::function<void()> work) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }
  // Also waits for the work in flight, unless called from it.
  void close() override;

  // How many items have run so far.
  int ran() const;

 private:
  void serve();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
  bool busy_ = false;
  int ran_ = 0;
  std::thread thread_;
};

}  // namespace larkscrib::fakes
