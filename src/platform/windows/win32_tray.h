#pragma once
// The notification area on Windows: Shell_NotifyIcon icons with a popup menu, and the balloon
// notifications that an icon shows.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/main_loop.h"
#include "platform/notifier.h"
#include "platform/tray.h"

struct HICON__;

namespace larkscrib::platform::win32 {

class Win32Tray : public Tray {
 public:
  // Queues a balloon with the title and the body on the first icon built; fails when no icon is
  // there to show it.
  virtual Result<void> show_balloon(std::string_view title, std::string_view body) = 0;
};

// The message an icon's window receives for mouse events on the icon (its low word in LPARAM);
// the icon is number 1 of its window.
constexpr unsigned kTrayIconMessage = 0x8000 + 2;  // WM_APP + 2
constexpr unsigned kTrayIconId = 1;

// Each icon is a hidden window of the loop's main thread, titled with the icon's title (else its
// identifier), which receives the icon's mouse events and the menu's commands. Build the tray
// and destroy it on the main thread; `build` blocks a caller on another thread until the main
// loop has run it. The first tray alive is the process's notification area: the notifiers of
// `platform::make_notifier` show their balloons on its first icon.
std::unique_ptr<Win32Tray> make_win32_tray(MainLoop& loop);

// The image as an icon with its alpha channel; null for an empty or inconsistent image.
HICON__* make_icon(const TrayImage& image);

// The text in UTF-16, cut to fit a field of `capacity` units with its closing NUL; never between
// the two halves of a character outside the Basic Multilingual Plane.
std::wstring fit_field(std::string_view text, std::size_t capacity);

}  // namespace larkscrib::platform::win32
