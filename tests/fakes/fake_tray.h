#pragma once
// Tray icons held in memory: records what was built and every menu, tooltip and icon set, and
// lets a test play the user's clicks.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace larkscrib::fakes {

// One icon's history, oldest first.
struct FakeTrayIconRecord {
  platform::TrayIconOptions options;  // as built
  std::vector<std::optional<platform::TrayMenu>> menus;
  std::vector<std::string> tooltips;
  std::vector<platform::TrayImage> icons;
};

class FakeTray : public platform::Tray {
 public:
  // `note` receives "menu ID", "tooltip ID" and "icon ID" for each change, in call order.
  explicit FakeTray(std::function<void(std::string)> note = {});

  Result<void> build(platform::TrayIconOptions options) override;
  std::shared_ptr<platform::TrayIcon> find(const std::string& id) override;

  bool has(const std::string& id) const;
  // How often `find` was asked, found or not.
  int lookups() const;
  FakeTrayIconRecord record(const std::string& id) const;
  // The menu, tooltip and image the icon shows now.
  std::optional<platform::TrayMenu> menu(const std::string& id) const;
  std::optional<std::string> tooltip(const std::string& id) const;
  platform::TrayImage icon(const std::string& id) const;

  // Every later build fails with this text; nullopt builds again.
  void fail_builds(std::optional<std::string> error);

  // The user chooses a menu item, or acts on the icon: the icon's handlers run on this thread.
  void choose(const std::string& id, const std::string& item_id);
  void act(const std::string& id, const platform::TrayIconEvent& event);

 private:
  class Icon;
  friend class Icon;
  void change(const std::string& id, const char* what,
              const std::function<void(FakeTrayIconRecord&)>& apply);

  mutable std::mutex mutex_;
  std::function<void(std::string)> note_;
  std::map<std::string, FakeTrayIconRecord> icons_;
  std::optional<std::string> build_error_;
  int lookups_ = 0;
};

}  // namespace larkscrib::fakes
