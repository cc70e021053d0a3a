// The main-loop hand-off over the test thread's Win32 message queue.
#include "platform/windows/win32_main_loop.h"

// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

#include <atomic>
#include <string>
#include <vector>

#include "../main_loop_cases.h"

namespace larkscrib::platform {
namespace {

using namespace std::chrono_literals;

class Win32Driver {
 public:
  MainLoop& loop() { return loop_; }
  void serve_ready() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  }

 private:
  win32::Win32MainLoop loop_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Win32, MainLoopBehaviour, Win32Driver);

// A tray menu or a message box runs a modal loop of its own on the main thread; work queued
// meanwhile must still run, or a thread waiting in `call` (or the menu's own dismissal) would
// wait until the user closes it.
TEST(Win32MainLoop, WorkRunsInsideAModalLoopOfEarlierWork) {
  Win32Driver driver;
  MainLoop& loop = driver.loop();
  std::vector<std::string> ran;
  std::atomic<bool> posted_ran{false};
  loop.post([&] {
    ran.push_back("modal loop entered");
    // As a menu's loop does: waits for messages and dispatches them. The minute only bounds a
    // loop that nothing wakes.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (ran.size() < 3 && std::chrono::steady_clock::now() < deadline) {
      ::MsgWaitForMultipleObjectsEx(0, nullptr, 1000, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      driver.serve_ready();
    }
    ran.push_back("modal loop left");
  });
  // Queued before the modal loop began: nothing but the loop itself wakes it.
  loop.post([&] {
    ran.push_back("posted");
    posted_ran = true;
  });
  std::thread other([&] {
    if (fakes::wait_until([&] { return posted_ran.load(); })) {
      loop.call([&] { ran.push_back("called"); });
    }
  });
  ASSERT_TRUE(fakes::wait_until([&] {
    driver.serve_ready();
    return ran.size() >= 4;
  }));
  other.join();
  EXPECT_EQ(
      ran, (std::vector<std::string>{"modal loop entered", "posted", "called", "modal loop left"}));
}

}  // namespace
}  // namespace larkscrib::platform
