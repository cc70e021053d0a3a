#include "platform/windows/win32_main_loop.h"

#include <spdlog/spdlog.h>
#include <windows.h>

#include "platform/windows/win32_text.h"
#include "platform/windows/window_class.h"

namespace larkscrib::platform::win32 {
namespace {

constexpr UINT kWake = WM_APP + 1;
constexpr const wchar_t* kClassName = L"LarkScribMainLoop";

}  // namespace

struct MainLoopWindow {
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != kWake) return ::DefWindowProcW(window, message, wparam, lparam);
    auto* loop = reinterpret_cast<Win32MainLoop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (loop) loop->queue_.run_one();
    return 0;
  }
};

Win32MainLoop::Win32MainLoop() : thread_(::GetCurrentThreadId()) {
  register_window_class(kClassName, &MainLoopWindow::procedure);
  window_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
  if (!window_) {
    // Nothing could ever run: every post is dropped, and a caller of `call` learns it at once.
    spdlog::error("{}", last_error_text("main loop: no message window"));
    queue_.close();
    return;
  }
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32MainLoop::~Win32MainLoop() {
  close();
  if (window_) ::DestroyWindow(window_);
}

bool Win32MainLoop::on_main_thread() const { return ::GetCurrentThreadId() == thread_; }

// One message per item, posted before the item runs: a modal loop that the item enters (a tray
// menu, a message box) dispatches it, and so goes on serving the queue.
bool Win32MainLoop::wake() {
  if (::PostMessageW(window_, kWake, 0, 0)) return true;
  spdlog::error("{}", last_error_text("main loop: cannot wake the thread"));
  return false;
}

}  // namespace larkscrib::platform::win32
