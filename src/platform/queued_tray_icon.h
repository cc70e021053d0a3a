#pragma once
// The handle that backends of `Tray` give out: each change is queued to the main thread in call
// order, and changes to an icon that has since been removed are dropped.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/main_loop.h"
#include "platform/tray.h"

namespace larkscrib::platform {

// `Icon` applies the changes on the main thread: apply_menu(const std::optional<TrayMenu>&),
// apply_tooltip(const std::string&), apply_icon(const TrayImage&).
template <class Icon>
class QueuedTrayIcon final : public TrayIcon {
 public:
  QueuedTrayIcon(MainLoop& loop, std::weak_ptr<Icon> icon) : loop_(loop), icon_(std::move(icon)) {}

  Result<void> set_menu(std::optional<TrayMenu> menu) override {
    return queue([menu = std::move(menu)](Icon& icon) { icon.apply_menu(menu); });
  }
  Result<void> set_tooltip(std::string text) override {
    return queue([text = std::move(text)](Icon& icon) { icon.apply_tooltip(text); });
  }
  Result<void> set_icon(TrayImage image) override {
    return queue([image = std::move(image)](Icon& icon) { icon.apply_icon(image); });
  }

 private:
  template <class F>
  Result<void> queue(F change) {
    loop_.post([icon = icon_, change = std::move(change)] {
      if (auto live = icon.lock()) change(*live);
    });
    return {};
  }

  MainLoop& loop_;
  std::weak_ptr<Icon> icon_;
};

}  // namespace larkscrib::platform
