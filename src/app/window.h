#pragma once
// What a web-view window is built from, and what the desktop reports of the primary monitor.

#include <optional>
#include <string>

namespace larkscrib::shell {

// A position or size in logical (device-independent) pixels.
struct LogicalPoint {
  double x = 0;
  double y = 0;
};

struct WindowOptions {
  std::string label;
  std::string url;  // relative to the program's page origin, such as "index.html#settings"
  std::string title;
  double width = 800;  // logical inner size
  double height = 600;
  std::optional<LogicalPoint> position;  // none: the window manager places it
  bool resizable = true;
  bool decorated = true;
  bool transparent = false;  // window and web view background
  bool always_on_top = false;
  bool focused = true;  // takes the focus when created or shown (window and web view)
  bool skip_taskbar = false;
  bool shadow = true;
  bool visible = true;
};

struct Monitor {
  int width = 0;  // physical pixels
  int height = 0;
  double scale = 1.0;
};

}  // namespace larkscrib::shell
