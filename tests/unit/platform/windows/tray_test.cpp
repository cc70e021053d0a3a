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
#include <memory>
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
  // The notification area is the desktop process's (Wine's explorer). A process's first window
  // starts that process but waits for it only ten seconds, which a loaded machine outlasts; the
  // icon is added only once the area exists, as it always does on Windows.
  void SetUp() override {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!::FindWindowW(L"Shell_TrayWnd", nullptr)) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "no notification area within a minute";
      std::this_thread::sleep_for(10ms);
    }
  }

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

  // Dispatches the thread's messages as they come until `done` holds. The minute is only a
  // bound for a broken build: under load Wine takes seconds.
  template <class Pred>
  bool serve_until(Pred done) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      ::MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
  }

  // Serves the loop until the work queued on it so far has run: it runs in call order.
  void drain() {
    auto reached = std::make_shared<std::atomic<bool>>(false);
    loop_.post([reached] { *reached = true; });
    ASSERT_TRUE(serve_until([&] { return reached->load(); }));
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

  // Waits, on a thread other than the menu's, until this process has a popup menu open (or
  // none); there is no event to wait on. The minute only bounds a menu that never comes or goes.
  static bool wait_for_menu(bool open) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while ((open_menu() != nullptr) != open) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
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
  drain();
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
  drain();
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
    if (!wait_for_menu(true)) return;
    HWND menu = open_menu();
    HMENU handle = reinterpret_cast<HMENU>(::SendMessageW(menu, MN_GETHMENU, 0, 0));
    for (int i = 0; i < ::GetMenuItemCount(handle); ++i) {
      wchar_t text[128] = {};
      ::GetMenuStringW(handle, i, text, 128, MF_BYPOSITION);
      items.push_back({text, ::GetMenuState(handle, i, MF_BYPOSITION) & (MF_GRAYED | MF_SEPARATOR),
                       ::GetMenuItemID(handle, i)});
    }
    // Taking the menu away closes it.
    (void)tray_->find("main-tray")->set_menu(std::nullopt);
    closed = wait_for_menu(false);
    dismiss_if_open();
    // What a click on "Stop Recording", one on the grayed status line, then one on "Fish &
    // Chips" would send: the last comes after the grayed one is handled.
    for (std::size_t i : {1, 0, 3}) {
      ::PostMessageW(window, WM_COMMAND, i < items.size() ? items[i].command : 0, 0);
    }
  });
  ::PostMessageW(window, win32::kTrayIconMessage, win32::kTrayIconId, WM_RBUTTONUP);
  serve_until([&] { return closed.load() && seen_.items.size() >= 2; });
  user.join();

  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].text, L"\U0001F534 Recording...");
  EXPECT_EQ(items[0].state, UINT(MF_GRAYED));
  EXPECT_EQ(items[1].text, L"Stop Recording");
  EXPECT_EQ(items[1].state, 0u);
  EXPECT_TRUE(items[2].state & MF_SEPARATOR);
  EXPECT_EQ(items[3].text, L"Fish && Chips") << "an ampersand shows as itself";
  EXPECT_TRUE(closed);
  EXPECT_EQ(seen_.items, (std::vector<std::string>{"toggle", "settings"}));
  ASSERT_EQ(seen_.clicks.size(), 2u);
  EXPECT_EQ(seen_.clicks[1].button, TrayIconEvent::Button::Right);
}

TEST_F(NotificationArea, MenuOnLeftClickOpensTheMenuInsteadOfAClick) {
  ASSERT_TRUE(tray_->build(options(true)).ok());
  std::atomic<bool> opened{false};
  std::atomic<bool> closed{false};
  std::atomic<bool> done{false};
  std::thread user([&] {
    opened = wait_for_menu(true);
    (void)tray_->find("main-tray")->set_menu(std::nullopt);
    closed = wait_for_menu(false);
    dismiss_if_open();
    done = true;
  });
  // The click's handler returns once the menu has closed: a click event would be seen by then.
  ::PostMessageW(icon_window(), win32::kTrayIconMessage, win32::kTrayIconId, WM_LBUTTONUP);
  serve_until([&] { return done.load(); });
  user.join();
  EXPECT_TRUE(opened);
  EXPECT_TRUE(closed);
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
    drain();
    EXPECT_EQ(log.text(), "") << "the notification area refused a balloon";
  }

  tray_.reset();
  const auto without_tray = notifier->show("LarkScrib", "Hello");
  ASSERT_FALSE(without_tray.ok());
  EXPECT_EQ(without_tray.error(), "no notification area: the tray is not set up");
}

}  // namespace
}  // namespace larkscrib::platform
