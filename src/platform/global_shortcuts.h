#pragma once
// System-wide keyboard shortcuts: a registry of shortcuts, each with its own handler, that
// reports why a registration failed. Backends only grab and release keys with the system and
// report key events; the bookkeeping here is shared by all of them.

#include <functional>
#include <map>

#include "common/result.h"
#include "platform/shortcut.h"

namespace larkscrib::platform {

enum class ShortcutEvent { Pressed, Released };

using ShortcutHandler = std::function<void(const hotkey::Shortcut&, ShortcutEvent)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;

  // Grabs the shortcut for the whole desktop. Fails with the reason when it is already
  // registered here or the system refuses it (another program holds it). The handler runs on
  // the main loop's thread for every press and release.
  Result<void> register_shortcut(const hotkey::Shortcut& shortcut, ShortcutHandler handler);

  // Releases the shortcut; fails when it is not registered here.
  Result<void> unregister_shortcut(const hotkey::Shortcut& shortcut);

  bool is_registered(const hotkey::Shortcut& shortcut);

 protected:
  // Runs `work` where the backend serialises its work. Every other hook and the registry are
  // only touched from inside it.
  virtual Result<void> serialized(const std::function<Result<void>()>& work) = 0;
  virtual Result<void> grab_impl(const hotkey::Shortcut& shortcut) = 0;
  virtual Result<void> ungrab_impl(const hotkey::Shortcut& shortcut) = 0;

  // The handler registered for `shortcut`, or an empty one. Call from inside `serialized` (or
  // the backend's own serialised context) and run the handler outside the registry.
  ShortcutHandler handler_for(const hotkey::Shortcut& shortcut) const;

 private:
  std::map<hotkey::Shortcut, ShortcutHandler> handlers_;
};

}  // namespace larkscrib::platform
