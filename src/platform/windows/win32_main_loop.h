#pragma once
// The main-loop hand-off over the Win32 message queue of the thread that runs the event loop.

#include <deque>
#include <functional>
#include <mutex>

#include "platform/main_loop.h"

struct HWND__;

namespace larkscrib::platform::win32 {

// Work waits in a queue of its own; a message-only window of the main thread is woken with
// PostMessage and runs one item per message, so other messages interleave with the work. Work
// also runs inside modal loops (a tray menu, a message box) that the main thread enters, since
// they dispatch the wake messages too.
class Win32MainLoop final : public MainLoop {
 public:
  // Build and destroy it on the thread that runs the message loop: the window is that thread's.
  Win32MainLoop();
  ~Win32MainLoop() override;
  Win32MainLoop(const Win32MainLoop&) = delete;
  Win32MainLoop& operator=(const Win32MainLoop&) = delete;

  void post(std::function<void()> work) override;
  bool on_main_thread() const override;
  void close() override;

 private:
  friend struct MainLoopWindow;
  void run_one();

  unsigned long thread_;
  HWND__* window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool wake_posted_ = false;  // one wake message at a time is in the thread's queue
  bool closed_ = false;
};

}  // namespace larkscrib::platform::win32
