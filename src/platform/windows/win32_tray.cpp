/*
 * Shows notification-area icons, each backed by a hidden window whose procedure turns mouse
 * messages into icon events and menu commands into callbacks. Changes to an icon go through
 * notify, which rebuilds the whole shell record from the window's fields. Notifications take
 * another path: BalloonNotifier finds the tray registered in BalloonHost, under its mutex, and
 * that tray posts the balloon to the main loop for its first icon. The window class must exist
 * before an icon's window is created, so the tray's constructor registers it.
 */
#include "platform/windows/win32_tray.h"

// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

#include <shellapi.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/queued_tray_icon.h"
#include "platform/windows/win32_text.h"
#include "platform/windows/window_class.h"

namespace larkscrib::platform::win32 {
namespace {

constexpr const wchar_t* kClassName = L"LarkScribTrayIcon";
constexpr UINT kIconMessage = kTrayIconMessage;
constexpr UINT kIconId = kTrayIconId;  // each icon has a window of its own
// The header spells this number out without windows.h; the check ties it to WM_APP.
static_assert(kIconMessage == WM_APP + 2);

TrayIconEvent click(TrayIconEvent::Button button, TrayIconEvent::ButtonState state) {
  return {TrayIconEvent::Kind::Click, button, state};
}

// "&" marks a menu's access key; the texts show it as written.
std::wstring menu_text(const std::string& text) {
  std::wstring escaped;
  for (wchar_t ch : widen(text)) {
    // Doubling makes the menu draw one ampersand: "R&D" is passed as "R&&D", where a single one
    // would underline the D.
    if (ch == L'&') escaped += L'&';
    escaped += ch;
  }
  return escaped;
}

// N is deduced from the array. fit_field returns at most N - 1 units, so the closing NUL lands
// inside: at index 127 at the latest in a field of 128.
template <std::size_t N>
void copy_field(wchar_t (&field)[N], std::string_view text) {
  const std::wstring fitted = fit_field(text, N);
  std::copy(fitted.begin(), fitted.end(), field);
  field[fitted.size()] = L'\0';
}

// One icon and its window, on the main thread only.
class IconWindow : public std::enable_shared_from_this<IconWindow> {
 public:
  explicit IconWindow(TrayIconOptions options)
      : options_(std::move(options)), menu_(options_.menu) {}

  // The shell knows the icon by its window and number, so it is removed while the window still
  // exists. The image goes last because notify reads it.
  ~IconWindow() {
    if (added_) notify(NIM_DELETE, 0);
    if (window_) ::DestroyWindow(window_);
    if (icon_) ::DestroyIcon(icon_);
  }
  IconWindow(const IconWindow&) = delete;
  IconWindow& operator=(const IconWindow&) = delete;

  // Messages sent while the window is being created find no object and get default handling; the
  // pointer is stored before add, so icon messages find it. After a failure the destructor
  // releases whatever was made.
  Result<void> start() {
    const std::string& title = options_.title.empty() ? options_.id : options_.title;
    // This is a top-level window because a message-only window would miss the TaskbarCreated
    // broadcast. The tool-window style keeps it off the taskbar.
    window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, widen(title).c_str(), WS_POPUP, 0, 0,
                                0, 0, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (!window_) return fail(last_error_text("cannot create the tray icon's window"));
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    icon_ = make_icon(options_.icon);
    if (options_.tooltip) tooltip_ = *options_.tooltip;
    if (!add()) return fail("the notification area refused the icon `" + options_.id + "`");
    return {};
  }

  // A replacement leaves an open menu on screen, since its commands are looked up in shown_;
  // taking the menu away closes it.
  void apply_menu(const std::optional<TrayMenu>& menu) {
    menu_ = menu;
    if (!menu_ && menu_open_) ::EndMenu();
  }

  void apply_tooltip(const std::string& text) {
    tooltip_ = text;
    notify(NIM_MODIFY, 0);
  }

  // The old image is destroyed only after the shell has been handed the new one.
  void apply_icon(const TrayImage& image) {
    HICON previous = std::exchange(icon_, make_icon(image));
    notify(NIM_MODIFY, 0);
    if (previous) ::DestroyIcon(previous);
  }

  void show_balloon(std::string_view title, std::string_view body) {
    // An empty text would take a shown balloon away instead of showing one.
    balloon_ = {std::string(title), body.empty() ? std::string(" ") : std::string(body)};
    if (!notify(NIM_MODIFY, NIF_INFO)) spdlog::warn("the notification area refused a balloon");
    // Cleared at once, so later tooltip and image changes do not carry the balloon's texts again.
    balloon_.reset();
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The system assigns this number at run time, so it is looked up once and compared rather than
    // used as a case label.
    static const UINT taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
    auto* self = reinterpret_cast<IconWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
    if (message == kIconMessage) {
      self->on_icon_message(static_cast<UINT>(lparam));
      return 0;
    }
    // A menu choice has zero in the high word, while a keyboard accelerator has 1 there.
    if (message == WM_COMMAND && HIWORD(wparam) == 0) {
      self->on_command(LOWORD(wparam));
      return 0;
    }
    if (message == taskbar_created) {
      // The notification area started afresh (Explorer restarted): show the icon again.
      self->add();
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

 private:
  // The outcome decides whether the destructor asks the shell to remove the icon; adding again
  // after a taskbar restart overwrites it.
  bool add() {
    added_ = notify(NIM_ADD, 0);
    return added_;
  }

  bool notify(DWORD message, UINT extra_flags) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_;
    data.uID = kIconId;
    // Without an image NIF_ICON is left out, so the shell ignores the null hIcon.
    data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | extra_flags | (icon_ ? NIF_ICON : 0);
    data.uCallbackMessage = kIconMessage;
    data.hIcon = icon_;
    copy_field(data.szTip, tooltip_);
    if (balloon_) {
      copy_field(data.szInfoTitle, balloon_->first);
      copy_field(data.szInfo, balloon_->second);
      data.dwInfoFlags = NIIF_NONE;
    }
    return ::Shell_NotifyIconW(message, &data) != FALSE;
  }

  void on_icon_message(UINT mouse) {
    using Button = TrayIconEvent::Button;
    using State = TrayIconEvent::ButtonState;
    switch (mouse) {
      case WM_LBUTTONDOWN:
        return icon_event(click(Button::Left, State::Down));
      case WM_LBUTTONUP:
        // The menu replaces the Up event here, although Down has been reported; a right release
        // reports its event first and then opens the menu.
        if (options_.menu_on_left_click) return open_menu();
        return icon_event(click(Button::Left, State::Up));
      case WM_LBUTTONDBLCLK:
        return icon_event({TrayIconEvent::Kind::DoubleClick, Button::Left, State::Up});
      case WM_MBUTTONUP:
        return icon_event(click(Button::Middle, State::Up));
      case WM_RBUTTONUP:
      case WM_CONTEXTMENU:
        icon_event(click(Button::Right, State::Up));
        return open_menu();
      case WM_MOUSEMOVE:
        return icon_event({TrayIconEvent::Kind::Move, Button::Left, State::Up});
      default:
        return;
    }
  }

  // Runs the menu's modal loop; a choice comes back as WM_COMMAND with the item's position + 1
  // in the menu as shown.
  void open_menu() {
    // The menu's modal loop still dispatches icon messages, so another click can get here while a
    // menu is open; menu_open_ stops a second one.
    if (!menu_ || menu_->empty() || menu_open_) return;
    HMENU popup = ::CreatePopupMenu();
    if (!popup) return;
    // Copied so that command numbers keep matching the items on screen if apply_menu changes menu_
    // meanwhile.
    shown_ = *menu_;
    for (std::size_t i = 0; i < shown_.size(); ++i) {
      const auto& entry = shown_[i];
      // A separator uses up a position but gets no number: with Open, a separator and Quit, the
      // commands are 1 and 3. Zero stays free to mean no command.
      if (entry.separator) {
        ::AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
      } else {
        ::AppendMenuW(popup, MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED), i + 1,
                      menu_text(entry.text).c_str());
      }
    }
    POINT at{};
    ::GetCursorPos(&at);
    // Without the foreground the menu would stay open after a click elsewhere.
    ::SetForegroundWindow(window_);
    const auto keep = shared_from_this();  // work run inside the menu's loop may drop the icon
    menu_open_ = true;
    ::TrackPopupMenuEx(popup, TPM_RIGHTBUTTON, at.x, at.y, window_, nullptr);
    // The WM_NULL posted next is the customary step after a notification-area menu; without it the
    // next menu may vanish as soon as it opens.
    menu_open_ = false;
    ::PostMessageW(window_, WM_NULL, 0, 0);
    ::DestroyMenu(popup);
  }

  // A grayed item sends no command, so one that names it is ignored like any unknown one.
  void on_command(UINT command) {
    if (command == 0 || command > shown_.size()) return;
    // Command 3 is index 2. The item is copied so that its id stays valid if the callback leads to
    // shown_ being refilled.
    const TrayMenuItem item = shown_[command - 1];
    if (item.separator || !item.enabled) return;
    if (options_.on_menu_event) options_.on_menu_event(item.id);
  }

  void icon_event(const TrayIconEvent& event) {
    if (options_.on_icon_event) options_.on_icon_event(event);
  }

  TrayIconOptions options_;
  // Starts as options_.menu and is then replaced by apply_menu; no value means that clicks open
  // nothing.
  std::optional<TrayMenu> menu_;
  // Kept after the menu closes, since the WM_COMMAND of a choice may still be waiting in the
  // queue.
  TrayMenu shown_;  // the items of the menu last opened
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  std::string tooltip_;
  std::optional<std::pair<std::string, std::string>> balloon_;  // while it is being sent
  bool added_ = false;
  bool menu_open_ = false;
};

// The tray whose first icon shows the process's notifications.
struct BalloonHost {
  std::mutex mutex;
  Win32Tray* tray = nullptr;
};

BalloonHost& balloon_host() {
  static BalloonHost host;
  return host;
}

class NotifyIconTray final : public QueuedTray<IconWindow, Win32Tray> {
 public:
  explicit NotifyIconTray(MainLoop& loop) : QueuedTray(loop) {
    register_window_class(kClassName, &IconWindow::procedure);
    std::lock_guard lock(balloon_host().mutex);
    if (!balloon_host().tray) balloon_host().tray = this;
  }
  // BalloonNotifier holds the same mutex throughout its call, so this waits for a running
  // show_balloon before the tray goes. Only the registered tray clears the entry.
  ~NotifyIconTray() override {
    std::lock_guard lock(balloon_host().mutex);
    if (balloon_host().tray == this) balloon_host().tray = nullptr;
  }

  // Success means the balloon was queued. The weak pointer does not keep the icon alive, so if the
  // icon goes first the work does nothing. The texts are copied because the views may have ended
  // by then.
  Result<void> show_balloon(std::string_view title, std::string_view body) override {
    std::weak_ptr<IconWindow> first = first_icon();
    if (first.expired()) return fail("no notification-area icon to show the notification on");
    loop_.post([first, title = std::string(title), body = std::string(body)] {
      if (auto icon = first.lock()) icon->show_balloon(title, body);
    });
    return {};
  }

 private:
  Result<std::shared_ptr<IconWindow>> create_icon(TrayIconOptions options) override {
    // Shared ownership is required, since open_menu calls shared_from_this.
    auto icon = std::make_shared<IconWindow>(std::move(options));
    if (auto started = icon->start(); !started) return fail(started.error());
    return icon;
  }
};

class BalloonNotifier final : public Notifier {
 public:
  Result<void> show(std::string_view title, std::string_view body) override {
    // The lock is held across the tray's show_balloon, which therefore must not take this mutex
    // itself.
    std::lock_guard lock(balloon_host().mutex);
    if (!balloon_host().tray) return fail("no notification area: the tray is not set up");
    return balloon_host().tray->show_balloon(title, body);
  }
};

}  // namespace

HICON__* make_icon(const TrayImage& image) {
  // Negative sizes count as zero. A 16 by 16 image has 256 pixels and must bring exactly 1024
  // bytes.
  const auto pixels = static_cast<std::size_t>(std::max(image.width, 0)) *
                      static_cast<std::size_t>(std::max(image.height, 0));
  if (pixels == 0 || image.rgba.size() != pixels * 4) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = image.width;
  header.bV5Height = -image.height;  // rows from the top, as the image has them
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                     &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  auto* bgra = static_cast<std::uint8_t*>(bits);
  // The masks put blue in the lowest byte, so the RGBA bytes 10, 20, 30, 255 are stored as 30, 20,
  // 10, 255.
  for (std::size_t i = 0; i < pixels * 4; i += 4) {
    bgra[i] = image.rgba[i + 2];
    bgra[i + 1] = image.rgba[i + 1];
    bgra[i + 2] = image.rgba[i];
    bgra[i + 3] = image.rgba[i + 3];
  }
  // The alpha channel decides; the mask only has to exist, all zeros.
  const std::vector<std::uint8_t> zeros(((image.width + 15) / 16) * 2 * image.height, 0);
  // Mask rows are padded to 16 bits: 20 pixels take (20 + 15) / 16 = 2 words, or 4 bytes.
  HBITMAP mask = ::CreateBitmap(image.width, image.height, 1, 1, zeros.data());
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = mask ? ::CreateIconIndirect(&info) : nullptr;
  // CreateIconIndirect copies both bitmaps, so they are deleted whether or not it succeeded; the
  // icon belongs to the caller.
  if (mask) ::DeleteObject(mask);
  ::DeleteObject(color);
  return icon;
}

std::wstring fit_field(std::string_view text, std::size_t capacity) {
  std::wstring wide = widen(text);
  // Returning here keeps capacity - 1 from wrapping around. With capacity 4, five letters are cut
  // to three, or to two if the third unit is a high surrogate.
  if (capacity == 0) return {};
  if (wide.size() < capacity) return wide;
  std::size_t length = capacity - 1;
  // A high surrogate at the end would lose its partner.
  if (length > 0 && wide[length - 1] >= 0xD800 && wide[length - 1] <= 0xDBFF) --length;
  wide.resize(length);
  return wide;
}

std::unique_ptr<Win32Tray> make_win32_tray(MainLoop& loop) {
  return std::make_unique<NotifyIconTray>(loop);
}

}  // namespace larkscrib::platform::win32

namespace larkscrib::platform {
// The notifier stores no tray and looks one up at each show, so it can be made before the tray.
std::unique_ptr<Notifier> make_notifier() { return std::make_unique<win32::BalloonNotifier>(); }
}  // namespace larkscrib::platform
