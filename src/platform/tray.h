#pragma once
// The notification-area icon with its context menu, tooltip and image. Callable from any
// thread; handlers run on the shell's main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace larkscrib::platform {

// A text item, or a separator (which has no identifier and no text).
struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;

  static TrayMenuItem item(std::string id, std::string text, bool enabled = true) {
    return {std::move(id), std::move(text), enabled, false};
  }
  static TrayMenuItem divider() { return {"", "", true, true}; }
  bool operator==(const TrayMenuItem&) const = default;
};

using TrayMenu = std::vector<TrayMenuItem>;

// 8-bit RGBA, row by row from the top.
struct TrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const TrayImage&) const = default;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayIconOptions {
  std::string id;
  std::string title;  // the name that notification areas show for the icon; empty: the id
  std::optional<TrayMenu> menu;
  TrayImage icon;
  bool icon_as_template = false;    // only monochrome menu bars use it
  bool menu_on_left_click = false;  // otherwise the menu opens on a right click only
  std::optional<std::string> tooltip;
  std::function<void(const std::string& item_id)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

// A live icon. Setters hand their change to the main thread in call order; the last call wins.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // None takes the menu away, which closes it when open.
  virtual Result<void> set_menu(std::optional<TrayMenu> menu) = 0;
  virtual Result<void> set_tooltip(std::string text) = 0;
  virtual Result<void> set_icon(TrayImage image) = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Shows a new icon that stays registered under its identifier; fails when the identifier is
  // taken or the desktop refuses it.
  virtual Result<void> build(TrayIconOptions options) = 0;
  virtual std::shared_ptr<TrayIcon> find(const std::string& id) = 0;
};

}  // namespace larkscrib::platform
