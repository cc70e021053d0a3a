#pragma once
// What the Win32 shell needs of the web view that fills a window's client area. A WebView2
// controller is one; the tests give an in-memory one.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/window.h"
#include "common/result.h"

struct HWND__;

namespace larkscrib::shell::win32 {

class WebContent {
 public:
  virtual ~WebContent() = default;
  // The client area's size in physical pixels, on every change.
  virtual void resize(int width, int height) = 0;
  // The window took the keyboard focus: the page takes it.
  virtual void focus() = 0;
  virtual void eval(std::string script) = 0;
};

// Starts the content of a window that the shell has just made: it fills `parent`, loads
// `options.url` with the background that `options.transparent` asks for, and hands each message
// that its page posts on the bridge channel to `on_message`, on the main thread.
using WebContentFactory = std::function<Result<std::unique_ptr<WebContent>>(
    HWND__* parent, const WindowOptions& options,
    std::function<void(std::string_view text)> on_message)>;

}  // namespace larkscrib::shell::win32
