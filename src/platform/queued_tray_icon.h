#pragma once
// What the backends of `Tray` share: the icons by identifier, built on the main thread, and the
// handle they give out, which queues each change to the main thread in call order and drops
// changes to an icon that has since been removed.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// A tray of `Icon`s, which `create_icon` makes on the main thread. `Interface` is `Tray` or an
// extension of it.
template <class Icon, class Interface = Tray>
class QueuedTray : public Interface {
 public:
  explicit QueuedTray(MainLoop& loop) : loop_(loop) {}
  // Destroy it on the main thread: the icons go with it.
  ~QueuedTray() override = default;

  Result<void> build(TrayIconOptions options) override {
    return loop_.call([&] { return build_here(std::move(options)); });
  }

  std::shared_ptr<TrayIcon> find(const std::string& id) override {
    std::lock_guard lock(mutex_);
    auto icon = icons_.find(id);
    if (icon == icons_.end()) return nullptr;
    return std::make_shared<QueuedTrayIcon<Icon>>(loop_, icon->second);
  }

 protected:
  virtual Result<std::shared_ptr<Icon>> create_icon(TrayIconOptions options) = 0;

  // The icon built first, or none.
  std::weak_ptr<Icon> first_icon() {
    std::lock_guard lock(mutex_);
    if (order_.empty()) return {};
    return icons_.at(order_.front());
  }

  MainLoop& loop_;

 private:
  Result<void> build_here(TrayIconOptions options) {
    {
      std::lock_guard lock(mutex_);
      if (icons_.contains(options.id)) return fail("tray icon `" + options.id + "` already exists");
    }
    const std::string id = options.id;
    auto made = create_icon(std::move(options));
    if (!made) return fail(made.error());
    std::lock_guard lock(mutex_);
    icons_.emplace(id, std::move(*made));
    order_.push_back(id);
    return {};
  }

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Icon>> icons_;
  std::vector<std::string> order_;  // identifiers in the order the icons were built
};

}  // namespace larkscrib::platform
