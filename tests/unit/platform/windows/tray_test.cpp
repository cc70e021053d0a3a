// The notification-area icon under a desktop (Wine's with an X display): the icon as the shell
// knows it, its window's mouse messages and the menu that a right click opens. How the icon,
// its tooltip or a balloon look is the notification area's own and is not observed here.
#include <gtest/gtest.h>

#include "platform/windows/win32_tray.h"
// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "fakes/log_capture.h"
#include "platform/windows/win32_main_loop.h"
#include "platform/windows/win32_text.h"

namespace larkscrib::platform {
namespace {

using namespace std::chrono_literals;

TEST(TrayFields, TextIsCutToTheFieldWithoutSplittingACharacter) {
  const std::string face = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  const struct {
    std::string text;
    std::size_t capacity;
    std::wstring fitted;
  } cases[] = {
      {"Ready", 128, L"Ready"},
      {"abcd", 5, L"abcd"},
      {"abcde", 5, L"abcd"},
      {"abc" + face, 6, L"abc\U0001F600"},
      {"abc" + face, 5, L"abc"},  // the pair would not fit with the NUL: it goes whole
      {"\xE2\x8F\xB3 Transcribing...", 4, L"\u23F3 T"},
      {"", 64, L""},
  };
  for (const auto& [text, capacity, fitted] : cases) {
    EXPECT_EQ(win32::fit_field(text, capacity), fitted) << text << " in " << capacity;
  }
}

TEST(TrayFields, IconKeepsEveryPixelsColourAndAlpha) {
  const TrayImage image{2,
                        2,
                        {239, 68, 68, 255, /**/ 0, 128, 0, 128,  // first row
                         0, 0, 0, 0, /**/ 251, 191, 36, 255}};
  HICON icon = win32::make_icon(image);
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(::GetIconInfo(icon, &info));
  BITMAPINFOHEADER header{sizeof(header), 2, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> bgra(16);
  HDC screen = ::GetDC(nullptr);
  const int rows = ::GetDIBits(screen, info.hbmColor, 0, 2, bgra.data(),
                               reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
  ::DestroyIcon(icon);
  ASSERT_EQ(rows, 2);
  EXPECT_EQ(bgra, (std::vector<std::uint8_t>{68, 68, 239, 255, 0, 128, 0, 128,  //
                                             0, 0, 0, 0, 36, 191, 251, 255}));

  EXPECT_EQ(win32::make_icon(TrayImage{2, 2, std::vector<std::uint8_t>(15)}), nullptr);
  EXPECT_EQ(win32::make_icon(TrayImage{}), nullptr);
}

TrayImage bars() { return TrayImage{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 255)}; }

// What the test saw of the icon's handlers.
struct Seen {
  std::vector<std::string> items;
  std::vector<TrayIconEvent> clicks;
};

class NotificationArea : public ::testing::Test {
 protected:
  TrayIconOptions options(bool menu_on_left_click = false) {
    TrayIconOptions options;
    options.id = "main-tray";
    options.icon = bars();
    options.menu_on_left_click = menu_on_left_click;
    options.menu = TrayMenu{TrayMenuItem::item("status", "\xF0\x9F\x94\xB4 Recording...", false),
                            TrayMenuItem::item("toggle", "Stop Recording"), TrayMenuItem::divider(),
                            TrayMenuItem::item("settings", "Fish & Chips")};
    options.on_menu_event = [this](const std::string& id) { seen_.items.push_back(id); };
    options.on_icon_event = [this](const TrayIconEvent& event) { seen_.clicks.push_back(event); };
    return options;
  }

  void serve_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    do {
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
      std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < end);
  }

  template <class Pred>
  bool serve_until(Pred done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < end) serve_for(5ms);
    return done();
  }

  static HWND icon_window() { return ::FindWindowW(L"LarkScribTrayIcon", L"main-tray"); }

  // Whether the notification area holds the icon: it accepts a change only to an icon it has.
  static bool shown(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = win32::kTrayIconId;
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
  }

  // This process's open popup menu, or null.
  static HWND open_menu() {
    HWND menu = nullptr;
    while ((menu = ::FindWindowExW(nullptr, menu, L"#32768", nullptr))) {
      DWORD process = 0;
      ::GetWindowThreadProcessId(menu, &process);
      if (process == ::GetCurrentProcessId() && ::IsWindowVisible(menu)) return menu;
    }
    return nullptr;
  }

  // Escape, as the user would press it, so that a menu left open fails the test instead of
  // holding it up.
  static void dismiss_if_open() {
    if (HWND menu = open_menu()) ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
  }

  win32::Win32MainLoop loop_;
  std::unique_ptr<win32::Win32Tray> tray_ = win32::make_win32_tray(loop_);
  Seen seen_;
};

TEST_F(NotificationArea, IconStaysShownThroughChangesAndGoesWithTheTray) {
  ASSERT_TRUE(tray_->build(options()).ok());
  HWND window = icon_window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(shown(window));

  const auto again = tray_->build(options());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "tray icon `main-tray` already exists");

  auto icon = tray_->find("main-tray");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(tray_->find("other"), nullptr);
  ASSERT_TRUE(icon->set_tooltip("LarkScrib \xE2\x80\x94 Recording...").ok());
  ASSERT_TRUE(icon->set_icon(bars()).ok());
  serve_for(50ms);
  EXPECT_TRUE(shown(window));

  // A restarted notification area announces itself; the icon comes back.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = win32::kTrayIconId;
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));
  ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(shown(window));

  tray_.reset();
  EXPECT_FALSE(shown(window));
  EXPECT_FALSE(::IsWindow(window));
  ASSERT_TRUE(icon->set_tooltip("late").ok()) << "a change to a removed icon is dropped";
  serve_for(20ms);
}

TEST_F(NotificationArea, LeftClickIsAnEventAndRightClickOpensTheMenuOfTheItems) {
  ASSERT_TRUE(tray_->build(options()).ok());
  HWND window = icon_window();
  ASSERT_NE(window, nullptr);
  ::PostMessageW(window, win32::kTrayIconMessage, win32::kTrayIconId, WM_LBUTTONUP);
  ASSERT_TRUE(serve_until([&] { return !seen_.clicks.empty(); }));
  EXPECT_EQ(seen_.clicks.front().button, TrayIconEvent::Button::Left);
  EXPECT_EQ(seen_.clicks.front().state, TrayIconEvent::ButtonState::Up);
  EXPECT_EQ(open_menu(), nullptr);

  // The menu runs a modal loop on this thread; a thread of its own reads it and chooses.
  struct Shown {
    std::wstring text;
    UINT state;
    UINT command;
  };
  std::vector<Shown> items;
  std::atomic<bool> closed{false};
  std::thread user([&] {
    HWND menu = nullptr;
    for (int i = 0; i < 1000 && !(menu = open_menu()); ++i) std::this_thread::sleep_for(10ms);
    if (!menu) return;
    HMENU handle = reinterpret_cast<HMENU>(::SendMessageW(menu, MN_GETHMENU, 0, 0));
    for (int i = 0; i < ::GetMenuItemCount(handle); ++i) {
      wchar_t text[128] = {};
      ::GetMenuStringW(handle, i, text, 128, MF_BYPOSITION);
      items.push_back({text, ::GetMenuState(handle, i, MF_BYPOSITION) & (MF_GRAYED | MF_SEPARATOR),
                       ::GetMenuItemID(handle, i)});
    }
    // Taking the menu away closes it.
    (void)tray_->find("main-tray")->set_menu(std::nullopt);
    for (int i = 0; i < 300 && open_menu(); ++i) std::this_thread::sleep_for(10ms);
    closed = open_menu() == nullptr;
    dismiss_if_open();
    // What a click on "Stop Recording" and one on the grayed status line would send.
    ::PostMessageW(window, WM_COMMAND, items.size() > 1 ? items[1].command : 0, 0);
    ::PostMessageW(window, WM_COMMAND, items.empty() ? 0 : items[0].command, 0);
  });
  ::PostMessageW(window, win32::kTrayIconMessage, win32::kTrayIconId, WM_RBUTTONUP);
  serve_until([&] { return closed.load() && !seen_.items.empty(); });
  user.join();
  serve_for(50ms);

  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].text, L"\U0001F534 Recording...");
  EXPECT_EQ(items[0].state, UINT(MF_GRAYED));
  EXPECT_EQ(items[1].text, L"Stop Recording");
  EXPECT_EQ(items[1].state, 0u);
  EXPECT_TRUE(items[2].state & MF_SEPARATOR);
  EXPECT_EQ(items[3].text, L"Fish && Chips") << "an ampersand shows as itself";
  EXPECT_TRUE(closed);
  EXPECT_EQ(seen_.items, std::vector<std::string>{"toggle"});
  ASSERT_EQ(seen_.clicks.size(), 2u);
  EXPECT_EQ(seen_.clicks[1].button, TrayIconEvent::Button::Right);
}

TEST_F(NotificationArea, MenuOnLeftClickOpensTheMenuInsteadOfAClick) {
  ASSERT_TRUE(tray_->build(options(true)).ok());
  std::atomic<bool> opened{false};
  std::thread user([&] {
    for (int i = 0; i < 1000 && !opened; ++i) {
      opened = open_menu() != nullptr;
      std::this_thread::sleep_for(10ms);
    }
    (void)tray_->find("main-tray")->set_menu(std::nullopt);
    std::this_thread::sleep_for(3s);
    dismiss_if_open();
  });
  ::PostMessageW(icon_window(), win32::kTrayIconMessage, win32::kTrayIconId, WM_LBUTTONUP);
  serve_until([&] { return opened.load(); });
  user.join();
  serve_for(50ms);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(seen_.clicks.empty());
}

TEST_F(NotificationArea, BalloonNeedsAnIconOfTheTrayAndTheAreaTakesIt) {
  auto notifier = make_notifier();
  const auto without_icon = notifier->show("LarkScrib", "Hello");
  ASSERT_FALSE(without_icon.ok());
  EXPECT_EQ(without_icon.error(), "no notification-area icon to show the notification on");

  ASSERT_TRUE(tray_->build(options()).ok());
  {
    fakes::LogCapture log;
    EXPECT_TRUE(notifier->show("LarkScrib \xE2\x80\x94 Error", std::string(300, 'x')).ok());
    EXPECT_TRUE(notifier->show("LarkScrib", "").ok());
    serve_for(100ms);
    EXPECT_EQ(log.text(), "") << "the notification area refused a balloon";
  }

  tray_.reset();
  const auto without_tray = notifier->show("LarkScrib", "Hello");
  ASSERT_FALSE(without_tray.ok());
  EXPECT_EQ(without_tray.error(), "no notification area: the tray is not set up");
}

}  // namespace
}  // namespace larkscrib::platform
