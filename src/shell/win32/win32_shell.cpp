/*
 * Runs the program's windows on one thread: it creates them, pumps their messages and passes size,
 * focus and scripts to the web content inside. A window's record sits in windows_ under its label,
 * and the HWND carries a pointer to the same record, which is how procedure finds it. The record
 * is stored before CreateWindowExW and normally leaves through forget, reached from WM_NCDESTROY
 * whether the user or the program closed the window. An exit code set before the loop starts makes
 * run_impl return at once.
 */
#include "shell/win32/win32_shell.h"

// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

#include <objbase.h>

#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include "platform/windows/win32_main_loop.h"
#include "platform/windows/win32_text.h"
#include "platform/windows/win32_tray.h"
#include "platform/windows/window_class.h"

namespace larkscrib::shell::win32 {
namespace {

using platform::win32::last_error_text;
using platform::win32::widen;

constexpr const wchar_t* kClassName = L"LarkScribWindow";

// Logical pixels to the screen's physical ones, at the system's scale.
double screen_scale() {
  // 144 dpi gives 1.5; with no screen context the fallback of 96 gives 1.0.
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

// Halves round away from zero: 333 at scale 1.5 is 499.5 and gives 500.
int physical(double logical, double scale) {
  return static_cast<int>(std::lround(logical * scale));
}

DWORD window_style(const WindowOptions& options) {
  DWORD style = options.decorated ? WS_OVERLAPPEDWINDOW : WS_POPUP;
  if (!options.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  return style;
}

DWORD window_ex_style(const WindowOptions& options) {
  DWORD style = options.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  if (options.always_on_top) style |= WS_EX_TOPMOST;
  // Clicks and showing never take the keyboard from the window the user is typing in.
  if (!options.focused) style |= WS_EX_NOACTIVATE;
  // Nothing of the window is drawn but what the web content composes, with its alpha.
  if (options.transparent) style |= WS_EX_NOREDIRECTIONBITMAP;
  return style;
}

}  // namespace

class Win32Shell final : public Shell {
 public:
  explicit Win32Shell(WebContentFactory content) : content_(std::move(content)) {
    // Web views are COM objects of a single-threaded apartment: the main thread's.
    com_ready_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    // The arrow is a shared resource, named by number: no text to widen.
    platform::win32::register_window_class(kClassName, &Win32Shell::procedure,
                                           ::LoadCursorA(nullptr, IDC_ARROW));
  }

  // On the main thread, like every window operation.
  ~Win32Shell() override {
    // Each window's pointer is cleared before DestroyWindow, so WM_NCDESTROY finds no record and
    // cannot call forget on a shell that is being destroyed. The exchanged map lives until the
    // loop ends, so the web contents are released before CoUninitialize.
    for (auto& [label, window] : std::exchange(windows_, {})) {
      ::SetWindowLongPtrW(window->handle, GWLP_USERDATA, 0);
      ::DestroyWindow(window->handle);
    }
    if (icon_) ::DestroyIcon(icon_);
    if (com_ready_) ::CoUninitialize();
  }

  platform::MainLoop& main_loop() override { return main_loop_; }

 protected:
  Result<void> build_window_impl(const WindowOptions& options) override;

  Result<void> show_window_impl(const std::string& label) override {
    const Window& window = *windows_.at(label);
    ::ShowWindow(window.handle, window.takes_focus ? SW_SHOW : SW_SHOWNOACTIVATE);
    return {};
  }

  Result<void> hide_window_impl(const std::string& label) override {
    ::ShowWindow(windows_.at(label)->handle, SW_HIDE);
    return {};
  }

  // Activates the window even when takes_focus is false, unlike show_window_impl. The focus
  // reaches the page through WM_SETFOCUS in procedure.
  Result<void> focus_window_impl(const std::string& label) override {
    HWND handle = windows_.at(label)->handle;
    ::ShowWindow(handle, SW_SHOW);
    ::SetForegroundWindow(handle);
    ::SetFocus(handle);
    return {};
  }

  // DestroyWindow sends WM_NCDESTROY before it returns, so forget has dropped the record by then.
  void close_window_impl(const std::string& label) override {
    ::DestroyWindow(windows_.at(label)->handle);
  }

  Result<std::optional<Monitor>> primary_monitor_impl() override {
    HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!monitor || !::GetMonitorInfoW(monitor, &info)) return std::optional<Monitor>{};
    return std::optional<Monitor>{Monitor{info.rcMonitor.right - info.rcMonitor.left,
                                          info.rcMonitor.bottom - info.rcMonitor.top,
                                          screen_scale()}};
  }

  void set_window_icon_impl(int width, int height, std::span<const std::uint8_t> rgba) override {
    HICON icon = platform::win32::make_icon(
        platform::TrayImage{width, height, std::vector<std::uint8_t>(rgba.begin(), rgba.end())});
    if (!icon) return;
    // Windows go on using the handle they were given, so they get the new icon before the old one
    // is destroyed.
    for (const auto& [label, window] : windows_) apply_icon(window->handle, icon);
    if (icon_) ::DestroyIcon(icon_);
    icon_ = icon;
  }

  // A script for a window that has gone, or whose content has not started, is dropped.
  void eval_script_impl(const std::string& label, std::string script) override {
    auto window = windows_.find(label);
    if (window != windows_.end() && window->second->content) {
      window->second->content->eval(std::move(script));
    }
  }

  int run_impl() override {
    if (exit_code_) return *exit_code_;
    running_ = true;
    MSG message;
    // Ends at WM_QUIT, which gives 0, and at a failure, which gives -1.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    running_ = false;
    return exit_code_.value_or(static_cast<int>(message.wParam));
  }

  void exit_impl(int code) override {
    if (exit_code_) return;
    exit_code_ = code;
    // Posted only to a running loop: a stray quit message would end the next modal loop.
    if (running_) ::PostQuitMessage(code);
  }

 private:
  // The HWND holds this record's address, so it must not move: the map owns it through a
  // unique_ptr.
  struct Window {
    Win32Shell* shell;
    std::string label;
    bool takes_focus;
    HWND handle = nullptr;
    std::unique_ptr<WebContent> content;  // none until the content has started
  };

  static void apply_icon(HWND handle, HICON icon) {
    ::SendMessageW(handle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    ::SendMessageW(handle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }

  static LRESULT CALLBACK procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
    // Brings the record, passed as CreateWindowExW's last argument. Messages sent before this one,
    // or after WM_NCDESTROY has cleared the pointer, find null and get the default handling.
    if (message == WM_NCCREATE) {
      auto* window = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      window->handle = handle;
      ::SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    }
    auto* window = reinterpret_cast<Window*>(::GetWindowLongPtrW(handle, GWLP_USERDATA));
    if (!window) return ::DefWindowProcW(handle, message, wparam, lparam);
    switch (message) {
      case WM_SIZE:
        // Sizes sent during CreateWindowExW come before the content exists; build_window_impl
        // makes up for them.
        if (window->content) window->content->resize(LOWORD(lparam), HIWORD(lparam));
        return 0;
      case WM_SETFOCUS:
        if (window->content) window->content->focus();
        return 0;
      case WM_MOUSEACTIVATE:
        if (!window->takes_focus) return MA_NOACTIVATE;
        break;
      case WM_ERASEBKGND:
        return 1;  // the content covers the whole client area
      case WM_NCDESTROY: {
        ::SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
        // By value: forgetting the window frees the label.
        std::string label = window->label;
        // This call frees window; after it only handle may be used.
        window->shell->forget(label);
        break;
      }
      default:
        break;
    }
    return ::DefWindowProcW(handle, message, wparam, lparam);
  }

  // The window has gone (closed by the user, the program or the shell's end). Closing windows
  // never ends the event loop.
  void forget(const std::string& label) {
    auto window = windows_.find(label);
    if (window == windows_.end()) return;
    // Taken out of the map before the content is torn down, so a call that re-enters meanwhile
    // finds no such window. window_destroyed runs last, with the record already gone.
    auto gone = std::move(window->second);
    windows_.erase(window);
    gone->content.reset();
    window_destroyed(label);
  }

  WebContentFactory content_;
  platform::win32::Win32MainLoop main_loop_;  // built on the main thread, with the shell
  std::map<std::string, std::unique_ptr<Window>> windows_;
  HICON icon_ = nullptr;
  std::optional<int> exit_code_;
  bool running_ = false;
  // Also true when COM was already set up on this thread in the same mode, since that call needs
  // its CoUninitialize too.
  bool com_ready_ = false;
};

Result<void> Win32Shell::build_window_impl(const WindowOptions& options) {
  const double scale = screen_scale();
  const DWORD style = window_style(options);
  const DWORD ex_style = window_ex_style(options);
  // The options give the client area, and the frame is added around it: 800 by 600 at scale 1.5
  // asks for 1200 by 900 inside the frame. The left and top edges can turn negative, hence the
  // differences passed below.
  RECT outer{0, 0, physical(options.width, scale), physical(options.height, scale)};
  ::AdjustWindowRectEx(&outer, style, FALSE, ex_style);
  const int x = options.position ? physical(options.position->x, scale) : CW_USEDEFAULT;
  const int y = options.position ? physical(options.position->y, scale) : CW_USEDEFAULT;

  auto window =
      std::make_unique<Window>(Window{this, options.label, options.focused, nullptr, nullptr});
  Window* raw = window.get();
  // Stored before creation because procedure uses the record during CreateWindowExW. The label
  // must be free: replacing a record would leave an open window pointing at freed memory.
  windows_[options.label] = std::move(window);
  HWND handle = ::CreateWindowExW(ex_style, kClassName, widen(options.title).c_str(), style, x, y,
                                  outer.right - outer.left, outer.bottom - outer.top, nullptr,
                                  nullptr, ::GetModuleHandleW(nullptr), raw);
  if (!handle) {
    windows_.erase(options.label);
    return fail(last_error_text("cannot create the window"));
  }
  if (icon_) apply_icon(handle, icon_);

  auto content = content_(handle, options, [this, label = options.label](std::string_view text) {
    receive_page_message(label, text);
  });
  // DestroyWindow removes the record through forget, so no erase is needed here and raw must not
  // be used afterwards.
  if (!content) {
    ::DestroyWindow(handle);
    return fail(content.error());
  }
  raw->content = std::move(*content);
  RECT client;
  ::GetClientRect(handle, &client);
  raw->content->resize(client.right, client.bottom);

  // The styles leave out WS_VISIBLE, so the window stays hidden until its content is attached and
  // sized.
  if (options.visible) {
    ::ShowWindow(handle, options.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
    if (options.focused) ::SetForegroundWindow(handle);
  }
  return {};
}

std::unique_ptr<Shell> make_win32_shell(WebContentFactory content) {
  return std::make_unique<Win32Shell>(std::move(content));
}

}  // namespace larkscrib::shell::win32
