// The Win32 shell under a desktop (Wine's with an X display), with in-memory web content in its
// windows: the windows that the options ask for, the page bridge through the content, and an
// event loop that only `exit` ends.
#include "shell/win32/win32_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace larkscrib::shell::win32 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What the test sees of one window's content, kept after the content is gone.
struct ContentRecord {
  // The native window that the shell made for this content; the tests reach it through `handle`.
  HWND parent = nullptr;
  WindowOptions options;
  // Width and height of each resize in the order received, so the last entry is the current size.
  std::vector<std::pair<int, int>> sizes;
  std::vector<std::string> scripts;
  int focused = 0;
  bool destroyed = false;
  std::function<void(std::string_view)> page;  // posts as the page would
};

class FakeContent final : public WebContent {
 public:
  explicit FakeContent(std::shared_ptr<ContentRecord> record) : record_(std::move(record)) {}
  ~FakeContent() override { record_->destroyed = true; }
  void resize(int width, int height) override { record_->sizes.emplace_back(width, height); }
  void focus() override { ++record_->focused; }
  void eval(std::string script) override { record_->scripts.push_back(std::move(script)); }

 private:
  // Shared with the fixture's `contents_`. Whichever side goes first, the record still exists when
  // the destructor marks it as destroyed.
  std::shared_ptr<ContentRecord> record_;
};

class Win32ShellTest : public ::testing::Test {
 protected:
  Win32ShellTest()
      : shell_(make_win32_shell([this](HWND parent, const WindowOptions& options,
                                       std::function<void(std::string_view)> on_message)
                                    -> Result<std::unique_ptr<WebContent>> {
          // Fails before a record is made, so a window that could not start has no entry in
          // `contents_`.
          if (!content_error_.empty()) return fail(content_error_);
          auto record = std::make_shared<ContentRecord>();
          record->parent = parent;
          record->options = options;
          record->page = std::move(on_message);
          // Building a label again replaces its record, so `content` and `handle` then refer to
          // the newest window.
          contents_[options.label] = record;
          return std::unique_ptr<WebContent>(std::make_unique<FakeContent>(record));
        })) {}

  // Runs `scenario` from the event loop, then ends the loop; returns the loop's exit code.
  int run(std::function<void()> scenario) {
    // Posted before `run` is called, because `run` blocks until `exit`. A failed ASSERT returns
    // only from `scenario`, so `exit` still follows and the test doesn't hang.
    shell_->main_loop().post([this, scenario = std::move(scenario)] {
      scenario();
      shell_->exit(0);
    });
    return shell_->run();
  }

  static WindowOptions window(std::string label) {
    WindowOptions options;
    options.label = std::move(label);
    // The label is read from `options` from here on, since the parameter has been moved from.
    options.url = "index.html#" + options.label;
    options.title = "LarkScrib " + options.label;
    options.width = 400;
    options.height = 300;
    return options;
  }

  // Throws if no content was ever made for the label. Records stay after a window closes, so
  // `handle` can return the handle of a window that is already gone.
  ContentRecord& content(const std::string& label) { return *contents_.at(label); }
  HWND handle(const std::string& label) { return content(label).parent; }

  std::unique_ptr<Shell> shell_;
  std::map<std::string, std::shared_ptr<ContentRecord>> contents_;
  std::string content_error_;
};

// Physical pixels per logical unit, where 96 dpi counts as 1. At 144 dpi the result is 1.5, and a
// window 400 units wide has a client area of 600 pixels.
double scale() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  return dpi / 96.0;
}

TEST_F(Win32ShellTest, WindowsTakeTheFrameSizeAndPlaceTheirOptionsAskFor) {
  WindowOptions settings = window("settings");
  WindowOptions fixed = window("onboarding");
  fixed.resizable = false;
  WindowOptions indicator = window("indicator");
  indicator.decorated = false;
  indicator.resizable = false;
  indicator.transparent = true;
  indicator.always_on_top = true;
  indicator.focused = false;
  indicator.skip_taskbar = true;
  indicator.width = 220;
  indicator.height = 64;
  indicator.position = LogicalPoint{100, 40};
  // Each case names the bits that must be set and those that must be clear; bits in neither mask
  // are not checked.
  const struct {
    WindowOptions options;
    DWORD style_set, style_clear, ex_set, ex_clear;
  } cases[] = {
      {settings, WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX, WS_POPUP, WS_EX_APPWINDOW,
       WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_NOREDIRECTIONBITMAP},
      {fixed, WS_CAPTION | WS_MINIMIZEBOX, WS_THICKFRAME | WS_MAXIMIZEBOX, WS_EX_APPWINDOW,
       WS_EX_NOACTIVATE},
      {indicator, WS_POPUP, WS_CAPTION | WS_THICKFRAME,
       WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_NOREDIRECTIONBITMAP,
       WS_EX_APPWINDOW},
  };
  run([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.options.label);
      ASSERT_TRUE(shell_->build_window(c.options).ok());
      HWND window = handle(c.options.label);
      ASSERT_TRUE(::IsWindow(window));
      const auto style = static_cast<DWORD>(::GetWindowLongW(window, GWL_STYLE));
      const auto ex_style = static_cast<DWORD>(::GetWindowLongW(window, GWL_EXSTYLE));
      // Compared with the whole mask and not just with zero, because a mask holds several bits and
      // `WS_CAPTION` alone is already two. One missing bit fails the check.
      EXPECT_EQ(style & c.style_set, c.style_set);
      EXPECT_EQ(style & c.style_clear, 0u);
      EXPECT_EQ(ex_style & c.ex_set, c.ex_set);
      EXPECT_EQ(ex_style & c.ex_clear, 0u);

      wchar_t title[64] = {};
      ::GetWindowTextW(window, title, 64);
      // Widening the label one `char` at a time is correct only for ASCII, which all labels here
      // are.
      EXPECT_EQ(std::wstring(title),
                L"LarkScrib " + std::wstring(c.options.label.begin(), c.options.label.end()));
      // The content fills the client area, which has the logical size at the screen's scale.
      RECT client;
      ::GetClientRect(window, &client);
      const int width = static_cast<int>(std::lround(c.options.width * scale()));
      const int height = static_cast<int>(std::lround(c.options.height * scale()));
      // A client rectangle starts at 0, 0, so its right and bottom edges are the width and height.
      // For the indicator at a scale of 1.5 that is 330 by 96.
      EXPECT_EQ(client.right, width);
      EXPECT_EQ(client.bottom, height);
      ASSERT_FALSE(content(c.options.label).sizes.empty());
      // Only the last size counts, since the content may be resized more than once while its
      // window is built.
      EXPECT_EQ(content(c.options.label).sizes.back(), std::make_pair(width, height));
      EXPECT_EQ(content(c.options.label).options.url, c.options.url);
    }
    RECT placed;
    ::GetWindowRect(handle("indicator"), &placed);
    // The position is logical too and applies to the outer window: 100, 40 becomes 150, 60 at a
    // scale of 1.5.
    EXPECT_EQ(placed.left, std::lround(100 * scale()));
    EXPECT_EQ(placed.top, std::lround(40 * scale()));

    // A resize reaches the content.
    ::SetWindowPos(handle("settings"), nullptr, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER);
    // 640 by 480 was the outer size, frame included, so the expected size is read back from the
    // client area. `SetWindowPos` delivers the size message before it returns, so the loop need
    // not turn first.
    RECT client;
    ::GetClientRect(handle("settings"), &client);
    EXPECT_EQ(content("settings").sizes.back(),
              std::make_pair(int(client.right), int(client.bottom)));
  });
}

TEST_F(Win32ShellTest, ShowHideAndFocusAndAWindowThatTakesNoFocusLeavesTheForegroundAlone) {
  run([&] {
    ASSERT_TRUE(shell_->build_window(window("settings")).ok());
    HWND settings = handle("settings");
    EXPECT_TRUE(::IsWindowVisible(settings));
    EXPECT_EQ(::GetForegroundWindow(), settings);
    EXPECT_GE(content("settings").focused, 1);

    WindowOptions indicator = window("indicator");
    // Built hidden and without focus, so that showing it later is a step of its own and can be
    // checked against the foreground window.
    indicator.focused = false;
    indicator.visible = false;
    indicator.always_on_top = true;
    ASSERT_TRUE(shell_->build_window(indicator).ok());
    EXPECT_FALSE(::IsWindowVisible(handle("indicator")));
    ASSERT_TRUE(shell_->show_window("indicator").ok());
    EXPECT_TRUE(::IsWindowVisible(handle("indicator")));
    EXPECT_EQ(::GetForegroundWindow(), settings);
    ASSERT_TRUE(shell_->hide_window("indicator").ok());
    EXPECT_FALSE(::IsWindowVisible(handle("indicator")));

    ASSERT_TRUE(shell_->hide_window("settings").ok());
    EXPECT_FALSE(::IsWindowVisible(settings));
    // The content was already focused when the window was built, so only an increase proves that
    // `focus_window` passes the focus on.
    const int focused_before = content("settings").focused;
    // The window is hidden at this point; focusing it must also show it again.
    ASSERT_TRUE(shell_->focus_window("settings").ok());
    EXPECT_TRUE(::IsWindowVisible(settings));
    EXPECT_EQ(::GetForegroundWindow(), settings);
    EXPECT_GT(content("settings").focused, focused_before);

    EXPECT_THAT(shell_->show_window("missing").error(), HasSubstr("window `missing` not found"));
  });
}

TEST_F(Win32ShellTest, PageCallsReachTheCommandHandlerAndTheirRepliesComeBackAsScripts) {
  std::vector<std::string> handled;
  shell_->set_command_handler([&](Invoke call) {
    if (call.command != "greet") return false;
    handled.push_back(std::get<nlohmann::json>(call.payload).dump());
    call.resolver.resolve(nlohmann::json{{"hello", "page"}});
    return true;
  });
  run([&] {
    ASSERT_TRUE(shell_->build_window(window("settings")).ok());
    // Goes through the callback that the shell gave the content, the same way a real page's
    // message would arrive.
    content("settings").page(R"({"id":7,"cmd":"greet","args":{"name":"Zoë"}})");
    content("settings").page("not json at all");
    shell_->eval("settings", "document.title");
    // There is no window with this label, and the call must simply do nothing.
    shell_->eval("missing", "never run");
  });
  EXPECT_THAT(handled, ElementsAre(R"({"name":"Zoë"})"));
  // Exactly two scripts, in order: the reply to call 7 and then the evaluated text. The malformed
  // message produced none. The record is still readable although the loop has ended.
  EXPECT_THAT(content("settings").scripts,
              ElementsAre(reply_script(7, true, R"({"hello":"page"})"), "document.title"));
}

TEST_F(Win32ShellTest, ClosingWindowsLeavesTheEventLoopRunningUntilExit) {
  bool served_after_closing = false;
  std::thread other;
  // Posts directly instead of using the fixture's `run`, which would exit with 0 as soon as the
  // scenario returned. Here the exit has to come from another thread.
  shell_->main_loop().post([&] {
    ASSERT_TRUE(shell_->build_window(window("settings")).ok());
    ASSERT_TRUE(shell_->build_window(window("history")).ok());
    // The user closes one; the program closes the other.
    ::SendMessageW(handle("settings"), WM_CLOSE, 0, 0);
    ASSERT_TRUE(shell_->close_window("history").ok());
    EXPECT_TRUE(shell_->window_labels().empty());
    // These checks must come before "settings" is built again, because the new window replaces the
    // record that holds the old handle and its `destroyed` flag.
    EXPECT_FALSE(::IsWindow(handle("settings")));
    EXPECT_TRUE(content("settings").destroyed);
    EXPECT_TRUE(content("history").destroyed);
    // A label is free again once its window has gone.
    ASSERT_TRUE(shell_->build_window(window("settings")).ok());
    ::SendMessageW(handle("settings"), WM_CLOSE, 0, 0);
    // By now every window is closed. The work posted before `exit` must still be served, which
    // shows the loop survived the closing, and of the two codes the first one, 3, must win.
    other = std::thread([this, &served_after_closing] {
      shell_->main_loop().post([&served_after_closing] { served_after_closing = true; });
      shell_->exit(3);
      shell_->exit(4);
    });
  });
  const int code = shell_->run();
  // The worker uses the shell and the flag on this stack, so it has to finish before the test
  // returns.
  other.join();
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(served_after_closing);
}

TEST_F(Win32ShellTest, ExitBeforeTheLoopRunsEndsItAtOnce) {
  // The code has to be remembered until `run` starts; if it were lost, the loop would have nothing
  // to end it.
  shell_->exit(5);
  EXPECT_EQ(shell_->run(), 5);
}

TEST_F(Win32ShellTest, ContentThatCannotStartFailsTheWindowAndLeavesNoneBehind) {
  content_error_ = "the web view runtime is not installed";
  run([&] {
    const auto built = shell_->build_window(window("settings"));
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "the web view runtime is not installed");
    EXPECT_FALSE(shell_->has_window("settings"));
    // Looks for the native window by class and title, since `has_window` only tells what the shell
    // itself has on record.
    EXPECT_EQ(::FindWindowW(L"LarkScribWindow", L"LarkScrib settings"), nullptr);

    // With the error gone the same label must work, which shows that the failed attempt did not
    // keep it taken.
    content_error_.clear();
    EXPECT_TRUE(shell_->build_window(window("settings")).ok());
  });
}

TEST_F(Win32ShellTest, WindowsCarryTheProgramsIconAndThePrimaryMonitorIsReported) {
  // A 16 by 16 image with four bytes per pixel, 1024 bytes in all, each set to 200.
  const std::vector<std::uint8_t> red(16 * 16 * 4, 200);
  run([&] {
    // One window is built before the icon is set and one after, so the icon must reach windows
    // already open as well as later ones.
    ASSERT_TRUE(shell_->build_window(window("before")).ok());
    shell_->set_window_icon(16, 16, red);
    ASSERT_TRUE(shell_->build_window(window("after")).ok());
    for (const char* label : {"before", "after"}) {
      // `WM_GETICON` answers 0 for a window that was given no icon.
      EXPECT_NE(::SendMessageW(handle(label), WM_GETICON, ICON_BIG, 0), 0) << label;
    }
    const auto monitor = shell_->primary_monitor();
    ASSERT_TRUE(monitor.ok());
    // Two separate checks: the query can succeed and still report that there is no primary
    // monitor.
    ASSERT_TRUE(monitor->has_value());
    // The size is expected in pixels, as the system metrics give it, with the scale reported
    // beside it and not already applied.
    EXPECT_EQ((*monitor)->width, ::GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ((*monitor)->height, ::GetSystemMetrics(SM_CYSCREEN));
    EXPECT_DOUBLE_EQ((*monitor)->scale, scale());
  });
}

}  // namespace
}  // namespace larkscrib::shell::win32
