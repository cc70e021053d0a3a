#pragma once
// The main-loop hand-off over the Win32 message queue of the thread that runs the event loop.

#include <functional>

#include "platform/hand_off_queue.h"
#include "platform/main_loop.h"

struct HWND__;

namespace larkscrib::platform::win32 {

// Work waits in a queue of its own; a message-only window of the main thread is woken with
// PostMessage and runs one item per message, so other messages interleave with the work. Work
// also runs inside modal loops (a tray menu, a message box) that the main thread enters, since
// they dispatch the wake messages too.
class Win32MainLoop final : public MainLoop, private HandOffQueue::Waker {
 public:
  // Build and destroy it on the thread that runs the message loop: the window is that thread's.
  Win32MainLoop();
  ~Win32MainLoop() override;
  Win32MainLoop(const Win32MainLoop&) = delete;
  Win32MainLoop& operator=(const Win32MainLoop&) = delete;

  void post(std::function<void()> work) override { queue_.post(std::move(work)); }
  bool on_main_thread() const override;
  void close() override { queue_.close(); }

 private:
  friend struct MainLoopWindow;
  bool wake() override;
  void rest() override {}

  unsigned long thread_;
  HWND__* window_ = nullptr;
  HandOffQueue queue_{*this};
};

}  // namespace larkscrib::platform::win32
