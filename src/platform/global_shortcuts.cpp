/*
 * Keeps the handler map in step with the keys the backend has grabbed. Registering, unregistering
 * and the query run inside `serialized`, while a handler lookup relies on its caller being there
 * already.
 */
#include "platform/global_shortcuts.h"

#include <fmt/format.h>

namespace larkscrib::platform {

using hotkey::Shortcut;

Result<void> GlobalShortcuts::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
  return serialized([&]() -> Result<void> {
    if (handlers_.contains(shortcut)) {
      return fail(fmt::format("{} is already registered", hotkey::to_string(shortcut)));
    }
    if (auto grabbed = grab_impl(shortcut); !grabbed) return grabbed;
    // Stored only after the grab succeeded, so a refused shortcut leaves no entry behind.
    handlers_.emplace(shortcut, std::move(handler));
    return {};
  });
}

Result<void> GlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  return serialized([&]() -> Result<void> {
    if (handlers_.erase(shortcut) == 0) {
      return fail(fmt::format("{} is not registered", hotkey::to_string(shortcut)));
    }
    return ungrab_impl(shortcut);
  });
}

bool GlobalShortcuts::is_registered(const Shortcut& shortcut) {
  bool found = false;
  (void)serialized([&]() -> Result<void> {
    found = handlers_.contains(shortcut);
    return {};
  });
  return found;
}

ShortcutHandler GlobalShortcuts::handler_for(const Shortcut& shortcut) const {
  const auto entry = handlers_.find(shortcut);
  // Returned as a copy, so it stays callable after the entry is erased.
  return entry == handlers_.end() ? ShortcutHandler{} : entry->second;
}

}  // namespace larkscrib::platform
