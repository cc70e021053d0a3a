#include "platform/windows/win32_main_loop.h"

#include <spdlog/spdlog.h>
#include <windows.h>

#include <exception>

#include "platform/windows/win32_text.h"

namespace larkscrib::platform::win32 {
namespace {

constexpr UINT kWake = WM_APP + 1;
constexpr const wchar_t* kClassName = L"LarkScribMainLoop";

void register_class(WNDPROC procedure) {
  static const bool registered = [procedure] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kClassName;
    return ::RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

}  // namespace

struct MainLoopWindow {
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != kWake) return ::DefWindowProcW(window, message, wparam, lparam);
    auto* loop = reinterpret_cast<Win32MainLoop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (loop) loop->run_one();
    return 0;
  }
};

Win32MainLoop::Win32MainLoop() : thread_(::GetCurrentThreadId()) {
  register_class(&MainLoopWindow::procedure);
  window_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
  if (!window_) {
    // Nothing could ever run: every post is dropped, and a caller of `call` learns it at once.
    spdlog::error("{}", last_error_text("main loop: no message window"));
    closed_ = true;
    return;
  }
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32MainLoop::~Win32MainLoop() {
  close();
  if (window_) ::DestroyWindow(window_);
}

void Win32MainLoop::post(std::function<void()> work) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    return;  // `work` is destroyed here, outside the lock
  }
  queue_.push_back(std::move(work));
  if (wake_posted_) return;
  wake_posted_ = ::PostMessageW(window_, kWake, 0, 0) != 0;
  if (!wake_posted_) spdlog::error("{}", last_error_text("main loop: cannot wake the thread"));
}

bool Win32MainLoop::on_main_thread() const { return ::GetCurrentThreadId() == thread_; }

// Runs the oldest item. The next wake is posted before the item runs, so a modal loop that the
// item enters goes on serving the queue.
void Win32MainLoop::run_one() {
  std::function<void()> work;
  {
    std::lock_guard lock(mutex_);
    wake_posted_ = false;
    if (queue_.empty() || closed_) return;
    work = std::move(queue_.front());
    queue_.pop_front();
    if (!queue_.empty()) wake_posted_ = ::PostMessageW(window_, kWake, 0, 0) != 0;
  }
  // An exception must not unwind through the system's dispatch.
  try {
    work();
  } catch (const std::exception& e) {
    spdlog::error("main-loop work failed: {}", e.what());
  } catch (...) {
    spdlog::error("main-loop work failed: unknown exception");
  }
}

void Win32MainLoop::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  // Destroyed outside the lock: dropping work may post more (which is dropped in turn).
}

}  // namespace larkscrib::platform::win32
