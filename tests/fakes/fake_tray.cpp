/*
 * build() files one record per icon id, and find() hands out handles that write to that record
 * through change(). Readers work on a copy made under the lock. Clicks take the handler from such
 * a copy and run it after the lock is released.
 */
#include "fakes/fake_tray.h"

#include <stdexcept>

namespace larkscrib::fakes {

// Keeps no icon state, so all handles for one id share a record. It refers to the tray without
// owning it, so the tray must outlive it.
class FakeTray::Icon : public platform::TrayIcon {
 public:
  Icon(FakeTray& tray, std::string id) : tray_(tray), id_(std::move(id)) {}

  Result<void> set_menu(std::optional<platform::TrayMenu> menu) override {
    tray_.change(id_, "menu", [&](FakeTrayIconRecord& icon) { icon.menus.push_back(menu); });
    return {};
  }
  Result<void> set_tooltip(std::string text) override {
    tray_.change(id_, "tooltip", [&](FakeTrayIconRecord& icon) { icon.tooltips.push_back(text); });
    return {};
  }
  Result<void> set_icon(platform::TrayImage image) override {
    tray_.change(id_, "icon", [&](FakeTrayIconRecord& icon) { icon.icons.push_back(image); });
    return {};
  }

 private:
  FakeTray& tray_;
  std::string id_;
};

FakeTray::FakeTray(std::function<void(std::string)> note) : note_(std::move(note)) {}

Result<void> FakeTray::build(platform::TrayIconOptions options) {
  std::lock_guard lock(mutex_);
  // A set build error comes before the duplicate check, and neither failure stores anything.
  if (build_error_) return fail(*build_error_);
  if (icons_.contains(options.id)) return fail("tray icon `" + options.id + "` already exists");
  FakeTrayIconRecord record;
  // Pushed even when the options carry no menu, so that back() in menu() has an entry to read.
  record.menus.push_back(options.menu);
  record.icons.push_back(options.icon);
  if (options.tooltip) record.tooltips.push_back(*options.tooltip);
  // Copied because options is moved into the record before the id serves as the map key.
  auto id = options.id;
  record.options = std::move(options);
  icons_.emplace(id, std::move(record));
  return {};
}

std::shared_ptr<platform::TrayIcon> FakeTray::find(const std::string& id) {
  std::lock_guard lock(mutex_);
  ++lookups_;
  if (!icons_.contains(id)) return nullptr;
  return std::make_shared<Icon>(*this, id);
}

void FakeTray::change(const std::string& id, const char* what,
                      const std::function<void(FakeTrayIconRecord&)>& apply) {
  std::lock_guard lock(mutex_);
  apply(icons_.at(id));
  // Runs under the lock, which keeps notes in the order of the changes; a note that calls back
  // into this tray would deadlock.
  if (note_) note_(std::string(what) + " " + id);
}

int FakeTray::lookups() const {
  std::lock_guard lock(mutex_);
  return lookups_;
}

bool FakeTray::has(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return icons_.contains(id);
}

FakeTrayIconRecord FakeTray::record(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto icon = icons_.find(id);
  // menu(), tooltip(), icon(), choose() and act() also throw this for an unknown id.
  if (icon == icons_.end()) throw std::out_of_range("no tray icon " + id);
  return icon->second;
}

std::optional<platform::TrayMenu> FakeTray::menu(const std::string& id) const {
  return record(id).menus.back();
}

std::optional<std::string> FakeTray::tooltip(const std::string& id) const {
  auto tooltips = record(id).tooltips;
  if (tooltips.empty()) return std::nullopt;
  return tooltips.back();
}

platform::TrayImage FakeTray::icon(const std::string& id) const { return record(id).icons.back(); }

void FakeTray::fail_builds(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  build_error_ = std::move(error);
}

void FakeTray::choose(const std::string& id, const std::string& item_id) {
  // With the lock already released, the handler may itself find this icon and change it.
  auto handler = record(id).options.on_menu_event;
  if (handler) handler(item_id);
}

void FakeTray::act(const std::string& id, const platform::TrayIconEvent& event) {
  auto handler = record(id).options.on_icon_event;
  if (handler) handler(event);
}

}  // namespace larkscrib::fakes
