/*
 * Keeps registration failures by role and shortcut text, and the roles a capture released, under
 * one mutex so that several threads may call in.
 */
#include "hotkey/hotkey_status.h"

namespace larkscrib {

bool HotkeyStatus::failed(HotkeyRole role, const std::string& shortcut,
                          const std::string& failure) {
  std::lock_guard lock(mutex_);
  // For one role and shortcut, the failures "a", "a", "b" return true, false, true: new key, same
  // text, changed text.
  auto [kept, added] = failures_.try_emplace({role, shortcut}, failure);
  if (added) return true;
  if (kept->second == failure) return false;
  kept->second = failure;
  return true;
}

void HotkeyStatus::registered(HotkeyRole role, const std::string& shortcut) {
  std::lock_guard lock(mutex_);
  failures_.erase({role, shortcut});
}

std::optional<std::string> HotkeyStatus::failure(HotkeyRole role,
                                                 const std::string& shortcut) const {
  std::lock_guard lock(mutex_);
  auto kept = failures_.find({role, shortcut});
  if (kept == failures_.end()) return std::nullopt;
  return kept->second;
}

void HotkeyStatus::released(HotkeyRole role) {
  std::lock_guard lock(mutex_);
  released_.insert(role);
}

std::set<HotkeyRole> HotkeyStatus::take_released() {
  std::lock_guard lock(mutex_);
  // Emptied under the same lock, so two calls cannot both get a role.
  return std::exchange(released_, {});
}

}  // namespace larkscrib
