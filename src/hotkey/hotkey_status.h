#pragma once
// What the program keeps of its global shortcuts beyond the system's registry: the registrations
// that failed, so that the user hears of each failure once and the settings page can say why a
// shortcut in force does not work, and the shortcuts that a page's capture released.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace larkscrib {

// Which of the program's shortcuts a registration is for.
enum class HotkeyRole { Main, PushToTalk, Cancel };

class HotkeyStatus {
 public:
  // Keeps the failure of registering `shortcut` for the role. True when it is news: the failure
  // kept for that shortcut, if any, has another text.
  bool failed(HotkeyRole role, const std::string& shortcut, const std::string& failure);
  // `shortcut` registered for the role: a failure kept for it goes.
  void registered(HotkeyRole role, const std::string& shortcut);
  // The failure kept for `shortcut` of the role.
  std::optional<std::string> failure(HotkeyRole role, const std::string& shortcut) const;

  // The roles whose shortcuts a capture released; taken once, when the capture ends.
  void released(HotkeyRole role);
  std::set<HotkeyRole> take_released();

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<HotkeyRole, std::string>, std::string> failures_;
  std::set<HotkeyRole> released_;
};

}  // namespace larkscrib
